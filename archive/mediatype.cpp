/*
 * Splits a header value into a lower-case type and a map of its parameters. The consume helpers
 * each read one element from the front and hand back what follows it, and ParseMediaType feeds
 * that to the next call until nothing is left. Names with a "*" are set aside during this walk and
 * joined only after it, since their pieces may come in any order. Broken syntax fails the whole
 * parse, while an extended value that cannot be decoded is only left out.
 */
#include "archive/mediatype.h"

#include <fmt/format.h>

#include "archive/mime.h"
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
  // Blanks, control characters and bytes from 0x7f up end a token, so text outside ASCII needs
  // quotes or percent codes.
  return u > 0x20 && u < 0x7f && !tspecial(c);
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  return s;
}

// v is a copy of the view, so a caller may pass one variable as both v and rest. An empty result
// means no token, with rest the whole of v.
std::string_view consumeToken(std::string_view v, std::string_view& rest) {
  size_t i = 0;
  while (i < v.size() && tokenChar(v[i])) ++i;
  rest = v.substr(i);
  return v.substr(0, i);
}

// A token or a quoted string; false when neither can be read.
bool consumeValue(std::string_view v, std::string& value, std::string_view& rest) {
  if (v.empty()) return false;
  if (v[0] != '"') {
    value = std::string(consumeToken(v, rest));
    return !value.empty();
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      value = std::move(out);
      rest = v.substr(i + 1);
      return true;
    }
    // A backslash goes only before a special character: \" gives a quote, while the one in
    // "C:\dir" stays because d is not special.
    if (c == '\\' && i + 1 < v.size() && tspecial(v[i + 1])) {
      out += v[++i];
    } else if (c == '\r' || c == '\n') {
      return false;
    } else {
      out += c;
    }
  }
  return false;
}

// key, value and rest count only when this returns true. Blanks are allowed around the semicolon
// and the equals sign, and only the name is lowered.
bool consumeParam(std::string_view v, std::string& key, std::string& value, std::string_view& rest) {
  std::string_view r = trimLeft(v);
  if (r.empty() || r[0] != ';') return false;
  r = trimLeft(r.substr(1));
  std::string_view name = consumeToken(r, r);
  if (name.empty()) return false;
  key = ToLowerASCII(name);
  r = trimLeft(r);
  if (r.empty() || r[0] != '=') return false;
  r = trimLeft(r.substr(1));
  std::string_view after;
  if (!consumeValue(r, value, after)) {
    // An empty quoted string is a value; nothing at all is not.
    if (r.starts_with("\"\"")) {
      value.clear();
      rest = r.substr(2);
      return true;
    }
    return false;
  }
  rest = after;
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
    // Both digits must be there: "%41" gives A, "%4" fails.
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
  // Decoded aside, so that a failure leaves charset and out as they were.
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
  // A lone token passes, as a disposition has no subtype.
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
  // Counted from the untrimmed base, so rest starts exactly at the semicolon or is empty.
  std::string_view rest = v.substr(base.size());
  while (!rest.empty()) {
    rest = trimLeft(rest);
    if (rest.empty()) break;
    std::string key, value;
    std::string_view after;
    if (!consumeParam(rest, key, value, after)) {
      if (TrimSpace(rest) == ";") break;  // a trailing semicolon is allowed
      return Fail("mime: invalid media parameter");
    }
    auto* pmap = &mt.params;
    // The piece keeps its full name inside the group: "filename*0*" is stored under "filename".
    if (size_t star = key.find('*'); star != std::string::npos) pmap = &continued[key.substr(0, star)];
    // A repeated name is let through only with the same value.
    if (auto it = pmap->find(key); it != pmap->end() && it->second != value) {
      return Fail("mime: duplicate parameter name");
    }
    (*pmap)[key] = value;
    rest = after;
  }
  for (auto& [key, pieces] : continued) {
    // The unnumbered form wins over numbered pieces and replaces a plain parameter of that name;
    // when it cannot be decoded, the plain one stays.
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string charset, dec;
      if (decode2231(it->second, charset, dec)) mt.params[key] = textOf(charset, dec);
      continue;
    }
    std::string buf, charset;
    bool valid = false;
    // Pieces are taken from 0 up to the first gap: with *0, *1 and *3 present, *3 is ignored.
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
      // Only piece 0 carries the charset and language before its bytes; later ones are percent
      // codes alone.
      if (n == 0) {
        if (decode2231(it->second, charset, dec)) buf += dec;
      } else {
        if (percentUnescape(it->second, dec)) buf += dec;
      }
    }
    // Converted only once joined, since a character may be split between pieces, as %C3 ending one
    // and %A9 starting the next.
    if (valid) mt.params[key] = textOf(charset, buf);
  }
  return mt;
}

}  // namespace ambervale::archive
