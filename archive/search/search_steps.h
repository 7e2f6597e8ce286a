// The steps of a message search (search.cpp), shared by the files that hold them: the conditions
// of a query (search_conditions.cpp), the plan chosen by what each way costs (search_plan.cpp), the
// matches read into bits (search_matches.cpp), their totals and what is kept of them for the next
// page (search_totals.cpp), the page walked in its order (search_order.cpp) and the places of
// messages among the matches (search_places.cpp). Only the store's search includes it.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/db.h"
#include "archive/search/search_plan.h"
#include "archive/store_impl.h"

namespace ambervale::archive::search_steps {

constexpr int64_t kDefaultLimit = 200;
constexpr int64_t kMaxLimit = 20000;

using Arg = std::variant<int64_t, std::string>;

inline void bindArgs(db::Stmt& st, const std::vector<Arg>& args, int from = 1) {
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
    // A term of an address column (phraseColumn): its rows come from the kept keys of that
    // column's phrases (prefixes.h), the last word of each a prefix when phrasePrefix.
    int phraseColumn = 0;
    std::vector<std::string> phrases;
    bool phrasePrefix = false;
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

// Whether a condition is of the full text's words (a match, a short prefix's kept bits, an
// address column's phrases): its rows change only as full-text rows are written.
inline bool termOf(const Sql::Cond& c) { return c.text || !c.prefix.empty() || c.phraseColumn != 0; }

// Whether a row with this label set and attachment count passes c (c.rowTest()).
inline bool passes(const Sql::Cond& c, std::string_view labels, int64_t attachments) {
  if (c.hidden) return !HasLabel(labels, "TRASH") && !HasLabel(labels, "SPAM");
  if (c.attached) return attachments > 0;
  return HasLabel(labels, c.label) != c.drop;
}

// What the plan choices weigh, in microseconds per row, measured on a million messages: one step
// of the date order, finding a match's row by rowid to sort it, a row tested by SQL while
// walking, reading a match's date and id by rowid (as a first search finds it: the matches' rows
// lie all over the table, their pages seldom in the connection's cache), taking a match's date
// from the kept ones, and reading a rowid of a list into bits.
constexpr double kStepMicros = 0.2;
constexpr double kFetchMicros = 5;
constexpr double kTestMicros = 40;
constexpr double kDateMicros = 20;
constexpr double kKeptDateMicros = 0.02;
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
    uint64_t used = 0;  // the cache's tick when last taken
  };
  // Keeps a list under key in lists (labels or terms) of at most max, the one used longest ago
  // making room.
  void keep(std::map<std::string, List>& in, size_t max, const std::string& key, List l) {
    if (in.size() >= max && !in.contains(key)) {
      in.erase(std::ranges::min_element(in, {}, [](const auto& e) { return e.second.used; }));
    }
    l.used = ++tick;
    in[key] = std::move(l);
  }
  static constexpr size_t kMaxLists = 16;
  // Likewise the rows of a term (a word, a short prefix, an address column's phrase), kept while
  // no full-text row is written (search_changes' texts) and no rowid is added.
  static constexpr size_t kMaxTerms = 64;

  // Each row's date by rowid (kNoRow where none), read once and kept while search_changes counts
  // no changed date and no row gone: the few matches of a first search after a change are put in
  // date order here, not by reading their rows (whose pages the connection's cache lost to the
  // change). Rows added since are read by rowid; a count of rows other than the index's reads
  // them all again.
  struct Dates {
    static constexpr int64_t kNoRow = INT64_MIN;
    std::vector<int64_t> at;
    int64_t rows = 0;          // rowids with a date
    int64_t changes = -1;      // search_changes' dates when read
    // Partly read: the rows up to this date and rowid (in the date order), the largest rowid then.
    std::optional<std::pair<int64_t, int64_t>> upTo;
    int64_t maxRowid = 0;
    bool ready() const { return changes >= 0 && !upTo; }
  };

  int64_t changes = -1, version = -1, texts = -1;
  uint64_t tick = 0;
  std::vector<Entry> entries;  // the most recent last
  std::map<std::string, List> lists;  // a label and side (or Trash and Spam) → its rows
  std::map<std::string, List> terms;  // a term → its rows
  Dates dates;
  // A label → its messages in Trash or Spam, and the label's and theirs changes when counted.
  std::map<std::string, std::pair<std::string, int64_t>> hid;
  std::map<std::string, std::pair<std::string, bool>> words;  // a prefix term → exactTerms of it
  std::map<std::string, std::optional<std::string>> pairs;    // a term → its leading pair
  std::map<std::string, std::string> read;  // a prefix term → its words for reading into bits
  std::map<std::string, bool> few;          // an address term → whether the full text reads it quickly
  std::optional<bool> collectors;

