// The People resources of Client: contacts and other contacts with sync tokens, contact groups,
// photos, and contact saves and deletions. Every call is made with 0 units.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "google/client.h"
#include "google/people_json.h"

namespace ambervale::google {

namespace {

// 10 MiB (10 * 1024 * 1024). Photo passes it to fetch as the body limit and applies it again to
// what comes back; a longer photo is cut to this size, not refused.
constexpr size_t kPhotoCap = 10485760;

// Shared by both listings, which differ only in path, items member and query. The query is taken
// by value so that the tokens can be added here.
Result<People> people(Client& c, const Context& ctx, const char* path, const char* items,
                      Query query, std::string_view syncToken, std::string_view pageToken) {
  // An empty token is left out of the query altogether: a first listing sends neither token.
  if (!syncToken.empty()) query.emplace("syncToken", std::string(syncToken));
  if (!pageToken.empty()) query.emplace("pageToken", std::string(pageToken));
  CallRequest req{.method = "GET", .base = c.peopleBase(), .path = path, .query = std::move(query)};
  auto r = c.call(ctx, req);
  if (!r) {
    // A 410 counts as an expired token even when the call sent none.
    if (StatusOf(r.error()) == 410) return std::unexpected(kSyncTokenExpired);
    const APIError* api = As<APIError>(r.error());
    // A 400 means expiry only with this reason and only if a sync token was sent. On a first
    // listing no token can have expired, so the provider's own error is passed on; otherwise a
    // caller that answers expiry with a full listing would meet the same failure again.
    if (api && api->status == 400 && api->reason == "FAILED_PRECONDITION" && !syncToken.empty())
      return std::unexpected(kSyncTokenExpired);
    return std::unexpected(r.error());
  }
  auto page = ReadRawPage(r->body, items);
  if (!page) return std::unexpected(page.error());
  return People{std::move(page->items), std::move(page->nextPageToken),
                std::move(page->nextSyncToken)};
}

// Must run before a name becomes part of a request path: a name with "?", ".." or a second "/"
// ends here and no call is made.
Result<void> checkName(std::string_view name) {
  if (!ValidResourceName(name)) return Fail("no contact {}", name);
  return {};
}

// "scheme://host:port" with the scheme's port filled in; empty for what is not http(s).
std::string origin(std::string_view url) {
  std::string scheme;
  // The scheme is matched in any letter case but returned in lower case, which the starts_with
  // tests in Photo rely on.
  if (url.size() >= 8 && EqualFoldASCII(url.substr(0, 8), "https://")) scheme = "https";
  else if (url.size() >= 7 && EqualFoldASCII(url.substr(0, 7), "http://")) scheme = "http";
  else return "";
  std::string_view rest = url.substr(scheme.size() + 3);
  // Without a path, query or fragment, end is npos and the whole rest is the authority.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return "";  // no user info in photo links
  std::string host = URLHost(url);
  if (host.empty()) return "";
  std::string port = scheme == "https" ? "443" : "80";
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  // A colon inside the brackets of an IPv6 address is not a port separator: "[::1]:8080" gives
  // port 8080, while "[::1]" keeps the default.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    port = std::string(authority.substr(colon + 1));
  return scheme + "://" + host + ":" + port;
}

}  // namespace

Result<google::People> Client::Contacts(const Context& ctx, std::string_view syncToken,
                                        std::string_view pageToken) {
  Query q{{"personFields", kPersonFields}, {"pageSize", "1000"}, {"requestSyncToken", "true"}};
  return people(*this, ctx, "/people/me/connections", "connections", std::move(q), syncToken,
                pageToken);
}

Result<google::People> Client::OtherContacts(const Context& ctx, std::string_view syncToken,
                                             std::string_view pageToken) {
  Query q{{"readMask", kOtherContactFields}, {"pageSize", "1000"}, {"requestSyncToken", "true"}};
  return people(*this, ctx, "/otherContacts", "otherContacts", std::move(q), syncToken, pageToken);
}

// Maps resource names to shown names. The map is returned only after the last page; an error on
// any page drops what was gathered.
Result<std::map<std::string, std::string>> Client::ContactGroups(const Context& ctx) {
  std::map<std::string, std::string> out;
  std::string token;
  PageTokens seen;
  while (true) {
    CallRequest req{.method = "GET", .base = peopleBase_, .path = "/contactGroups"};
    req.query = {{"pageSize", "1000"}, {"groupFields", "name,groupType"}};
    if (!token.empty()) req.query.emplace("pageToken", token);
    auto r = call(ctx, req);
    if (!r) return std::unexpected(r.error());
    // With exceptions switched off, broken JSON comes back as a discarded value.
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      return Fail("decoding contact groups: not a JSON object");
    auto groups = j.find("contactGroups");
    // A page without a list is not an error; its next page token is still followed.
    if (groups != j.end() && groups->is_array()) {
      for (const auto& g : *groups) {
        if (!g.is_object()) continue;
        auto str = [&](const char* k) {
          auto it = g.find(k);
          return it != g.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string shown = str("formattedName");
        // The formatted name wins over the plain one; a resource name met again replaces the
        // earlier entry.
        out[str("resourceName")] = shown.empty() ? str("name") : shown;
      }
    }
    auto next = j.find("nextPageToken");
    token = next != j.end() && next->is_string() ? next->get<std::string>() : "";
    if (token.empty()) return out;
    // A server that repeats a page token would keep this loop running for ever; advance turns that
    // into an error.
    if (auto t = seen.advance(token); !t) return std::unexpected(t.error());
  }
}

Result<std::string> Client::Photo(const Context& ctx, std::string_view url) {
  // Redirects are followed here, hop by hop, so that each address meets the same rules: https
  // (plain http only while the whole client runs against a loopback fake, and only to loopback),
  // and the bearer token only for Google's own hosts.
  std::string at(url);
  // hop counts the redirects already followed: ten are allowed, so at most eleven requests are
  // made.
  for (int hop = 0;; ++hop) {
    std::string from = origin(at);
    bool https = from.starts_with("https://");
    bool testHttp = from.starts_with("http://") && !hosts_.base.empty() &&
                    IsLoopbackURL(hosts_.base) && IsLoopbackURL(at);
    if (!https && !testHttp) return Fail("refusing the photo address {}: not https", Quote(at));
    // The leading dot asks for a true subdomain; "notgoogleusercontent.com" does not match.
    bool bearer = https && URLHost(at).ends_with(".googleusercontent.com");
    // Scheme, host and port must all match a configured base. An unusable base has an empty
    // origin, which cannot equal from, since from has passed the check above.
    for (const std::string* base : {&gmailBase_, &uploadBase_, &peopleBase_, &calendarBase_}) {
      if (origin(*base) == from) bearer = true;
    }
    HttpRequest req;
    req.method = "GET";
    req.url = at;
    req.maxBody = kPhotoCap;
    req.maxErrorBody = 0;
    auto r = fetch(ctx, std::move(req), bearer);
    if (!r) return std::unexpected(r.error());
    int s = r->status;
    std::string location = r->header("Location");
    // A redirect status without a Location falls through to the status error below.
    if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !location.empty()) {
      if (hop == 10) return Fail("fetching the photo: too many redirects");
      // A path is joined to the current origin. Other forms are taken as they stand, so "//host/x"
      // or "x.jpg" has no scheme and is refused on the next round.
      at = location.starts_with("/") && !location.starts_with("//") ? from + location : location;
      continue;
    }
    if (s != 200) return std::unexpected(MakeAPIError(APIError{.status = s}));
    if (r->body.size() > kPhotoCap) r->body.resize(kPhotoCap);
    return std::move(r->body);
  }
}

// An empty resource name creates a contact, any other updates that one. The answer is returned as
// received.
Result<std::string> Client::SaveContact(const Context& ctx, std::string_view resourceName,
                                        std::string_view personJson) {
  CallRequest req{.base = peopleBase_, .body = std::string(personJson),
                  .contentType = "application/json"};
  req.query.emplace("personFields", kPersonFields);
  if (!resourceName.empty()) {
    if (auto ok = checkName(resourceName); !ok) return std::unexpected(ok.error());
    req.method = "PATCH";
    req.path = "/" + std::string(resourceName) + ":updateContact";
    // The full field list goes out with every update, whatever personJson holds.
    req.query.emplace("updatePersonFields", kUpdatePersonFields);
  } else {
    req.method = "POST";
    req.path = "/people:createContact";
  }
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  // Checks the syntax only: any JSON value passes, not just an object.
  if (!nlohmann::json::accept(r->body)) return Fail("decoding the saved contact: not JSON");
  return std::move(r->body);
}

// Deleting a contact that is already gone is an error for the caller, with the provider's status.
Result<void> Client::DeleteContact(const Context& ctx, std::string_view resourceName) {
  if (auto ok = checkName(resourceName); !ok) return ok;
  CallRequest req{.method = "DELETE", .base = peopleBase_,
                  .path = "/" + std::string(resourceName) + ":deleteContact"};
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace ambervale::google
