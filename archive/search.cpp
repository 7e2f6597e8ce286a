// Message search: the query language turned into bound SQL conditions and one full-text match.
#include <re2/re2.h>

#include <bit>
#include <optional>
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

using Arg = std::variant<int64_t, std::string>;

void bindArgs(db::Stmt& st, const std::vector<Arg>& args, int from = 1) {
  int i = from;
  for (const auto& a : args) {
    if (const auto* n = std::get_if<int64_t>(&a)) st.bind(i++, *n);
    else st.bind(i++, std::get<std::string>(a));
  }
}

// The conditions of one search. Each has two forms: one for a plan led by the matches (a set of
// rowids made once), one tested row by row while the date order is walked. A condition that is a
// list of rowids (words, or a label through the message-label table) also has the query of that
// list on its own, with the deleted flag as its ?2.
struct Sql {
  struct Cond {
    std::string set, walk;
    std::string list;     // empty: no list of its own
    bool flagged = false;  // the list is of one side of the deleted flag only
    std::string arg;      // the list's ?1
  };
  std::vector<Cond> conds;
  std::vector<Arg> args;
  bool lists = false;     // some condition is a list of rowids
  bool onlyLists = true;  // every condition but the deleted flag is one
  int textConds = 0;

  void add(std::string cond) {
    conds.push_back({cond, cond, {}});
    onlyLists = false;
  }
  template <class T>
  void add(std::string cond, T arg) {
    add(std::move(cond));
    args.emplace_back(std::move(arg));
  }
  void addList(std::string set, std::string walk, std::string list, bool flagged, std::string arg) {
    conds.push_back({std::move(set), std::move(walk), std::move(list), flagged, arg});
    args.emplace_back(std::move(arg));
    lists = true;
  }
  std::string where(bool walking) const {
    std::string out;
    for (const auto& c : conds) {
      if (!out.empty()) out += " AND ";
      out += walking ? c.walk : c.set;
    }
    return out;
  }
  void bind(db::Stmt& st, int from = 1) const { bindArgs(st, args, from); }
};

// What the plan choices weigh, in microseconds per row, measured on a million messages: one step
// of the date order, finding a match's row by rowid to sort it, and a row tested by SQL while
// walking.
constexpr double kStepMicros = 0.2;
constexpr double kFetchMicros = 5;
constexpr double kTestMicros = 40;

// Above this many rowids the lists are not held as bits (40 MB); the plan of SQL alone serves.
constexpr int64_t kMaxBits = int64_t{1} << 28;

// A set of rowids as bits.
class Bits {
 public:
  explicit Bits(int64_t maxRowid) : w_(static_cast<size_t>(maxRowid / 64 + 1)) {}
  void set(int64_t r) {
    if (r >= 0 && static_cast<size_t>(r / 64) < w_.size()) w_[r / 64] |= uint64_t{1} << (r % 64);
  }
  bool has(int64_t r) const {
    return r >= 0 && static_cast<size_t>(r / 64) < w_.size() && (w_[r / 64] >> (r % 64) & 1);
  }
  void keep(const Bits& o) {
    for (size_t i = 0; i < w_.size(); ++i) w_[i] &= o.w_[i];
  }
  int64_t count() const {
    int64_t n = 0;
    for (uint64_t x : w_) n += std::popcount(x);
    return n;
  }

