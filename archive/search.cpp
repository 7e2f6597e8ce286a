// Message search: the query language turned into bound SQL conditions and one full-text match.
#include <re2/re2.h>

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <variant>
#include <unicode/uchar.h>

#include "archive/db.h"
#include "archive/prefixes.h"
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
    bool counted = false;  // a plain label: label_totals holds the size of its list
    bool text = false;     // the full-text match (arg the expression)
    bool hidden = false;   // the rows of its list are taken out (list has no parameters)
    std::string prefix;    // a short prefix (arg its term): its rows come from the kept bits
    unsigned columns = 0;  // of the prefix: bit c for the full-text column c
  };
  std::vector<Cond> conds;
  std::vector<Arg> args;
  bool lists = false;     // some condition is a list of rowids
  bool onlyLists = true;  // every condition but the deleted flag is one
  int textConds = 0;
  std::vector<std::string> words;  // the ANDed parts of the full-text match, each an OR of phrases
  bool trashOrSpam = false;  // some label condition asks for TRASH or SPAM
  bool hides = false;        // the last condition takes Trash and Spam out

  void add(std::string cond) {
    conds.push_back({cond, cond, {}});
    onlyLists = false;
  }
  template <class T>
  void add(std::string cond, T arg) {
    add(std::move(cond));
    args.emplace_back(std::move(arg));
  }
  void addList(std::string set, std::string walk, std::string list, bool flagged, std::string arg,
               bool counted = false) {
    conds.push_back({std::move(set), std::move(walk), std::move(list), flagged, arg, counted});
    args.emplace_back(std::move(arg));
    lists = true;
  }
  // Mail in Trash or Spam shows in those two places only, as in Gmail's own views, whatever
  // other labels it keeps (Gmail may keep INBOX on a trashed message). Its rows are few: Gmail
  // empties both after 30 days, and what it deletes is flagged deleted here.
  void addHidden() {
    conds.push_back({"m.rowid NOT IN (" + std::string(kHiddenRows) + ")",
                     "NOT EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label IN ('TRASH', 'SPAM') "
                     "AND l.deleted = 0 AND l.message = m.rowid)",
                     kHiddenRows});
    conds.back().hidden = true;
    hides = true;
  }
  static constexpr const char* kHiddenRows =
      "SELECT message FROM message_labels WHERE label IN ('TRASH', 'SPAM') AND deleted = 0";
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
// of the date order, finding a match's row by rowid to sort it, a row tested by SQL while
// walking, reading a match's date and id by rowid, and reading a rowid of a list into bits.
constexpr double kStepMicros = 0.2;
constexpr double kFetchMicros = 5;
constexpr double kTestMicros = 40;
constexpr double kDateMicros = 2;
constexpr double kListMicros = 0.05;

// A prefix of more words than this stays a prefix term in the expressions FTS5 runs: an OR of
// many phrases costs FTS5 a step of every phrase for each row it probes or intersects.
constexpr size_t kSpeltWords = 32;
// Read into bits, a prefix of up to this many words is read word by word: FTS5 answers a prefix
// term by merging the entries of all its words, positions included, several times slower.
constexpr size_t kReadWords = 2048;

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
  void drop(const Bits& o) {
    for (size_t i = 0; i < w_.size(); ++i) w_[i] &= ~o.w_[i];
  }
  int64_t count() const {
    int64_t n = 0;
    for (uint64_t x : w_) n += std::popcount(x);
    return n;
  }
  template <class F>
  void each(F f) const {
    for (size_t i = 0; i < w_.size(); ++i) {
      for (uint64_t x = w_[i]; x; x &= x - 1) f(static_cast<int64_t>(i * 64) + std::countr_zero(x));
    }
  }
  size_t bytes() const { return w_.size() * sizeof(uint64_t); }
  std::vector<uint64_t>& words() { return w_; }
  // A read that sets rows one at a time (inside FTS5, where no statement step is seen) asks
  // here, now and then, whether it should stop.
  void watch(const Context* ctx) { ctx_ = ctx; }
  bool stopped() { return ctx_ && ++sets_ % 4096 == 0 && ctx_->done(); }

 private:
  std::vector<uint64_t> w_;
  const Context* ctx_ = nullptr;
  int64_t sets_ = 0;
};

}  // namespace

