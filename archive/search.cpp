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

// The conditions of one search. Each has two forms: one for a plan led by the matches (a set of
// rowids made once), one tested row by row while the date order is walked.
struct Sql {
  struct Cond {
    std::string set, walk;
  };
  std::vector<Cond> conds;
  std::vector<std::variant<int64_t, std::string>> args;
  // What the fast counts need to know.
  int labelConds = 0, textConds = 0;
  bool labelLike = false;

  void add(std::string cond) { conds.push_back({cond, cond}); }
  template <class T>
  void add(std::string cond, T arg) {
    add(std::move(cond));
    args.emplace_back(std::move(arg));
  }
  void add2(std::string set, std::string walk, std::string arg) {
    conds.push_back({std::move(set), std::move(walk)});
    args.emplace_back(std::move(arg));
  }
  std::string where(bool walking) const {
    std::string out;
    for (const auto& c : conds) {
      if (!out.empty()) out += " AND ";
      out += walking ? c.walk : c.set;
    }
    return out;
  }
  void bind(db::Stmt& st, int from = 1) const {
    int i = from;
    for (const auto& a : args) {
      if (const auto* n = std::get_if<int64_t>(&a)) st.bind(i++, *n);
      else st.bind(i++, std::get<std::string>(a));
    }
  }
};

// Above this many matches a page by date walks the date order and stops at its window instead of
// sorting every match.
constexpr int64_t kWalkAbove = 1000;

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

namespace {

// A label condition with the rows of the label-set test `labels LIKE '% id %'`. The message-label
// table gives the same rows, and fast, unless the id holds "%" or a blank, or a "_" of it could
// stand for the blank between two labels (some label matches the id up to that "_"): those keep
// the test on the text.
void labelCondition(sqlite3* db, db::Cache& stmts, Sql& sql, const std::string& id) {
  bool plain = id.find_first_of("%_") == std::string::npos;
  bool text = id.find_first_of("% ") != std::string::npos;
  for (size_t k = id.find('_'); !text && k != std::string::npos; k = id.find('_', k + 1)) {
    auto st = stmts.get(db, "SELECT 1 FROM message_labels WHERE label LIKE ? LIMIT 1");
    if (!st) {
      text = true;
      break;
    }
    (*st)->bind(1, std::string_view(id).substr(0, k));
    text = (*st)->step().value_or(true);
  }
  if (text) {
    sql.add("m.labels LIKE ?", LabelPattern(id));
    sql.labelConds += 2;  // no fast count
    return;
  }
  sql.labelConds++;
  if (plain) {
    sql.add2("m.rowid IN (SELECT message FROM message_labels WHERE label = ?)",
             "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label = ? AND l.deleted = m.deleted "
             "AND l.message = m.rowid)",
             id);
    return;
  }
  sql.labelLike = true;
  sql.add2("m.rowid IN (SELECT message FROM message_labels WHERE label LIKE ?)",
           "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label LIKE ? AND l.message = m.rowid)",
           id);
}

}  // namespace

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
      if (lv == "read") {
        sql.add("m.labels NOT LIKE ?", LabelPattern("UNREAD"));
        sql.labelConds += 2;
      }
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
      labelCondition(db_, *stmts_, sql, labelID(v, names));
    } else {
      terms.push_back(ftsWords(std::string_view(whole.data(), whole.size())));
    }
  }

  if (!q.Label.empty()) labelCondition(db_, *stmts_, sql, q.Label);
  if (!q.LabelName.empty()) {
    const std::string* id = nullptr;
    for (const auto& [lid, name] : names) {
      if (name == q.LabelName) {
        id = &lid;
        break;
      }
    }
    if (!id) return Results{};
    labelCondition(db_, *stmts_, sql, *id);
  }
  for (const auto& w : q.Without) sql.add("m.labels NOT LIKE ?", LabelPattern(w));
  if (!q.Without.empty()) sql.labelConds += 2;
  if (unread) labelCondition(db_, *stmts_, sql, "UNREAD");
  if (starred) labelCondition(db_, *stmts_, sql, "STARRED");
  if (attachments) {
    sql.add("m.attachments > 0");
    sql.labelConds += 2;
  }
  // Full-text rows share their message's rowid (see index), so the match needs no look-up of
  // the stored id column.
  std::string match;
  if (!terms.empty()) {
    match = terms[0];
    for (size_t i = 1; i < terms.size(); ++i) match += " AND " + terms[i];
    // The matches are gathered once even on a walk: a probe of the full-text table per row
    // costs far more than the set.
    sql.add("m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)", match);
    sql.textConds++;
  }

  // The total, exact. One label alone is counted in the label table; words alone are counted in
  // the full-text table, less the matches on the other side of the deleted flag.
  Results res;
  {
    int64_t deleted = q.Deleted ? 1 : 0;
    std::string countSql;
    std::vector<std::variant<int64_t, std::string>> countArgs;
    if (sql.textConds == 0 && sql.labelConds == 1) {
      const std::string& last = std::get<std::string>(sql.args.back());
      countSql = sql.labelLike ? "SELECT count(DISTINCT message) FROM message_labels WHERE label LIKE ?2 AND deleted = ?1"
                               : "SELECT count(*) FROM message_labels WHERE label = ?2 AND deleted = ?1";
      countArgs = {deleted, last};
    } else if (sql.textConds == 1 && sql.labelConds == 0) {
      std::string other =
          "SELECT count(*) FROM messages AS m INDEXED BY messages_order WHERE m.deleted = 1 AND "
          "EXISTS (SELECT 1 FROM search WHERE search MATCH ?1 AND rowid = m.rowid)";
      countSql = q.Deleted ? other
                           : "SELECT (SELECT count(*) FROM search WHERE search MATCH ?1) - (" + other + ")";
      countArgs = {match};
    }
    auto st = countSql.empty()
                  ? db::Stmt::Prepare(db_, "SELECT count(*) FROM messages AS m WHERE " + sql.where(false))
                  : db::Stmt::Prepare(db_, countSql);
    if (!st) return Fail("search: {}", st.error());
    if (countSql.empty()) {
      sql.bind(*st);
    } else {
      int i = 1;
      for (const auto& a : countArgs) {
        if (const auto* n = std::get_if<int64_t>(&a)) st->bind(i++, *n);
        else st->bind(i++, std::get<std::string>(a));
      }
    }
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
  bool walking = q.Sort != "from" && q.Sort != "subject" && res.Total > kWalkAbove;
  std::string from = walking ? "messages AS m INDEXED BY messages_order" : "messages AS m";

  auto st = db::Stmt::Prepare(db_,
                              "SELECT m.id, m.thread_id, m.internal_date, m.sender, m.recipients, "
                              "m.subject, m.snippet, m.labels, m.attachments, m.deleted FROM " +
                                  from + " WHERE " + sql.where(walking) + " ORDER BY " + order +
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
