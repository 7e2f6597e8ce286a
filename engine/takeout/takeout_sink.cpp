// The folder and ZIP sinks of the Takeout-shaped exports, and the exclusive place they build in.
#include "engine/takeout/takeout_sink.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <utility>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"
#include "engine/history/snapshots.h"

namespace ambervale::engine {

namespace {

// What failed on what, with the system's reason where there is one: libarchive's own text for a
// failed write is only "Write error".
Error archiveError(struct archive* a, std::string_view what) {
  if (const int code = archive_errno(a); code > 0) return SystemError(what, code);
  const char* why = archive_error_string(a);
  return Errorf("{}: {}", what, why ? TrimSpace(why) : "the ZIP writer failed");
}

class FileWriter final : public Writer {
 public:
  FileWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<void> write(std::string_view data) override {
    if (auto r = Files().write(fd_, data); !r) return Fail("writing {}: {}", name_, r.error());
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

class FolderSink final : public Sink {
 public:
  explicit FolderSink(fs::path root) : root_(std::move(root)) {}
  ~FolderSink() override {
    if (fd_ >= 0) (void)Files().close(fd_);  // an export not finished: it is removed
  }
  Result<Writer*> create(std::string_view name) override {
    if (auto r = finish(); !r) return std::unexpected(r.error());
    if (!validKey(name)) return Fail("{} cannot name a file of the export", Quote(name));
    const fs::path p = root_ / std::string(name);
    if (auto r = MakeDirs(p.parent_path(), 0700); !r) return std::unexpected(r.error());
    // A name given twice is written afresh.
    Files().remove(p);
    auto fd = Files().create(p, 0600);
    if (!fd) return std::unexpected(fd.error());
    fd_ = *fd;
    file_ = p.string();
    for (fs::path f = p.parent_path(); f != root_ && f.has_relative_path(); f = f.parent_path()) folders_.insert(f);
    folders_.insert(root_);
    writer_ = std::make_unique<FileWriter>(fd_, file_);
    return writer_.get();
  }
  // The files' names are on disk too before the export takes its name, each folder synced once.
  Result<void> close() override {
    if (auto r = finish(); !r) return r;
    for (const fs::path& f : folders_) {
      if (auto s = Files().syncFolder(f); !s) return Fail("finishing {}: {}", f.string(), s.error());
    }
    folders_.clear();
    return {};
  }

 private:
  Result<void> finish() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    auto synced = Files().sync(fd);
    auto closed = Files().close(fd);
    if (!synced) return Fail("finishing {}: {}", file_, synced.error());
    if (!closed) return Fail("finishing {}: {}", file_, closed.error());
    return {};
  }
  fs::path root_;
  std::string file_;  // the file being written
  int fd_ = -1;
  std::set<fs::path> folders_;  // made or written into, to sync at the close
  std::unique_ptr<Writer> writer_;
};

class ZipSink;

class ZipWriter final : public Writer {
 public:
  explicit ZipWriter(ZipSink& sink) : sink_(sink) {}
  Result<void> write(std::string_view data) override;

