/*
 * Pages a search that spans several accounts, whose rows arrive joined in one list. searchDepth
 * gives how far each account must be read, because a single account may hold the whole page:
 * offset 20 with limit 10 needs 30 rows from each. mergePage then orders the joined rows and cuts
 * the page, with the same start and size helpers.
 */
#include "engine/search_merge.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/text.h"

namespace ambervale::engine {
namespace {

int64_t pageSize(const archive::Query& q) { return q.Limit > 0 ? q.Limit : 1; }
int64_t pageStart(const archive::Query& q) { return std::max<int64_t>(q.Offset, 0); }

}  // namespace

int64_t searchDepth(const archive::Query& q) {
  const int64_t n = pageSize(q), offset = pageStart(q);
  // Tested by subtraction, since offset + n could itself overflow a signed integer.
  return offset > std::numeric_limits<int64_t>::max() - n ? std::numeric_limits<int64_t>::max() : offset + n;
}

archive::Results mergePage(archive::Results all, const archive::Query& q) {
  // Keys made once per row, so the stable sort compares plain texts and numbers.
  enum class By { Date, From, Subject };
  const By by = q.Sort == "from" ? By::From : q.Sort == "subject" ? By::Subject : By::Date;
  struct Keyed {
    std::string text;
    int64_t date;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(all.Rows.size());
  for (size_t i = 0; i < all.Rows.size(); ++i) {
    const auto& r = all.Rows[i];
    keyed.push_back({by == By::From      ? ToLowerUnicode(r.From)
                     : by == By::Subject ? ToLowerUnicode(r.Subject)
                                         : std::string(),
                     r.Date, i});
  }
  // Within one sender or subject, by date in the same direction.
  auto less = [by](const Keyed& x, const Keyed& y) {
    if (by == By::Date || x.text == y.text) return x.date < y.date;
    return x.text < y.text;
  };
  // Descending swaps the arguments, so equal rows keep their incoming order in both directions.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const Keyed& x, const Keyed& y) { return q.Ascending ? less(x, y) : less(y, x); });

  archive::Results page;
  page.Total = all.Total;
  const int64_t size = static_cast<int64_t>(keyed.size());
  const int64_t start = std::min(pageStart(q), size);
  // The page size is capped first so the sum cannot overflow: 5 rows, offset 3, limit 10 gives 3 +
  // 5 = 8, cut to 5.
  const int64_t end = std::min(start + std::min(pageSize(q), size), size);
  for (int64_t i = start; i < end; ++i) page.Rows.push_back(std::move(all.Rows[keyed[i].index]));
  return page;
}

}  // namespace ambervale::engine
