// A file replaced whole: written to a temporary beside it and renamed over it once every byte is
// on disk, so that a crash leaves the old file or the new one, never part of either. Every write
// of the system's own files goes through the one file-system seam below, which a test can wrap
// to forget what was never synced (testing/forgetful_files.h).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace ambervale {

// The calls an atomic write makes, and nothing else. The base class is the real file system;
// errors carry errno as payload.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates path exclusively (O_EXCL|O_NOFOLLOW|O_CLOEXEC) with mode narrowed by the umask; a
  // descriptor for writing.
  virtual Result<int> create(const std::filesystem::path& path, mode_t mode);
  // Writes all of data, retrying short writes and EINTR.
  virtual Result<void> write(int fd, std::string_view data);
  // Puts the file's data on disk (fdatasync).
  virtual Result<void> sync(int fd);
  virtual Result<void> close(int fd);
  // flags as renameat2 takes them (RENAME_NOREPLACE, RENAME_EXCHANGE); none is rename(2). A disk
  // that refuses the flags fails with EINVAL.
  virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags = 0);
  // Puts the folder's names on disk: a rename is durable only once its folder is synced.
  virtual Result<void> syncFolder(const std::filesystem::path& dir);
  // Puts all that was written to the file system holding fd on disk, data and names (syncfs): one
  // journal commit for many files, where a sync each pays a flush for each. Reports a writeback
  // error of that file system not yet reported through fd.
  virtual Result<void> syncDisk(int fd);
  virtual void remove(const std::filesystem::path& path);
};

// The file system in use: the real one unless a test put another in its place.
FileSystem& Files();
// Puts files in place of the one in use (null: the real one) and returns that one. For tests,
// before the writers they watch start.
FileSystem* ReplaceFiles(FileSystem* files);

struct AtomicFileOptions {
  mode_t mode = 0600;
  // The temporary is <tempPrefix><12 hex digits> beside the target.
  std::string tempPrefix = ".tmp-";
  // With umask the process's umask narrows mode, as for a file made for the person (an export);
  // without, the file gets mode exactly.
  bool umask = false;
};

// One replacement of the file at path. Writes go to the temporary; commit syncs it, renames it
// over path and syncs the folder, and fails when any of that fails (the temporary then gone, an
// old file untouched unless the rename itself happened). Destroyed or abandoned before commit,
// it leaves nothing behind. Not for use from several threads at once.
class AtomicFile final : public Writer {
 public:
  // Creates the temporary beside path (the folder must exist). Fails "writing <path>: creating a
  // file in <folder>: ...".
  static Result<AtomicFile> Create(const std::filesystem::path& path, const AtomicFileOptions& opts = {});
  // A temporary that another process creates and fills, syncing it itself: only named here, so no
  // descriptor of it is ever open in this process. commit renames it and syncs the folder.
  static AtomicFile Reserve(const std::filesystem::path& path, const AtomicFileOptions& opts = {});

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() override;

  // Appends data; after the first failure ("writing <path>: write: ...") every call answers it.
  Result<void> write(std::string_view data) override;
  // Makes the file the one at path, durably; the first error of any write so far.
  Result<void> commit();
  // Drops the temporary; the old file stays as it was.
  void abandon();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& tempPath() const { return temp_; }

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  Result<void> fail(Error cause);
  std::filesystem::path path_, temp_;  // temp_ empty once committed or abandoned
  int fd_ = -1;                        // -1 for a reserved one and after the close
  std::optional<Error> err_;
};

}  // namespace ambervale
