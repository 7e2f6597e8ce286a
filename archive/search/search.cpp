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
#include "archive/row.h"
#include "archive/search/prefixes.h"
#include "archive/search/search_plan.h"
#include "archive/search/search_steps.h"
#include "archive/search/tokenizer.h"
#include "archive/store_impl.h"
#include "base/text.h"

namespace ambervale::archive {

using namespace search_steps;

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

struct StoreImpl::SearchCache : Kept {};

void StoreImpl::ForgetSearches() {
  std::lock_guard l(searchMu_);
  if (searchCache_) searchCache_->forget();
}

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
  ++readerCloses_;
  readStmts_->clear();
  searchCache_.reset();
  if (reader_) sqlite3_close_v2(reader_);
  reader_ = nullptr;
}

namespace {

// A read-only connection to the index for searches: a search never writes the file, and in WAL
// it reads beside the writer.
Result<sqlite3*> openSearches(const fs::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    Error e = db::SqliteError(db, rc);
    sqlite3_close_v2(db);
    return Fail("search: {}", e);
  }
  sqlite3_extended_result_codes(db, 1);
  // A small cache: any other connection's write empties it, which takes about a millisecond for each
  // 10 MB it holds, in the next search; what one search reads twice fits.
  if (auto r = db::Exec(db, "PRAGMA busy_timeout = 10000; PRAGMA cache_size = -8192"); !r) {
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
  return db;
}

}  // namespace

Result<void> StoreImpl::openReader() {
  if (reader_) return {};
  auto db = openSearches(dbPath_);
  if (!db) return std::unexpected(db.error());
  reader_ = *db;
  return {};
}

Result<void> StoreImpl::WarmSearches(int n) {
  fs::path path;
  uint64_t closes = 0;
  {
    std::lock_guard l(searchMu_);
    if (readerClosed_ || !open_) return std::unexpected(kArchiveClosed);
    path = dbPath_;
    closes = readerCloses_;
  }
  // Read on a connection of its own, so that searches and the first lists go on beside it; what
  // is read is handed to the searches' cache at the end.
  auto opened = openSearches(path);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(*opened, sqlite3_close_v2);
  db::Cache stmts;
  Kept read;
  {
    auto snapshot = db::Savepoint::Begin(db.get());
    if (!snapshot) return Fail("search: {}", snapshot.error());
    for (;;) {
      auto done = readDates(db.get(), stmts, read.dates, n);
      if (!done) return Fail("search: {}", done.error());
      if (*done) break;
    }
    // Then the rows of the boxes searched most, the Inbox and All Mail, and of what they leave out.
    Held held = heldIn(db.get(), stmts, false);
    auto max = number(stmts, db.get(), "SELECT max(rowid) FROM messages", {});
    if (!max) return Fail("search: {}", max.error());
    held.maxRowid = *max;
    for (const Query& q : {Query{.Label = "INBOX"}, Query{.Without = {"TRASH", "SPAM"}}}) {
      const std::optional<Asks> asks = asksOf(q, ParseQuery("", {}), held.names);
      if (!asks) continue;
      const Conditions conds = conditionsOf(db.get(), stmts, q, *asks, {}, held, read);
      if (auto kept = keepLists({db.get(), stmts, q, conds, read, held.maxRowid, Context::Unbounded()}); !kept) {
        return Fail("search: {}", kept.error());
      }
    }
    (void)snapshot->release();
  }
  stmts.clear();
  std::lock_guard l(searchMu_);
  if (readerClosed_ || !open_) return std::unexpected(kArchiveClosed);
  // An index set aside or moved meanwhile: what was read is of another file.
  if (closes != readerCloses_) return {};
  if (!searchCache_) searchCache_ = std::make_shared<SearchCache>();
  Kept& cache = *searchCache_;
  if (!cache.dates.ready()) cache.dates = std::move(read.dates);
  for (auto& [key, list] : read.lists) {
    if (!cache.lists.contains(key)) cache.keep(cache.lists, Kept::kMaxLists, key, std::move(list));
  }
  return {};
}

Result<Results> StoreImpl::Search(const Query& q, const Context& ctx) {
  std::unique_lock l(searchMu_);
  if (readerClosed_ || !open_) return std::unexpected(kArchiveClosed);
  if (auto e = ctx.err()) return std::unexpected(*e);
  if (auto opened = openReader(); !opened) return std::unexpected(opened.error());
  if (!searchCache_) searchCache_ = std::make_shared<SearchCache>();
  SearchCache& cache = *searchCache_;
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
      // What was kept is checked in the state the search reads.
      cache.check(reader_, *readStmts_);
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
      return std::unexpected(kArchiveClosed);
    }
  }
  return r;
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
  // Few matches are put in date order by the kept dates, when those hold.
  const Kept::Dates* dates = nullptr;
  if (!held.plain && conds.by == By::Date && found->bits) {
    auto current = datesCurrent(rdb, rstmts, cache.dates, held.maxRowid);
    if (!current) return Fail("search: {}", current.error());
    if (*current) {
      dates = &cache.dates;
    } else if (!cache.dates.ready()) {
      // Dropped by a changed date (or not read yet): read again a step a search.
      if (auto read = readDates(rdb, rstmts, cache.dates, kDatesCatchUp); !read) {
        return Fail("search: {}", read.error());
      }
    }
  }
  auto rows = pageOf(rdb, rstmts, q, conds, plan, *found, held, dates);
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

Row listedRow(const db::Stmt& st) {
  Row r = rowFrom(st);
  auto cut = [](std::string& text, std::string_view more) {
    if (text.size() <= kListedText) return false;
    text.resize(CutUTF8(text, kListedText - more.size()).size());
    return true;
  };
  if (cut(r.Subject, "…")) r.Subject += "…";
  if (cut(r.From, "…")) r.From += "…";
  if (cut(r.Sender, "…")) r.Sender += "…";
  if (cut(r.To, ", …")) {
    // After the last whole recipient (a comma in a quoted name only cuts earlier than needed).
    const size_t comma = r.To.rfind(',');
    if (comma != std::string::npos) r.To.resize(comma);
    r.To += ", …";
  }
  if (cut(r.Snippet, "…")) r.Snippet += "…";
  return r;
}

}  // namespace ambervale::archive
