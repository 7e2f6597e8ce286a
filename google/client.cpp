#include "google/client.h"

#include <charconv>

#include "base/system_words.h"
#include "base/text.h"
#include "google/limiter.h"
#include "google/token_chain.h"

namespace ambervale::google {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

constexpr size_t kMaxErrorBody = 65536;
constexpr int kRateRetries = 100;
constexpr int kServerRetries = 6;
constexpr auto kMaxBackoff = seconds(60);
constexpr auto kMaxRateBackoff = seconds(32);
// Retry-After values past a day are taken as a day: the number must not overflow a duration.
constexpr int64_t kMaxRetryAfter = 86400;

seconds ParseRetryAfter(std::string_view v) {
  v = TrimSpace(v);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || n < 0) {
    // Too large still means "wait long"; a date or other text counts as absent.
    if (ec == std::errc::result_out_of_range) return seconds(kMaxRetryAfter);
    return seconds(0);
  }
  return seconds(std::min(n, kMaxRetryAfter));
}

APIError ParseAPIError(int status, std::string_view body, bool truncated) {
  APIError e;
  e.status = status;
  if (truncated) return e;
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return e;
  auto err = j.find("error");
  if (err == j.end() || !err->is_object()) return e;
  auto str = [](const nlohmann::json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  e.message = str(*err, "message");
  auto list = err->find("errors");
  if (list != err->end() && list->is_array() && !list->empty()) {
    if ((*list)[0].is_object()) e.reason = str((*list)[0], "reason");
  } else {
    e.reason = str(*err, "status");
  }
  return e;
}

}  // namespace

const Error kSignInRevoked = Error::Sentinel("Google has withdrawn the sign-in; sign in again");
const Error kGmailFailing = Error::Sentinel("Gmail is failing for now; try again in a minute");

namespace {

// A refusal's words with the wait it really has: "try again in a minute" stays for a minute or
// less; past it the minutes (or hours) that Gmail's Retry-After, or the pause it set, still holds.
std::string withTheWait(std::string text, const Error& err) {
  std::chrono::microseconds wait{0};
  if (const HeldFor* h = As<HeldFor>(err)) wait = h->wait;
  else if (const APIError* e = As<APIError>(err)) wait = e->retryAfter;
  constexpr std::string_view kMinute = "try again in a minute";
  const size_t at = text.rfind(kMinute);
  if (wait <= std::chrono::minutes(1) || at == std::string::npos) return text;
  const auto minutes = std::chrono::ceil<std::chrono::minutes>(wait).count();
  const std::string again = minutes < 120 ? fmt::format("try again in {} minutes", minutes)
                                          : fmt::format("try again in {} hours", (minutes + 59) / 60);
  return text.replace(at, kMinute.size(), again);
}

}  // namespace

std::string InWords(const Error& err) {
  if (Is(err, kGmailRefusing)) return withTheWait(err.text(), err);
  if (Is(err, kGmailFailing)) return err.text();
  if (const APIError* e = As<APIError>(err)) {
    if (e->rateLimited() || e->status == 503) return withTheWait(kGmailRefusing.text(), err);
    if (e->retryable()) return kGmailFailing.text();
    // Refused with a token asked for afresh: a fault of the sign-in, not of Gmail's pace.
    if (e->status == 401) return std::string(kSignInNotAccepted);
  }
  return Spoken(err);
}

bool Revoked(const Error& err) {
  if (Is(err, kSignInRevoked)) return true;
  const TokenError* te = As<TokenError>(err);
  return te && te->code == "invalid_grant";
}

std::string APIError::text() const {
  if (!message.empty()) return fmt::format("Google: {} ({})", message, status);
  return fmt::format("Google: HTTP {}", status);
}

bool APIError::rateLimited() const {
  if (status == 429) return true;
  if (status != 403) return false;
  if (reason == "quotaExceeded" || reason == "rateLimitExceeded" ||
      reason == "RESOURCE_EXHAUSTED" || reason == "userRateLimitExceeded") {
    return true;
  }
  return message.starts_with("Quota exceeded");
}

