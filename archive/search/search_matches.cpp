// A search's matches read into bits: full-text matches through FTS5's own reading, the lists of
// labels kept across pages, the rest tested row by row.
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <variant>

#include "archive/db.h"
#include "archive/row.h"
#include "archive/search/prefixes.h"
#include "archive/search/search_plan.h"
#include "archive/search/search_steps.h"
#include "archive/search/tokenizer.h"
#include "archive/store_impl.h"
#include "base/text.h"

namespace ambervale::archive::search_steps {

namespace {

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

}  // namespace

bool registerCollectors(sqlite3* db) {
  fts5_api* api = Fts5API(db);
  if (!api || api->iVersion < 2) return false;
  if (api->xCreateFunction(api, "ambervale_phrases", nullptr, collectPhrases, nullptr) != SQLITE_OK) return false;
  return sqlite3_create_function_v2(db, "ambervale_mark", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, markRow,
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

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

}  // namespace

Result<std::optional<std::string>> listChanges(const BitsAsk& a, const Sql::Cond& c) {
  if (termOf(c)) return fmt::format("terms\x1f{}", a.cache.texts);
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

namespace {

// The rows of one condition's list in bits.
std::string listKey(const BitsAsk& a, const Sql::Cond& c) {
  if (termOf(c)) return fmt::format("{}\x1f{}\x1f{}", c.text ? 't' : c.prefix.empty() ? 'a' : 'p', c.columns, c.arg);
  return c.hidden ? std::string("\x1e") : fmt::format("{}\x1f{}", c.arg, a.q.Deleted);
}

// Where the cache keeps a condition's list: terms apart from labels, so that a search of many
// words leaves the labels' rows kept.
std::map<std::string, Kept::List>& keptAt(const BitsAsk& a, const Sql::Cond& c) {
  return termOf(c) ? a.cache.terms : a.cache.lists;
}

// A condition's list as the cache keeps it, while it is current; null otherwise.
const Kept::List* keptList(const BitsAsk& a, const Sql::Cond& c, const std::optional<std::string>& changes) {
  if (!changes) return nullptr;
  auto& kept = keptAt(a, c);
  auto it = kept.find(listKey(a, c));
  if (it == kept.end() || it->second.changes != *changes || it->second.maxRowid != a.maxRowid) return nullptr;
  it->second.used = ++a.cache.tick;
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
    Bits kept = *read;
    kept.watch(nullptr);
    a.cache.keep(keptAt(a, c), termOf(c) ? Kept::kMaxTerms : Kept::kMaxLists, key,
                 {**changes, a.maxRowid, std::make_shared<const Bits>(std::move(kept))});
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
  } else if (c.phraseColumn) {
    r = prefixes::ReadPhrases(a.db, a.stmts, c.phraseColumn, c.phrases, c.phrasePrefix, c.arg, b.words(), a.ctx);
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

// The deleted rows, read once and kept while deleted_changes counts no change to them and no
// rowid is added.
Result<std::shared_ptr<const Bits>> deletedRows(const BitsAsk& a) {
  auto changed = number(a.stmts, a.db, "SELECT n FROM deleted_changes", {});
  if (!changed) return std::unexpected(changed.error());
  const std::string changes = fmt::format("deleted\x1f{}", *changed);
  const std::string key = "\x1c";
  if (auto it = a.cache.lists.find(key);
      it != a.cache.lists.end() && it->second.changes == changes && it->second.maxRowid == a.maxRowid) {
    it->second.used = ++a.cache.tick;
    return it->second.bits;
  }
  auto st = db::Stmt::Prepare(a.db, "SELECT rowid FROM messages INDEXED BY messages_order WHERE deleted = 1");
  if (!st) return std::unexpected(st.error());
  Bits read(a.maxRowid);
  if (auto walked = st->rows([&] { read.set(st->int64(0)); }); !walked) return std::unexpected(walked.error());
  auto deleted = std::make_shared<const Bits>(std::move(read));
  a.cache.keep(a.cache.lists, Kept::kMaxLists, key, {changes, a.maxRowid, deleted});
  return deleted;
}

// Words alone keep to neither side of the deleted flag: the matches on the deleted side are
// found through the deleted rows, and kept or taken out.
Result<void> keepSide(const BitsAsk& a, Bits& all, Found& made) {
  auto deleted = deletedRows(a);
  if (!deleted) return std::unexpected(deleted.error());
  Bits gone = all;
  gone.keep(**deleted);
  const int64_t n = gone.count();
  if (a.q.Deleted) {
    all.keep(gone);
    made.total = n;
  } else {
    // The bits hold the matches alone, as a sort of them by the kept dates needs.
    all.drop(gone);
    made.total -= n;
  }
  return {};
}

}  // namespace

Result<void> keepLists(const BitsAsk& a) {
  for (size_t i = 1; i < a.conds.sql.conds.size(); ++i) {
    const auto& c = a.conds.sql.conds[i];
    if (!c.counted && !c.hidden) continue;
    if (auto b = readCond(a, c); !b) return std::unexpected(b.error());
  }
  auto deleted = deletedRows(a);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

Result<Found> planBits(const BitsAsk& a) {
  const Sql& sql = a.conds.sql;
  std::vector<const Sql::Cond*> lead, rest;
  for (size_t i = 1; i < sql.conds.size(); ++i) {
    const auto& c = sql.conds[i];
    (c.text || !c.prefix.empty() || c.phraseColumn ? lead : rest).push_back(&c);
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

}  // namespace ambervale::archive::search_steps