namespace {

// A prefix term of a query (column:"text"*) whose text is one short word: that word as the index
// folds it, and the full-text columns it may be in.
std::optional<std::pair<std::string, unsigned>> shortPrefix(sqlite3* db, std::string_view term) {
  static constexpr std::pair<std::string_view, unsigned> kColumns[] = {
      {"", 0b111110}, {"subject:", 1u << 1}, {"sender:", 1u << 2}, {"recipients:", 1u << 3}, {"attachments:", 1u << 5}};
  size_t quote = term.find('"');
  if (quote == std::string_view::npos || term.size() < quote + 3 || !term.ends_with("\"*")) return std::nullopt;
  std::optional<unsigned> columns;
  for (const auto& [name, mask] : kColumns) {
    if (term.substr(0, quote) == name) columns = mask;
  }
  if (!columns) return std::nullopt;
  auto word = prefixes::Short(db, term.substr(quote + 1, term.size() - quote - 3));
  if (!word) return std::nullopt;
  return std::pair{*word, *columns};
}

// The words of a text as prefix terms of an FTS5 expression, in order.
std::vector<std::string> prefixTerms(std::string_view text) {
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

}  // namespace

std::string ftsWords(std::string_view text) {
  std::vector<std::string> terms = prefixTerms(text);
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
  const std::string lower = ToLowerASCII(id);
  if (lower == "trash" || lower == "spam") sql.trashOrSpam = true;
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
                "SELECT message FROM message_labels WHERE label = ?1 AND deleted = ?2", true, which, true);
    return;
  }
  sql.addList("m.rowid IN (SELECT message FROM message_labels WHERE label LIKE ?)",
              "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label LIKE ? AND l.message = m.rowid)",
              "SELECT message FROM message_labels WHERE label LIKE ?1 AND deleted = ?2", true, which);
}

// Full-text matches read into bits in C, not stepped one rowid at a time through a statement.
// One word of a query (an OR of phrases: its prefix spelt out) is read by an auxiliary function,
// phrase by phrase, through FTS5's own reading of a phrase's rows. Several words ANDed go
// through FTS5, which intersects their lists with seeks (a rare word beside a common one reads
// little of the common one), each match marked by a plain function. (Reading common words each
// on its own and intersecting the bits measured no faster.)
constexpr const char* kCollector = "ambervale_collector";

int collectRow(const Fts5ExtensionApi* api, Fts5Context* ctx, void* bits) {
  auto* b = static_cast<Bits*>(bits);
  b->set(api->xRowid(ctx));
  return b->stopped() ? SQLITE_INTERRUPT : SQLITE_OK;
}

void collectPhrases(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* out, int n,
                    sqlite3_value** args) {
  auto* bits = n == 1 ? static_cast<Bits*>(sqlite3_value_pointer(args[0], kCollector)) : nullptr;
  if (!bits) {
    sqlite3_result_error(out, "ambervale_phrases: no bits", -1);
    return;
  }
  for (int i = 0, count = api->xPhraseCount(ctx); i < count; ++i) {
    if (int rc = api->xQueryPhrase(ctx, i, bits, collectRow); rc != SQLITE_OK) {
      sqlite3_result_error_code(out, rc);
      return;
    }
  }
  sqlite3_result_int(out, 1);
}

void markRow(sqlite3_context* out, int, sqlite3_value** args) {
  auto* bits = static_cast<Bits*>(sqlite3_value_pointer(args[0], kCollector));
  if (!bits) {
    sqlite3_result_error(out, "ambervale_mark: no bits", -1);
    return;
  }
  bits->set(sqlite3_value_int64(args[1]));
  sqlite3_result_null(out);
}

