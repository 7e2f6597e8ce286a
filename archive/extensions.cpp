// File-name extensions by media type: a small built-in table, with the system's table added.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/mime.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Lookups go through one map, built on the first call and only read after that, so a later change
// to /etc/mime.types goes unseen until restart.
const std::map<std::string, std::set<std::string>>& table() {
  // Never deleted, so lookups still work while other statics are being destroyed at exit.
  static const auto* t = [] {
    auto* m = new std::map<std::string, std::set<std::string>>{
        {"image/avif", {".avif"}},        {"text/css", {".css"}},
        {"image/gif", {".gif"}},          {"text/html", {".htm", ".html"}},
        {"image/jpeg", {".jpeg", ".jpg"}}, {"text/javascript", {".js", ".mjs"}},
        {"application/json", {".json"}},  {"application/pdf", {".pdf"}},
        {"image/png", {".png"}},          {"image/svg+xml", {".svg"}},
        {"application/wasm", {".wasm"}},  {"image/webp", {".webp"}},
        {"text/xml", {".xml"}},
    };
    // If the file can't be opened, the loop ends at once and the built-in types stand alone.
    std::ifstream f("/etc/mime.types");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      // A line of blanks alone passes the test above but holds no word.
      if (!(words >> type)) continue;
      type = ToLowerASCII(type);
      while (words >> ext) (*m)[type].insert("." + ToLowerASCII(ext));
    }
    return m;
  }();
  return *t;
}

}  // namespace

std::string ExtensionFor(std::string_view mediaType) {
  const auto& t = table();
  auto it = t.find(ToLowerASCII(mediaType));
  if (it == t.end() || it->second.empty()) return {};
  // The set is sorted, so the first in byte order wins: text/html gives .htm, image/jpeg gives
  // .jpeg.
  return *it->second.begin();
}

}  // namespace ambervale::archive
