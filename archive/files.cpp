// The archive's file writer and its safe-name rule.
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

Result<void> writeFile(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = MakeDirs(dir, 0755); !r) return r;
  // The data must be on disk before the name points at it, and the name before the row that says
  // the file is stored.
  return WriteFileAtomic(path, data);
}

}  // namespace ambervale::archive