// Registers both functions on the connection; false when FTS5's interface is not at hand.
bool registerCollectors(sqlite3* db) {
  fts5_api* api = Fts5API(db);
  if (!api || api->iVersion < 2) return false;
  if (api->xCreateFunction(api, "ambervale_phrases", nullptr, collectPhrases, nullptr) != SQLITE_OK) return false;
  return sqlite3_create_function_v2(db, "ambervale_mark", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, markRow,
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Sets the rowids of the full-text matches in bits: words are the expression's ANDed parts (each
// an OR of phrases), match all of them; collectors: the functions are registered.
Result<void> readMatches(sqlite3* db, const std::vector<std::string>& words, const std::string& match,
                         bool collectors, Bits& bits) {
  auto st = db::Stmt::Prepare(
      db, !collectors        ? "SELECT rowid FROM search WHERE search MATCH ?1"
          : words.size() == 1 ? "SELECT ambervale_phrases(search, ?2) FROM search WHERE search MATCH ?1 LIMIT 1"
                              : "SELECT count(ambervale_mark(?2, rowid)) FROM search WHERE search MATCH ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, match);
  if (collectors) sqlite3_bind_pointer(st->raw(), 2, static_cast<void*>(&bits), kCollector, nullptr);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (!collectors) bits.set(st->int64(0));
  }
}

// The rowids of a list query (?1 the condition's argument, ?2 the deleted flag) in bits.
Result<void> readList(sqlite3* db, const Sql::Cond& c, bool deleted, Bits& bits) {
  auto st = db::Stmt::Prepare(db, c.list);
  if (!st) return std::unexpected(st.error());
  if (!c.hidden) st->bind(1, c.arg);
  if (c.flagged) st->bind(2, int64_t{deleted ? 1 : 0});
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    bits.set(st->int64(0));
  }
}

}  // namespace

// The totals and bits of recent searches, for the pages that follow the first: kept while this
// connection has written nothing (its total of changed rows, triggers included) and no other
// connection has committed (data_version). A few entries, a bounded size.
struct Store::SearchCache {
  struct Entry {
    std::string key;
    std::shared_ptr<const Bits> bits;  // null: the total alone
    int64_t total = 0;
  };
  static constexpr size_t kMaxEntries = 16;
  static constexpr size_t kMaxBytes = size_t{32} << 20;
  static constexpr size_t kMaxWords = 256;

  int64_t changes = -1, version = -1;
  std::vector<Entry> entries;  // the most recent last
  std::map<std::string, std::pair<std::string, bool>> words;  // a prefix term → exactTerms of it
  std::map<std::string, std::string> read;  // a prefix term → its words for reading into bits
  std::optional<bool> collectors;

  // Drops every entry once the index may have changed since they were made.
  void check(sqlite3* db, db::Cache& stmts) {
    int64_t c = sqlite3_total_changes64(db);
    int64_t v = -1;
    if (auto st = stmts.get(db, "PRAGMA data_version"); st && (*st)->step().value_or(false)) v = (*st)->int64(0);
    if (c != changes || v != version || v < 0) forget();
    changes = c;
    version = v;
  }
  void forget() {
    entries.clear();
    words.clear();
    read.clear();
  }
  const Entry* find(const std::string& key) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key != key) continue;
      std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  entries.end());
      return &entries.back();
    }
    return nullptr;
  }
  void add(Entry e) {
    std::erase_if(entries, [&](const Entry& x) { return x.key == e.key; });
    entries.push_back(std::move(e));
    size_t bytes = 0;
    for (const auto& x : entries) bytes += x.bits ? x.bits->bytes() : 0;
    while (entries.size() > kMaxEntries || (bytes > kMaxBytes && entries.size() > 1)) {
      bytes -= entries.front().bits ? entries.front().bits->bytes() : 0;
      entries.erase(entries.begin());
    }
  }
};

void Store::ForgetSearches() {
  std::lock_guard l(searchMu_);
  if (searchCache_) searchCache_->forget();
}

