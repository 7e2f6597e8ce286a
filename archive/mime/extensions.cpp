// File-name extensions by media type and back: a small built-in table, with the system's table added.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/mime/mime.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Two lookup maps are filled on first use and then only read: built-in pairs first, then the lines
// of /etc/mime.types. ExtensionFor and TypeByExtension each search one of them, ignoring ASCII
// case, and return an empty string when nothing is found.
struct Tables {
  std::map<std::string, std::set<std::string>> extensions;  // by media type
  std::map<std::string, std::string> types;                  // by lower-case extension
};

const Tables& tables() {
  static const auto* t = [] {
    auto* m = new Tables;
    m->extensions = {
        {"image/avif", {".avif"}},        {"text/css", {".css"}},
        {"image/gif", {".gif"}},          {"text/html", {".htm", ".html"}},
        {"image/jpeg", {".jpeg", ".jpg"}}, {"text/javascript", {".js", ".mjs"}},
        {"application/json", {".json"}},  {"application/pdf", {".pdf"}},
        {"image/png", {".png"}},          {"image/svg+xml", {".svg"}},
        {"application/wasm", {".wasm"}},  {"image/webp", {".webp"}},
        {"text/xml", {".xml"}},
    };
    for (const auto& [type, exts] : m->extensions) {
      for (const auto& e : exts) m->types[e] = type;
    }
    // Without this file the loop ends at once and the built-in pairs stand alone.
    std::ifstream f("/etc/mime.types");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      type = ToLowerASCII(type);
      while (words >> ext) {
        ext = "." + ToLowerASCII(ext);
        m->extensions[type].insert(ext);
        // The last line naming an extension wins, but its older type keeps it in the other map.
        m->types[ext] = type;
      }
    }
    // Text comes as UTF-8 unless a table says otherwise.
    for (auto& [ext, type] : m->types) {
      // Changes the types map alone, so ".css" gives "text/css; charset=utf-8" while ExtensionFor
      // still expects the bare "text/css".
      if (type.starts_with("text/") && type.find(';') == std::string::npos) type += "; charset=utf-8";
    }
    return m;
  }();
  return *t;
}

}  // namespace

std::string ExtensionFor(std::string_view mediaType) {
  const auto& t = tables().extensions;
  auto it = t.find(ToLowerASCII(mediaType));
  if (it == t.end() || it->second.empty()) return {};
  // The set is sorted, so this is the first by byte order: ".htm" before ".html".
  return *it->second.begin();
}

// The extension needs its leading dot; "css" finds nothing.
std::string TypeByExtension(std::string_view ext) {
  const auto& t = tables().types;
  auto it = t.find(ToLowerASCII(ext));
  return it == t.end() ? std::string() : it->second;
}

}  // namespace ambervale::archive