 private:
  ZipSink& sink_;
};

// libarchive writes through written(), which keeps the first failure of the file and lets the
// archive go on: an archive that saw its writer fail is left in a state whose free leaks the
// entry's compressor, and its own text for that failure is only "Write error".
class ZipSink final : public Sink {
 public:
  ZipSink(int fd, struct archive* a, std::string name) : fd_(fd), a_(a), name_(std::move(name)), writer_(*this) {}
  ~ZipSink() override {
    if (a_) {
      (void)archive_write_close(a_);
      archive_write_free(a_);
    }
    if (fd_ >= 0) (void)Files().close(fd_);  // an export not finished: it is removed
  }
  static la_ssize_t written(struct archive*, void* self, const void* data, size_t n) {
    auto* s = static_cast<ZipSink*>(self);
    if (!s->failed_) {
      if (auto r = Files().write(s->fd_, std::string_view(static_cast<const char*>(data), n)); !r) {
        const Errno* code = As<Errno>(r.error());
        s->failed_ = code ? SystemError("writing " + s->name_, code->code) : Errorf("writing {}: {}", s->name_, r.error());
      }
    }
    return static_cast<la_ssize_t>(n);
  }
  Result<Writer*> create(std::string_view name) override {
    if (failed_) return std::unexpected(*failed_);
    if (!validKey(name)) return Fail("{} cannot name a file of the export", Quote(name));
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, std::string(name).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0600);
    archive_entry_set_mtime(e, std::time(nullptr), 0);
    // No size: each entry streams with a data descriptor, and Zip64 records guard against >4 GiB.
    const int rc = archive_write_header(a_, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK) return std::unexpected(archiveError(a_, fmt::format("starting {} in {}", name, name_)));
    return &writer_;
  }
  Result<void> close() override {
    std::optional<Error> first = failed_;
    if (archive_write_close(a_) != ARCHIVE_OK && !first) first = archiveError(a_, "finishing " + name_);
    archive_write_free(a_);
    a_ = nullptr;
    if (!first) first = failed_;
    const int fd = fd_;
    fd_ = -1;
    if (auto r = Files().sync(fd); !r && !first) first = Errorf("syncing {}: {}", name_, r.error());
    if (auto r = Files().close(fd); !r && !first) first = Errorf("closing {}: {}", name_, r.error());
    if (first) return std::unexpected(*first);
    return {};
  }