namespace {

const char* direction(const Query& q) { return q.Ascending ? "ASC" : "DESC"; }

// The window of a search by date, found by walking the date order: with bits, the rows whose
// rowid is set; else the rows that the SQL conditions, tested in the same statement, let
// through. None when budget rows were read first.
Result<std::optional<std::vector<int64_t>>> walkDates(sqlite3* db, const Query& q, const Sql& sql, const Bits* bits,
                                                      int64_t limit, int64_t budget) {
  auto order = db::Stmt::Prepare(
      db, fmt::format("SELECT m.rowid{1} FROM messages AS m INDEXED BY messages_order WHERE m.deleted = ? "
                      "ORDER BY m.internal_date {0}, m.id {0}",
                      direction(q), bits ? std::string() : ", (" + sql.where(true) + ")"));
  if (!order) return std::unexpected(order.error());
  if (!bits) sql.bind(*order);
  order->bind(bits ? 1 : static_cast<int>(sql.args.size()) + 1, int64_t{q.Deleted ? 1 : 0});
  std::vector<int64_t> rows;
  int64_t skip = q.Offset;
  for (int64_t seen = 0;; ++seen) {
    auto more = order->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;  // the whole order read: every match is in
    if (seen == budget) return std::optional<std::vector<int64_t>>();
    int64_t rowid = order->int64(0);
    if (bits ? !bits->has(rowid) : order->int64(1) != 1) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    rows.push_back(rowid);
    if (static_cast<int64_t>(rows.size()) == limit) break;
  }
  return std::optional<std::vector<int64_t>>(std::move(rows));
}

// The window among the rows in bits by date: every match's date and id read by rowid, the first
// offset + limit of them put in order.
Result<std::vector<int64_t>> sortDates(sqlite3* db, const Query& q, const Bits& bits, int64_t limit) {
  auto st = db::Stmt::Prepare(db, "SELECT internal_date, id FROM messages WHERE rowid = ? AND deleted = ?");
  if (!st) return std::unexpected(st.error());
  struct Match {
    int64_t date;
    std::string id;
    int64_t rowid;
  };
  std::vector<Match> all;
  Result<void> failed;
  bits.each([&](int64_t rowid) {
    if (!failed) return;
    st->reset();
    st->bindAll(rowid, q.Deleted);
    auto row = st->step();
    if (!row) failed = std::unexpected(row.error());
    else if (*row) all.push_back({st->int64(0), st->text(1), rowid});
  });
  if (!failed) return std::unexpected(failed.error());
  auto first = [&](const Match& a, const Match& b) {
    if (a.date != b.date) return q.Ascending ? a.date < b.date : a.date > b.date;
    return q.Ascending ? a.id < b.id : a.id > b.id;
  };
  auto offset = static_cast<size_t>(std::max<int64_t>(q.Offset, 0));
  size_t end = std::min(all.size(), offset + static_cast<size_t>(limit));
  std::vector<int64_t> rows;
  if (offset >= end) return rows;
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end), all.end(), first);
  for (size_t i = offset; i < end; ++i) rows.push_back(all[i].rowid);
  return rows;
}

// The rows of the window, in its order.
Result<std::vector<Row>> rowsOf(sqlite3* db, const std::string& columns, const std::vector<int64_t>& rowids) {
  auto st = db::Stmt::Prepare(db, "SELECT " + columns + " FROM messages AS m WHERE m.rowid = ?");
  if (!st) return std::unexpected(st.error());
  std::vector<Row> rows;
  rows.reserve(rowids.size());
  for (int64_t r : rowids) {
    st->reset();
    st->bind(1, r);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) rows.push_back(rowFrom(*st));
  }
  return rows;
}

// What the kept results of a search are found by: its conditions, their arguments, its side.
std::string cacheKey(const Sql& sql, const std::string& where, bool deleted) {
  std::string key = where;
  for (const auto& a : sql.args) {
    key += '\x1f';
    if (const auto* n = std::get_if<int64_t>(&a)) key += "i" + std::to_string(*n);
    else key += "s" + std::get<std::string>(a);
  }
  return key + (deleted ? "\x1f" "d" : "\x1f" "k");
}

}  // namespace

