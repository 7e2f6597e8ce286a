#include "base/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "base/crypto.h"
#include "base/file.h"

namespace ambervale {

namespace fs = std::filesystem;

Result<int> FileSystem::create(const fs::path& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(SystemError("creating " + path.string(), errno));
  return fd;
}

Result<void> FileSystem::write(int fd, std::string_view data) { return WriteAll(fd, data); }

Result<void> FileSystem::sync(int fd) {
  if (::fdatasync(fd) != 0) return std::unexpected(SystemError("sync", errno));
  return {};
}

Result<void> FileSystem::close(int fd) {
  if (::close(fd) != 0) return std::unexpected(SystemError("close", errno));
  return {};
}

Result<void> FileSystem::rename(const fs::path& from, const fs::path& to, unsigned flags) {
  const int rc = flags == 0 ? ::rename(from.c_str(), to.c_str())
                            : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
  if (rc != 0) return std::unexpected(SystemError("rename", errno));
  return {};
}

Result<void> FileSystem::syncFolder(const fs::path& dir) { return SyncFolder(dir); }

Result<void> FileSystem::syncDisk(int fd) {
  if (::syncfs(fd) != 0) return std::unexpected(SystemError("sync", errno));
  return {};
}

void FileSystem::remove(const fs::path& path) { ::unlink(path.c_str()); }

namespace {
FileSystem realFiles;
std::atomic<FileSystem*> inUse{&realFiles};
}  // namespace

FileSystem& Files() { return *inUse.load(std::memory_order_acquire); }

FileSystem* ReplaceFiles(FileSystem* files) {
  FileSystem* was = inUse.exchange(files ? files : &realFiles, std::memory_order_acq_rel);
  return was == &realFiles ? nullptr : was;
}

Result<AtomicFile> AtomicFile::Create(const fs::path& path, const AtomicFileOptions& opts) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path temp;
  auto fd = CreateTemp(dir, opts.tempPrefix, opts.mode, temp, !opts.umask);
  if (!fd) return Fail("writing {}: {}", path.string(), fd.error());
  return AtomicFile(path, std::move(temp), *fd);
}

AtomicFile AtomicFile::Reserve(const fs::path& path, const AtomicFileOptions& opts) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  return AtomicFile(path, dir / (opts.tempPrefix + HexLower(RandomBytes(6))), -1);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)),
      temp_(std::exchange(o.temp_, {})),
      fd_(std::exchange(o.fd_, -1)),
      err_(std::move(o.err_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    abandon();
    path_ = std::move(o.path_);
    temp_ = std::exchange(o.temp_, {});
    fd_ = std::exchange(o.fd_, -1);
    err_ = std::move(o.err_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
  if (fd_ >= 0) (void)Files().close(std::exchange(fd_, -1));
  if (!temp_.empty()) Files().remove(std::exchange(temp_, {}));
}

Result<void> AtomicFile::fail(Error cause) {
  abandon();
  err_ = Errorf("writing {}: {}", path_.string(), cause);
  return std::unexpected(*err_);
}

Result<void> AtomicFile::write(std::string_view data) {
  if (err_) return std::unexpected(*err_);
  if (fd_ < 0) return Fail("writing {}: not open for writing", path_.string());
  if (auto w = Files().write(fd_, data); !w) return fail(w.error());
  return {};
}

Result<void> AtomicFile::commit() {
  if (err_) return std::unexpected(*err_);
  if (temp_.empty()) return Fail("writing {}: already finished", path_.string());
  // The data must be on disk before the name points at it, and the name before the caller
  // records that the file is there.
  if (fd_ >= 0) {
    if (auto s = Files().sync(fd_); !s) return fail(s.error());
    auto c = Files().close(std::exchange(fd_, -1));
    if (!c) return fail(c.error());
  }
  if (auto r = Files().rename(temp_, path_); !r) return fail(r.error());
  temp_.clear();
  fs::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  if (auto s = Files().syncFolder(dir); !s) {
    err_ = Errorf("writing {}: {}", path_.string(), s.error());
    return std::unexpected(*err_);
  }
  return {};
}

}  // namespace ambervale
