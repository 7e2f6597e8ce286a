// HTML turned into plain text for the index and for messages that have no text part.
#include <re2/re2.h>

#include "archive/mime/mime.h"
#include "archive/unicode.h"

namespace ambervale::archive {

namespace {

// Unicode white space at either end (what a reader sees as blank, no-break spaces included).
std::string_view trimUnicodeSpace(std::string_view s) {
  // Gives the byte length of the white space that starts at i or, with back, ends just before i: 1
  // for a tab, 3 for U+3000. Zero means none and ends the loops below.
  auto spaceAt = [&](size_t i, bool back) -> size_t {
    static const char* kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
                                  "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                  "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                                  "\u3000"};
    std::string_view rest = back ? s.substr(0, i) : s.substr(i);
    if (rest.empty()) return 0;
    char c = back ? rest.back() : rest.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    for (const char* w : kWide) {
      std::string_view wv(w);
      if (back ? rest.ends_with(wv) : rest.starts_with(wv)) return wv.size();
    }
    return 0;
  };
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = spaceAt(b, false);
    if (!n) break;
    b += n;
  }
  // For input that is all blank, b has already reached e, so the result is empty.
  while (e > b) {
    size_t n = spaceAt(e, true);
    if (!n) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::string htmlText(std::string_view html) {
  static const RE2 kDrop(R"((?is)<(script|style|head)[^>]*>.*?</(script|style|head)>)");
  static const RE2 kBreak(R"((?i)<(br|/p|/div|/tr|/li|/h[1-6])[^>]*>)");
  static const RE2 kTag(R"((?s)<[^>]*>)");
  static const RE2 kBlanks(R"([ \t\r\f\v]+)");
  static const RE2 kLineEnd(R"( ?\n ?)");
  static const RE2 kManyLines(R"(\n{3,})");
  std::string s(html);
  RE2::GlobalReplace(&s, kDrop, " ");
  // Must run before kTag, which would turn these tags into spaces and lose the line ends.
  RE2::GlobalReplace(&s, kBreak, "\n");
  RE2::GlobalReplace(&s, kTag, " ");
  // Entities are decoded only once the tags are gone, so that an escaped "&lt;b&gt;" stays as
  // text.
  s = UnescapeHTML(s);
  RE2::GlobalReplace(&s, kBlanks, " ");
  // Relies on kBlanks having left single spaces: "a\n \n \nb" becomes "a\n\n\nb", which kManyLines
  // then cuts to one empty line.
  RE2::GlobalReplace(&s, kLineEnd, "\n");
  RE2::GlobalReplace(&s, kManyLines, "\n\n");
  return std::string(trimUnicodeSpace(s));
}

}  // namespace ambervale::archive