namespace {

// Ends a statement of a search once its context ends or the store closes.
struct Stop {
  const Context* ctx;
  const std::atomic<bool>* open;
};

int stopped(void* p) {
  const auto* s = static_cast<const Stop*>(p);
  return s->ctx->done() || !s->open->load() ? 1 : 0;
}

}  // namespace

void Store::closeReader() {
  readStmts_->clear();
  searchCache_.reset();
  if (reader_) sqlite3_close_v2(reader_);
  reader_ = nullptr;
}

Result<Results> Store::Search(const Query& q, const Context& ctx) {
  std::unique_lock l(searchMu_);
  if (readerClosed_ || !open_) return std::unexpected(ErrClosed);
  if (auto e = ctx.err()) return std::unexpected(*e);
  if (!reader_) {
    // Read-only: a search never writes the file, and in WAL it reads beside the writer.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
      Error e = db::SqliteError(db, rc);
      sqlite3_close_v2(db);
      return Fail("search: {}", e);
    }
    sqlite3_extended_result_codes(db, 1);
    if (auto r = db::Exec(db, "PRAGMA busy_timeout = 10000; PRAGMA cache_size = -65536"); !r) {
      sqlite3_close_v2(db);
      return Fail("search: {}", r.error());
    }
    reader_ = db;
  }
  if (!searchCache_) searchCache_ = std::make_shared<SearchCache>();
  SearchCache& cache = *searchCache_;
  cache.check(reader_, *readStmts_);
  if (!cache.collectors) cache.collectors = registerCollectors(reader_);
  Stop stop{&ctx, &open_};
  sqlite3_progress_handler(reader_, 1000, stopped, &stop);
  // A long read inside FTS5 runs no statement steps: an end of ctx interrupts it as well.
  auto interrupt = ctx.onCancel([db = reader_] { sqlite3_interrupt(db); });
  Result<Results> r;
  {
    // One read transaction: the total and the rows come from one state of the index, and its
    // statements share one lock of the file.
    auto snapshot = db::Savepoint::Begin(reader_);
    if (!snapshot) {
      r = Fail("search: {}", snapshot.error());
    } else {
      r = search(q, cache, ctx);
      if (r) (void)snapshot->release();
    }
  }
  interrupt = {};
  sqlite3_progress_handler(reader_, 0, nullptr, nullptr);
  if (!r) {
    // What an interrupted search kept may be cut short.
    if (ctx.done() || !open_) {
      cache.forget();
      if (auto e = ctx.err()) return std::unexpected(*e);
      return std::unexpected(ErrClosed);
    }
  }
  return r;
}

