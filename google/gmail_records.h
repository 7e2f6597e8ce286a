// The Gmail records that Client's mail resources answer, decoded from the provider's JSON (numbers
// that Gmail sends in strings are read from the string; unknown members are ignored).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace ambervale::google {

// "not found": the message is gone on the server.
extern const Error kNotFound;
// "Gmail no longer has the history from there": the history's start is too old.
extern const Error kHistoryGone;

struct Profile {
  std::string emailAddress;
  int64_t messagesTotal = 0;
  int64_t threadsTotal = 0;
  uint64_t historyId = 0;
};

struct Message {
  std::string id;
  std::string threadId;
  std::vector<std::string> labelIds;
  std::string snippet;
  uint64_t historyId = 0;
  int64_t internalDate = 0;  // milliseconds since 1970
  int64_t sizeEstimate = 0;
  std::string raw;  // base64url of the whole message; emptied by RawMessage

  bool hasLabel(std::string_view id) const;
};

struct Label {
  std::string id;
  std::string name;
  std::string type;
};

// One entry of a history change list: the message it is about.
struct HistoryMessage {
  Message message;
};

struct HistoryRecord {
  uint64_t id = 0;
  std::vector<HistoryMessage> messagesAdded;
  std::vector<HistoryMessage> messagesDeleted;
  std::vector<HistoryMessage> labelsAdded;
  std::vector<HistoryMessage> labelsRemoved;
};

struct History {
  std::vector<HistoryRecord> history;
  std::string nextPageToken;  // empty on the last page
  uint64_t historyId = 0;
};

// One page of a message listing.
struct MessagePage {
  std::vector<Message> messages;
  std::string nextPageToken;  // empty on the last page
};

// Guards a paging loop against a server that hands out a page token it already gave: advance()
// fails for a token seen before, so the loop ends with an error instead of running for ever.
class PageTokens {
 public:
  Result<void> advance(const std::string& token);

 private:
  std::set<std::string> seen_;
};

// Decoders of the provider's JSON, for the resources and for callers holding raw answers.
Result<Message> DecodeMessage(const nlohmann::json& j);
Result<Profile> DecodeProfile(std::string_view body);
Result<History> DecodeHistory(std::string_view body);

// Strips trailing "=" and decodes strict unpadded base64url; any other character is an error.
Result<std::string> DecodeRaw(std::string_view text);

}  // namespace ambervale::google
