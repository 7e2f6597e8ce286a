// Message search: the query's parts (query.h) planned by what each costs, then run over the
// search's own read-only connection. A plan reads some conditions' rows into bits (the full text's
// matches, a short prefix's kept bits, a label's rows), tests the rest on the few rows found or
// reads them too, and takes the page from walking an order (date, sender, subject) or from
// sorting the matches; the plain plan is one SQL statement of every condition.
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <variant>

#include "archive/db.h"
#include "archive/prefixes.h"
#include "archive/row.h"
#include "archive/search_plan.h"
#include "archive/store_impl.h"
#include "archive/tokenizer.h"
#include "base/text.h"

namespace ambervale::archive {

std::string SenderKey(std::string_view from) { return ToLowerUnicode(DisplayName(from)); }
std::string SubjectKey(std::string_view subject) { return ToLowerUnicode(subject); }
std::string RecipientsKey(std::string_view to) {
  auto list = ParseAddressList(to);
  if (!list || list->empty()) return SenderKey(to);
  std::string key;
  for (const auto& a : *list) {
    if (!key.empty()) key += ", ";
    key += ToLowerUnicode(a.Name.empty() ? a.Addr : a.Name);
  }
  return key;
}

namespace {

constexpr int64_t kDefaultLimit = 200;
constexpr int64_t kMaxLimit = 20000;

using Arg = std::variant<int64_t, std::string>;

void bindArgs(db::Stmt& st, const std::vector<Arg>& args, int from = 1) {
  int i = from;
  for (const auto& a : args) {
    if (const auto* n = std::get_if<int64_t>(&a)) st.bind(i++, *n);
    else st.bind(i++, std::get<std::string>(a));
  }
}

// The conditions of one search; the first is the deleted flag. Each has two SQL forms: one for a
// plan led by the matches (a set of rowids made once), one tested row by row while an order is
// walked. A condition that is a list of rowids (words, a label's rows, the rows with attachments)
// also has the query of that list on its own (?1 its argument, ?2 the deleted flag). A condition
// on the label set or attachments can also be tested here on a row's fields.
struct Sql {
  struct Cond {
    std::string set, walk;
    std::string list;       // empty: no list of its own
    bool flagged = false;   // the list is of one side of the deleted flag only (its ?2)
    bool hasArg = false;    // the list takes arg as ?1
    std::string arg;
    bool counted = false;   // a plain label: label_totals holds the size of its list
    bool text = false;      // the full-text match (arg the expression)
    bool drop = false;      // the rows of its list are taken out
    bool hidden = false;    // Trash and Spam, taken out
    std::string prefix;     // a short prefix (arg its term): its rows come from the kept bits
    unsigned columns = 0;   // of the prefix: bit c for the full-text column c
    std::string label;      // tested on a row as HasLabel(labels, label), negated when drop
    bool attached = false;  // tested on a row as attachments > 0
    bool rowTest() const { return !label.empty() || attached || hidden; }
    bool positive() const { return !drop && !hidden; }
  };
  std::vector<Cond> conds;
  std::vector<Arg> args;
  int textConds = 0;
  std::vector<std::string> words;  // the ANDed parts of the full-text match, each an OR of phrases
  bool hides = false;  // the last condition takes Trash and Spam out