bool APIError::retryable() const {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

Error MakeAPIError(APIError e) {
  std::string text = e.text();
  return Error::WithPayload(std::move(text), std::move(e));
}

int StatusOf(const Error& err) {
  const APIError* e = As<APIError>(err);
  return e ? e->status : 0;
}

bool NotAllowed(const Error& err) {
  const APIError* e = As<APIError>(err);
  if (!e || e->status != 403) return false;
  return e->reason == "insufficientPermissions" || e->reason == "ACCESS_TOKEN_SCOPE_INSUFFICIENT" ||
         e->message.find("insufficient authentication scopes") != std::string::npos;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

Client::~Client() = default;

void Client::SetSpeed(double share) { limit_->setShare(share); }
void Client::SetLimit(double limit) { limit_->setLearned(limit); }
double Client::Limit() const { return limit_->learned(); }

void Client::SetLimited(std::function<void(double)> fn) {
  std::lock_guard lock(mu_);
  limited_ = std::move(fn);
}

void Client::SetRetrying(std::function<void(const Error&, microseconds)> fn) {
  std::lock_guard lock(mu_);
  retrying_ = std::move(fn);
}

void Client::SetAnswered(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  answered_ = std::move(fn);
}

void Client::retrying(const CallRequest& req, const Error& refusal, microseconds wait) {
  if (req.base != gmailBase_ && req.base != uploadBase_) return;
  if (req.first) return;
  std::function<void(const Error&, microseconds)> fn;
  {
    std::lock_guard lock(mu_);
    fn = retrying_;
  }
  if (fn) fn(refusal, wait);
  // The account now shows the refusal: the next call that goes through ends it, also when this
  // very call does after its retries. Marked after the hook, so a success meanwhile still tells.
  failing_.store(true);
}

Result<OAuthToken> Client::token(const Context& ctx) { return tokens_->token(ctx); }

Result<HttpResponse> Client::fetch(const Context& ctx, HttpRequest req, bool bearer) {
  if (!bearer) return Transfer(ctx, req);
  for (int attempt = 0;; ++attempt) {
    auto tok = tokens_->token(ctx);
    if (!tok) {
      if (Is(tok.error(), kSignInRevoked)) return Fail(kSignInRevoked);
      return Fail(tok.error());
    }
    req.headers.emplace_back("Authorization", "Bearer " + tok->accessToken);
    auto resp = Transfer(ctx, req);
    // Google refuses a token before its expiry once the sign-in was withdrawn. Asked for afresh
    // once, such a sign-in shows as the refresh's refusal (kSignInRevoked) instead of a 401 for ever.
    if (attempt > 0 || !resp || resp->status != 401) return resp;
    req.headers.pop_back();
    tokens_->expire(tok->accessToken);
  }
}

Result<CallResponse> Client::doRequest(const Context& ctx, const std::string& method,
                                       const std::string& url,
                                       const std::optional<std::string>& body,
                                       const std::string& contentType,
                                       std::chrono::milliseconds stallAfter) {
  HttpRequest req;
  req.method = method;
  req.stallAfter = stallAfter;
  req.url = url;
  req.body = body;
  if (body) req.headers.emplace_back("Content-Type", contentType);
  req.maxErrorBody = kMaxErrorBody;
  auto resp = fetch(ctx, std::move(req), true);
  if (!resp) return Fail(resp.error());
  if (resp->status == 200 || resp->status == 204) {
    return CallResponse{resp->status, resp->status == 200 ? std::move(resp->body) : ""};
  }
  APIError e = ParseAPIError(resp->status, resp->body, resp->truncated);
  e.retryAfter = ParseRetryAfter(resp->header("Retry-After"));
  return Fail(MakeAPIError(std::move(e)));
}

namespace {

// The earlier of the context's deadline and a person's bound; absent without either.
std::optional<Context::Deadline> Bound(const Context& ctx, const CallRequest& req) {
  auto dl = ctx.deadline();
  if (!req.tryUntil) return dl;
  if (!dl) return req.tryUntil;
  return std::min(*dl, *req.tryUntil);
}

// Whether a wait of d still ends by the bound (always without one).
bool Fits(const std::optional<Context::Deadline>& bound, microseconds d) {
  if (!bound) return true;
  return std::chrono::steady_clock::now() + d <= *bound;
}

bool CutMidway(const Error& err) {
  const TransportError* t = As<TransportError>(err);
  return t && t->kind == TransportError::Kind::Cut;
}

}  // namespace

Result<CallResponse> Client::call(const Context& ctx, const CallRequest& req) {
  const bool gmail = req.base == gmailBase_ || req.base == uploadBase_;
  auto r = attempts(ctx, req);
  if (gmail && !ctx.done()) {
    // Only the change from failing to answering is told: the hook runs rarely.
    if (!r) {
      failing_.store(true);
    } else if (failing_.exchange(false)) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        fn = answered_;
      }
      if (fn) fn();
    }
  }
  return r;
}

