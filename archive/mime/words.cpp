// RFC 2047 encoded words in header values.
#include "archive/mime/codec.h"
#include "archive/mime/mime.h"
#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Q as mature readers read it: an "=" that starts no pair of hex digits is kept as written, and
// bytes outside printable ASCII pass through as they are.
void decodeQ(std::string_view text, std::string& out) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int a = c == '=' && i + 2 < text.size() ? hex(text[i + 1]) : -1;
    int b = a >= 0 ? hex(text[i + 2]) : -1;
    if (c == '_') {
      out += ' ';
    } else if (a >= 0 && b >= 0) {
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else {
      out += c;
    }
  }
}

// B with or without its padding: senders drop it, and every mature reader decodes the word.
bool decodeB(std::string_view text, std::string& out) {
  if (DecodeBase64(text, true, out)) return true;
  while (text.ends_with('=')) text.remove_suffix(1);
  out.clear();
  return DecodeBase64(text, false, out);
}

bool hasNonBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  }
  return false;
}

}  // namespace

std::string DecodeWords(std::string_view value, std::string_view fallback) {
  // Bytes outside the encoded words: UTF-8 where they are, else in the fallback or windows-1252.
  auto raw = [&](std::string& out, std::string_view bytes) { out += RawText(bytes, fallback); };
  size_t first = value.find("=?");
  if (first == std::string_view::npos) return RawText(value, fallback);
  std::string out;
  raw(out, value.substr(0, first));
  std::string_view rest = value.substr(first);
  bool betweenWords = false;
  // Adjacent words of one charset are joined before they are converted: a sender may split a
  // character's bytes across two words.
  std::string pending, pendingCharset;
  bool hasPending = false;
  auto flush = [&] {
    if (!hasPending) return;
    hasPending = false;
    // A charset no table knows (unknown-8bit, a misspelt label) still gives its bytes: UTF-8
    // when they are, else windows-1252, as mature readers show them.
    if (auto converted = ConvertCharset(pendingCharset, pending)) out += *converted;
    else out += RawText(pending);
    pending.clear();
    pendingCharset.clear();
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
    if (!charset.empty() && (enc == 'B' || enc == 'b')) {
      ok = decodeB(text, content);
    } else if (!charset.empty() && (enc == 'Q' || enc == 'q')) {
      decodeQ(text, content);
      ok = true;
    }
    if (!ok) {
      // A word that cannot be decoded stays as written; the scan goes on after its "=?", and
      // the words around it are decoded still.
      flush();
      betweenWords = false;
      raw(out, rest.substr(0, start + 2));
      rest.remove_prefix(start + 2);
      continue;
    }
    // Blanks between two encoded words are not part of the text.
    bool adjacent = betweenWords && !hasNonBlank(rest.substr(0, start));
    // RFC 2231 lets a word name its language after a "*".
    std::string label = ToLowerASCII(charset.substr(0, charset.find('*')));
    if (!adjacent || !hasPending || label != pendingCharset) {
      flush();
      if (start > 0 && !adjacent) raw(out, rest.substr(0, start));
    }
    pendingCharset = label;
    pending += content;
    hasPending = true;
    rest.remove_prefix(end);
    betweenWords = true;
  }
  flush();
  raw(out, rest);
  return out;
}

}  // namespace ambervale::archive
