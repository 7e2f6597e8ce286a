// The label set: how a message's label ids are kept in one text, and the one test for membership.
#include <unicode/uchar.h>

#include <unordered_set>

#include "archive/store.h"
#include "archive/unicode.h"

namespace ambervale::archive {

// The blanks at both ends let the first and last id be matched like one in the middle: {INBOX,
// STARRED} gives " INBOX STARRED ". An id must hold no blank itself, or SplitLabels would give it
// back as two.
std::string LabelSet(const std::vector<std::string>& ids) {
  std::string out = " ";
  for (const auto& id : ids) {
    out += id;
    out += ' ';
  }
  return out;
}

std::vector<std::string> SplitLabels(std::string_view set) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < set.size()) {
    while (i < set.size() && blank(set[i])) ++i;
    size_t j = i;
    while (j < set.size() && !blank(set[j])) ++j;
    if (j > i) out.emplace_back(set.substr(i, j - i));
    i = j;
  }
  return out;
}

// An id in both remove and add stays, at its old place: {A, B} with A removed and added makes the
// list A, B, A, and the last loop keeps the first A.
std::vector<std::string> AdjustedLabels(const std::vector<std::string>& ids, const std::vector<std::string>& add,
                                        const std::vector<std::string>& remove) {
  std::vector<std::string> list = ids;
  std::unordered_set<std::string> set(list.begin(), list.end());
  for (const auto& r : remove) set.erase(r);
  for (const auto& a : add) {
    if (set.insert(a).second) list.push_back(a);
  }
  std::vector<std::string> kept;
  for (const auto& x : list) {
    // Erasing at the first hit also drops repeats, so each id comes out once.
    if (set.erase(x) > 0) kept.push_back(x);
  }
  return kept;
}

// The blanks around the id make it match whole ids: WORK is not found in " HOMEWORK ".
std::string LabelPattern(std::string_view id) { return "% " + std::string(id) + " %"; }

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 character that starts at s[i] (at least 1).
size_t charLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  // Cut to what is left, so that a character broken off at the end cannot carry an index past it.
  return std::min(n, s.size() - i);
}

// SQLite's LIKE without an escape character: % any run, _ one character, ASCII letters folded.
bool like(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '%') {
      starP = ++pi;
      starS = si;
    } else if (pi < p.size() && p[pi] == '_') {
      ++pi;
      si += charLen(s, si);
    } else if (pi < p.size() && fold(p[pi]) == fold(s[si])) {
      ++pi;
      ++si;
    } else if (starP != std::string_view::npos) {
      // Only the latest % is tried again, its run one character longer: for "% B %" in " A B " the
      // run grows from nothing to " A" before the rest fits.
      pi = starP;
      starS += charLen(s, starS);
      si = starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

}  // namespace

std::string LowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = RuneLen(s, i);
    if (n <= 1) {
      char c = s[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    UChar32 c = 0;
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // É is C3 89: (3 << 6) | 9 = 0xC9, which u_tolower makes 0xE9.
    if (n == 2) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3) c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    AppendRune(out, static_cast<char32_t>(u_tolower(c)));
    i += n;
  }
  return out;
}

bool HasLabel(std::string_view set, std::string_view id) { return like(LabelPattern(id), set); }

}  // namespace ambervale::archive
