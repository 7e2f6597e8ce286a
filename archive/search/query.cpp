// The query language's text read into terms and conditions (query.h).
#include "archive/search/query.h"

#include <algorithm>

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

bool wordChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '@' || c == '.' || c == '-' || c == '_' || c == '\'';
}

std::string upperUnicode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = RuneLen(s, i);
    if (n <= 1) {
      char c = s[i];
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    UChar32 c;
    if (n == 2) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3) c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    AppendRune(out, static_cast<char32_t>(u_toupper(c)));
    i += n;
  }
  return out;
}

}  // namespace

std::vector<std::string> PrefixTerms(std::string_view text) {
  std::vector<std::string> terms;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !wordChar(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && wordChar(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) terms.push_back("\"" + std::string(text.substr(i, j - i)) + "\"*");
    i = j;
  }
  return terms;
}

std::string ftsWords(std::string_view text) {
  std::vector<std::string> terms = PrefixTerms(text);
  if (terms.empty()) return "\"\"";
  if (terms.size() == 1) return terms[0];
  std::string out = "(" + terms[0];
  for (size_t k = 1; k < terms.size(); ++k) out += " AND " + terms[k];
  return out + ")";
}

std::string labelID(std::string_view text, const std::map<std::string, std::string>& names) {
  std::string want = LowerUnicode(text);
  for (const auto& [id, name] : names) {
    if (LowerUnicode(name) == want || LowerUnicode(id) == want) return id;
  }
  return upperUnicode(text);
}

namespace {

// The addresses as one FTS5 term of the column: a phrase of each address's words, ORed. An
// address without a word adds nothing; none at all matches nothing.
std::string addressesTerm(std::string_view column, const std::vector<std::string>& addresses) {
  std::vector<std::string> phrases;
  for (const auto& a : addresses) {
    std::string words;
    for (const auto& t : PrefixTerms(a)) {
      // PrefixTerms quotes each word and marks it a prefix: the phrase is of the whole words.
      words += (words.empty() ? "" : " ") + t.substr(1, t.size() - 3);
    }
    if (words.empty() || std::ranges::find(phrases, "\"" + words + "\"") != phrases.end()) continue;
    phrases.push_back("\"" + words + "\"");
  }
  if (phrases.empty()) return std::string(column) + "\"\"";
  if (phrases.size() == 1) return std::string(column) + phrases[0];
  std::string out = std::string(column) + "(" + phrases[0];
  for (size_t k = 1; k < phrases.size(); ++k) out += " OR " + phrases[k];
  return out + ")";
}

}  // namespace

QueryParts ParseQuery(std::string_view text, const std::vector<std::string>& me) {
  QueryParts out;
  // Each word of a value on its own, under its column: a prefix of one word is spelt out by the
  // planner as an OR of the index's words.
  auto words = [&](std::string_view column, std::string_view value) {
    std::vector<std::string> ts = PrefixTerms(value);
    if (ts.empty()) ts.push_back("\"\"");  // no word: matches nothing
    for (auto& t : ts) out.terms.push_back(std::string(column) + t);
  };
  // The token pattern, wrapped in one more group to get the whole token as written.
  static const RE2 kToken(R"(((\w+:)?("[^"]*"|\S+)))");
  re2::StringPiece input(text.data(), text.size()), whole, key, value;
  while (RE2::FindAndConsume(&input, kToken, &whole, &key, &value)) {
    std::string k = ToLowerASCII(std::string_view(key.data(), key.size()));
    if (!k.empty()) k.pop_back();
    std::string_view v(value.data(), value.size());
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    if (v.empty()) continue;
    std::string lv = ToLowerASCII(v);
    if (k == "is") {
      if (lv == "read") out.read = true;
      else if (lv == "unread") out.unread = true;
      else if (lv == "starred") out.starred = true;
    } else if (k == "has") {
      if (lv.starts_with("attachment")) out.attachments = true;
    } else if ((k == "from" || k == "to" || k == "cc") && lv == "me" && !me.empty()) {
      out.terms.push_back(addressesTerm(k == "from" ? "sender:" : "recipients:", me));
    } else if (k == "from") {
      words("sender:", v);
    } else if (k == "to" || k == "cc") {
      words("recipients:", v);
    } else if (k == "subject") {
      words("subject:", v);
    } else if (k == "filename") {
      words("attachments:", v);
    } else if (k == "in" || k == "label") {
      out.labels.emplace_back(v);
    } else {
      words("", std::string_view(whole.data(), whole.size()));
    }
  }
  return out;
}

}  // namespace ambervale::archive
