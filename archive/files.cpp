// The archive's file writer and its safe-name rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <xxhash.h>

#include "archive/store_impl.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

std::string SafeName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out += '-';
        break;
      default:
        // A NUL would silently cut the name where the system reads it; other control characters
        // make names that no file manager shows sensibly.
        out += (c < 0x20 || c == 0x7f) ? '-' : ch;
    }
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  constexpr size_t kMaxName = 255;
  if (out.size() > kMaxName) out = std::string(CutUTF8(out, kMaxName));
  return out;
}

Result<void> writeFile(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = MakeDirs(dir, 0755); !r) return r;
  // The data must be on disk before the name points at it, and the name before the row that says
  // the file is stored.
  return WriteFileAtomic(path, data);
}

namespace {

Error changed(const fs::path& path, std::string_view rel, std::string_view how) {
  return Error::WithPayload(fmt::format("{} has changed since it was saved ({})", path.string(), how),
                            Changed{std::string(rel), std::string(how)});
}

// Opens the file as ReadSaved reads it; its stat into st.
Result<int> openSaved(const fs::path& dir, std::string_view rel, int64_t size, struct stat& st) {
  const fs::path path = dir / rel;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) return std::unexpected(changed(path, rel, "a link in its place"));
    return std::unexpected(SystemError("open " + path.string(), e));
  }
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(SystemError("stat " + path.string(), e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder in the file's place stands where the message was: set aside and had again like
    // any changed file. What else cannot be read (a FIFO is never waited on) is not called
    // changed: nothing stands there to be taken for the message.
    if (S_ISDIR(st.st_mode)) return std::unexpected(changed(path, rel, "a folder in its place"));
    return Fail("{} is not a regular file", path.string());
  }
  if (size >= 0 && st.st_size != size) {
    ::close(fd);
    return std::unexpected(changed(path, rel, fmt::format("{} bytes, {} when saved", st.st_size, size)));
  }
  // Reads of a regular file block as usual from here on.
  if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(SystemError("fcntl " + path.string(), e));
  }
  return fd;
}

}  // namespace

Result<void> CheckSaved(const fs::path& dir, std::string_view rel, int64_t size) {
  struct stat st {};
  auto fd = openSaved(dir, rel, size, st);
  if (!fd) return std::unexpected(fd.error());
  ::close(*fd);
  return {};
}

uint64_t FileDigest(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

Result<void> ReadSavedInto(const fs::path& dir, std::string_view rel, int64_t size, std::string& out,
                           std::optional<uint64_t> digest) {
  out.clear();
  struct stat st {};
  auto fd = openSaved(dir, rel, size, st);
  if (!fd) return std::unexpected(fd.error());
  // One byte past the size shows a file that grew since the stat.
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(got + 65536);
    const ssize_t n = ::read(*fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(*fd);
      out.clear();
      return std::unexpected(SystemError("read " + (dir / rel).string(), e));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(*fd);
  out.resize(got);
  if (size >= 0 && static_cast<int64_t>(got) != size) {
    out.clear();
    return std::unexpected(changed(dir / rel, rel, fmt::format("{} bytes, {} when saved", got, size)));
  }
  if (digest && FileDigest(out) != *digest) {
    out.clear();
    return std::unexpected(changed(dir / rel, rel, kOtherBytes));
  }
  return {};
}

Result<std::string> ReadSaved(const fs::path& dir, std::string_view rel, int64_t size, std::optional<uint64_t> digest) {
  std::string out;
  if (auto r = ReadSavedInto(dir, rel, size, out, digest); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace ambervale::archive
