#include "testing/fakegoogle/fake.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/text.h"

namespace ambervale::fakegoogle {

namespace {

std::string FirstOf(const Params& p, std::string_view name) {
  auto it = p.find(std::string(name));
  return it == p.end() ? "" : it->second;
}

std::string HeaderOf(const HeaderList& h, std::string_view name) {
  // Header names are compared without regard to case, and the first match wins.
  for (const auto& [k, v] : h) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

bool MethodMatches(const std::string& want, const std::string& got) {
  return want == "*" || want == got;
}

}  // namespace

std::string Request::header(std::string_view name) const { return HeaderOf(headers, name); }
std::string Request::param(std::string_view name) const { return FirstOf(query, name); }
// Tells an absent parameter from an empty one, which param answers alike.
bool Request::has(std::string_view name) const { return query.count(std::string(name)) > 0; }

Params Request::form() const {
  httplib::Params p;
  // Reads the body as a form whatever its Content-Type says.
  httplib::detail::parse_query_text(body, p);
  return Params(p.begin(), p.end());
}

std::string LoggedRequest::header(std::string_view name) const { return HeaderOf(headers, name); }

Response Response::Json(const nlohmann::json& j, int status) {
  Response r;
  r.status = status;
  r.body = j.dump();
  return r;
}

Response Response::GoogleError(int status, std::string_view reason, std::string_view message,
                               std::string_view statusWord) {
  nlohmann::json e = {{"code", status}, {"message", message}};
  // An empty reason or statusWord leaves its member out, so a client can be shown errors with and
  // without them.
  if (!reason.empty()) {
    e["errors"] = nlohmann::json::array(
        {{{"reason", reason}, {"message", message}, {"domain", "global"}}});
  }
  if (!statusWord.empty()) e["status"] = statusWord;
  return Json({{"error", e}}, status);
}

Response Response::Empty(int status) {
  Response r;
  r.status = status;
  // Without a body and a content type, the server sets no content at all on the reply.
  r.contentType.clear();
  return r;
}

Fault Fault::Status(int status, std::optional<std::string> retryAfter) {
  Fault f;
  f.status = status;
  // body stays empty, so the server builds a Google error around this message.
  f.message = std::string(StatusText(status));
  f.retryAfter = std::move(retryAfter);
  return f;
}

Fault Fault::Google(int status, std::string reason, std::string message,
                    std::optional<std::string> retryAfter) {
  Fault f;
  f.status = status;
  f.reason = std::move(reason);
  f.message = std::move(message);
  f.retryAfter = std::move(retryAfter);
  return f;
}

Fault Fault::NotJSON(int status) {
  Fault f;
  f.status = status;
  // A fault with a body is sent word for word under its own content type, not wrapped in an error
  // object.
  f.body = "<html><body>Something went wrong</body></html>";
  f.contentType = "text/html";
  return f;
}

Fault Fault::Oversized(int status) {
  Fault f;
  f.status = status;
  // Still valid JSON, but more than 70000 bytes long.
  nlohmann::json e = {{"error", {{"code", status}, {"message", std::string(70000, 'x')}}}};
  f.body = e.dump();
  return f;
}

Fault Fault::Cut(int times) {
  Fault f;
  f.cut = true;
  f.times = times;
  return f;
}

Fault Fault::Late(std::chrono::milliseconds delay) {
  Fault f;
  f.late = true;
  f.delay = delay;
  return f;
}

bool Call::charge(int units) {
  // Handlers run without mu_, so it can be taken here. A false result means nothing was charged,
  // and the handler can answer with refusal().
  std::lock_guard lock(g_->mu_);
  return g_->chargeLocked(units);
}

Response Call::refusal() const {
  return Response::GoogleError(429, "rateLimitExceeded",
                               "Quota exceeded for quota metric 'Queries' and limit 'Queries per "
                               "minute per user'",
                               "RESOURCE_EXHAUSTED");
}

struct FakeGoogle::Impl {
  std::unique_ptr<httplib::Server> srv = std::make_unique<httplib::Server>();
  std::condition_variable stopCv;  // waited on with FakeGoogle::mu_
  bool stopping = false;           // guarded by FakeGoogle::mu_
  // Declared last so that it is destroyed first: its destructor joins the thread while the server
  // it runs still exists.
  std::jthread thread;
};

void FakeGoogle::pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d) {
  // Waiting releases mu_, so other requests are served meanwhile. It ends early once the fake is
  // being destroyed.
  impl_->stopCv.wait_for(lock, d, [&] { return impl_->stopping; });
}

bool FakeGoogle::chargeLocked(int units) {
  if (units <= 0) return true;
  if (quota_ > 0) {
    Time now = clock_->now();
    // The quota covers a sliding minute. With a quota of 10 and 8 units charged at second 0, 3
    // more are refused at second 30 (11 > 10) and fit at second 60, when the first entry drops
    // out. A refused call adds no entry, so retrying does not prolong the wait.
    std::erase_if(window_, [&](const auto& e) { return now - e.first >= std::chrono::seconds(60); });
    int used = 0;
    for (const auto& e : window_) used += e.second;
    if (used + units > quota_) return false;
    window_.emplace_back(now, units);
  }
  charged_ += units;
  return true;
}

FakeGoogle::FakeGoogle(Clock* clock) : clock_(clock), impl_(std::make_unique<Impl>()) {
  // Binding comes before listening, so the port is known, and base() works, by the time the
  // constructor returns.
  port_ = impl_->srv->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "fake Google: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  // Added before listening starts, so the first request already finds them.
  addOAuthRoutes();
  listen();
}

void FakeGoogle::listen() {
  httplib::Server& srv = *impl_->srv;
  // One request per connection: an idle kept-alive connection would hold the fake's stop for
  // seconds.
  srv.set_keep_alive_max_count(1);
  // Method handlers rather than the pre-routing hook: only they see the request body.
  auto serve = [this](const httplib::Request& hreq, httplib::Response& hres) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.target = hreq.target;
    for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
    req.body = hreq.body;
    if (size_t q = hreq.target.find('?'); q != std::string::npos) {
      httplib::Params p;
      httplib::detail::parse_query_text(hreq.target.substr(q + 1), p);
      req.query = Params(p.begin(), p.end());
    }
    std::string auth = req.header("Authorization");
    // "Bearer " is seven characters; any other scheme leaves bearer empty.
    if (auth.starts_with("Bearer ")) req.bearer = auth.substr(7);

    Response resp;
    std::optional<Fault> fault;
    bool cut = false;
    std::chrono::milliseconds late{0};
    Handler handler;
    size_t logIndex;
    {
      std::unique_lock lock(mu_);
      // Logged before it is answered, so a request still in progress shows status 0.
      logIndex = log_.size();
      log_.push_back({req.method, req.path, req.target, req.headers, req.body, 0});
      for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (MethodMatches(it->method, req.method) && std::regex_match(req.path, it->pattern)) {
          fault = it->fault;
          // A positive times counts matches down and removes the fault at 0; with 0 or less it
          // stays until clearFaults. The fault was copied first, and the loop ends at once because
          // erasing makes the iterator invalid.
          if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(it);
          break;
        }
      }
      if (fault && fault->cut) {
        // The route answers as usual, but the connection breaks halfway through the body.
        if (fault->delay.count() > 0) pause(lock, fault->delay);
        cut = true;
        fault.reset();
      } else if (fault && fault->late) {
        // Dropping the fault lets the request go through route, token and quota as usual; only the
        // reply is held back.
        late = fault->delay;
        fault.reset();
      }
      if (fault) {
        // An ordinary fault answers in place of the route, so it needs no valid token and charges
        // no units.
        if (fault->delay.count() > 0) pause(lock, fault->delay);
        if (!fault->body.empty()) {
          resp.status = fault->status;
          resp.body = fault->body;
          resp.contentType = fault->contentType;
        } else {
          resp = Response::GoogleError(fault->status, fault->reason, fault->message);
        }
        if (fault->retryAfter) resp.headers.emplace_back("Retry-After", *fault->retryAfter);
      } else {
        const Route* found = nullptr;
        // Searched from the newest, so a route added later overrides an earlier one for the same
        // path.
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
          if (MethodMatches(it->method, req.method)) {
            std::smatch m;
            if (std::regex_match(req.path, m, it->pattern)) {
              // match[0] is the whole path; the pattern's groups start at 1.
              for (const auto& s : m) req.match.push_back(s.str());
              found = &*it;
              break;
            }
          }
        }
        // The order matters: an unknown path or a bad token is refused before any quota is
        // charged.
        if (!found) {
          resp = Response::GoogleError(404, "notFound", "Requested entity was not found.",
                                       "NOT_FOUND");
        } else if (found->auth && !accessTokens_.contains(req.bearer)) {
          resp = Response::GoogleError(401, "authError",
                                       "Request had invalid authentication credentials.",
                                       "UNAUTHENTICATED");
        } else if (!chargeLocked(found->units)) {
          // refusal only builds a reply. Calling charge here would lock mu_ a second time.
          resp = Call(this).refusal();
        } else {
          // Copied because found points into routes_, which may change once mu_ is released.
          handler = found->handler;
        }
      }
    }
    if (handler) {
      // Called without mu_, so a handler may use the fake's own methods. Handlers of different
      // requests can run at the same time and must guard state they share.
      Call call(this);
      resp = handler(req, call);
    }
    // The handler has already done its work, so a client that gives up during this delay has still
    // changed the state.
    if (late.count() > 0) {
      std::unique_lock lock(mu_);
      pause(lock, late);
    }
    hres.status = resp.status;
    for (const auto& [k, v] : resp.headers) hres.set_header(k, v);
    if (cut && !resp.body.empty()) {
      auto body = std::make_shared<std::string>(std::move(resp.body));
      // The full length is announced but half is sent: of 100 bytes, 50 go out, and the next call,
      // at offset 50, ends the transfer. The body is shared because this runs after the serving
      // function has returned.
      hres.set_content_provider(body->size(), resp.contentType.empty() ? "text/plain" : resp.contentType,
                                [body](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset > 0) return false;  // the rest never comes
                                  sink.write(body->data(), body->size() / 2);
                                  return true;
                                });
    } else if (!resp.body.empty() || !resp.contentType.empty()) {
      hres.set_content(resp.body, resp.contentType.empty() ? "text/plain" : resp.contentType);
    }
    {
      std::lock_guard lock(mu_);
      // Set before httplib writes the reply, so a client holding the reply can rely on the log.
      // The index is checked because clearLog may have emptied the log meanwhile.
      if (logIndex < log_.size()) log_[logIndex].status = resp.status;
    }
  };
  const std::string any = ".*";
  srv.Get(any, serve);
  srv.Post(any, serve);
  srv.Put(any, serve);
  srv.Patch(any, serve);
  srv.Delete(any, serve);
  srv.Options(any, serve);
  // The thread uses the server by reference, so it must be stopped and joined before impl_->srv is
  // replaced. The wait below means callers return with the fake accepting connections.
  impl_->thread = std::jthread([&srv] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeGoogle::refuseConnections(bool refuse) {
  std::lock_guard serving(serveMu_);
  if (refuse == refusing_) return;
  refusing_ = refuse;
  if (refuse) {
    impl_->srv->stop();
    // Joined without holding mu_, which requests in progress still need.
    if (impl_->thread.joinable()) impl_->thread.join();
    return;
  }
  // The same port again: a client's address stays valid.
  impl_->srv = std::make_unique<httplib::Server>();
  // The port may not be free at once, so binding is tried again every 10 ms for about two seconds,
  // each time with a new server. Handlers are added by listen once it is bound.
  for (int tries = 0; !impl_->srv->bind_to_port("127.0.0.1", port_); ++tries) {
    if (tries == 200) {
      std::fprintf(stderr, "fake Google: cannot listen on port %d again\n", port_);
      std::abort();
    }
    impl_->srv = std::make_unique<httplib::Server>();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  listen();
}

FakeGoogle::~FakeGoogle() {
  {
    std::lock_guard lock(mu_);
    // Set before stopping the server: requests held in pause wake up and finish, where stopping
    // would otherwise wait out their delays.
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  std::lock_guard serving(serveMu_);
  impl_->srv->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeGoogle::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeGoogle::route(std::string method, std::string pathPattern, int units, Handler h,
                       bool auth) {
  std::lock_guard lock(mu_);
  // The pattern has to match the whole path, not just a part of it.
  routes_.push_back({std::move(method), std::regex(pathPattern), units, std::move(h), auth});
}

void FakeGoogle::inject(std::string method, std::string pathPattern, Fault f) {
  std::lock_guard lock(mu_);
  faults_.push_back({std::move(method), std::regex(pathPattern), std::move(f)});
}

void FakeGoogle::clearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void FakeGoogle::setQuota(int unitsPerMinute) {
  std::lock_guard lock(mu_);
  quota_ = unitsPerMinute;
  // Units charged earlier no longer count against the new quota, while the total in charged_ goes
  // on.
  window_.clear();
}

int FakeGoogle::quotaUsed() {
  std::lock_guard lock(mu_);
  Time now = clock_->now();
  int used = 0;
  for (const auto& e : window_) {
    // Uses the same 60-second limit as chargeLocked but removes nothing. Without a quota no
    // entries are kept, so this gives 0 while unitsCharged still grows.
    if (now - e.first < std::chrono::seconds(60)) used += e.second;
  }
  return used;
}

int64_t FakeGoogle::unitsCharged() const {
  std::lock_guard lock(mu_);
  return charged_;
}

std::vector<LoggedRequest> FakeGoogle::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

int FakeGoogle::count(std::string_view method, std::string_view pathPattern) const {
  std::regex re{std::string(pathPattern)};
  std::lock_guard lock(mu_);
  int n = 0;
  // Counts requests that were refused, failed by a fault or are still in progress, as they are
  // logged on arrival.
  for (const auto& r : log_) {
    if (MethodMatches(std::string(method), r.method) && std::regex_match(r.path, re)) ++n;
  }
  return n;
}

void FakeGoogle::clearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

}  // namespace ambervale::fakegoogle