  void add(Cond c, std::optional<Arg> arg = std::nullopt) {
    if (arg) args.push_back(std::move(*arg));
    conds.push_back(std::move(c));
  }
  bool lists() const {
    return std::ranges::any_of(conds, [](const Cond& c) { return !c.list.empty(); });
  }
  // Every condition but the flag is a list or can be tested on a row's fields.
  bool planable() const {
    return std::all_of(conds.begin() + 1, conds.end(), [](const Cond& c) { return !c.list.empty() || c.rowTest(); });
  }
  // Mail in Trash or Spam shows in those two places only, as in Gmail's own views, whatever
  // other labels it keeps (Gmail may keep INBOX on a trashed message). Its rows are few: Gmail
  // empties both after 30 days, and what it deletes is flagged deleted here.
  void addHidden() {
    add({.set = "m.rowid NOT IN (" + std::string(kHiddenRows) + ")",
         .walk = "NOT EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label IN ('TRASH', 'SPAM') "
                 "AND l.deleted = 0 AND l.message = m.rowid)",
         .list = kHiddenRows,
         .hidden = true});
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

// Whether a row with this label set and attachment count passes c (c.rowTest()).
bool passes(const Sql::Cond& c, std::string_view labels, int64_t attachments) {
  if (c.hidden) return !HasLabel(labels, "TRASH") && !HasLabel(labels, "SPAM");
  if (c.attached) return attachments > 0;
  return HasLabel(labels, c.label) != c.drop;
}

// What the plan choices weigh, in microseconds per row, measured on a million messages: one step
// of the date order, finding a match's row by rowid to sort it, a row tested by SQL while
// walking, reading a match's date and id by rowid (as a first search finds it: the matches' rows
// lie all over the table, their pages seldom in the connection's cache), and reading a rowid of a
// list into bits.
constexpr double kStepMicros = 0.2;
constexpr double kFetchMicros = 5;
constexpr double kTestMicros = 40;
constexpr double kDateMicros = 20;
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
  void add(const Bits& o) {
    for (size_t i = 0; i < w_.size(); ++i) w_[i] |= o.w_[i];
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

constexpr int64_t kPairRows = 5000;

// The first two words of a sender's or recipients' term of three words or more (an address: a
// person's names, then the domain's), as a phrase under its column. FTS5 walks a phrase by its
// first word's rows, seeking the others' at each; ANDed ahead of the term, the two words' few rows
// lead instead of the thousands of one first name. The rows are the term's.
std::optional<std::string> leadingPair(sqlite3* db, std::string_view term) {
  std::string_view column;
  for (std::string_view c : {"sender:", "recipients:"}) {
    if (term.starts_with(c)) column = c;
  }
  if (column.empty() || term.size() < column.size() + 2 || term[column.size()] != '"') return std::nullopt;
  std::string_view text = term.substr(column.size() + 1);
  text = text.substr(0, text.find('"'));
  Tokenizer tok(db);
  auto words = tok.words(text);
  if (!words || words->size() < 3) return std::nullopt;
  // A pair of a great many rows ("me example" of the account's own address) leads no better than
  // the phrase's first word: the phrase alone then reads less. Its rows are counted up to that.
  std::string pair = fmt::format("{}\"{} {}\"", column, (*words)[0], (*words)[1]);
  auto st = db::Stmt::Prepare(db, "SELECT count(*) FROM (SELECT rowid FROM search WHERE search MATCH ? LIMIT ?)");
  if (!st) return std::nullopt;
  st->bindAll(pair, kPairRows);
  if (!st->step().value_or(false) || st->int64(0) >= kPairRows) return std::nullopt;
  return pair;
}

}  // namespace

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
void labelCondition(sqlite3* db, db::Cache& stmts, Sql& sql, const std::string& id, bool drop = false) {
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
  // Every form has the rows of the label-set test, so a row's set tests it too.
  const std::string no = drop ? "NOT " : "";
  if (text) {
    sql.add({.set = "m.labels " + no + "LIKE ?", .walk = "m.labels " + no + "LIKE ?", .drop = drop, .label = id},
            LabelPattern(id));
    return;
  }
  if (plain) {
    const std::string exists = "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label = ? AND l.deleted = m.deleted "
                               "AND l.message = m.rowid)";
    sql.add({.set = drop ? no + exists : "m.rowid IN (SELECT message FROM message_labels WHERE label = ?)",
             .walk = no + exists,
             .list = "SELECT message FROM message_labels WHERE label = ?1 AND deleted = ?2",
             .flagged = true,
             .hasArg = true,
             .arg = which,
             .counted = true,
             .drop = drop,
             .label = id},
            which);
    return;
  }
  const std::string exists = "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label LIKE ? AND l.message = m.rowid)";
  sql.add({.set = drop ? no + exists : "m.rowid IN (SELECT message FROM message_labels WHERE label LIKE ?)",
           .walk = no + exists,
           .list = "SELECT message FROM message_labels WHERE label LIKE ?1 AND deleted = ?2",
           .flagged = true,
           .hasArg = true,
           .arg = which,
           .drop = drop,
           .label = id},
          which);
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
  return st->rows([&] {
    if (!collectors) bits.set(st->int64(0));
  });
}

// The rowids of a list query (?1 the condition's argument, ?2 the deleted flag) in bits.
Result<void> readList(sqlite3* db, const Sql::Cond& c, bool deleted, Bits& bits) {
  auto st = db::Stmt::Prepare(db, c.list);
  if (!st) return std::unexpected(st.error());
  if (c.hasArg) st->bind(1, c.arg);
  if (c.flagged) st->bind(2, int64_t{deleted ? 1 : 0});
  return st->rows([&] {
    bits.set(st->int64(0));
  });
}

}  // namespace

namespace {

// The totals and bits of recent searches, for the pages that follow the first: kept while this
// connection has written nothing (its total of changed rows, triggers included) and no other
// connection has committed (data_version). A few entries, a bounded size. (The store's own type
// is this one, so that the steps of a search below can take it.)
struct Kept {
  struct Entry {
    std::string key;
    std::shared_ptr<const Bits> bits;  // null: the total alone
    int64_t total = 0;
    bool everyRow = false;  // bits of every rowid but those taken out
  };
  static constexpr size_t kMaxEntries = 16;
  static constexpr size_t kMaxBytes = size_t{32} << 20;
  static constexpr size_t kMaxWords = 256;

  // A label's rows (or Trash's and Spam's) read into bits, kept across changes of the index while
  // label_totals counts no change to them (changes) and no rowid is added (maxRowid): a star
  // leaves the Inbox's rows as they were.
  struct List {
    std::string changes;
    int64_t maxRowid = 0;
    std::shared_ptr<const Bits> bits;
  };
  static constexpr size_t kMaxLists = 8;

