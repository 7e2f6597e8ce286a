/*
 * Wraps the POSIX file and folder calls so that failures come back as error values, with errno as
 * payload where the system gave one. A descriptor opened here is either handed to the caller or
 * closed before returning, and errno is copied before such a close, which may change it. Limited
 * reads run from OpenRegular, which checks the file type, to readAll, which takes the descriptor
 * over and closes it. Whole-file writes are left to AtomicFile. The private folder is built from
 * the environment's folders, each checked for its owner before it is used.
 */
#include "base/file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/atomic_file.h"
#include "base/crypto.h"

namespace ambervale {

namespace fs = std::filesystem;

Result<void> WriteAll(int fd, std::string_view data) {
  // write may take fewer bytes than asked: of 10 bytes with 4 taken, the next turn offers the last
  // 6. Empty data makes no call and succeeds.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<int> CreateTemp(const fs::path& dir, std::string_view prefix, mode_t mode, fs::path& path, bool exactMode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Six random bytes give 12 hex digits. path is overwritten on each try, so it holds the last
    // name tried even when the call fails.
    path = dir / (std::string(prefix) + HexLower(RandomBytes(6)));
    auto fd = Files().create(path, mode);
    if (fd) {
      // The umask takes bits off a mode given at creation (0666 under 022 becomes 0644); fchmod is
      // not subject to it.
      if (exactMode) ::fchmod(*fd, mode);
      return fd;
    }
    // Only a name already taken is worth another try. Any other error ends the loop at once, with
    // EIO standing in when the error carries no code, so callers still find an Errno.
    const Errno* e = As<Errno>(fd.error());
    if (!e || e->code != EEXIST) {
      return std::unexpected(SystemError("creating a file in " + dir.string(), e ? e->code : EIO));
    }
  }
  return Fail("creating a file in {}: too many tries", dir.string());
}

// A new or renamed entry is recorded in the folder, not in the file, so syncing the file alone
// does not make its name last through a power cut.
Result<void> SyncFolder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("opening " + dir.string(), errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(SystemError("syncing " + dir.string(), e));
  return {};
}

Result<void> WriteFileAtomic(const fs::path& path, std::string_view data, const WriteOptions& opts) {
  auto f = AtomicFile::Create(path, opts);
  if (!f) return std::unexpected(f.error());
  // Until commit the old file stays at path, so a failed write returns without having touched it.
  if (auto w = f->write(data); !w) return w;
  return f->commit();
}

namespace {

// Whole megabytes only, so a limit is never rounded: 36700160 gives "35 MB", 1048577 gives
// "1048577 bytes".
std::string sizeText(int64_t n) {
  if (n >= (1 << 20) && n % (1 << 20) == 0) return fmt::format("{} MB", n >> 20);
  return fmt::format("{} bytes", n);
}

// Reads fd to its end and closes it; a file that grows past maxBytes while being read fails.
Result<std::string> readAll(int fd, const fs::path& path, int64_t maxBytes, size_t expected) {
  std::string out;
  // Only a hint that saves regrowth; append still grows the string when expected is 0 or too
  // small.
  out.reserve(expected);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(SystemError("read " + path.string(), e));
    }
    if (n == 0) break;
    // Checked before the append, so out never holds more than the limit. With maxBytes 10 and 8
    // bytes held, 2 more pass and 3 more fail.
    if (static_cast<int64_t>(out.size()) + n > maxBytes) {
      ::close(fd);
      return Fail("larger than {}", sizeText(maxBytes));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> ReadFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open " + path.string(), errno));
  return readAll(fd, path, std::numeric_limits<int64_t>::max(), 0);
}

Result<void> ReadFileInto(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Emptied on failure, so a caller reusing the buffer cannot take the previous file's bytes for
    // this one's.
    out.clear();
    return std::unexpected(SystemError("open " + path.string(), errno));
  }
  // Read straight into the buffer, sized from the file's length with a byte to spare for the
  // end; a file that grows meanwhile is read to its end all the same.
  struct stat st {};
  // A 100-byte file wants 101: the first read fills 100, the second has one byte of room and
  // returns 0 for the end. Without the spare byte the buffer would have to grow just to see the
  // end. A size of 0, as /proc files report, starts with 65536.
  size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  if (out.size() < want) out.resize(want);
  size_t got = 0;
  for (;;) {
    // A read into no room returns 0, which would look like the end of the file.
    if (got == out.size()) out.resize(got + 65536);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      out.clear();
      return std::unexpected(SystemError("read " + path.string(), e));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Cuts off what an earlier, longer file left behind the last byte read.
  out.resize(got);
  return {};
}

Result<int> OpenRegular(const fs::path& path, bool followLinks, struct stat* out) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Concerns the last part of the path only; links among the folders above it are still followed.
  if (!followLinks) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    // With O_NOFOLLOW a link at the end gives ELOOP, reported like any other wrong file type. When
    // links are followed, ELOOP stays a system error.
    if (errno == ELOOP && !followLinks) return Fail("not a regular file");
    return std::unexpected(SystemError("open " + path.string(), errno));
  }
  struct stat st {};
  // Asked of the descriptor, not the path, so the answer holds for the opened file even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(SystemError("stat " + path.string(), e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("not a regular file");
  }
  // Reads of a regular file block as usual from here on.
  if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(SystemError("fcntl " + path.string(), e));
  }
  if (out) *out = st;
  return fd;
}

