// The archive's file writer and its safe-name rule.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/store.h"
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

Result<void> writeFile(const fs::path& path, std::string_view data, bool syncFolder) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = MakeDirs(dir, 0755); !r) return r;
  fs::path tmp;
  auto fd = CreateTemp(dir, ".tmp-", 0600, tmp);
  if (!fd) return std::unexpected(fd.error());
  auto fail = [&](Error cause) -> Result<void> {
    ::unlink(tmp.c_str());
    return Fail("writing {}: {}", path.string(), cause);
  };
  auto w = WriteAll(*fd, data);
  // The data must be on disk before the name points at it: a crash must never leave an empty
  // message file behind a row that says it is stored.
  if (w && ::fdatasync(*fd) != 0) w = std::unexpected(SystemError("sync", errno));
  int closed = ::close(*fd);
  if (!w) return fail(w.error());
  if (closed != 0) return fail(SystemError("close", errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(SystemError("rename", errno));
  if (syncFolder) (void)SyncFolder(dir);
  return {};
}

}  // namespace ambervale::archive
