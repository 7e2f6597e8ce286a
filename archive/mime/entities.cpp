// HTML character references, read as browsers read them in text.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/mime/mime.h"
#include "archive/unicode.h"

namespace ambervale::archive {

// Code points are written as UTF-8, UTF-8 is checked and repaired, and HTML character references
// are replaced by their text. UnescapeHTML copies what lies between ampersands and hands each "&"
// to reference, which appends the characters and tells how many bytes it used, or 0 to have the
// "&" kept. Numeric references pass through this table, indexed by value minus 0x80, and then
// AppendRune; named ones are found by binary search. The five positions windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) map to themselves.
const char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Surrogates and values above U+10FFFF become U+FFFD, so what is appended is valid UTF-8. U+20AC
// takes the three-byte branch: E2, 82, AC.
void AppendRune(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the UTF-8 sequence at i, or 0 when it is malformed or cut short. i must be inside s,
// as the first byte is read unchecked.
size_t RuneLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 to refuse overlong forms,
  // ED to refuse surrogates, F4 to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// A run of bad bytes gives one U+FFFD, not one for each byte: "a", FF, FE, "b" becomes "a",
// U+FFFD, "b".
std::string ReplaceInvalidRuns(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Valid runs are copied whole; ASCII, the common case, is stepped over a byte at a time.
  bool inBad = false;
  // Start of the bytes not yet copied. Inside a bad run it equals i, so the append there adds
  // nothing.
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      inBad = false;
      continue;
    }
    size_t n = RuneLen(s, i);
    if (n == 0) {
      out.append(s.substr(run, i - run));
      if (!inBad) out += "\xEF\xBF\xBD";
      inBad = true;
      run = ++i;
    } else {
      inBad = false;
      i += n;
    }
  }
  out.append(s.substr(run));
  return out;
}

namespace {

struct NamedRef {
  const char* name;
  const char* text;
};

// Must be sorted by name in byte order, or the binary search in lookup misses entries.
constexpr NamedRef kNamed[] = {
#include "archive/mime/entities_table.inc"
};

// Bounds the prefix search in reference; a longer name without a semicolon would be found there
// only as a whole word.
constexpr size_t kLongestWithoutSemicolon = 6;

const char* lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                             [](const NamedRef& r, std::string_view n) { return r.name < n; });
  if (it != std::end(kNamed) && it->name == name) return it->text;
  return nullptr;
}

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the reference at s[0] == '&'; appends its characters and returns the bytes consumed, or 0
// when it is no reference.
size_t reference(std::string_view s, std::string& out) {
  size_t i = 1;
  if (s.size() <= 1) return 0;
  if (s[i] == '#') {
    ++i;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      ++i;
    }
    char32_t x = 0;
    while (i < s.size()) {
      char c = s[i++];
      int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d >= 0) {
        // Capping at 0x110000 keeps a long row of digits from overflowing: the cap times 16 plus
        // 15 still fits in 32 bits, and it stays above U+10FFFF, so it ends as U+FFFD.
        x = std::min<char32_t>(x * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
        continue;
      }
      // The character that ended the digits belongs to the text after the reference, so it is
      // given back.
      if (c != ';') --i;
      break;
    }
    if (i <= 3) return 0;
    // Pages often write windows-1252 bytes as numbers: "&#150;" is 0x96, entry 22, the dash
    // U+2013.
    if (x >= 0x80 && x <= 0x9F) x = kCp1252High[x - 0x80];
    else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) x = 0xFFFD;
    AppendRune(out, x);
    return i;
  }
  while (i < s.size()) {
    char c = s[i++];
    if (alnum(c)) continue;
    if (c != ';') --i;
    break;
  }
  // The semicolon is part of the name: "&amp;" looks up "amp;".
  std::string_view name = s.substr(1, i - 1);
  if (name.empty()) return 0;
  if (const char* t = lookup(name)) {
    out += t;
    return i;
  }
  // Legacy names are also recognised without their semicolon, as a prefix of a longer word.
  for (size_t j = std::min(name.size() - 1, kLongestWithoutSemicolon); j > 1; --j) {
    // The longest prefix wins. In "&notit;" the match is "not", and "it;" stays as text; the 1
    // added to j counts the "&".
    if (const char* t = lookup(name.substr(0, j))) {
      out += t;
      return j + 1;
    }
  }
  return 0;
}

}  // namespace

// One pass, and the output is not read again: "&amp;lt;" gives "&lt;", not "<".
std::string UnescapeHTML(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, amp));
  out.reserve(s.size());
  size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      size_t next = s.find('&', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    size_t n = reference(s.substr(i), out);
    if (n == 0) {
      out += '&';
      ++i;
    } else {
      i += n;
    }
  }
  return out;
}

}  // namespace ambervale::archive
