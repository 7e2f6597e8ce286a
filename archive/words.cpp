// RFC 2047 encoded words in header values.
#include "archive/codec.h"
#include "archive/mime.h"
#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

bool decodeQ(std::string_view text, std::string& out) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      if (i + 2 >= text.size()) return false;
      int a = hex(text[i + 1]), b = hex(text[i + 2]);
      if (a < 0 || b < 0) return false;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if ((c > '~' || c < ' ') && c != '\t') {
      return false;
    } else {
      out += static_cast<char>(c);
    }
  }
  return true;
}

bool hasNonBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  }
  return false;
}

}  // namespace

std::string DecodeWords(std::string_view value) {
  size_t first = value.find("=?");
  if (first == std::string_view::npos) return std::string(value);
  std::string out(value.substr(0, first));
  std::string_view rest = value.substr(first);
  bool betweenWords = false;
  // Adjacent words of one charset are joined before they are converted: a sender may split a
  // character's bytes across two words.
  std::string pending, pendingCharset;
  bool hasPending = false;
  auto flush = [&]() -> bool {
    if (!hasPending) return true;
    hasPending = false;
    auto converted = ConvertCharset(pendingCharset, pending);
    if (!converted) return false;
    out += *converted;
    pending.clear();
    pendingCharset.clear();
    return true;
  };
  for (;;) {
    size_t start = rest.find("=?");
    if (start == std::string_view::npos) break;
    size_t cur = start + 2;
    size_t q = rest.find('?', cur);
    if (q == std::string_view::npos) break;
    std::string_view charset = rest.substr(cur, q - cur);
    cur = q + 1;
    if (rest.size() < cur + 4) break;
    char enc = rest[cur++];
    if (rest[cur] != '?') break;
    ++cur;
    size_t j = rest.find("?=", cur);
    if (j == std::string_view::npos) break;
    std::string_view text = rest.substr(cur, j - cur);
    size_t end = j + 2;

    std::string content;
    bool ok = false;
    if (enc == 'B' || enc == 'b') ok = DecodeBase64(text, true, content);
    else if (enc == 'Q' || enc == 'q') ok = decodeQ(text, content);
    if (!ok) {
      // A malformed word stays as written; the scan goes on after its "=?".
      if (!flush()) return std::string(value);
      betweenWords = false;
      out.append(rest.substr(0, start + 2));
      rest.remove_prefix(start + 2);
      continue;
    }
    // Blanks between two encoded words are not part of the text.
    bool adjacent = betweenWords && !hasNonBlank(rest.substr(0, start));
    std::string label = ToLowerASCII(charset);
    if (!adjacent || !hasPending || label != pendingCharset) {
      if (!flush()) return std::string(value);
      if (start > 0 && !adjacent) out.append(rest.substr(0, start));
    }
    pendingCharset = label;
    pending += content;
    hasPending = true;
    rest.remove_prefix(end);
    betweenWords = true;
  }
  if (!flush()) return std::string(value);
  out.append(rest);
  return out;
}

}  // namespace ambervale::archive
