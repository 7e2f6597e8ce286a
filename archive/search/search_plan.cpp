// What a search asks of the labels, and how its matches are read: into bits, or by SQL.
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

}  // namespace ambervale::archive::search_steps

namespace ambervale::archive {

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

}  // namespace ambervale::archive