 private:
  friend class ZipWriter;
  int fd_;
  struct archive* a_;
  std::string name_;
  ZipWriter writer_;
  std::optional<Error> failed_;  // the first failed write of the file
};

Result<void> ZipWriter::write(std::string_view data) {
  while (!data.empty()) {
    if (sink_.failed_) return std::unexpected(*sink_.failed_);
    const la_ssize_t n = archive_write_data(sink_.a_, data.data(), data.size());
    if (n <= 0) return std::unexpected(archiveError(sink_.a_, "writing " + sink_.name_));
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (sink_.failed_) return std::unexpected(*sink_.failed_);
  return {};
}

}  // namespace

std::unique_ptr<Sink> folderSink(const fs::path& root) { return std::make_unique<FolderSink>(root); }

Result<std::unique_ptr<Sink>> zipSink(int fd, const fs::path& name) {
  struct archive* a = archive_write_new();
  if (!a) {
    (void)Files().close(fd);  // nothing was written
    return Fail("the ZIP writer cannot start");
  }
  auto fail = [&](std::string_view what) -> Result<std::unique_ptr<Sink>> {
    Error e = archiveError(a, what);
    archive_write_free(a);
    (void)Files().close(fd);  // nothing was written
    return std::unexpected(e);
  };
  if (archive_write_set_format_zip(a) != ARCHIVE_OK) return fail("making a ZIP file");
  if (archive_write_set_format_option(a, "zip", "compression", "deflate") != ARCHIVE_OK) return fail("ZIP compression");
  if (archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK) return fail("ZIP names");
  archive_write_set_bytes_per_block(a, 1 << 16);
  archive_write_set_bytes_in_last_block(a, 1);
  auto sink = std::make_unique<ZipSink>(fd, a, name.string());
  if (archive_write_open2(a, sink.get(), nullptr, &ZipSink::written, nullptr, nullptr) != ARCHIVE_OK) {
    return std::unexpected(archiveError(a, "opening " + name.string()));
  }
  return std::unique_ptr<Sink>(std::move(sink));
}

namespace {
// The seam's rename as renameat2(2) answers: 0, or -1 with errno set.
int renameAt(const fs::path& from, const fs::path& to, unsigned flags) {
  auto r = Files().rename(from, to, flags);
  if (r) return 0;
  const Errno* e = As<Errno>(r.error());
  errno = e ? e->code : EIO;
  return -1;
}
}  // namespace

ExportTarget::ExportTarget(fs::path target, fs::path work, bool zipped, int fd)
    : target_(std::move(target)), work_(std::move(work)), zipped_(zipped), fd_(fd) {}

ExportTarget::ExportTarget(ExportTarget&& o) noexcept
    : target_(std::move(o.target_)),
      work_(std::move(o.work_)),
      zipped_(o.zipped_),
      fd_(o.fd_),
      open_(o.open_) {
  o.fd_ = -1;
  o.open_ = false;
}

ExportTarget::~ExportTarget() {
  if (fd_ >= 0) (void)Files().close(fd_);  // an export not finished: it is removed
  if (!open_) return;
  std::error_code ec;
  fs::remove_all(work_, ec);  // only the place this export made; remove_all never follows links
}

Result<ExportTarget> ExportTarget::Begin(const fs::path& target, bool zipped) {
  const fs::path folder = target.parent_path();
  for (int attempt = 0;; ++attempt) {
    const fs::path work = folder / (std::string(kPartialPrefix) + target.filename().string() + "-" + HexLower(RandomBytes(4)));
    int err = 0;
    if (zipped) {
      auto fd = Files().create(work, 0600);
      if (fd) return ExportTarget(target, work, true, *fd);
      const Errno* e = As<Errno>(fd.error());
      err = e ? e->code : EIO;
    } else if (::mkdir(work.c_str(), 0700) == 0) {
      return ExportTarget(target, work, false, -1);
    } else {
      err = errno;
    }
    if (err != EEXIST || attempt >= 8) return std::unexpected(SystemError(fmt::format("creating {}", target.string()), err));
  }
}

Result<std::unique_ptr<Sink>> ExportTarget::sink() {
  if (!zipped_) return folderSink(work_);
  if (fd_ < 0) return Fail("the ZIP file of {} is taken", target_.string());
  const int fd = fd_;
  fd_ = -1;
  return zipSink(fd, target_);
}

Result<void> ExportTarget::commit() {
  auto fail = [&] { return std::unexpected(SystemError(fmt::format("putting {} in place", target_.string()), errno)); };
  if (renameAt(work_, target_, RENAME_NOREPLACE) != 0) {
    if (errno == EINVAL) return commitPlain();
    if (errno != EEXIST) return fail();
    // An earlier export of that name: swap it out, then remove it.
    if (renameAt(work_, target_, RENAME_EXCHANGE) != 0) {
      if (errno == EINVAL) return commitPlain();
      return fail();
    }
  }
  // work_ now holds the earlier export, if any; the destructor removes it.
  if (!fs::exists(fs::symlink_status(work_))) open_ = false;
  return syncTargetFolder();
}

Result<void> ExportTarget::commitPlain() {
  auto fail = [&] { return std::unexpected(SystemError(fmt::format("putting {} in place", target_.string()), errno)); };
  struct stat st {};
  if (::lstat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail();
    if (renameAt(work_, target_, 0) != 0) return fail();
    open_ = false;
  } else {
    // The earlier export leaves its name first, so the new one never lands inside an old folder;
    // it is put back should the new one not take the name.
    const fs::path aside = work_.string() + "-old";
    if (renameAt(target_, aside, 0) != 0) return fail();
    if (renameAt(work_, target_, 0) != 0) {
      auto e = fail();
      (void)renameAt(aside, target_, 0);
      return e;
    }
    work_ = aside;  // the destructor removes the earlier export
  }
  return syncTargetFolder();
}

Result<void> ExportTarget::syncTargetFolder() {
  // The export is in place but may not last a crash: that is a failure to report, not a success.
  if (auto s = Files().syncFolder(target_.parent_path()); !s) return Fail("putting {} in place: {}", target_.string(), s.error());
  return {};
}

}  // namespace ambervale::engine
