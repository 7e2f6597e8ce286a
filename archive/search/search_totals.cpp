// The totals of a search's matches: the counts the index keeps, and the results kept for the pages
// that follow the first.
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

std::string cacheKey(const Sql& sql, const std::string& where, bool deleted) {
  std::string key = where;
  for (const auto& a : sql.args) {
    key += '\x1f';
    if (const auto* n = std::get_if<int64_t>(&a)) key += "i" + std::to_string(*n);
    else key += "s" + std::get<std::string>(a);
  }
  return key + (deleted ? "\x1f" "d" : "\x1f" "k");
}

Result<int64_t> number(db::Cache& stmts, sqlite3* db, const char* sql, const std::vector<Arg>& args) {
  auto st = stmts.get(db, sql);
  if (!st) return std::unexpected(st.error());
  bindArgs(**st, args);
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  return *row ? (*st)->int64(0) : 0;
}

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

}  // namespace ambervale::archive::search_steps
