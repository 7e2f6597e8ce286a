// What a search asks of the labels, read from the query and the label names alone: the first
// step of the store's search (search.cpp), which makes these into SQL conditions and plans them.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/search/query.h"
#include "archive/store.h"

namespace ambervale::archive {

// The rows with a label, or (drop) the rows without it.
struct LabelAsk {
  std::string id;
  bool drop = false;
  bool operator==(const LabelAsk&) const = default;
};

struct Asks {
  std::vector<LabelAsk> labels;  // in the order their conditions are tested
  bool attachments = false;
  bool hidden = false;  // Trash and Spam are taken out
};

// The label conditions of in: and label: (by name or id), of the query's label id and name, its
// Without, is:read, is:unread and is:starred (or their flags), and has:attachment; none when the
// query's label name is no label's (nothing matches).
std::optional<Asks> asksOf(const Query& q, const QueryParts& parts, const std::map<std::string, std::string>& names);

}  // namespace ambervale::archive