Result<Results> Store::search(const Query& q, SearchCache& cache, const Context& ctx) {
  // The searches' own connection and statements.
  sqlite3* const rdb = reader_;
  db::Cache& rstmts = *readStmts_;

  std::map<std::string, std::string> names;
  if (auto st = db::Stmt::Prepare(rdb, "SELECT id, name FROM labels")) {
    while (st->step().value_or(false)) names[st->text(0)] = st->text(1);
  }

  Sql sql;
  sql.add("m.deleted = ?", int64_t{q.Deleted ? 1 : 0});
  sql.onlyLists = true;  // the flag is no list, but the lists' walk and counts keep to its side
  bool unread = q.Unread, starred = q.Starred, attachments = q.Attachments;
  // Each word of the text on its own (under its column): the prefix of one word becomes an OR
  // of the index's words, and the words are ANDed.
  std::vector<std::string> terms;
  auto words = [&](std::string_view column, std::string_view text) {
    std::vector<std::string> ts = prefixTerms(text);
    if (ts.empty()) ts.push_back("\"\"");  // no word: matches nothing
    for (auto& t : ts) terms.push_back(std::string(column) + t);
  };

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
      words("sender:", v);
    } else if (k == "to" || k == "cc") {
      words("recipients:", v);
    } else if (k == "subject") {
      words("subject:", v);
    } else if (k == "filename") {
      words("attachments:", v);
    } else if (k == "in" || k == "label") {
      labelCondition(rdb, rstmts, sql, labelID(v, names));
    } else {
      words("", std::string_view(whole.data(), whole.size()));
    }
  }

  if (!q.Label.empty()) labelCondition(rdb, rstmts, sql, q.Label);
  if (!q.LabelName.empty()) {
    const std::string* id = nullptr;
    for (const auto& [lid, name] : names) {
      if (name == q.LabelName) {
        id = &lid;
        break;
      }
    }
    if (!id) return Results{};
    labelCondition(rdb, rstmts, sql, *id);
  }
  for (const auto& w : q.Without) sql.add("m.labels NOT LIKE ?", LabelPattern(w));
  if (unread) labelCondition(rdb, rstmts, sql, "UNREAD");
  if (starred) labelCondition(rdb, rstmts, sql, "STARRED");
  if (attachments) {
    sql.add("m.attachments > 0");
  }
  // Full-text rows share their message's rowid (see index), so the match needs no look-up of
  // the stored id column.
  int64_t maxRowid = 0;
  {
    auto st = rstmts.get(rdb, "SELECT max(rowid) FROM messages");
    if (!st) return Fail("search: {}", st.error());
    auto row = (*st)->step();
    if (!row) return Fail("search: {}", row.error());
    if (*row) maxRowid = (*st)->int64(0);
  }
  int64_t limit = q.Limit >= 1 ? std::min(q.Limit, kMaxLimit) : kDefaultLimit;
  bool byDate = q.Sort != "from" && q.Sort != "to" && q.Sort != "subject";

  // A short prefix is read from its kept bits when the lists are read into bits (and walked by
  // date): every one of its words' entries would be read otherwise.
  if (!terms.empty() && byDate && sql.onlyLists && maxRowid < kMaxBits && prefixes::Ready(rdb, rstmts)) {
    std::vector<std::string> rest;
    for (const auto& t : terms) {
      auto p = shortPrefix(rdb, t);
      if (!p) {
        rest.push_back(t);
        continue;
      }
      sql.addList("m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
                  "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
                  "SELECT rowid FROM search WHERE search MATCH ?1", false, t);
      sql.conds.back().prefix = p->first;
      sql.conds.back().columns = p->second;
    }
    terms = std::move(rest);
  }
  std::string match;
  bool exact = true;
  if (!terms.empty()) {
    for (const auto& t : terms) {
      // A word's spelt-out prefix is kept with the matches: finding the next word of the index
      // past a common one reads through all of that word's entries.
      if (cache.words.size() >= SearchCache::kMaxWords) cache.words.clear();
      auto& spelt = cache.words[t];
      if (spelt.first.empty()) {
        bool all = true;
        spelt = {exactTerms(rdb, t, &all, kSpeltWords), all};
      }
      if (!match.empty()) match += " AND ";
      match += spelt.first;
      sql.words.push_back(spelt.first);
      exact = exact && spelt.second;
    }
    // Probed row by row only when every term is exact: a probe of a prefix term merges all its
    // words' entries again each time.
    sql.addList("m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
                exact ? "EXISTS (SELECT 1 FROM search WHERE search MATCH ? AND rowid = m.rowid)"
                      : "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
                "SELECT rowid FROM search WHERE search MATCH ?1", false, match);
    sql.conds.back().text = true;
    sql.textConds++;
  }
  // Trash and Spam show only where they are asked for (All Mail's exclusions already leave them
  // out); what Gmail deleted keeps its own view, whatever it was in.
  const bool withoutBoth = std::ranges::find(q.Without, "TRASH") != q.Without.end() &&
                           std::ranges::find(q.Without, "SPAM") != q.Without.end();
  if (!q.Deleted && !sql.trashOrSpam && !withoutBoth) sql.addHidden();
  // With a list of matching rowids the rows are found by rowid: the deleted flag must not lead
  // the plan into reading the flag's index from end to end.
  if (sql.lists) sql.conds[0].set = "+m.deleted = ?";

  // The total, exact. A lone label's is kept in label_totals; when every condition is a list,
  // the lists are read once into bits: their intersection gives the total and, walking the date
  // order, the window.
  Results res;
  std::shared_ptr<const Bits> bits;
  const std::string where = sql.where(false);
  const std::string cacheAt = cacheKey(sql, where, q.Deleted);
  std::optional<SearchCache::Entry> kept;
  if (const auto* e = cache.find(cacheAt)) kept = *e;
  bool bitsPlan = sql.onlyLists && sql.lists && maxRowid < kMaxBits;
  // A lone label's total is kept in label_totals: its window is then walked without bits, unless
  // it lies so deep that reading the bits costs less than testing every row on the way.
  std::optional<int64_t> loneTotal;
  if (sql.conds.size() == (sql.hides ? 3u : 2u) && sql.conds[1].counted && !(kept && kept->bits)) {
    if (kept) {
      loneTotal = kept->total;
    } else {
      auto st = rstmts.get(rdb, "SELECT n FROM label_totals WHERE label = ? AND deleted = ?");
      if (!st) return Fail("search: {}", st.error());
      (*st)->bindAll(sql.conds[1].arg, q.Deleted);
      auto row = (*st)->step();
      if (!row) return Fail("search: {}", row.error());
      loneTotal = *row ? (*st)->int64(0) : 0;
      if (sql.hides && *loneTotal > 0) {
        // Less the label's messages in Trash or Spam, found from those few.
        auto in = rstmts.get(rdb,
                              "SELECT count(*) FROM (SELECT DISTINCT message FROM message_labels WHERE label IN "
                              "('TRASH', 'SPAM') AND deleted = 0) AS h WHERE EXISTS (SELECT 1 FROM message_labels "
                              "AS l WHERE l.label = ? AND l.deleted = 0 AND l.message = h.message)");
        if (!in) return Fail("search: {}", in.error());
        (*in)->bind(1, sql.conds[1].arg);
        auto hid = (*in)->step();
        if (!hid) return Fail("search: {}", hid.error());
        if (*hid) *loneTotal -= (*in)->int64(0);
      }
    }
    if (byDate && bitsPlan && *loneTotal > 0) {
      double expected = static_cast<double>(q.Offset + limit) * static_cast<double>(maxRowid) /
                        static_cast<double>(*loneTotal);
      if (expected * kTestMicros / 10 > static_cast<double>(*loneTotal) * kListMicros + expected * kStepMicros) {
        loneTotal.reset();
      }
    }
  }
  if (loneTotal) {
    res.Total = *loneTotal;
    if (!kept) cache.add({cacheAt, nullptr, res.Total});
  } else if (kept && (kept->bits || !bitsPlan)) {
    res.Total = kept->total;
    bits = kept->bits;
  } else if (bitsPlan) {
    std::optional<Bits> all, hidden;
    bool flagged = false;
    for (const auto& c : sql.conds) {
      if (c.list.empty()) continue;
      Bits b(maxRowid);
      b.watch(&ctx);
      Result<void> r;
      if (!c.prefix.empty()) {
        r = prefixes::Read(rdb, rstmts, c.prefix, c.columns, b.words(), ctx);
      } else if (c.text && !exact && *cache.collectors) {
        // A prefix that stayed a prefix term: each word on its own, its prefix spelt out further,
        // the words' rows intersected.
        for (size_t k = 0; r && k < terms.size(); ++k) {
          if (cache.read.size() >= SearchCache::kMaxWords) cache.read.clear();
          auto& spelt = cache.read[terms[k]];
          if (spelt.empty()) {
            bool all = true;
            spelt = exactTerms(rdb, terms[k], &all, kReadWords);
          }
          if (k == 0) {
            r = readMatches(rdb, {spelt}, spelt, true, b);
            continue;
          }
          Bits more(maxRowid);
          more.watch(&ctx);
          r = readMatches(rdb, {spelt}, spelt, true, more);
          b.keep(more);
        }
      } else {
        r = c.text ? readMatches(rdb, sql.words, c.arg, *cache.collectors, b) : readList(rdb, c, q.Deleted, b);
      }
      if (!r) return Fail("search: {}", r.error());
      if (c.hidden) hidden = std::move(b);
      else if (all) all->keep(b);
      else all = std::move(b);
      flagged = flagged || (c.flagged && !c.hidden);
    }
    if (hidden) all->drop(*hidden);
    res.Total = all->count();
    if (!flagged) {
      // Words alone: the matches on the deleted side are found through the deleted rows.
      auto st = db::Stmt::Prepare(rdb, "SELECT rowid FROM messages INDEXED BY messages_order WHERE deleted = 1");
      if (!st) return Fail("search: {}", st.error());
      Bits gone(maxRowid);
      int64_t n = 0;
      for (;;) {
        auto row = st->step();
        if (!row) return Fail("search: {}", row.error());
        if (!*row) break;
        int64_t r = st->int64(0);
        if (all->has(r)) {
          ++n;
          gone.set(r);
        }
      }
      if (q.Deleted) {
        all->keep(gone);
        res.Total = n;
      } else {
        res.Total -= n;
      }
    }
    bits = std::make_shared<const Bits>(std::move(*all));
    cache.add({cacheAt, bits, res.Total});
  } else {
    auto st = db::Stmt::Prepare(rdb, "SELECT count(*) FROM messages AS m WHERE " + where);
    if (!st) return Fail("search: {}", st.error());
    sql.bind(*st);
    auto row = st->step();
    if (!row) return Fail("search: {}", row.error());
    if (*row) res.Total = st->int64(0);
    cache.add({cacheAt, nullptr, res.Total});
  }
  if (res.Total == 0) return res;

  const std::string columns =
      "m.id, m.thread_id, m.internal_date, m.sender, m.recipients, m.subject, m.snippet, m.labels, "
      "m.attachments, m.deleted";
  auto window = [&](const std::vector<int64_t>& rowids) -> Result<Results> {
    auto rows = rowsOf(rdb, columns, rowids);
    if (!rows) return std::unexpected(rows.error());
    res.Rows = std::move(*rows);
    return res;
  };

  // By date, the date order is walked when the matches are dense enough that the window fills
  // sooner than all of them could be put in order; a walk that reads far more rows than expected
  // (the matches lie at the other end) gives way to the sort. With bits, the sort reads each
  // match's date by rowid.
  bool testable = bits || sql.textConds == 0 || exact;
  if (byDate && testable) {
    double perRow = bits ? kStepMicros : sql.textConds ? kTestMicros : kTestMicros / 10;
    double expected = static_cast<double>(q.Offset + limit) * static_cast<double>(maxRowid) /
                      static_cast<double>(res.Total);
    double sortCost = (bits ? kDateMicros : kFetchMicros) * static_cast<double>(res.Total);
    if (expected * perRow < sortCost) {
      auto budget = static_cast<int64_t>(std::max(4 * expected, sortCost / perRow));
      auto walked = walkDates(rdb, q, sql, bits.get(), limit, budget);
      if (!walked) return std::unexpected(walked.error());
      if (*walked) return window(**walked);
    }
    if (bits) {
      auto sorted = sortDates(rdb, q, *bits, limit);
      if (!sorted) return std::unexpected(sorted.error());
      return window(*sorted);
    }
  }

  // Only these fixed texts ever reach the ORDER BY.
  const char* dir = direction(q);
  std::string order;
  // Within one sender, recipient list or subject, by date in the same direction.
  if (q.Sort == "from") order = fmt::format("m.sender COLLATE NOCASE {0}, m.internal_date {0}, m.id {0}", dir);
  else if (q.Sort == "to") order = fmt::format("m.recipients COLLATE NOCASE {0}, m.internal_date {0}, m.id {0}", dir);
  else if (q.Sort == "subject") order = fmt::format("m.subject COLLATE NOCASE {0}, m.internal_date {0}, m.id {0}", dir);
  else order = fmt::format("m.internal_date {0}, m.id {0}", dir);
  auto st = db::Stmt::Prepare(rdb, "SELECT " + columns + " FROM messages AS m WHERE " + where + " ORDER BY " +
                                       order + " LIMIT ? OFFSET ?");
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
