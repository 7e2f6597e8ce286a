// One incremental pass's view of Gmail's history: per message, the last label list seen and
// whether it ended deleted, in the order the messages first appeared.
#pragma once

#include <optional>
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

}  // namespace ambervale::engine