  int64_t changes = -1, version = -1;
  std::vector<Entry> entries;  // the most recent last
  std::map<std::string, List> lists;  // a label and side (or Trash and Spam) → its rows
  // A label → its messages in Trash or Spam, and the label's and theirs changes when counted.
  std::map<std::string, std::pair<std::string, int64_t>> hid;
  std::map<std::string, std::pair<std::string, bool>> words;  // a prefix term → exactTerms of it
  std::map<std::string, std::optional<std::string>> pairs;    // a term → its leading pair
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
    pairs.clear();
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

}  // namespace

struct StoreImpl::SearchCache : Kept {};

void StoreImpl::ForgetSearches() {
  std::lock_guard l(searchMu_);
  if (searchCache_) searchCache_->forget();
}

namespace {

const char* direction(const Query& q) { return q.Ascending ? "ASC" : "DESC"; }

// The orders a page is taken in: by date, or by the sender's, subject's or recipients' key and
// then by date.
enum class By { Date, From, To, Subject };

// The ORDER BY of an order (only these fixed texts reach it). With kept keys, the key columns
// (their index is then there); else the keys made from the fields as the rows are read.
std::string orderBy(const Query& q, By by, bool keys) {
  const char* dir = direction(q);
  const char* key = by == By::From      ? (keys ? "m.sender_key" : "ambervale_sender_key(m.sender)")
                    : by == By::Subject ? (keys ? "m.subject_key" : "ambervale_subject_key(m.subject)")
                    : by == By::To      ? (keys ? "m.recipients_key" : "ambervale_recipients_key(m.recipients)")
                                        : nullptr;
  std::string date = fmt::format("m.internal_date {0}, m.id {0}", dir);
  return key ? fmt::format("{} {}, {}", key, dir, date) : date;
}

// The window of a search in an order, found by walking the order's index: with bits, the rows
// whose rowid is set; else the rows that the SQL conditions, tested in the same statement, let
// through. None when budget rows were read first.
Result<std::optional<std::vector<int64_t>>> walkOrder(sqlite3* db, const Query& q, By by, const Sql& sql,
                                                      const Bits* bits, int64_t limit, int64_t budget) {
  const char* index = by == By::From      ? "messages_by_sender"
                      : by == By::Subject ? "messages_by_subject"
                      : by == By::To      ? "messages_by_recipients"
                                          : "messages_order";
  auto order = db::Stmt::Prepare(db, fmt::format("SELECT m.rowid{} FROM messages AS m INDEXED BY {} WHERE m.deleted = ? "
                                                 "ORDER BY {}",
                                                 bits ? std::string() : ", (" + sql.where(true) + ")", index,
                                                 orderBy(q, by, true)));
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

// The window among the rows in bits in an order: every match's key, date and id read by rowid,
// the first offset + limit of them put in order.
Result<std::vector<int64_t>> sortMatches(sqlite3* db, const Query& q, By by, const Bits& bits, int64_t limit) {
  const char* key = by == By::From      ? "sender_key"
                    : by == By::Subject ? "subject_key"
                    : by == By::To      ? "recipients_key"
                                        : "''";
  auto st = db::Stmt::Prepare(
      db, fmt::format("SELECT internal_date, id, {} FROM messages WHERE rowid = ? AND deleted = ?", key));
  if (!st) return std::unexpected(st.error());
  struct Match {
    std::string key;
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
    else if (*row) all.push_back({st->text(2), st->int64(0), st->text(1), rowid});
  });
  if (!failed) return std::unexpected(failed.error());
  auto first = [&](const Match& a, const Match& b) {
    if (a.key != b.key) return q.Ascending ? a.key < b.key : a.key > b.key;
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

void StoreImpl::closeReader() {
  readStmts_->clear();
  searchCache_.reset();
  if (reader_) sqlite3_close_v2(reader_);
  reader_ = nullptr;
}

Result<Results> StoreImpl::Search(const Query& q, const Context& ctx) {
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
    // The orders of a sort by sender or subject, made from the fields where no key is kept.
    auto key = [](sqlite3_context* out, int, sqlite3_value** v) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
      std::string_view field = text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(v[0])))
                                    : std::string_view();
      const int which = *static_cast<const int*>(sqlite3_user_data(out));
      std::string k = which == 1 ? SenderKey(field) : which == 2 ? RecipientsKey(field) : SubjectKey(field);
      sqlite3_result_text(out, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    };
    static int subject = 0, sender = 1, recipients = 2;
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    if (sqlite3_create_function_v2(db, "ambervale_sender_key", 1, flags, &sender, key, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "ambervale_subject_key", 1, flags, &subject, key, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "ambervale_recipients_key", 1, flags, &recipients, key, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      Error e = db::SqliteError(db, sqlite3_errcode(db));
      sqlite3_close_v2(db);
      return Fail("search: {}", e);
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

namespace {

// The number a statement of one value gives; 0 for no row.
Result<int64_t> number(db::Cache& stmts, sqlite3* db, const char* sql, const std::vector<Arg>& args) {
  auto st = stmts.get(db, sql);
  if (!st) return std::unexpected(st.error());
  bindArgs(**st, args);
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  return *row ? (*st)->int64(0) : 0;
}

// What a search found of its matches: their number, and from a plan of bits the rows themselves
// and whether the bits hold every rowid but those taken out (rows of the other side and rowids of
// no row among them).
struct Found {
  std::shared_ptr<const Bits> bits;
  int64_t total = 0;
  bool everyRow = false;
};

// What the index holds that a search is planned by.
struct Held {
  std::map<std::string, std::string> names;  // label id → name
  bool keys = false;     // every row has its sender's and subject's sort keys
  bool recipients = false;  // every row has its recipients' sort key
  bool plain = false;    // the plain plan only: one SQL statement of every condition
  int64_t maxRowid = 0;  // read once the query can match (asksOf)
};

// The label names and whether the sort keys are there; what fails to read is left out.
Held heldIn(sqlite3* db, db::Cache& stmts, bool plain) {
  Held held{.plain = plain};
  if (auto st = db::Stmt::Prepare(db, "SELECT id, name FROM labels")) {
    (void)st->rows([&] { held.names[st->text(0)] = st->text(1); });
  }
  // The sort keys, their orders and the index of the rows with attachments are there once every
  // row has its keys (BuildSortKeys).
  if (auto st = stmts.get(db, "SELECT value FROM state WHERE key = 'sort_keys'")) {
    held.keys = (*st)->step().value_or(false) && (*st)->text(0) == "all";
  }
  if (auto st = stmts.get(db, "SELECT value FROM state WHERE key = 'recipients_keys'")) {
    held.recipients = (*st)->step().value_or(false) && (*st)->text(0) == "all";
  }
  return held;
}

// Whether the order's key is kept in every row, with its index.
bool keyed(const Held& held, By by) { return by == By::To ? held.recipients : held.keys; }

// A search's conditions in the order they are tested, and what it asks besides them: its order
// and the size of its window.
struct Conditions {
  Sql sql;
  std::vector<std::string> terms;  // the full-text terms FTS5 matches (not those read from kept bits)
  bool exact = true;               // every term of the match is exact: it can be probed row by row
  By by = By::Date;
  int64_t limit = kDefaultLimit;
  bool walkable = false;  // the order's index is there: walked as the date order is
};

// The conditions of a search: the deleted flag, the labels and filters asked, the short prefixes
// read from their kept bits, the full-text match of the other terms, Trash and Spam taken out.
// The cache keeps the terms' prefixes spelt out.
Conditions conditionsOf(sqlite3* db, db::Cache& stmts, const Query& q, const Asks& asks,
                        const std::vector<std::string>& terms, const Held& held, Kept& cache) {
  Conditions out;
  Sql& sql = out.sql;
  sql.add({.set = "m.deleted = ?", .walk = "m.deleted = ?"}, int64_t{q.Deleted ? 1 : 0});
  for (const auto& l : asks.labels) labelCondition(db, stmts, sql, l.id, l.drop);
  if (asks.attachments) {
    Sql::Cond c{.set = "m.attachments > 0", .walk = "m.attachments > 0", .attached = true};
    if (held.keys) {
      c.list = "SELECT rowid FROM messages INDEXED BY messages_attached WHERE deleted = ?2 AND attachments > 0";
      c.flagged = true;
    }
    sql.add(std::move(c));
  }
  out.terms = terms;
  out.limit = q.Limit >= 1 ? std::min(q.Limit, kMaxLimit) : kDefaultLimit;
  out.by = q.Sort == "from"      ? By::From
           : q.Sort == "to"      ? By::To
           : q.Sort == "subject" ? By::Subject
                                 : By::Date;
  out.walkable = !held.plain && (out.by == By::Date || keyed(held, out.by));

  // A short prefix is read from its kept bits when the lists are read into bits (and an order is
  // walked): every one of its words' entries would be read otherwise.
  if (!out.terms.empty() && out.walkable && sql.planable() && held.maxRowid < kMaxBits &&
      prefixes::Ready(db, stmts)) {
    std::vector<std::string> rest;
    for (const auto& t : out.terms) {
      auto p = shortPrefix(db, t);
      if (!p) {
        rest.push_back(t);
        continue;
      }
      sql.add({.set = "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
               .walk = "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
               .list = "SELECT rowid FROM search WHERE search MATCH ?1",
               .hasArg = true,
               .arg = t,
               .prefix = p->first,
               .columns = p->second},
              t);
    }
    out.terms = std::move(rest);
  }
  if (!out.terms.empty()) {
    std::string match;
    for (const auto& t : out.terms) {
      if (!match.empty()) match += " AND ";
      if (held.plain) {
        // The plain plan asks FTS5 for the prefix terms as written.
        match += t;
        sql.words.push_back(t);
        out.exact = false;
        continue;
      }
      // A word's spelt-out prefix is kept with the matches: finding the next word of the index
      // past a common one reads through all of that word's entries.
      if (cache.words.size() >= Kept::kMaxWords) cache.words.clear();
      auto& spelt = cache.words[t];
      if (spelt.first.empty()) {
        bool all = true;
        spelt = {exactTerms(db, t, &all, kSpeltWords), all};
      }
      if (cache.pairs.size() >= Kept::kMaxWords) cache.pairs.clear();
      auto at = cache.pairs.find(t);
      if (at == cache.pairs.end()) at = cache.pairs.emplace(t, leadingPair(db, t)).first;
      if (at->second) {
        match += *at->second + " AND ";
        sql.words.push_back(*at->second);
      }
      match += spelt.first;
      sql.words.push_back(spelt.first);
      out.exact = out.exact && spelt.second;
    }
    // Probed row by row only when every term is exact: a probe of a prefix term merges all its
    // words' entries again each time.
    sql.add({.set = "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
             .walk = out.exact ? "EXISTS (SELECT 1 FROM search WHERE search MATCH ? AND rowid = m.rowid)"
                               : "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
             .list = "SELECT rowid FROM search WHERE search MATCH ?1",
             .hasArg = true,
             .arg = match,
             .text = true},
            match);
    sql.textConds++;
  }
  if (asks.hidden) sql.addHidden();
  // With a list of matching rowids the rows are found by rowid: the deleted flag must not lead
  // the plan into reading the flag's index from end to end.
  if (sql.lists()) sql.conds[0].set = "+m.deleted = ?";
  return out;
}

// What a plan of bits reads: the search, its conditions, the connection and the cache (whose
// spelt-out prefixes it keeps), the largest rowid and the context that may end it.
struct BitsAsk {
  sqlite3* db;
  db::Cache& stmts;
  const Query& q;
  const Conditions& conds;
  Kept& cache;
  int64_t maxRowid;
  const Context& ctx;
};

// About how many rows a condition's list holds: kept counts for labels, a share of every row else.
Result<double> listSize(const BitsAsk& a, const Sql::Cond& c) {
  const int64_t side = a.q.Deleted ? 1 : 0;
  if (c.counted) {
    auto n = number(a.stmts, a.db, "SELECT n FROM label_totals WHERE label = ? AND deleted = ?", {c.arg, side});
    if (!n) return std::unexpected(n.error());
    return static_cast<double>(*n);
  }
  if (c.hidden) {
    auto n = number(a.stmts, a.db,
                    "SELECT coalesce(sum(n), 0) FROM label_totals WHERE label IN ('TRASH', 'SPAM') AND deleted = 0",
                    {});
    if (!n) return std::unexpected(n.error());
    return static_cast<double>(*n);
  }
  return static_cast<double>(a.maxRowid) / (c.attached ? 4 : 2);
}

Result<Bits> readFresh(const BitsAsk& a, const Sql::Cond& c);

// What label_totals says of the changes to a kept list's rows: a text that differs once any of
// them changed. None for a list not kept.
Result<std::optional<std::string>> listChanges(const BitsAsk& a, const Sql::Cond& c) {
  if (!c.counted && !c.hidden) return std::nullopt;
  auto st = c.hidden ? a.stmts.get(a.db, "SELECT label, deleted, n, changes FROM label_totals "
                                         "WHERE label IN ('TRASH', 'SPAM') AND deleted = 0")
                     : a.stmts.get(a.db, "SELECT label, deleted, n, changes FROM label_totals "
                                         "WHERE label = ? AND deleted = ?");
  if (!st) return std::unexpected(st.error());
  if (!c.hidden) (*st)->bindAll(c.arg, int64_t{a.q.Deleted ? 1 : 0});
  std::string out = c.hidden ? "hidden" : "label";
  if (auto walked = (*st)->rows([&] {
    out += fmt::format("\x1f{}\x1f{}\x1f{}\x1f{}", (*st)->text(0), (*st)->int64(1), (*st)->int64(2), (*st)->int64(3));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

// The rows of one condition's list in bits.
std::string listKey(const BitsAsk& a, const Sql::Cond& c) {
  return c.hidden ? std::string("\x1e") : fmt::format("{}\x1f{}", c.arg, a.q.Deleted);
}

// A condition's list as the cache keeps it, while it is current; null otherwise.
const Kept::List* keptList(const BitsAsk& a, const Sql::Cond& c, const std::optional<std::string>& changes) {
  if (!changes) return nullptr;
  auto it = a.cache.lists.find(listKey(a, c));
  if (it == a.cache.lists.end() || it->second.changes != *changes || it->second.maxRowid != a.maxRowid) return nullptr;
  return &it->second;
}

Result<Bits> readCond(const BitsAsk& a, const Sql::Cond& c) {
  auto changes = listChanges(a, c);
  if (!changes) return std::unexpected(changes.error());
  const std::string key = listKey(a, c);
  if (const Kept::List* kept = keptList(a, c, *changes)) {
    Bits b = *kept->bits;
    b.watch(&a.ctx);
    return b;
  }
  auto read = readFresh(a, c);
  if (read && *changes) {
    if (a.cache.lists.size() >= Kept::kMaxLists) a.cache.lists.erase(a.cache.lists.begin());
    Bits kept = *read;
    kept.watch(nullptr);
    a.cache.lists[key] = {**changes, a.maxRowid, std::make_shared<const Bits>(std::move(kept))};
  }
  return read;
}

// The rows of one condition's list in bits, read now.
Result<Bits> readFresh(const BitsAsk& a, const Sql::Cond& c) {
  Bits b(a.maxRowid);
  b.watch(&a.ctx);
  Result<void> r;
  const Conditions& conds = a.conds;
  if (!c.prefix.empty()) {
    r = prefixes::Read(a.db, a.stmts, c.prefix, c.columns, b.words(), a.ctx);
  } else if (c.text && !conds.exact && *a.cache.collectors) {
    // A prefix that stayed a prefix term: each word on its own, its prefix spelt out further,
    // the words' rows intersected.
    auto& spelt = a.cache.read;
    for (size_t k = 0; r && k < conds.terms.size(); ++k) {
      if (spelt.size() >= Kept::kMaxWords) spelt.clear();
      auto& words = spelt[conds.terms[k]];
      if (words.empty()) {
        bool all = true;
        words = exactTerms(a.db, conds.terms[k], &all, kReadWords);
      }
      if (k == 0) {
        r = readMatches(a.db, {words}, words, true, b);
        continue;
      }
      Bits more(a.maxRowid);
      more.watch(&a.ctx);
      r = readMatches(a.db, {words}, words, true, more);
      b.keep(more);
    }
  } else {
    r = c.text ? readMatches(a.db, conds.sql.words, c.arg, *a.cache.collectors, b) : readList(a.db, c, a.q.Deleted, b);
  }
  if (!r) return std::unexpected(r.error());
  return b;
}

// The rows of all that pass every condition of rest, each tested on its own fields.
Result<Found> testRows(const BitsAsk& a, const Bits& all, const std::vector<const Sql::Cond*>& rest) {
  const int64_t side = a.q.Deleted ? 1 : 0;
  auto st = a.stmts.get(a.db, "SELECT labels, deleted, attachments FROM messages WHERE rowid = ?");
  if (!st) return std::unexpected(st.error());
  Bits found(a.maxRowid);
  int64_t n = 0, seen = 0;
  Result<void> failed;
  all.each([&](int64_t r) {
    if (!failed) return;
    if (++seen % 4096 == 0) {
      if (auto e = a.ctx.err()) {
        failed = std::unexpected(*e);
        return;
      }
    }
    (*st)->reset();
    (*st)->bind(1, r);
    auto row = (*st)->step();
    if (!row) {
      failed = std::unexpected(row.error());
      return;
    }
    if (!*row || (*st)->int64(1) != side) return;
    const std::string labels = (*st)->text(0);
    const int64_t attachments = (*st)->int64(2);
    for (const auto* c : rest) {
      if (!passes(*c, labels, attachments)) return;
    }
    found.set(r);
    ++n;
  });
  if (!failed) return std::unexpected(failed.error());
  return Found{std::make_shared<const Bits>(std::move(found)), n, false};
}

// Words alone keep to neither side of the deleted flag: the matches on the deleted side are
// found through the deleted rows, and kept or taken out.
Result<void> keepSide(const BitsAsk& a, Bits& all, Found& made) {
  auto st = db::Stmt::Prepare(a.db, "SELECT rowid FROM messages INDEXED BY messages_order WHERE deleted = 1");
  if (!st) return std::unexpected(st.error());
  Bits gone(a.maxRowid);
  int64_t n = 0;
  if (auto walked = st->rows([&] {
    int64_t r = st->int64(0);
    if (all.has(r)) {
      ++n;
      gone.set(r);
    }
  }); !walked) {
    return std::unexpected(walked.error());
  }
  if (a.q.Deleted) {
    all.keep(gone);
    made.total = n;
  } else {
    made.total -= n;
  }
  return {};
}

// The rows of a search read into bits. The full text's conditions lead (no row can be tested
// against them here), else the smallest positive list; the rest are read too when that costs
// less than testing each row found so far on its fields.
Result<Found> planBits(const BitsAsk& a) {
  const Sql& sql = a.conds.sql;
  std::vector<const Sql::Cond*> lead, rest;
  for (size_t i = 1; i < sql.conds.size(); ++i) {
    const auto& c = sql.conds[i];
    (c.text || !c.prefix.empty() ? lead : rest).push_back(&c);
  }
  if (lead.empty()) {
    std::optional<size_t> best;
    double least = 0;
    for (size_t k = 0; k < rest.size(); ++k) {
      if (!rest[k]->positive() || rest[k]->list.empty()) continue;
      auto n = listSize(a, *rest[k]);
      if (!n) return std::unexpected(n.error());
      if (!best || *n < least) {
        best = k;
        least = *n;
      }
    }
    if (best) {
      lead.push_back(rest[*best]);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*best));
    }
  }
  std::optional<Bits> all;
  bool flagged = false;  // some list read keeps to the flag's side
  for (const auto* c : lead) {
    auto b = readCond(a, *c);
    if (!b) return std::unexpected(b.error());
    if (all) all->keep(*b);
    else all = std::move(*b);
    flagged = flagged || c->flagged;
  }
  const bool everyRow = !all;
  if (everyRow) {
    all.emplace(a.maxRowid);
    for (auto& w : all->words()) w = ~uint64_t{0};
  }

  double listCost = 0;
  bool listed = true;
  for (const auto* c : rest) {
    if (c->list.empty()) {
      listed = false;
      continue;
    }
    // A list the cache holds costs nothing to take again.
    auto changes = listChanges(a, *c);
    if (!changes) return std::unexpected(changes.error());
    if (keptList(a, *c, *changes)) continue;
    auto n = listSize(a, *c);
    if (!n) return std::unexpected(n.error());
    listCost += *n * kListMicros;
  }
  // Few rows found: the rest is tested on each one's fields, a row looked up by rowid each (its
  // page seldom in the cache: the rows found lie all over the table).
  if (!everyRow && (!listed || static_cast<double>(all->count()) * kTestMicros < listCost)) return testRows(a, *all, rest);
  std::optional<Bits> dropped;
  for (const auto* c : rest) {
    auto b = readCond(a, *c);
    if (!b) return std::unexpected(b.error());
    if (c->positive()) {
      all->keep(*b);
      flagged = flagged || c->flagged;
      continue;
    }
    all->drop(*b);
    if (!everyRow) continue;
    if (dropped) dropped->add(*b);
    else dropped = std::move(*b);
  }
  Found made{.everyRow = everyRow};
  if (everyRow) {
    // The rows taken out are of the flag's side: the side's kept count less theirs.
    auto n = number(a.stmts, a.db, "SELECT n FROM message_totals WHERE deleted = ?", {int64_t{a.q.Deleted ? 1 : 0}});
    if (!n) return std::unexpected(n.error());
    made.total = *n - (dropped ? dropped->count() : 0);
  } else {
    made.total = all->count();
  }
  if (!flagged && !everyRow) {
    if (auto r = keepSide(a, *all, made); !r) return std::unexpected(r.error());
  }
  made.bits = std::make_shared<const Bits>(std::move(*all));
  return made;
}

// How a search's matches are read, as far as its conditions tell: into bits, or by SQL (the
// order walked testing each row, or one statement of every condition); and what the kept
// results are found by.
struct Plan {
  bool bits = false;    // the lists are read into bits
  bool lone = false;    // a lone label, whose total label_totals keeps
  bool unread = false;  // a label and Unread, whose total label_counts keeps (the sidebar's figure)
  std::string where;    // every condition, in the form for a statement led by the matches
  std::string cacheAt;  // what the kept results are found by
};

Plan planOf(const Query& q, const Conditions& conds, const Held& held) {
  const Sql& sql = conds.sql;
  // The plan reads lists into bits when every condition is a list or can be tested on the rows
  // found, and some list leads: a positive one, or only lists that take rows out (then the rows
  // are every row of the flag's side but theirs).
  bool leads = false, dropsOnly = true;
  for (size_t i = 1; i < sql.conds.size(); ++i) {
    const auto& c = sql.conds[i];
    if (c.positive() && !c.list.empty()) leads = true;
    if (c.positive() || c.list.empty()) dropsOnly = false;
  }
  Plan plan;
  plan.bits = !held.plain && sql.planable() && sql.lists() && held.maxRowid < kMaxBits && (leads || dropsOnly);
  plan.lone = !held.plain && sql.conds.size() == (sql.hides ? 3u : 2u) && sql.conds[1].counted && !sql.conds[1].drop;
  // The sidebar's unread figure of a label counts the messages not deleted, with the label and
  // UNREAD, and not in Trash or Spam unless the label is one of those two: the rows a box shows
  // with its Unread filter and no text.
  if (!held.plain && !q.Deleted && sql.conds.size() == (sql.hides ? 4u : 3u)) {
    const auto &label = sql.conds[1], &unread = sql.conds[2];
    const std::string lower = ToLowerASCII(label.arg);
    plan.unread = label.counted && !label.drop && unread.counted && !unread.drop && unread.arg == "UNREAD" &&
                  sql.hides == (lower != "trash" && lower != "spam");
  }
  plan.where = sql.where(false);
  plan.cacheAt = cacheKey(sql, plan.where, q.Deleted);
  return plan;
}

// The matches of a plan: their number, exact, and from a plan of bits the rows themselves; what
// the cache keeps of the same search is taken, and what is found is kept there.
Result<Found> matchesOf(sqlite3* db, db::Cache& stmts, const Query& q, const Conditions& conds, const Plan& plan,
                        const Held& held, Kept& cache, const Context& ctx) {
  const Sql& sql = conds.sql;
  std::optional<Kept::Entry> kept;
  if (const auto* e = cache.find(plan.cacheAt)) kept = *e;
  // A lone label's total is kept in label_totals: its window is then walked without bits, unless
  // it lies so deep that reading the bits costs less than testing every row on the way.
  std::optional<int64_t> loneTotal;
  if ((plan.lone || plan.unread) && !(kept && kept->bits)) {
    if (kept) {
      loneTotal = kept->total;
    } else if (plan.unread) {
      auto n = number(stmts, db, "SELECT unread FROM label_counts WHERE label = ?", {sql.conds[1].arg});
      if (!n) return Fail("search: {}", n.error());
      loneTotal = *n;
    } else {
      auto n = number(stmts, db, "SELECT n FROM label_totals WHERE label = ? AND deleted = ?",
                      {sql.conds[1].arg, int64_t{q.Deleted ? 1 : 0}});
      if (!n) return Fail("search: {}", n.error());
      loneTotal = *n;
      if (sql.hides && *loneTotal > 0) {
        // Less the label's messages in Trash or Spam, found from those few; kept while neither the
        // label's rows nor theirs change (a star leaves it as it was).
        const BitsAsk ask{db, stmts, q, conds, cache, held.maxRowid, ctx};
        auto label = listChanges(ask, sql.conds[1]);
        if (!label) return Fail("search: {}", label.error());
        auto hidden = listChanges(ask, sql.conds.back());
        if (!hidden) return Fail("search: {}", hidden.error());
        // As for the kept lists, a rowid added (or the index made again) counts as a change.
        const std::string at = fmt::format("{}\x1d{}\x1d{}", label->value_or(""), hidden->value_or(""), held.maxRowid);
        if (auto it = cache.hid.find(sql.conds[1].arg); it != cache.hid.end() && it->second.first == at) {
          *loneTotal -= it->second.second;
        } else {
          auto hid = number(stmts, db,
                            "SELECT count(*) FROM (SELECT DISTINCT message FROM message_labels WHERE label IN "
                            "('TRASH', 'SPAM') AND deleted = 0) AS h WHERE EXISTS (SELECT 1 FROM message_labels "
                            "AS l WHERE l.label = ? AND l.deleted = 0 AND l.message = h.message)",
                            {sql.conds[1].arg});
          if (!hid) return Fail("search: {}", hid.error());
          *loneTotal -= *hid;
          if (cache.hid.size() >= Kept::kMaxLists) cache.hid.erase(cache.hid.begin());
          cache.hid[sql.conds[1].arg] = {at, *hid};
        }
      }
    }
    if (conds.walkable && plan.bits && *loneTotal > 0) {
      double expected = static_cast<double>(q.Offset + conds.limit) * static_cast<double>(held.maxRowid) /
                        static_cast<double>(*loneTotal);
      // The bits of a label and Unread are both lists read whole.
      double listed = static_cast<double>(*loneTotal);
      if (plan.unread) {
        auto sizes = number(stmts, db, "SELECT coalesce(sum(n), 0) FROM label_totals WHERE label IN (?, 'UNREAD') AND deleted = 0",
                            {sql.conds[1].arg});
        if (!sizes) return Fail("search: {}", sizes.error());
        listed = static_cast<double>(*sizes);
      }
      if (expected * kTestMicros / 10 > listed * kListMicros + expected * kStepMicros) loneTotal.reset();
    }
  }
  Found found;
  if (loneTotal) {
    found.total = *loneTotal;
    if (!kept) cache.add({plan.cacheAt, nullptr, found.total});
  } else if (kept && (kept->bits || !plan.bits)) {
    found = {.bits = kept->bits, .total = kept->total, .everyRow = kept->everyRow};
  } else if (plan.bits) {
    auto made = planBits({db, stmts, q, conds, cache, held.maxRowid, ctx});
    if (!made) return Fail("search: {}", made.error());
    found = std::move(*made);
    cache.add({plan.cacheAt, found.bits, found.total, found.everyRow});
  } else {
    auto st = db::Stmt::Prepare(db, "SELECT count(*) FROM messages AS m WHERE " + plan.where);
    if (!st) return Fail("search: {}", st.error());
    sql.bind(*st);
    auto row = st->step();
    if (!row) return Fail("search: {}", row.error());
    if (*row) found.total = st->int64(0);
    cache.add({plan.cacheAt, nullptr, found.total});
  }
  return found;
}

// The page of a search's matches (some found), in its order.
Result<std::vector<Row>> pageOf(sqlite3* db, const Query& q, const Conditions& conds, const Plan& plan,
                                const Found& found, const Held& held) {
  const Sql& sql = conds.sql;
  const std::string columns =
      "m.id, m.thread_id, m.internal_date, m.sender, m.recipients, m.subject, m.snippet, m.labels, "
      "m.attachments, m.deleted";

  // The order is walked when the matches are dense enough that the window fills sooner than all
  // of them could be put in order; a walk that reads far more rows than expected (the matches lie
  // at the other end) gives way to the sort. With bits, the sort reads each match's key by rowid.
  bool testable = found.bits || sql.textConds == 0 || conds.exact;
  if (conds.walkable && testable) {
    double perRow = found.bits ? kStepMicros : sql.textConds ? kTestMicros : kTestMicros / 10;
    double expected = static_cast<double>(q.Offset + conds.limit) * static_cast<double>(held.maxRowid) /
                      static_cast<double>(found.total);
    // Bits of every row but some are sorted only through the order itself.
    double sortCost = (found.bits ? kDateMicros : kFetchMicros) *
                      static_cast<double>(found.everyRow ? held.maxRowid : found.total);
    if (expected * perRow < sortCost || found.everyRow) {
      auto budget = found.everyRow ? -1 : static_cast<int64_t>(std::max(4 * expected, sortCost / perRow));
      auto walked = walkOrder(db, q, conds.by, sql, found.bits.get(), conds.limit, budget);
      if (!walked) return std::unexpected(walked.error());
      if (*walked) return rowsOf(db, columns, **walked);
    }
    if (found.bits) {
      auto sorted = sortMatches(db, q, conds.by, *found.bits, conds.limit);
      if (!sorted) return std::unexpected(sorted.error());
      return rowsOf(db, columns, *sorted);
    }
  }

  auto st = db::Stmt::Prepare(db, "SELECT " + columns + " FROM messages AS m WHERE " + plan.where + " ORDER BY " +
                                      orderBy(q, conds.by, !held.plain && keyed(held, conds.by)) + " LIMIT ? OFFSET ?");
  if (!st) return std::unexpected(st.error());
  sql.bind(*st);
  int next = static_cast<int>(sql.args.size()) + 1;
  st->bind(next, conds.limit);
  st->bind(next + 1, q.Offset);
  std::vector<Row> rows;
  if (auto walked = st->rows([&] {
    rows.push_back(rowFrom(*st));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return rows;
}

// The places of the messages of q.Find among the matches, and the matches before each mark of
// q.Count: the rows before a mark in the order's direction, counted with every condition (as
// deep as a page there would be walked). A message that is no match has no place.
Result<void> placesOf(sqlite3* db, const Query& q, const Conditions& conds, const Plan& plan, const Held& held,
                      Results& res) {
  const Sql& sql = conds.sql;
  const bool keys = !held.plain && keyed(held, conds.by);
  const char* key = conds.by == By::From      ? (keys ? "m.sender_key" : "ambervale_sender_key(m.sender)")
                    : conds.by == By::Subject ? (keys ? "m.subject_key" : "ambervale_subject_key(m.subject)")
                    : conds.by == By::To      ? (keys ? "m.recipients_key" : "ambervale_recipients_key(m.recipients)")
                                              : nullptr;
  const char* before = q.Ascending ? "<" : ">";
  const std::string head = key ? fmt::format("{}, ", key) : std::string();
  auto mark = db::Stmt::Prepare(db, fmt::format("SELECT {}m.internal_date, m.id FROM messages AS m WHERE {} AND "
                                                "m.rowid = (SELECT rowid FROM messages WHERE id = ?)",
                                                key ? head : std::string("'', "), plan.where));
  if (!mark) return std::unexpected(mark.error());
  const auto countAt = [&](const Mark& at, std::string_view tuple, std::string_view op,
                           bool withID) -> Result<int64_t> {
    auto st = db::Stmt::Prepare(
        db, fmt::format("SELECT count(*) FROM messages AS m WHERE {} AND ({}) {} ({})", plan.where, tuple, op,
                        key ? (withID ? "?, ?, ?" : "?, ?") : (withID ? "?, ?" : "?")));
    if (!st) return std::unexpected(st.error());
    sql.bind(*st);
    int i = static_cast<int>(sql.args.size());
    if (key) st->bind(++i, at.Key);
    st->bind(++i, at.Date);
    if (withID) st->bind(++i, at.ID);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->int64(0) : 0;
  };
  const std::string whole = head + "m.internal_date, m.id", byDate = head + "m.internal_date";
  for (const auto& id : q.Find) {
    mark->reset();
    sql.bind(*mark);
    mark->bind(static_cast<int>(sql.args.size()) + 1, id);
    auto row = mark->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    Place p{.ID = id, .Where = {key ? mark->text(0) : std::string(), mark->int64(1), mark->text(2)}};
    auto n = countAt(p.Where, whole, before, true);
    if (!n) return std::unexpected(n.error());
    p.At = *n;
    res.Places.push_back(std::move(p));
  }
  for (const auto& c : q.Count) {
    const std::string op = std::string(before) + (c.Ties ? "=" : "");
    auto n = countAt(c.At, byDate, op, false);
    if (!n) return std::unexpected(n.error());
    res.Before.push_back(*n);
  }
  return {};
}

}  // namespace

std::optional<Asks> asksOf(const Query& q, const QueryParts& parts, const std::map<std::string, std::string>& names) {
  Asks asks;
  for (const auto& l : parts.labels) asks.labels.push_back({labelID(l, names)});
  if (!q.Label.empty()) asks.labels.push_back({q.Label});
  if (!q.LabelName.empty()) {
    auto named = std::ranges::find_if(names, [&](const auto& n) { return n.second == q.LabelName; });
    if (named == names.end()) return std::nullopt;
    asks.labels.push_back({named->first});
  }
  for (const auto& w : q.Without) asks.labels.push_back({w, true});
  if (parts.read) asks.labels.push_back({"UNREAD", true});
  if (q.Unread || parts.unread) asks.labels.push_back({"UNREAD"});
  if (q.Starred || parts.starred) asks.labels.push_back({"STARRED"});
  asks.attachments = q.Attachments || parts.attachments;
  // Trash and Spam show only where they are asked for (All Mail's exclusions already leave them
  // out); what Gmail deleted keeps its own view, whatever it was in.
  const bool trashOrSpam = std::ranges::any_of(asks.labels, [](const LabelAsk& l) {
    const std::string lower = ToLowerASCII(l.id);
    return !l.drop && (lower == "trash" || lower == "spam");
  });
  const bool withoutBoth = std::ranges::find(q.Without, "TRASH") != q.Without.end() &&
                           std::ranges::find(q.Without, "SPAM") != q.Without.end();
  asks.hidden = !q.Deleted && !trashOrSpam && !withoutBoth;
  return asks;
}

// What the index holds, what the query asks, the conditions of that, how they are read, the
// matches and their page.
Result<Results> StoreImpl::search(const Query& q, SearchCache& cache, const Context& ctx) {
  // The searches' own connection and statements.
  sqlite3* const rdb = reader_;
  db::Cache& rstmts = *readStmts_;
  Held held = heldIn(rdb, rstmts, plainSearches_.load());
  const QueryParts parts = ParseQuery(q.Text, q.Me);
  const std::optional<Asks> asks = asksOf(q, parts, held.names);
  if (!asks) return Results{};
  // Full-text rows share their message's rowid (see index), so the match needs no look-up of
  // the stored id column.
  if (auto n = number(rstmts, rdb, "SELECT max(rowid) FROM messages", {}); n) held.maxRowid = *n;
  else return Fail("search: {}", n.error());

  const Conditions conds = conditionsOf(rdb, rstmts, q, *asks, parts.terms, held, cache);
  const Plan plan = planOf(q, conds, held);
  auto found = matchesOf(rdb, rstmts, q, conds, plan, held, cache, ctx);
  if (!found) return std::unexpected(found.error());
  Results res{.Total = found->total};
  if (res.Total == 0) {
    res.Before.assign(q.Count.size(), 0);
    return res;
  }
  auto rows = pageOf(rdb, q, conds, plan, *found, held);
  if (!rows) return std::unexpected(rows.error());
  res.Rows = std::move(*rows);
  if (!q.Find.empty() || !q.Count.empty()) {
    if (auto placed = placesOf(rdb, q, conds, plan, held, res); !placed) return Fail("search: {}", placed.error());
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
