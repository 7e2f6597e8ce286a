/*
 * Turns a worker's key into a per-user lock file and holds an exclusive flock on it while the
 * WorkerLock lives. LockKey settles on one spelling of the path, LockFilePath hashes that into a
 * file name, and Acquire opens, checks and locks the file. The lock belongs to the open
 * descriptor, so a file left behind does not block the next start.
 */
#include "zumbrel/lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/file.h"
#include "zumbrel/supervisor.h"

namespace zumbrel {
namespace fs = std::filesystem;

namespace {

// lstat looks at the name itself, so a symlink to a folder is refused. A folder with mode 0755 has
// bits for others (0755 & 077 is 055) and is narrowed to 0700.
Result<void> ownFolder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(ambervale::SystemError(dir.string(), errno));
  if (!S_ISDIR(st.st_mode)) return ambervale::Fail("{} is not a folder", dir.string());
  if (st.st_uid != ::getuid()) return ambervale::Fail("{} belongs to another user", dir.string());
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(ambervale::SystemError(dir.string(), errno));
  }
  return {};
}

Result<fs::path> lockFolder() {
  fs::path cache = ambervale::CacheHome();
  if (!cache.empty()) {
    fs::path dir = cache / "zumbrel";
    if (ambervale::MakeDirs(dir, 0700) && ownFolder(dir)) return dir;
  }
  return ambervale::UserPrivateDir("zumbrel");
}

}  // namespace

std::string LockKey(const std::string& lock, const std::string& path) {
  const std::string& key = lock.empty() ? path : lock;
  // The real path, so a symlinked worker cannot start a second worker.
  if (char* real = ::realpath(key.c_str(), nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  if (!lock.empty() || key.empty()) return key;  // a key of the caller's own is used as it is
  std::error_code ec;
  fs::path abs = fs::absolute(key, ec);
  return ec ? key : abs.string();
}

Result<fs::path> LockFilePath(const std::string& key) {
  auto dir = lockFolder();
  if (!dir) return std::unexpected(dir.error());
  return *dir / ("zumbrel-" + ambervale::Sha256Hex(key).substr(0, 16) + ".lock");
}

Result<std::unique_ptr<WorkerLock>> WorkerLock::Acquire(const std::string& key) {
  auto path = LockFilePath(key);
  if (!path) return ambervale::Fail("cannot open the worker lock: {}", path.error());
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return ambervale::Fail("cannot open the worker lock: {}",
                           ambervale::SystemError("open " + path->string(), errno));
  }
  // fstat examines the file that was really opened, whatever happens to its name meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return ambervale::Fail("cannot open the worker lock: {} is not a file of this user",
                           path->string());
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > 4096) break;
    }
    ::close(fd);
    if (text.empty()) return std::unexpected(kAlreadyRunning);
    return ambervale::Fail("{} (process {})", kAlreadyRunning, text);
  }
  // Only the holder gets here, so the old text can go. Without the truncation, writing 678 over
  // 12345 would leave 67845. A failed write costs only the process id in the message, not the
  // lock.
  if (::ftruncate(fd, 0) == 0) {
    std::string pid = std::to_string(::getpid());
    if (::pwrite(fd, pid.data(), pid.size(), 0) >= 0) ::fsync(fd);
  }
  return std::unique_ptr<WorkerLock>(new WorkerLock(fd));
}

WorkerLock::~WorkerLock() {
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace zumbrel
