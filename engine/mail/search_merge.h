// The order of a search over several accounts: each account's first rows, merged and cut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"

#include "archive/store.h"

namespace ambervale::engine {

// How many rows each account is asked for: offset + limit (limit below 1 counts as 1, a negative
// offset as 0), saturating.
int64_t searchDepth(const archive::Query& q);

// Sorts the concatenated rows stably by the query's key and direction ("from" and "subject" by
// their lower-cased texts, then by date, anything else by date) and cuts the query's page; total is kept.
archive::Results mergePage(archive::Results all, const archive::Query& q);

// The places of found messages in the merge of several accounts' orders: each one's place in its
// own account (placedIn: that account's position in the request, of accounts) plus, from each other
// account, its matches before the message's key and date, those of the same key and date too where
// that account comes first (the merge keeps ties in the accounts' order). count answers an
// account's Before counts for marks.
using CountBefore =
    std::function<Result<std::vector<int64_t>>(size_t account, const std::vector<archive::Query::Before>& marks)>;
Result<void> mergePlaces(std::vector<archive::Place>& places, const std::vector<size_t>& placedIn, size_t accounts,
                         const CountBefore& count);

// The list a search fills: its accounts and mailbox (label, label name, exclusions, deleted).
std::string searchList(const std::vector<std::string>& emails, const archive::Query& q);
// What the list shows of a search: its text, filters and order (not the page).
std::string searchShown(const archive::Query& q);

// The searches running for each list. A list shows the answer of its latest search only, so a
// first page whose text, filters or order differ from a running search's ends that one (its
// Context is cancelled); later pages end none, and repeats of the same search end none. Which is
// the latest is the order the requests came in, not the order their threads got here: a search
// that arrives after a newer one of its list has begun is ended at once, never the newer one.
class ListSearches {
 public:
  // A search under way; it leaves the set when it goes.
  class Running {
   public:
    Running(ListSearches& set, uint64_t id, Context ctx) : set_(set), id_(id), ctx_(std::move(ctx)) {}
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    const Context& context() const { return ctx_; }

   private:
    ListSearches& set_;
    uint64_t id_;
    Context ctx_;
  };
  // Joins q (of the accounts emails) to the set under parent, ending what it supersedes. order is
  // the request's place in the order requests came in (0: after every search begun so far).
  std::unique_ptr<Running> begin(const Context& parent, const std::vector<std::string>& emails,
                                 const archive::Query& q, uint64_t order = 0);

 private:
  struct Entry {
    uint64_t id, order;
    bool first;  // a first page
    std::string list, shown;
    std::function<void()> cancel;
  };
  std::mutex mu_;
  uint64_t next_ = 0;            // guarded by mu_
  uint64_t latest_ = 0;          // guarded by mu_: the largest order begun
  std::vector<Entry> running_;   // guarded by mu_
};

}  // namespace ambervale::engine