  // Drops every entry once the index may have changed since they were made, and what was found of
  // the terms' words once a full-text row was written.
  void check(sqlite3* db, db::Cache& stmts) {
    int64_t c = sqlite3_total_changes64(db);
    int64_t v = -1, t = -1;
    if (auto st = stmts.get(db, "PRAGMA data_version"); st && (*st)->step().value_or(false)) v = (*st)->int64(0);
    if (c != changes || v != version || v < 0) {
      if (auto st = stmts.get(db, "SELECT texts FROM search_changes"); st && (*st)->step().value_or(false)) {
        t = (*st)->int64(0);
      }
      entries.clear();
      if (t != texts || t < 0) forget();
    } else {
      t = texts;
    }
    changes = c;
    version = v;
    texts = t;
  }
  void forget() {
    entries.clear();
    words.clear();
    pairs.clear();
    read.clear();
    few.clear();
    terms.clear();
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

// The orders a page is taken in: by date, or by the sender's, subject's or recipients' key and
// then by date.
enum class By { Date, From, To, Subject };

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

// Whether the order's key is kept in every row, with its index.
inline bool keyed(const Held& held, By by) { return by == By::To ? held.recipients : held.keys; }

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

// The label names and whether the sort keys are there; what fails to read is left out.
Held heldIn(sqlite3* db, db::Cache& stmts, bool plain);

// The conditions of a search: the deleted flag, the labels and filters asked, the short prefixes
// read from their kept bits, the full-text match of the other terms, Trash and Spam taken out.
// The cache keeps the terms' prefixes spelt out.
Conditions conditionsOf(sqlite3* db, db::Cache& stmts, const Query& q, const Asks& asks,
                        const std::vector<std::string>& terms, const Held& held, Kept& cache);

// Registers both functions on the connection; false when FTS5's interface is not at hand.
bool registerCollectors(sqlite3* db);

// What label_totals says of the changes to a kept list's rows: a text that differs once any of
// them changed. None for a list not kept.
Result<std::optional<std::string>> listChanges(const BitsAsk& a, const Sql::Cond& c);

// Reads into the cache the lists of a search's conditions that it keeps across changes (labels,
// Trash and Spam), and the deleted rows.
Result<void> keepLists(const BitsAsk& a);

// The rows of a search read into bits. The full text's conditions lead (no row can be tested
// against them here), else the smallest positive list; the rest are read too when that costs
// less than testing each row found so far on its fields.
Result<Found> planBits(const BitsAsk& a);

const char* direction(const Query& q);

// The page of a search's matches (some found), in its order.
// dates: the kept dates, current (datesCurrent), or null.
Result<std::vector<Row>> pageOf(sqlite3* db, db::Cache& stmts, const Query& q, const Conditions& conds,
                                const Plan& plan, const Found& found, const Held& held, const Kept::Dates* dates);

// Whether the kept dates hold for the index as the search reads it: read, no date changed and no
// row gone since (else they are dropped), the rows added since read (up to kDatesCatchUp a call).
Result<bool> datesCurrent(sqlite3* db, db::Cache& stmts, Kept::Dates& dates, int64_t maxRowid);
constexpr int64_t kDatesCatchUp = 20000;

// Reads up to n more rows' dates into dates, in the date order from where the last call ended (a
// date changed meanwhile starts them again). True once every row's is in.
Result<bool> readDates(sqlite3* db, db::Cache& stmts, Kept::Dates& dates, int64_t n);

// What the kept results of a search are found by: its conditions, their arguments, its side.
std::string cacheKey(const Sql& sql, const std::string& where, bool deleted);

// The number a statement of one value gives; 0 for no row.
Result<int64_t> number(db::Cache& stmts, sqlite3* db, const char* sql, const std::vector<Arg>& args);

// The matches of a plan: their number, exact, and from a plan of bits the rows themselves; what
// the cache keeps of the same search is taken, and what is found is kept there.
Result<Found> matchesOf(sqlite3* db, db::Cache& stmts, const Query& q, const Conditions& conds, const Plan& plan,
                        const Held& held, Kept& cache, const Context& ctx);

// The places of the messages of q.Find among the matches, and the matches before each mark of
// q.Count: the rows before a mark in the order's direction, counted with every condition (as
// deep as a page there would be walked). A message that is no match has no place.
Result<void> placesOf(sqlite3* db, const Query& q, const Conditions& conds, const Plan& plan, const Held& held,
                      Results& res);

Plan planOf(const Query& q, const Conditions& conds, const Held& held);

}  // namespace ambervale::archive::search_steps
