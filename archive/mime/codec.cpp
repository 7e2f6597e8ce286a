#include "archive/mime/codec.h"

#include <cstdint>

namespace ambervale::archive {

namespace {
int b64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void emit(std::string& out, const int* q, int n) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 6) | static_cast<uint32_t>(k < n ? q[k] : 0);
  out += static_cast<char>(v >> 16);
  if (n > 2) out += static_cast<char>((v >> 8) & 0xFF);
  if (n > 3) out += static_cast<char>(v & 0xFF);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool DecodeBase64(std::string_view in, bool padded, std::string& out) {
  int q[4];
  int j = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (padded && c == '=') {
      if (j < 2) return false;
      if (j == 2) {
        size_t k = i + 1;
        while (k < in.size() && (in[k] == '\r' || in[k] == '\n')) ++k;
        if (k >= in.size() || in[k] != '=') return false;
        i = k;
      }
      for (size_t k = i + 1; k < in.size(); ++k) {
        if (in[k] != '\r' && in[k] != '\n') return false;
      }
      emit(out, q, j);
      return true;
    }
    int v = b64(c);
    if (v < 0) return false;
    q[j++] = v;
    if (j == 4) {
      emit(out, q, 4);
      j = 0;
    }
  }
  if (j == 0) return true;
  if (padded || j == 1) return false;
  emit(out, q, j);
  return true;
}

std::string DecodeBase64Lenient(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  int q[4];
  int j = 0;
  for (char c : in) {
    if (c == '=') {
      // Padding ends the data once it completes a quantum; a stray "=" before that is ignored.
      if (j >= 2) break;
      continue;
    }
    int v = b64(c);
    if (v < 0) continue;
    q[j++] = v;
    if (j == 4) {
      emit(out, q, 4);
      j = 0;
    }
  }
  // A last quantum without its padding still gives its bytes; a lone sixth of a byte gives none.
  if (j >= 2) emit(out, q, j);
  return out;
}

bool DecodeQuotedPrintable(std::string_view in, std::string& out) {
  // Line by line: trailing blanks are dropped, "=" at a line's end joins it to the next, and a
  // "=" must start a pair of hex digits. A lone LF is a line end like CRLF.
  size_t i = 0;
  while (i < in.size()) {
    size_t eol = in.find('\n', i);
    bool hasEol = eol != std::string_view::npos;
    std::string_view line = in.substr(i, hasEol ? eol - i : std::string_view::npos);
    i = hasEol ? eol + 1 : in.size();
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    for (size_t k = 0; k < line.size(); ++k) {
      auto c = static_cast<unsigned char>(line[k]);
      if (c == '=') {
        int a = k + 1 < line.size() ? hex(line[k + 1]) : -1;
        int b = k + 2 < line.size() ? hex(line[k + 2]) : -1;
        if (a >= 0 && b >= 0) {
          out += static_cast<char>(a * 16 + b);
          k += 2;
        } else {
          // Not an escape: the "=" is kept as written, as lenient readers do.
          out += '=';
        }
        continue;
      }
      // Bytes outside printable ASCII (8-bit text, a form feed, ESC, NUL) are kept as they are.
      out += static_cast<char>(c);
    }
    if (hasEol && !soft) out += crlf ? "\r\n" : "\n";
  }
  return true;
}

}  // namespace ambervale::archive
