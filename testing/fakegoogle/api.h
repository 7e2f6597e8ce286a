// The request and answer shapes that the fake's stateful models speak, apart from the HTTP server:
// a model sees the method, the still-escaped path below its API base, the decoded query and the
// body, and answers a status with a body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambervale::fakegoogle {

struct ApiRequest {
  std::string method;
  std::string path;  // below the API base, percent escapes kept, e.g. "/calendars/a%2Fb/events"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in request order
  std::string body;
  std::string contentType;

  // The first value of key, or "" when absent.
  std::string param(std::string_view key) const;
  bool has(std::string_view key) const;
  // Every value of key, in order (labelIds may repeat).
  std::vector<std::string> params(std::string_view key) const;
};

struct ApiReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=UTF-8";
};

// Google's error body: {"error":{"code":..,"message":..,"errors":[{"reason":..}],"status":..}}.
ApiReply ErrorReply(int status, std::string_view message, std::string_view reason = "",
                    std::string_view statusWord = "");
ApiReply NotFoundReply();
ApiReply BadRequestReply(std::string_view message);

// Splits a path into its segments and decodes each one ("%2F" stays inside its segment).
std::vector<std::string> PathSegments(std::string_view path);
std::string PercentDecode(std::string_view s);
// Parses "a=1&b=x+y" into decoded pairs.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q);

// Page position texts: the fake's page tokens are offsets; a token it did not make is refused.
bool ParsePageToken(std::string_view token, size_t& offset);
std::string MakePageToken(size_t offset);
// Sync tokens of the People and Calendar models: the change count they were made at.
bool ParseSyncToken(std::string_view token, uint64_t& seq);
std::string MakeSyncToken(uint64_t seq);
// maxResults/pageSize: def when absent or not a number, clamped to [1, max].
size_t PageSize(const ApiRequest& r, std::string_view key, size_t def, size_t max);

}  // namespace ambervale::fakegoogle