Result<CallResponse> Client::attempts(const Context& ctx, const CallRequest& req) {
  std::string url = req.base + req.path;
  if (!req.query.empty()) url += "?" + EncodeQuery(req.query);
  int rateRetries = 0, serverRetries = 0;
  microseconds backoff = seconds(1);      // server failures
  microseconds rateBackoff = seconds(1);  // refusals without Retry-After
  const auto bound = Bound(ctx, req);
  std::optional<Error> refused;  // the last refusal, for a person's call that cannot wait it out
  std::optional<Error> failed;   // the words of the last server failure or cut answer tried again
  // A person's call whose time ran out while it waited to ask again, or asked again, answers with
  // what made it ask again (Gmail refusing, failing, an answer cut), not that Google was slow.
  auto inTheEnd = [&](const Error& err) -> Error {
    const bool outOfTime = Is(err, kTimedOut) || (ctx.err() && Is(*ctx.err(), kTimedOut));
    if (!req.first || !outOfTime) return err;
    if (refused) return kGmailRefusing.withCause(*refused);
    return failed.value_or(err);
  };
  for (;;) {
    if (auto w = limit_->wait(ctx, req.units, req.first, bound); !w) {
      if (Is(w.error(), kGmailRefusing) && refused) return Fail(kGmailRefusing.withCause(*refused));
      return Fail(inTheEnd(w.error()));
    }
    auto r = doRequest(ctx, req.method, url, req.body, req.contentType, req.stallAfter);
    if (r) {
      limit_->ok(req.units);
      return r;
    }
    const APIError* api = As<APIError>(r.error());
    // An answer cut midway is tried again as a server failure is, when trying again is harmless.
    const bool cut = req.idempotent && CutMidway(r.error());
    if (!api && !cut) return Fail(inTheEnd(r.error()));
    if (api && api->rateLimited() && rateRetries < kRateRetries) {
      auto refusal = limit_->limited(req.units, api->retryAfter);
      if (refusal.learned) {
        std::function<void(double)> fn;
        {
          std::lock_guard lock(mu_);
          fn = limited_;
        }
        if (fn) fn(refusal.limit);
      }
      ++rateRetries;
      refused = r.error();
      // The limiter's wait keeps a Retry-After for paced calls; a call it does not pace (0 units)
      // waits it here. Without one each refused call backs off on its own, 1 s doubling up to
      // 32 s, so that many calls refused at once find out soon when Gmail lets them through
      // again; a limit just learned paces them instead.
      microseconds own{0};
      if (api->retryAfter > seconds(0)) {
        if (req.units == 0) own = api->retryAfter;
      } else if (!refusal.learned || req.units == 0 || req.first) {
        own = rateBackoff;
        rateBackoff = std::min<microseconds>(rateBackoff * 2, kMaxRateBackoff);
      }
      if (req.first && !Fits(bound, std::max<microseconds>(own, api->retryAfter))) {
        return Fail(kGmailRefusing.withCause(r.error()));
      }
      if (auto wait = std::max(own, refusal.pause); wait > microseconds(0)) retrying(req, r.error(), wait);
      if (own > microseconds(0)) {
        if (clock_->sleepFor(ctx, own) == Wake::Ended || ctx.done()) {
          return Fail(inTheEnd(ctx.err().value_or(kCancelled)));
        }
      }
      continue;
    }
    // A call that may have been carried out (sending) is retried only after a 503, which Google
    // answers before it processes anything.
    bool again = cut || (api->retryable() && (req.idempotent || api->status == 503));
    if (again && serverRetries < kServerRetries) {
      microseconds delay = api && api->retryAfter > seconds(0) ? microseconds(api->retryAfter) : backoff;
      const Error& words = api && api->status == 503 ? kGmailRefusing : kGmailFailing;
      if (!Fits(bound, delay)) return Fail(words.withCause(r.error()));
      failed = api ? words.withCause(r.error()) : r.error();
      retrying(req, r.error(), delay);
      if (clock_->sleepFor(ctx, delay) == Wake::Ended || ctx.done()) {
        return Fail(inTheEnd(ctx.err().value_or(kCancelled)));
      }
      ++serverRetries;
      backoff = std::min<microseconds>(delay * 2, kMaxBackoff);
      continue;
    }
    return r;
  }
}

std::shared_ptr<Client> NewClient(const std::string& clientId, const std::string& clientSecret,
                                  std::optional<OAuthToken> tok, SaveHook save,
                                  ClientOptions opts) {
  std::shared_ptr<Client> c(new Client());
  c->hosts_ = opts.hosts;
  c->clock_ = opts.clock;
  c->tokens_ = std::make_unique<TokenChain>(clientId, clientSecret, opts.hosts.tokenURL,
                                            std::move(tok), std::move(save));
  c->limit_ = std::make_unique<Limiter>(opts.clock);
  c->gmailBase_ = opts.hosts.gmailBase;
  c->uploadBase_ = opts.hosts.uploadBase;
  c->peopleBase_ = opts.hosts.peopleBase;
  c->calendarBase_ = opts.hosts.calendarBase;
  return c;
}

}  // namespace ambervale::google
