// Where the files of a Takeout-shaped export go: a folder tree or one ZIP file, built under a
// private name beside the target and put in its place only when complete.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace ambervale::engine {

namespace fs = std::filesystem;

// The files of one export, one after another.
class Sink {
 public:
  virtual ~Sink() = default;
  // Finishes the export's container (the last file, the ZIP's central directory) and syncs it.
  virtual Result<void> close() = 0;
  // Starts the file name (parts joined by "/", each a plain name), ending the one before. The
  // writer lives until the next create or the close.
  virtual Result<Writer*> create(std::string_view name) = 0;
};

// Files below root (created with their folders, 0700, as needed), each 0600: an export holds the
// whole mailbox and is as private as the archive.
std::unique_ptr<Sink> folderSink(const fs::path& root);
// A ZIP file written into fd, which the sink owns: Deflate entries of unknown size stamped with
// the current time, with Zip64 records, so that an export past 4 GiB stays readable. Its errors
// name the file as name.
Result<std::unique_ptr<Sink>> zipSink(int fd, const fs::path& name);

// The place an export is built: a fresh ".partial-<name>-<random>" beside the target, made
// exclusively (a file for a ZIP, a folder otherwise). Commit puts it in the target's place, over an
// earlier export of the same name; anything else removes what it made, and only that.
class ExportTarget {
 public:
  static Result<ExportTarget> Begin(const fs::path& target, bool zipped);
  ExportTarget(ExportTarget&&) noexcept;
  ExportTarget& operator=(ExportTarget&&) = delete;
  ~ExportTarget();

  // The sink over the work place; once.
  Result<std::unique_ptr<Sink>> sink();
  const fs::path& work() const { return work_; }
  // Renames the work place to the target (through the file-system seam); on failure the work place
  // is removed. Where the disk refuses renameat2's flags (EINVAL), as FUSE and network disks do,
  // plain renames do it: into a free name, or with the earlier
  // export first moved aside (and back should the second rename fail).
  Result<void> commit();

 private:
  ExportTarget(fs::path target, fs::path work, bool zipped, int fd);
  Result<void> commitPlain();
  Result<void> syncTargetFolder();
  fs::path target_, work_;
  bool zipped_;
  int fd_;  // the ZIP file until the sink takes it
  bool open_ = true;
};

}  // namespace ambervale::engine
