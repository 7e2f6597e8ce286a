#include "archive/mime/mediatype.h"

#include <fmt/format.h>

#include "archive/mime/mime.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

bool tspecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

bool tokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !tspecial(c);
}

std::string_view consumeToken(std::string_view v, std::string_view& rest) {
  size_t i = 0;
  while (i < v.size() && tokenChar(v[i])) ++i;
  rest = v.substr(i);
  return v.substr(0, i);
}

// The text of one parameter up to the ";" that ends it, quoted strings kept whole.
std::string_view segment(std::string_view v) {
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted && c == '\\') ++i;
    else if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) return v.substr(0, i);
  }
  return v;
}

// One parameter, read as mature readers do: the name up to "=", the value a quoted string or
// the bare text up to the next ";" (raw UTF-8 as RFC 6532 allows, or characters such as "(",
// "/" that senders leave unquoted). False when the segment holds no name and "=": that
// parameter is passed over, the others are still read.
bool readParam(std::string_view seg, std::string& key, std::string& value) {
  size_t eq = seg.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = TrimSpace(seg.substr(0, eq));
  if (name.empty()) return false;
  for (char c : name) {
    if (!tokenChar(c)) return false;
  }
  key = ToLowerASCII(name);
  std::string_view r = TrimSpace(seg.substr(eq + 1));
  if (!r.empty() && r[0] == '"') {
    std::string out;
    size_t i = 1;
    for (; i < r.size() && r[i] != '"'; ++i) {
      if (r[i] == '\\' && i + 1 < r.size()) ++i;
      if (r[i] != '\r' && r[i] != '\n') out += r[i];
    }
    // An unclosed quote runs to the end of the segment.
    value = std::move(out);
    return true;
  }
  value = std::string(r);
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentUnescape(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int a = hexval(s[i + 1]), b = hexval(s[i + 2]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return true;
}

// The charset of an RFC 2231 value ("charset'language'bytes") and its percent-decoded bytes.
bool decode2231(std::string_view v, std::string& charset, std::string& out) {
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return false;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return false;
  std::string tmp;
  if (!percentUnescape(v.substr(b + 1), tmp)) return false;
  charset = std::string(v.substr(0, a));
  out = std::move(tmp);
  return true;
}

// Bytes of an extended value as text: plain ASCII whatever the label says, else converted from
// its charset as a body is.
std::string textOf(std::string_view charset, std::string_view bytes) {
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  return ascii ? std::string(bytes) : ToUTF8(charset, bytes);
}

Result<void> checkType(std::string_view t) {
  std::string_view rest;
  std::string_view typ = consumeToken(t, rest);
  if (typ.empty()) return Fail("mime: no media type");
  if (rest.empty()) return {};
  if (rest[0] != '/') return Fail("mime: expected slash after first token");
  std::string_view sub = consumeToken(rest.substr(1), rest);
  if (sub.empty()) return Fail("mime: expected token after slash");
  if (!rest.empty()) return Fail("mime: unexpected content after media subtype");
  return {};
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view v) {
  size_t semi = v.find(';');
  std::string_view base = v.substr(0, semi);
  MediaType mt;
  mt.type = std::string(TrimSpace(ToLowerASCII(base)));
  if (auto r = checkType(mt.type); !r) return std::unexpected(r.error());
  // Parameters with a "*" in their name, by their base name.
  std::map<std::string, std::map<std::string, std::string>> continued;
  std::string_view rest = v.substr(base.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ";"
    std::string_view seg = segment(rest);
    rest.remove_prefix(seg.size());
    std::string key, value;
    if (!readParam(seg, key, value)) continue;
    auto* pmap = &mt.params;
    if (size_t star = key.find('*'); star != std::string::npos) pmap = &continued[key.substr(0, star)];
    // A repeated parameter keeps its first value.
    if (auto [it, added] = pmap->emplace(key, value); !added && it->second != value) {
      mt.ambiguous.insert(key.substr(0, key.find('*')));
    }
  }
  for (auto& [key, pieces] : continued) {
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string charset, dec;
      if (decode2231(it->second, charset, dec)) mt.params[key] = textOf(charset, dec);
      continue;
    }
    std::string buf, charset;
    bool valid = false;
    for (int n = 0;; ++n) {
      std::string simple = fmt::format("{}*{}", key, n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        buf += it->second;
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      std::string dec;
      if (n == 0) {
        if (decode2231(it->second, charset, dec)) buf += dec;
      } else {
        if (percentUnescape(it->second, dec)) buf += dec;
      }
    }
    if (valid) mt.params[key] = textOf(charset, buf);
  }
  return mt;
}

}  // namespace ambervale::archive
