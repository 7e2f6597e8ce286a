// Message search: the query language turned into bound SQL conditions and one full-text match.
#include <re2/re2.h>

#include <variant>
#include <unicode/uchar.h>

#include "archive/db.h"
#include "archive/row.h"
#include "archive/store.h"
#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

constexpr int64_t kDefaultLimit = 200;
constexpr int64_t kMaxLimit = 20000;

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

struct Sql {
  std::string where;
  std::vector<std::variant<int64_t, std::string>> args;
  void add(std::string cond) {
    if (!where.empty()) where += " AND ";
    where += cond;
  }
  template <class T>
  void add(std::string cond, T arg) {
    add(std::move(cond));
    args.emplace_back(std::move(arg));
  }
  void bind(db::Stmt& st, int from = 1) const {
    int i = from;
    for (const auto& a : args) {
      if (const auto* n = std::get_if<int64_t>(&a)) st.bind(i++, *n);
      else st.bind(i++, std::get<std::string>(a));
    }
  }
};

}  // namespace

std::string ftsWords(std::string_view text) {
  std::vector<std::string> terms;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !wordChar(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && wordChar(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) terms.push_back("\"" + std::string(text.substr(i, j - i)) + "\"*");
    i = j;
  }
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

Result<Results> Store::Search(const Query& q) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());

  std::map<std::string, std::string> names;
  if (auto st = db::Stmt::Prepare(db_, "SELECT id, name FROM labels")) {
    while (st->step().value_or(false)) names[st->text(0)] = st->text(1);
  }

  Sql sql;
  sql.add("m.deleted = ?", int64_t{q.Deleted ? 1 : 0});
  bool unread = q.Unread, starred = q.Starred, attachments = q.Attachments;
  std::vector<std::string> terms;

  // The token pattern, wrapped in one more group to get the whole token as written.
  static const RE2 kToken(R"(((\w+:)?("[^"]*"|\S+)))");
  re2::StringPiece input(q.Text), whole, key, value;
  while (RE2::FindAndConsume(&input, kToken, &whole, &key, &value)) {
    std::string k = ToLowerASCII(std::string_view(key.data(), key.size()));
    if (!k.empty()) k.pop_back();
    std::string_view v(value.data(), value.size());
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    if (v.empty()) continue;
    std::string lv = ToLowerASCII(v);
    if (k == "is") {
      if (lv == "read") sql.add("m.labels NOT LIKE ?", LabelPattern("UNREAD"));
      else if (lv == "unread") unread = true;
      else if (lv == "starred") starred = true;
    } else if (k == "has") {
      if (lv.starts_with("attachment")) attachments = true;
    } else if (k == "from") {
      terms.push_back("sender:" + ftsWords(v));
    } else if (k == "to" || k == "cc") {
      terms.push_back("recipients:" + ftsWords(v));
    } else if (k == "subject") {
      terms.push_back("subject:" + ftsWords(v));
    } else if (k == "filename") {
      terms.push_back("attachments:" + ftsWords(v));
    } else if (k == "in" || k == "label") {
      sql.add("m.labels LIKE ?", LabelPattern(labelID(v, names)));
    } else {
      terms.push_back(ftsWords(std::string_view(whole.data(), whole.size())));
    }
  }

  if (!q.Label.empty()) sql.add("m.labels LIKE ?", LabelPattern(q.Label));
  if (!q.LabelName.empty()) {
    const std::string* id = nullptr;
    for (const auto& [lid, name] : names) {
      if (name == q.LabelName) {
        id = &lid;
        break;
      }
    }
    if (!id) return Results{};
    sql.add("m.labels LIKE ?", LabelPattern(*id));
  }
  for (const auto& w : q.Without) sql.add("m.labels NOT LIKE ?", LabelPattern(w));
  if (unread) sql.add("m.labels LIKE ?", LabelPattern("UNREAD"));
  if (starred) sql.add("m.labels LIKE ?", LabelPattern("STARRED"));
  if (attachments) sql.add("m.attachments > 0");
  // Full-text rows share their message's rowid (see index), so the match needs no look-up of
  // the stored id column.
  std::string from = "messages AS m";
  if (!terms.empty()) {
    std::string match = terms[0];
    for (size_t i = 1; i < terms.size(); ++i) match += " AND " + terms[i];
    sql.add("m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)", match);
  }

  Results res;
  {
    auto st = db::Stmt::Prepare(db_, "SELECT count(*) FROM " + from + " WHERE " + sql.where);
    if (!st) return Fail("search: {}", st.error());
    sql.bind(*st);
    auto row = st->step();
    if (!row) return Fail("search: {}", row.error());
    if (*row) res.Total = st->int64(0);
  }

  // Only these fixed texts ever reach the ORDER BY.
  const char* dir = q.Ascending ? "ASC" : "DESC";
  std::string order;
  if (q.Sort == "from") order = fmt::format("m.sender COLLATE NOCASE {0}, m.id {0}", dir);
  else if (q.Sort == "subject") order = fmt::format("m.subject COLLATE NOCASE {0}, m.id {0}", dir);
  else order = fmt::format("m.internal_date {0}, m.id {0}", dir);
  int64_t limit = q.Limit >= 1 ? std::min(q.Limit, kMaxLimit) : kDefaultLimit;

  auto st = db::Stmt::Prepare(db_,
                              "SELECT m.id, m.thread_id, m.internal_date, m.sender, m.recipients, "
                              "m.subject, m.snippet, m.labels, m.attachments, m.deleted FROM " +
                                  from + " WHERE " + sql.where + " ORDER BY " + order +
                                  " LIMIT ? OFFSET ?");
  if (!st) return std::unexpected(st.error());
  sql.bind(*st);
  int next = static_cast<int>(sql.args.size()) + 1;
  st->bind(next, limit);
  st->bind(next + 1, q.Offset);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    res.Rows.push_back(rowFrom(*st));
  }
  return res;
}

Row rowFrom(const db::Stmt& st) {
  Row r;
  r.ID = st.text(0);
  r.Thread = st.text(1);
  r.Date = st.int64(2);
  r.From = st.text(3);
  r.Sender = DisplayName(r.From);
  r.To = st.text(4);
  r.Subject = st.text(5);
  r.Snippet = st.text(6);
  std::string set = st.text(7);
  r.Labels = SplitLabels(set);
  r.Unread = set.find(" UNREAD ") != std::string::npos;
  r.Starred = set.find(" STARRED ") != std::string::npos;
  r.Attachments = st.int64(8);
  r.Deleted = st.int64(9) != 0;
  return r;
}

}  // namespace ambervale::archive