 private:
  std::vector<uint64_t> w_;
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

namespace {

// What the message-label table holds for a label id with "_" (a LIKE wildcard): whether some
// label matches the id up to one of its "_" (that "_" could then stand for the blank between two
// labels of a set), and the one label (up to case) the whole id matches. The labels that begin
// with the id's part before its first "_" are found by seeking, one per label.
struct LabelLook {
  bool known = true;  // false: too many labels to look at
  bool blank = false;
  int matches = 0;
  std::string only;
};

LabelLook lookLabels(sqlite3* db, db::Cache& stmts, const std::string& id) {
  LabelLook r;
  std::string start = id.substr(0, id.find('_'));
  auto first = stmts.get(db, "SELECT label FROM message_labels WHERE label >= ? ORDER BY label LIMIT 1");
  auto after = stmts.get(db, "SELECT label FROM message_labels WHERE label > ? ORDER BY label LIMIT 1");
  auto like = stmts.get(db, "SELECT ? LIKE ?");
  if (!first || !after || !like) return {.known = false};
  auto likes = [&](const std::string& text, std::string_view pattern) {
    (*like)->reset();
    (*like)->bindAll(text, pattern);
    return (*like)->step().value_or(false) && (*like)->int64(0) == 1;
  };
  std::string at = start;
  for (int seen = 0;; ++seen) {
    if (seen == 64) return {.known = false};
    db::Cache::Use& st = seen == 0 ? *first : *after;
    st->reset();
    st->bind(1, at);
    if (!st->step().value_or(false)) return r;
    at = st->text(0);
    if (ToLowerASCII(std::string_view(at).substr(0, start.size())) != ToLowerASCII(start)) return r;
    for (size_t k = id.find('_'); k != std::string::npos; k = id.find('_', k + 1)) {
      if (likes(at, std::string_view(id).substr(0, k))) {
        r.blank = true;
        return r;
      }
    }
    if (likes(at, id) && r.matches++ == 0) r.only = at;
  }
}

// A label condition with the rows of the label-set test `labels LIKE '% id %'`. The message-label
// table gives the same rows, and fast, unless the id holds "%" or a blank, or a "_" of it could
// stand for the blank between two labels: those keep the test on the text.
void labelCondition(sqlite3* db, db::Cache& stmts, Sql& sql, const std::string& id) {
  bool plain = id.find_first_of("%_") == std::string::npos;
  bool text = id.find_first_of("% ") != std::string::npos;
  std::string which = id;
  if (!plain && !text) {
    LabelLook look = lookLabels(db, stmts, id);
    if (look.known) {
      text = look.blank;
      if (look.matches == 1) {
        plain = true;
        which = look.only;
      }
    } else {
      for (size_t k = id.find('_'); !text && k != std::string::npos; k = id.find('_', k + 1)) {
        auto st = stmts.get(db, "SELECT 1 FROM message_labels WHERE label LIKE ? LIMIT 1");
        if (!st) {
          text = true;
          break;
        }
        (*st)->bind(1, std::string_view(id).substr(0, k));
        text = (*st)->step().value_or(true);
      }
    }
  }
  if (text) {
    sql.add("m.labels LIKE ?", LabelPattern(id));
    return;
  }
  if (plain) {
    sql.addList("m.rowid IN (SELECT message FROM message_labels WHERE label = ?)",
                "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label = ? AND l.deleted = m.deleted "
                "AND l.message = m.rowid)",
                "SELECT message FROM message_labels WHERE label = ?1 AND deleted = ?2", true, which);
    return;
  }
  sql.addList("m.rowid IN (SELECT message FROM message_labels WHERE label LIKE ?)",
              "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label LIKE ? AND l.message = m.rowid)",
              "SELECT message FROM message_labels WHERE label LIKE ?1 AND deleted = ?2", true, which);
}

// The date order of one side of the deleted flag.
Result<db::Stmt> dateOrder(sqlite3* db, const Query& q) {
  auto st = db::Stmt::Prepare(db, fmt::format("SELECT rowid FROM messages INDEXED BY messages_order "
                                              "WHERE deleted = ? ORDER BY internal_date {0}, id {0}",
                                              q.Ascending ? "ASC" : "DESC"));
  if (st) st->bind(1, int64_t{q.Deleted ? 1 : 0});
  return st;
}

// The window of a search by date, found by walking the date order and keeping the rows that
// pass (those in bits, else those the SQL conditions let through); none when budget rows were
// read first.
Result<std::optional<std::vector<Row>>> walkDates(sqlite3* db, const Query& q, const Sql& sql, const Bits* bits,
                                                  const std::string& columns, int64_t limit, int64_t budget) {
  auto order = dateOrder(db, q);
  if (!order) return std::unexpected(order.error());
  auto test = db::Stmt::Prepare(db, "SELECT " + columns + " FROM messages AS m WHERE m.rowid = ?" +
                                        (bits ? std::string() : " AND " + sql.where(true)));
  if (!test) return std::unexpected(test.error());
  std::vector<Row> rows;
  int64_t skip = q.Offset;
  for (int64_t seen = 0;; ++seen) {
    auto more = order->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;  // the whole order read: every match is in
    if (seen == budget) return std::optional<std::vector<Row>>();
    int64_t rowid = order->int64(0);
    if (bits && !bits->has(rowid)) continue;
    if (bits && skip > 0) {
      --skip;
      continue;
    }
    test->reset();
    test->bind(1, rowid);
    if (!bits) sql.bind(*test, 2);
    auto row = test->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    rows.push_back(rowFrom(*test));
    if (static_cast<int64_t>(rows.size()) == limit) break;
  }
  return std::optional<std::vector<Row>>(std::move(rows));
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
  sql.onlyLists = true;  // the flag is no list, but the lists' walk and counts keep to its side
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
  if (unread) labelCondition(db_, *stmts_, sql, "UNREAD");
  if (starred) labelCondition(db_, *stmts_, sql, "STARRED");
  if (attachments) {
    sql.add("m.attachments > 0");
  }
  // Full-text rows share their message's rowid (see index), so the match needs no look-up of
  // the stored id column.
  std::string match;
  bool exact = true;
  if (!terms.empty()) {
    match = terms[0];
    for (size_t i = 1; i < terms.size(); ++i) match += " AND " + terms[i];
    match = exactTerms(db_, match, &exact);
    // Probed row by row only when every term is exact: a probe of a prefix term merges all its
    // words' entries again each time.
    sql.addList("m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
                exact ? "EXISTS (SELECT 1 FROM search WHERE search MATCH ? AND rowid = m.rowid)"
                      : "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
                "SELECT rowid FROM search WHERE search MATCH ?1", false, match);
    sql.textConds++;
  }
  // With a list of matching rowids the rows are found by rowid: the deleted flag must not lead
  // the plan into reading the flag's index from end to end.
  if (sql.lists) sql.conds[0].set = "+m.deleted = ?";

  int64_t maxRowid = 0;
  {
    auto st = db::Stmt::Prepare(db_, "SELECT max(rowid) FROM messages");
    if (!st) return Fail("search: {}", st.error());
    auto row = st->step();
    if (!row) return Fail("search: {}", row.error());
    if (*row) maxRowid = st->int64(0);
  }

  // The total, exact. When every condition is a list, the lists are read once into bits: their
  // intersection gives the total and, walking the date order, the window.
  Results res;
  std::optional<Bits> bits;
  if (sql.onlyLists && sql.lists && maxRowid < kMaxBits) {
    bool flagged = false;
    for (const auto& c : sql.conds) {
      if (c.list.empty()) continue;
      auto st = db::Stmt::Prepare(db_, c.list);
      if (!st) return Fail("search: {}", st.error());
      st->bind(1, c.arg);
      if (c.flagged) st->bind(2, int64_t{q.Deleted ? 1 : 0});
      Bits b(maxRowid);
      for (;;) {
        auto row = st->step();
        if (!row) return Fail("search: {}", row.error());
        if (!*row) break;
        b.set(st->int64(0));
      }
      if (bits) bits->keep(b);
      else bits = std::move(b);
      flagged = flagged || c.flagged;
    }
    res.Total = bits->count();
    if (!flagged) {
      // Words alone: the matches on the deleted side are found through the deleted rows.
      auto st = db::Stmt::Prepare(db_, "SELECT rowid FROM messages INDEXED BY messages_order WHERE deleted = 1");
      if (!st) return Fail("search: {}", st.error());
      Bits gone(maxRowid);
      int64_t n = 0;
      for (;;) {
        auto row = st->step();
        if (!row) return Fail("search: {}", row.error());
        if (!*row) break;
        int64_t r = st->int64(0);
        if (bits->has(r)) {
          ++n;
          gone.set(r);
        }
      }
      if (q.Deleted) {
        bits->keep(gone);
        res.Total = n;
      } else {
        res.Total -= n;
      }
    }
  } else {
    auto st = db::Stmt::Prepare(db_, "SELECT count(*) FROM messages AS m WHERE " + sql.where(false));
    if (!st) return Fail("search: {}", st.error());
    sql.bind(*st);
    auto row = st->step();
    if (!row) return Fail("search: {}", row.error());
    if (*row) res.Total = st->int64(0);
  }
  if (res.Total == 0) return res;

  // Only these fixed texts ever reach the ORDER BY.
  const char* dir = q.Ascending ? "ASC" : "DESC";
  std::string order;
  if (q.Sort == "from") order = fmt::format("m.sender COLLATE NOCASE {0}, m.id {0}", dir);
  else if (q.Sort == "subject") order = fmt::format("m.subject COLLATE NOCASE {0}, m.id {0}", dir);
  else order = fmt::format("m.internal_date {0}, m.id {0}", dir);
  int64_t limit = q.Limit >= 1 ? std::min(q.Limit, kMaxLimit) : kDefaultLimit;
  const std::string columns =
      "m.id, m.thread_id, m.internal_date, m.sender, m.recipients, m.subject, m.snippet, m.labels, "
      "m.attachments, m.deleted";

  // By date, the date order is walked when the matches are dense enough that the window fills
  // sooner than all of them could be sorted; a walk that reads far more rows than expected (the
  // matches lie at the other end) gives way to the sort.
  bool testable = bits || sql.textConds == 0 || exact;
  if (q.Sort != "from" && q.Sort != "subject" && testable) {
    double perRow = bits ? kStepMicros : sql.textConds ? kTestMicros : kTestMicros / 10;
    double expected = static_cast<double>(q.Offset + limit) * static_cast<double>(maxRowid) /
                      static_cast<double>(res.Total);
    double sortCost = kFetchMicros * static_cast<double>(res.Total);
    if (expected * perRow < sortCost) {
      auto budget = static_cast<int64_t>(std::max(4 * expected, sortCost / perRow));
      auto walked = walkDates(db_, q, sql, bits ? &*bits : nullptr, columns, limit, budget);
      if (!walked) return std::unexpected(walked.error());
      if (*walked) {
        res.Rows = std::move(**walked);
        return res;
      }
    }
  }

  auto st = db::Stmt::Prepare(db_, "SELECT " + columns + " FROM messages AS m WHERE " + sql.where(false) +
                                       " ORDER BY " + order + " LIMIT ? OFFSET ?");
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