Result<std::string> ReadRegularFile(const fs::path& path, int64_t maxBytes, bool followLinks) {
  struct stat st {};
  auto fd = OpenRegular(path, followLinks, &st);
  if (!fd) return std::unexpected(fd.error());
  if (st.st_size > maxBytes) {
    ::close(*fd);
    return Fail("larger than {}", sizeText(maxBytes));
  }
  // readAll closes the descriptor from here on and applies maxBytes again to the bytes actually
  // read.
  return readAll(*fd, path, maxBytes, static_cast<size_t>(st.st_size));
}

Result<void> MakeDirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path cur;
  // For /a/b the steps are /, /a and /a/b; a step already there gives EEXIST and is passed over
  // with its mode unchanged.
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(SystemError("mkdir " + cur.string(), errno));
    }
  }
  // mkdir says EEXIST for a plain file too, so only this check tells that dir ended up a folder.
  if (!fs::is_directory(dir, ec)) return Fail("mkdir {}: not a folder", dir.string());
  return {};
}

Result<void> MakeDirsIn(const fs::path& root, const fs::path& dir, mode_t mode) {
  // Compared as text with dots folded: root /a and dir /a/../b give ../b, which is refused. dir
  // equal to root gives ".", for which nothing is made.
  const fs::path rel = dir.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return Fail("mkdir {}: not inside {}", dir.string(), root.string());
  // Each step is made and opened below the one before, never by the whole path: a root renamed
  // away meanwhile keeps what is made inside it, and nothing takes its place.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("opening " + root.string(), errno));
  fs::path cur = root;
  for (const auto& part : rel) {
    if (part == ".") continue;
    cur /= part;
    if (::mkdirat(fd, part.c_str(), mode) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(SystemError("mkdir " + cur.string(), e));
    }
    // If the name is taken by a file, mkdirat's EEXIST was let through and O_DIRECTORY fails here
    // instead.
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int e = errno;
    ::close(fd);
    if (next < 0) return std::unexpected(SystemError("mkdir " + cur.string(), e));
    fd = next;
  }
  ::close(fd);
  return {};
}

fs::path HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
fs::path xdg(const char* var, const char* fallback) {
  // An empty or relative value counts as unset, so the result does not depend on the working
  // folder.
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return v;
  return HomeDir() / fallback;
}

// A folder that is really a folder (not a link), owned by us.
Result<void> checkOwned(const fs::path& p, bool privateMode) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder fails the next check.
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(SystemError("checking " + p.string(), errno));
  if (!S_ISDIR(st.st_mode)) return Fail("{} is not a folder", p.string());
  if (st.st_uid != ::getuid()) return Fail("{} belongs to another user", p.string());
  // 077 covers group and others: 0755 leaves 055 and is refused, 0700 leaves 0.
  if (privateMode && (st.st_mode & 077) != 0) return Fail("{} is open to other users", p.string());
  return {};
}
}  // namespace

fs::path DataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path CacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> UserPrivateDir(std::string_view name) {
  fs::path base;
  // A runtime folder that fails its check is passed over for the cache folder, not reported.
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/' && checkOwned(r, true)) {
    base = r;
  } else {
    base = CacheHome();
    if (auto m = MakeDirs(base, 0700); !m) return std::unexpected(m.error());
    // The cache folder may be readable by others; privacy is asked only of the folder made in it.
    if (auto c = checkOwned(base, false); !c) return std::unexpected(c.error());
  }
  fs::path dir = base / std::string(name);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(SystemError("mkdir " + dir.string(), errno));
  }
  // Needed even after mkdir, since EEXIST may stand for a link, another user's folder or one with
  // wider access.
  if (auto c = checkOwned(dir, true); !c) return std::unexpected(c.error());
  return dir;
}

}  // namespace ambervale
