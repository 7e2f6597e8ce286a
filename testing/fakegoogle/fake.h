// An in-process fake of Google's HTTP endpoints for tests and the demo: cpp-httplib on 127.0.0.1
// with a system-chosen port. Every route goes through one common layer: the request log, injected
// faults, the bearer check and a per-minute quota in units.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace ambervale::fakegoogle {

using Params = std::multimap<std::string, std::string>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a route's handler sees.
struct Request {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the raw request target as sent
  HeaderList headers;
  std::string body;
  Params query;                     // decoded query values
  std::vector<std::string> match;   // the path pattern's capture groups (match[0] is the path)
  std::string bearer;               // the "Authorization: Bearer" token; empty without one

  // First value of a header (any case) / query value / form field; empty when absent.
  std::string header(std::string_view name) const;
  std::string param(std::string_view name) const;
  bool has(std::string_view name) const;
  // The body decoded as application/x-www-form-urlencoded.
  Params form() const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  HeaderList headers;

  static Response Json(const nlohmann::json& j, int status = 200);
  // Google's error shape {"error":{"code","message","status","errors":[{"reason"}]}}; an empty
  // reason leaves errors out, an empty statusWord leaves status out.
  static Response GoogleError(int status, std::string_view reason, std::string_view message,
                              std::string_view statusWord = "");
  static Response Empty(int status = 204);
};

class FakeGoogle;

// Handed to a handler with its request: books quota units beyond the route's own.
class Call {
 public:
  // Books units in the minute's quota; false when there is no room (nothing booked): the handler
  // then answers refusal().
  bool charge(int units);
  Response refusal() const;

 private:
  friend class FakeGoogle;
  explicit Call(FakeGoogle* g) : g_(g) {}
  FakeGoogle* g_;
};

using Handler = std::function<Response(const Request&, Call&)>;

// An answer injected in place of a route's own.
struct Fault {
  int status = 500;
  std::string body;  // empty: Google's error shape from reason and message
  std::string reason;
  std::string message;
  std::string contentType = "application/json";
  std::optional<std::string> retryAfter;  // the Retry-After header, verbatim
  std::chrono::milliseconds delay{0};     // before answering (bounded by the fake's stop)
  bool cut = false;  // the route's own answer, its connection broken halfway through the body
  bool late = false;  // the route carries the request out at once; its answer comes after delay
  int times = 1;                          // matching requests it answers; -1: all

  // Common faults.
  static Fault Status(int status, std::optional<std::string> retryAfter = {});
  static Fault Google(int status, std::string reason, std::string message,
                      std::optional<std::string> retryAfter = {});
  static Fault NotJSON(int status);    // a plain-text body
  static Fault Oversized(int status);  // a JSON error body past 64 KiB
  static Fault Cut(int times = 1);     // the route's answer cut midway (libcurl: a partial file)
  static Fault Late(std::chrono::milliseconds delay);  // carried out, answered only after delay
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string target;
  HeaderList headers;
  std::string body;
  int status = 0;  // the answer given

  std::string header(std::string_view name) const;
};

// How the OAuth routes answer.
struct OAuthOptions {
  std::string denyWith;          // the authorization redirects with error=<this> instead of a code
  bool omitScope = false;        // token answers without "scope"
  std::string scope;             // token answers with this scope instead of all eight
  bool omitRefreshToken = false; // code exchanges answer without refresh_token
  bool refreshSendsRefreshToken = false;  // refresh answers carry a new refresh_token
  bool keepAccessToken = false;  // refreshes answer the same access token again
  int expiresIn = 3600;          // seconds
  std::chrono::milliseconds tokenDelay{0};  // the token endpoint answers this late
};

struct IssuedToken {
  std::string accessToken;
  std::string refreshToken;
  int expiresIn = 3600;
};

class FakeGoogle {
 public:
  // Starts serving on 127.0.0.1 with a system-chosen port; aborts when it cannot listen.
  // The quota window runs on clock.
  explicit FakeGoogle(Clock* clock = &Clock::Real());
  // Stops serving and waits for handlers in progress.
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base() const;
  int port() const { return port_; }

  // Adds a route: method ("GET", "POST", ...; "*" for any) and a regular expression matched
  // against the whole path. units are charged before the handler runs; with auth the request
  // needs a bearer token this fake issued (else 401). Later routes win over earlier ones.
  void route(std::string method, std::string pathPattern, int units, Handler h, bool auth = true);

  // Answers the next matching requests with f instead of the route (method "*" for any).
  void inject(std::string method, std::string pathPattern, Fault f);
  void clearFaults();
  // Stops listening (connections are refused, as by a computer where nothing listens) or listens
  // again on the same port.
  void refuseConnections(bool refuse);

  // Units per minute over a sliding 60 s window; past it requests answer 429. 0: no quota.
  void setQuota(int unitsPerMinute);
  int quotaUsed();  // units charged in the current window
  int64_t unitsCharged() const;  // all units charged since start

  std::vector<LoggedRequest> log() const;
  // Requests whose method (or "*") and path (regular expression) match.
  int count(std::string_view method, std::string_view pathPattern) const;
  void clearLog();

  // OAuth: the authorization, token and revocation endpoints.
  void setOAuth(OAuthOptions o);
  // A token pair as a finished sign-in would give, valid for the bearer check.
  IssuedToken issueToken();
  // Makes every issued access token unknown (as after their expiry).
  void expireAccessTokens();
  // Makes a refresh token unknown: refreshing with it answers 400 invalid_grant.
  void forgetRefreshToken(const std::string& refreshToken);
  std::vector<std::string> revoked() const;
  // The parameters of the last authorization request.
  Params lastAuthorization() const;
  // The eight full scope names.
  static std::vector<std::string> Scopes();

 private:
  friend class Call;
  struct Route {
    std::string method;
    std::regex pattern;
    int units;
    Handler handler;
    bool auth;
  };
  struct Injected {
    std::string method;
    std::regex pattern;
    Fault fault;
  };
  struct Impl;
  bool chargeLocked(int units);  // mu_ held
  // Waits d with mu_ held by lock, or less when the fake stops.
  void pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d);
  void addOAuthRoutes();
  void listen();  // serves on impl_'s bound server from a thread of its own

  std::mutex serveMu_;  // orders refuseConnections and the stop
  bool refusing_ = false;  // guarded by serveMu_

  Clock* clock_;
  int port_ = 0;
  std::unique_ptr<Impl> impl_;  // the server and its thread
  mutable std::mutex mu_;
  std::vector<Route> routes_;                          // guarded by mu_
  std::vector<Injected> faults_;                       // guarded by mu_
  std::vector<LoggedRequest> log_;                     // guarded by mu_
  int quota_ = 0;                                      // guarded by mu_
  std::vector<std::pair<Time, int>> window_;           // guarded by mu_
  int64_t charged_ = 0;                                // guarded by mu_
  OAuthOptions oauth_;                                 // guarded by mu_
  std::map<std::string, std::string> codes_;           // code -> challenge; guarded by mu_
  std::set<std::string> accessTokens_;                 // guarded by mu_
  std::set<std::string> refreshTokens_;                // guarded by mu_
  std::vector<std::string> revoked_;                   // guarded by mu_
  Params lastAuth_;                                    // guarded by mu_
  int serial_ = 0;                                     // guarded by mu_
};

}  // namespace ambervale::fakegoogle
