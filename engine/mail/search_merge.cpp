/*
 * Merges searches made per account into one page, corrects the positions of found messages for the
 * other accounts' rows, and ends running list searches that a newer one replaces. mergePage and
 * mergePlaces must agree on how ties fall, as both describe the same merged order. ListSearches
 * identifies a search by two texts: searchList for the list it runs on and searchShown for the
 * filters and sort order. begin registers a search under a lock and the destructor of the Running
 * it returns takes it out again.
 */
#include "engine/mail/search_merge.h"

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
  // Compared by subtraction, because offset + n could itself overflow before a check on the sum.
  const int64_t n = pageSize(q), offset = pageStart(q);
  return offset > std::numeric_limits<int64_t>::max() - n ? std::numeric_limits<int64_t>::max() : offset + n;
}

archive::Results mergePage(archive::Results all, const archive::Query& q) {
  // Keys made once per row, so the stable sort compares plain texts and numbers.
  enum class By { Date, From, To, Subject };
  const By by = q.Sort == "from"      ? By::From
                : q.Sort == "to"      ? By::To
                : q.Sort == "subject" ? By::Subject
                                      : By::Date;
  struct Keyed {
    std::string text;
    int64_t date;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(all.Rows.size());
  for (size_t i = 0; i < all.Rows.size(); ++i) {
    const auto& r = all.Rows[i];
    keyed.push_back({by == By::From      ? archive::SenderKey(r.From)
                     : by == By::To      ? archive::RecipientsKey(r.To)
                     : by == By::Subject ? archive::SubjectKey(r.Subject)
                                         : std::string(),
                     r.Date, i});
  }
  // Within one sender, recipient list or subject, by date in the same direction.
  auto less = [by](const Keyed& x, const Keyed& y) {
    if (by == By::Date || x.text == y.text) return x.date < y.date;
    return x.text < y.text;
  };
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const Keyed& x, const Keyed& y) { return q.Ascending ? less(x, y) : less(y, x); });

  archive::Results page;
  page.Total = all.Total;
  const int64_t size = static_cast<int64_t>(keyed.size());
  const int64_t start = std::min(pageStart(q), size);
  // The page size is cut to the row count first, so a huge limit cannot overflow the addition.
  // With 4 rows, offset 1 and limit 2, rows 1 and 2 are taken.
  const int64_t end = std::min(start + std::min(pageSize(q), size), size);
  for (int64_t i = start; i < end; ++i) page.Rows.push_back(std::move(all.Rows[keyed[i].index]));
  return page;
}

// placedIn must run parallel to places. Each At comes in as a position within its own account and
// gains the number of rows before it in each other account. If count fails, places may already
// hold the numbers of earlier accounts.
Result<void> mergePlaces(std::vector<archive::Place>& places, const std::vector<size_t>& placedIn, size_t accounts,
                         const CountBefore& count) {
  for (size_t a = 0; a < accounts; ++a) {
    std::vector<archive::Query::Before> marks;
    std::vector<size_t> of;
    for (size_t i = 0; i < places.size(); ++i) {
      if (placedIn[i] == a) continue;
      // The flag is true when the asked account comes earlier in the order. That matches
      // mergePage, where equal rows keep the order in which the accounts' rows were appended.
      marks.push_back({places[i].Where, a < placedIn[i]});
      of.push_back(i);
    }
    if (marks.empty()) continue;
    auto n = count(a, marks);
    if (!n) return std::unexpected(n.error());
    for (size_t k = 0; k < of.size() && k < n->size(); ++k) places[of[k]].At += (*n)[k];
  }
  return {};
}

// Offset, text and sort order are left out, so a new filter on the same mailbox still counts as
// the same list. The order of the emails matters, their ASCII case does not.
std::string searchList(const std::vector<std::string>& emails, const archive::Query& q) {
  // Fields joined with a byte no address, label or text of a request holds unescaped.
  std::string key;
  for (const auto& e : emails) key += ToLowerASCII(e) + '\x1f';
  key += '\x1e' + q.Label + '\x1f' + q.LabelName + '\x1f';
  for (const auto& w : q.Without) key += w + '\x1f';
  return key + (q.Deleted ? "d" : "k");
}

// Offset is left out, so further pages of one search share this text and do not end each other.
std::string searchShown(const archive::Query& q) {
  return q.Text + '\x1f' + (q.Unread ? 'u' : '-') + (q.Starred ? 's' : '-') + (q.Attachments ? 'a' : '-') +
         '\x1f' + q.Sort + (q.Ascending ? "+" : "-");
}

std::unique_ptr<ListSearches::Running> ListSearches::begin(const Context& parent, const std::vector<std::string>& emails,
                                                           const archive::Query& q, uint64_t order) {
  auto [ctx, cancel] = parent.withCancel();
  std::string list = searchList(emails, q), shown = searchShown(q);
  std::vector<std::function<void()>> ended;
  uint64_t id = 0;
  {
    std::lock_guard l(mu_);
    id = ++next_;
    // An order of 0 means none was given, so the search counts as newer than those seen so far.
    if (order == 0) order = latest_ + 1;
    latest_ = std::max(latest_, order);
    const bool first = q.Offset <= 0;
    // A newer first page of another search of this list already runs: this one is not shown.
    const bool superseded = std::ranges::any_of(running_, [&](const Entry& e) {
      return e.order > order && e.first && e.list == list && e.shown != shown;
    });
    // Only a first page ends others, and only those of the same list that show something else and
    // have an order no higher than its own.
    if (first && !superseded) {
      std::erase_if(running_, [&](Entry& e) {
        if (e.order > order || e.list != list || e.shown == shown) return false;
        ended.push_back(std::move(e.cancel));
        return true;
      });
    }
    // Ended at once, it ends nothing, now or later.
    if (superseded) ended.push_back(cancel);
    else running_.push_back({id, order, first, std::move(list), std::move(shown), cancel});
  }
  // Outside the lock: a cancel runs the ended search's callbacks.
  for (auto& c : ended) c();
  return std::make_unique<Running>(*this, id, std::move(ctx));
}

// The entry is gone if a newer search ended this one or if it was never registered; its cancel has
// then been run by begin. The ListSearches must outlive each Running, since its lock and list are
// used here.
ListSearches::Running::~Running() {
  std::function<void()> cancel;
  {
    std::lock_guard l(set_.mu_);
    auto it = std::ranges::find(set_.running_, id_, &Entry::id);
    if (it != set_.running_.end()) {
      cancel = std::move(it->cancel);
      set_.running_.erase(it);
    }
  }
  // Releases the child context's hold on its parent.
  if (cancel) cancel();
}

}  // namespace ambervale::engine
