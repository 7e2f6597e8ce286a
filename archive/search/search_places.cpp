// The places of chosen messages among a search's matches, and the matches before each mark.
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

// Turns a position into a count: a message's place is how many matches sort strictly ahead of it,
// so the first is 0, whatever the page's offset. Ids in Find are first read as marks (key, date,
// id), then counted against; the marks in Count come ready-made and are compared without an id. An
// error returns at once, leaving in res what was already added.
Result<void> placesOf(sqlite3* db, const Query& q, const Conditions& conds, const Plan& plan, const Held& held,
                      Results& res) {
  const Sql& sql = conds.sql;
  const bool keys = !held.plain && keyed(held, conds.by);
  // These must stay the expressions of the page's ORDER BY, or places would disagree with the
  // listed order.
  const char* key = conds.by == By::From      ? (keys ? "m.sender_key" : "ambervale_sender_key(m.sender)")
                    : conds.by == By::Subject ? (keys ? "m.subject_key" : "ambervale_subject_key(m.subject)")
                    : conds.by == By::To      ? (keys ? "m.recipients_key" : "ambervale_recipients_key(m.recipients)")
                                              : nullptr;
  // One operator serves the whole tuple because key, date and id all run in the same direction.
  const char* before = q.Ascending ? "<" : ">";
  const std::string head = key ? fmt::format("{}, ", key) : std::string();
  // The empty text fills in for a missing key, keeping date and id at columns 1 and 2.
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
    // The conditions' arguments come first: after 3 of them, key, date and id are parameters 4, 5
    // and 6.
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
    // Not among the matches: skipped, so Places can be shorter than Find.
    if (!*row) continue;
    Place p{.ID = id, .Where = {key ? mark->text(0) : std::string(), mark->int64(1), mark->text(2)}};
    auto n = countAt(p.Where, whole, before, true);
    if (!n) return std::unexpected(n.error());
    p.At = *n;
    res.Places.push_back(std::move(p));
  }
  for (const auto& c : q.Count) {
    // Ascending over dates 10, 20, 20 with a mark at 20 and equal keys, < counts 1 and <= counts
    // 3.
    const std::string op = std::string(before) + (c.Ties ? "=" : "");
    auto n = countAt(c.At, byDate, op, false);
    if (!n) return std::unexpected(n.error());
    res.Before.push_back(*n);
  }
  return {};
}

}  // namespace ambervale::archive::search_steps
