// A search's page in its order: the order's index walked, or the matches sorted, and the page's rows read.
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

const char* direction(const Query& q) { return q.Ascending ? "ASC" : "DESC"; }

namespace {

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

// The window among the rows in bits in the date order, their dates taken from the kept ones:
// only the window's rows and those of its first and last dates are read (for their ids, which
// order the rows of one date).
Result<std::vector<int64_t>> sortByDates(sqlite3* db, db::Cache& stmts, const Query& q, const Bits& bits,
                                         const Kept::Dates& dates, int64_t limit) {
  struct Dated {
    int64_t date, rowid;
    std::string id;
  };
  std::vector<Dated> all;
  const auto known = static_cast<int64_t>(dates.at.size());
  bits.each([&](int64_t r) {
    if (r < known && dates.at[static_cast<size_t>(r)] != Kept::Dates::kNoRow) {
      all.push_back({dates.at[static_cast<size_t>(r)], r, {}});
    }
  });
  const bool asc = q.Ascending;
  auto earlier = [asc](int64_t a, int64_t b) { return asc ? a < b : a > b; };
  auto offset = static_cast<size_t>(std::max<int64_t>(q.Offset, 0));
  size_t end = std::min(all.size(), offset + static_cast<size_t>(limit));
  std::vector<int64_t> rows;
  if (offset >= end) return rows;
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end), all.end(),
                    [&](const Dated& a, const Dated& b) { return earlier(a.date, b.date); });
  const int64_t first = all[offset].date, last = all[end - 1].date;
  size_t before = 0;
  std::vector<Dated> window;
  for (auto& d : all) {
    if (earlier(d.date, first)) ++before;
    else if (!earlier(last, d.date)) window.push_back(std::move(d));
  }
  auto st = stmts.get(db, "SELECT id FROM messages WHERE rowid = ?");
  if (!st) return std::unexpected(st.error());
  for (auto& d : window) {
    (*st)->reset();
    (*st)->bind(1, d.rowid);
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) d.id = (*st)->text(0);
  }
  std::sort(window.begin(), window.end(), [&](const Dated& a, const Dated& b) {
    if (a.date != b.date) return earlier(a.date, b.date);
    return asc ? a.id < b.id : a.id > b.id;
  });
  for (size_t i = offset - before; i < end - before; ++i) rows.push_back(window[i].rowid);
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
    if (*row) rows.push_back(listedRow(*st));
  }
  return rows;
}

}  // namespace

Result<bool> datesCurrent(sqlite3* db, db::Cache& stmts, Kept::Dates& dates, int64_t maxRowid) {
  if (!dates.ready()) return false;
  auto changed = number(stmts, db, "SELECT dates FROM search_changes", {});
  if (!changed) return std::unexpected(changed.error());
  if (*changed != dates.changes) {
    dates = {};
    return false;
  }
  if (maxRowid > dates.maxRowid) {
    // Rows added since: read by rowid, a bounded step per search.
    const int64_t to = std::min(maxRowid, dates.maxRowid + kDatesCatchUp);
    auto st = stmts.get(db, "SELECT rowid, internal_date FROM messages WHERE rowid > ? AND rowid <= ?");
    if (!st) return std::unexpected(st.error());
    (*st)->bindAll(dates.maxRowid, to);
    if (dates.at.size() <= static_cast<size_t>(to)) dates.at.resize(static_cast<size_t>(to) + 1, Kept::Dates::kNoRow);
    if (auto walked = (*st)->rows([&] {
      auto& at = dates.at[static_cast<size_t>((*st)->int64(0))];
      if (at == Kept::Dates::kNoRow) ++dates.rows;
      at = (*st)->int64(1);
    }); !walked) {
      return std::unexpected(walked.error());
    }
    dates.maxRowid = to;
    if (to < maxRowid) return false;
  }
  auto rows = number(stmts, db, "SELECT coalesce(sum(n), 0) FROM message_totals", {});
  if (!rows) return std::unexpected(rows.error());
  if (*rows != dates.rows) {
    dates = {};
    return false;
  }
  return true;
}

Result<bool> readDates(sqlite3* db, db::Cache& stmts, Kept::Dates& dates, int64_t n) {
  if (dates.ready()) return true;
  auto changed = number(stmts, db, "SELECT dates FROM search_changes", {});
  if (!changed) return std::unexpected(changed.error());
  if (dates.upTo && *changed != dates.changes) dates = {};
  if (!dates.upTo) {
    auto max = number(stmts, db, "SELECT max(rowid) FROM messages", {});
    if (!max) return std::unexpected(max.error());
    dates = {.at = std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(*max, 0)) + 1, Kept::Dates::kNoRow),
             .changes = *changed,
             .upTo = std::pair{INT64_MIN, INT64_MIN},
             .maxRowid = *max};
  }
  // Later rows than the largest rowid at the start are read once these are done, by rowid.
  auto st = stmts.get(db, "SELECT rowid, internal_date FROM messages INDEXED BY messages_date "
                          "WHERE (internal_date, rowid) > (?, ?) ORDER BY internal_date, rowid LIMIT ?");
  if (!st) return std::unexpected(st.error());
  (*st)->bindAll(dates.upTo->first, dates.upTo->second, n);
  int64_t read = 0;
  if (auto walked = (*st)->rows([&] {
    const int64_t r = (*st)->int64(0), date = (*st)->int64(1);
    ++read;
    dates.upTo = std::pair{date, r};
    if (r < 0 || r > dates.maxRowid) return;
    auto& at = dates.at[static_cast<size_t>(r)];
    if (at == Kept::Dates::kNoRow) ++dates.rows;
    at = date;
  }); !walked) {
    dates = {};
    return std::unexpected(walked.error());
  }
  if (read < n) dates.upTo.reset();
  return dates.ready();
}

Result<std::vector<Row>> pageOf(sqlite3* db, db::Cache& stmts, const Query& q, const Conditions& conds,
                                const Plan& plan, const Found& found, const Held& held, const Kept::Dates* dates) {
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
    // Bits of every row but some are sorted only through the order itself. With the dates kept,
    // the matches are put in date order in memory.
    const bool dated = found.bits && !found.everyRow && dates && conds.by == By::Date;
    double sortCost = (dated ? kKeptDateMicros : found.bits ? kDateMicros : kFetchMicros) *
                      static_cast<double>(found.everyRow ? held.maxRowid : found.total);
    if (expected * perRow < sortCost || found.everyRow) {
      auto budget = found.everyRow ? -1 : static_cast<int64_t>(std::max(4 * expected, sortCost / perRow));
      auto walked = walkOrder(db, q, conds.by, sql, found.bits.get(), conds.limit, budget);
      if (!walked) return std::unexpected(walked.error());
      if (*walked) return rowsOf(db, columns, **walked);
    }
    if (found.bits) {
      auto sorted = dated ? sortByDates(db, stmts, q, *found.bits, *dates, conds.limit)
                          : sortMatches(db, q, conds.by, *found.bits, conds.limit);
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
    rows.push_back(listedRow(*st));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return rows;
}

}  // namespace ambervale::archive::search_steps
