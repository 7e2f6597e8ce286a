// The actions a listing of Gmail must not undo.
#include <algorithm>

#include "archive/store.h"
#include "engine/sync/mail_changes.h"

namespace ambervale::engine {

ActionLog::Listing::~Listing() {
  if (log_) log_->close(from_);
}

ActionLog::Listing ActionLog::open() {
  std::lock_guard l(mu_);
  open_.insert(last_);
  return Listing(this, last_);
}

void ActionLog::close(uint64_t from) {
  std::lock_guard l(mu_);
  open_.erase(open_.find(from));
  // What no open listing began before is needed by none.
  if (open_.empty()) entries_.clear();
  else entries_.erase(entries_.begin(), entries_.upper_bound(*open_.begin()));
}

void ActionLog::record(const std::vector<std::string>& ids, const Change& change) {
  std::lock_guard l(mu_);
  ++last_;
  if (!open_.empty()) entries_.emplace(last_, Entry{ids, change});
}

std::vector<ActionLog::Change> ActionLog::after(uint64_t since, const std::string& id) const {
  std::lock_guard l(mu_);
  std::vector<Change> out;
  for (auto it = entries_.upper_bound(since); it != entries_.end(); ++it) {
    if (std::ranges::find(it->second.ids, id) != it->second.ids.end()) out.push_back(it->second.change);
  }
  return out;
}

std::vector<std::string> ActionLog::apply(uint64_t since, const std::string& id, std::vector<std::string> labels,
                                          uint64_t* at) const {
  // Read first: an action recorded in between is applied here and again after the write, which
  // ends in the same labels.
  if (at) *at = last();
  for (const auto& c : after(since, id)) labels = archive::AdjustedLabels(labels, c.add, c.remove);
  return labels;
}

uint64_t ActionLog::last() const {
  std::lock_guard l(mu_);
  return last_;
}

}  // namespace ambervale::engine
