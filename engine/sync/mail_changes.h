// One incremental pass's view of Gmail's history: per message, the last label list seen and
// whether it ended deleted, in the order the messages first appeared. And the actions taken while
// a listing of Gmail was on its way, so that labels listed before an action never undo it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "google/gmail_records.h"

namespace ambervale::engine {

struct MessageChange {
  std::optional<std::vector<std::string>> labels;  // absent: no label list seen
  bool deleted = false;
};

class HistoryChanges {
 public:
  // Folds one history record in: additions, label additions, label removals, deletions.
  void add(const google::HistoryRecord& rec);
  // Ids in the order they were first seen.
  const std::vector<std::string>& order() const { return order_; }
  const MessageChange& at(const std::string& id) const { return changes_.at(id); }

 private:
  MessageChange& of(const std::string& id);
  std::vector<std::string> order_;
  std::unordered_map<std::string, MessageChange> changes_;
};

// The mail actions Gmail accepted while some listing was open. A listing (the full sync's label
// reading, one download) opens before its first request; labels it brings for a message get every
// action recorded since applied on top, which is what Gmail holds after those actions. Entries
// are kept only while a listing that began before them is open. Every method may be called from
// any thread.
class ActionLog {
 public:
  struct Change {
    std::vector<std::string> add, remove;
  };

  // An open listing; closes when it goes.
  class Listing {
   public:
    Listing(Listing&& o) noexcept : log_(o.log_), from_(o.from_) { o.log_ = nullptr; }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    Listing& operator=(Listing&&) = delete;
    ~Listing();
    // The position the listing began at.
    uint64_t from() const { return from_; }

   private:
    friend class ActionLog;
    Listing(ActionLog* log, uint64_t from) : log_(log), from_(from) {}
    ActionLog* log_;
    uint64_t from_;
  };

  Listing open();
  // An action on ids that Gmail accepted; dropped at once when no listing is open.
  void record(const std::vector<std::string>& ids, const Change& change);
  // labels with the actions on id recorded after position since applied in order; *at (when
  // given) becomes the position of the last action recorded so far, on any message.
  std::vector<std::string> apply(uint64_t since, const std::string& id, std::vector<std::string> labels,
                                 uint64_t* at = nullptr) const;
  // The actions on id recorded after position since, in order.
  std::vector<Change> after(uint64_t since, const std::string& id) const;
  // The position of the last action recorded.
  uint64_t last() const;

 private:
  void close(uint64_t from);

  struct Entry {
    std::vector<std::string> ids;
    Change change;
  };
  mutable std::mutex mu_;
  uint64_t last_ = 0;                // guarded by mu_
  std::multiset<uint64_t> open_;     // guarded by mu_: where the open listings began
  std::map<uint64_t, Entry> entries_;  // guarded by mu_: by position
};

}  // namespace ambervale::engine
