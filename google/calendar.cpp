// The Calendar resources of Client: the calendar list, event pages with sync tokens, and event
// saves and deletions. Every call is made with 0 units; ids are escaped as path segments.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "google/client.h"
#include "google/people_json.h"

namespace ambervale::google {

namespace {

// Escaping keeps a slash or hash in an id from changing the path: "a/b#c@d" gives
// /calendars/a%2Fb%23c@d/events.
std::string eventsPath(std::string_view calendarID) {
  return "/calendars/" + PathEscape(calendarID) + "/events";
}

}  // namespace

// Gathers the raw JSON of the entries over all pages. An error on a later page drops what was
// gathered, so a caller cannot take part of the list for the whole.
Result<std::vector<std::string>> Client::Calendars(const Context& ctx) {
  std::vector<std::string> out;
  std::string token;
  PageTokens seen;
  while (true) {
    CallRequest req{.method = "GET", .base = calendarBase_, .path = "/users/me/calendarList"};
    req.query = {{"maxResults", "250"}, {"showHidden", "true"}};
    if (!token.empty()) req.query.emplace("pageToken", token);
    auto r = call(ctx, req);
    if (!r) return std::unexpected(r.error());
    auto page = ReadRawPage(r->body, "items");
    if (!page) return std::unexpected(page.error());
    for (auto& item : page->items) out.push_back(std::move(item));
    token = std::move(page->nextPageToken);
    if (token.empty()) return out;
    // The next token goes through seen before it is used, and a token refused there ends the loop
    // with an error.
    if (auto t = seen.advance(token); !t) return std::unexpected(t.error());
  }
}

// Fetches a single page; the caller passes nextPageToken back in to get the next one. Empty tokens
// are left out of the query, so with both empty this starts a full listing. Deleted events are
// asked for so that a sync can learn of removals.
Result<google::Events> Client::Events(const Context& ctx, std::string_view calendarID,
                                      std::string_view syncToken, std::string_view pageToken) {
  CallRequest req{.method = "GET", .base = calendarBase_, .path = eventsPath(calendarID)};
  req.query = {{"maxResults", "2500"}, {"showDeleted", "true"}};
  if (!syncToken.empty()) req.query.emplace("syncToken", std::string(syncToken));
  if (!pageToken.empty()) req.query.emplace("pageToken", std::string(pageToken));
  auto r = call(ctx, req);
  if (!r) {
    // 410 gets an error of its own, so the caller can tell an expired sync token, which calls for
    // a new full listing, from other failures.
    if (StatusOf(r.error()) == 410) return std::unexpected(kSyncTokenExpired);
    return std::unexpected(r.error());
  }
  auto page = ReadRawPage(r->body, "items");
  if (!page) return std::unexpected(page.error());
  return google::Events{std::move(page->items), std::move(page->nextPageToken),
                        std::move(page->nextSyncToken)};
}

// An empty eventID creates an event with POST; otherwise PATCH changes the named one, leaving
// fields absent from eventJson as they are.
Result<std::string> Client::SaveEvent(const Context& ctx, std::string_view calendarID,
                                      std::string_view eventID, bool notify,
                                      std::string_view eventJson) {
  CallRequest req{.base = calendarBase_, .path = eventsPath(calendarID),
                  .body = std::string(eventJson), .contentType = "application/json"};
  req.query.emplace("sendUpdates", notify ? "all" : "none");
  if (!eventID.empty()) {
    req.method = "PATCH";
    req.path += "/" + PathEscape(eventID);
  } else {
    req.method = "POST";
  }
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  // The reply is only checked to be JSON, then returned as the server wrote it.
  if (!nlohmann::json::accept(r->body)) return Fail("decoding the saved event: not JSON");
  return std::move(r->body);
}

Result<void> Client::DeleteEvent(const Context& ctx, std::string_view calendarID,
                                 std::string_view eventID, bool notify) {
  CallRequest req{.method = "DELETE", .base = calendarBase_,
                  .path = eventsPath(calendarID) + "/" + PathEscape(eventID)};
  req.query.emplace("sendUpdates", notify ? "all" : "none");
  auto r = call(ctx, req);
  // An event already deleted (410) counts as success, so a deletion can be repeated. Other
  // failures, 404 among them, are returned.
  if (!r && StatusOf(r.error()) != 410) return std::unexpected(r.error());
  return {};
}

}  // namespace ambervale::google
