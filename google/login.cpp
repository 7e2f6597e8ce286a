#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/crypto.h"
#include "base/text.h"
#include "google/client.h"
#include "google/oauth.h"
#include "google/token_endpoint.h"

namespace ambervale::google {

namespace detail {

// Shared by the caller of Login and the server's threads. The fields above mu are filled in before
// the server starts and not changed afterwards, so callback reads them without the lock.
struct LoginState {
  Credentials creds;
  Hosts hosts;
  std::string redirect;
  // Stays here until the code exchange; the address opened in the browser carries only its
  // SHA-256.
  std::string verifier;
  std::string state;
  // Cancelled by Close, so a callback in the middle of its code exchange ends at once.
  Context exchange = Context::Unbounded();
  std::function<void()> cancelExchange;

  std::mutex mu;
  // Serves two kinds of waiter, Wait for a result and a held page for an outcome or closed, hence
  // notify_all throughout.
  std::condition_variable cv;
  std::optional<Result<OAuthToken>> result;  // guarded by mu; the one slot
  bool closed = false;                       // guarded by mu
  bool held = false;                         // guarded by mu: the page waits for the outcome
  std::optional<Result<void>> outcome;       // guarded by mu: what the held page says

  httplib::Server srv;
  Signal served;        // closed when the serving thread is done
  std::jthread thread;  // declared last: joined before the server goes

  void callback(const httplib::Request& req, httplib::Response& res);
  void finish(httplib::Response& res, Result<OAuthToken> r);
};

void LoginState::finish(httplib::Response& res, Result<OAuthToken> r) {
  std::optional<Result<void>> said;
  {
    std::unique_lock lock(mu);
    const bool first = !result;
    if (first) {
      // Copied, not moved, because the page below is still written from r. A later callback finds
      // the slot taken: its page tells its own result, but Wait never sees it.
      result = r;
      cv.notify_all();
    }
    // A held page says what the one who waits makes of the token: whether the account was taken.
    if (first && r && held) {
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.has_value() || closed; });
      said = outcome;
    }
  }
  // Without a verdict (page not held, 30 s passed, or closed first) the token's own result
  // decides, so a page that times out still says "Signed in".
  const bool in = said ? static_cast<bool>(*said) : static_cast<bool>(r);
  std::string msg = in ? "Signed in. You can close this tab and go back to ambervale."
                       : "Not signed in: " + (said && !*said ? said->error().text() : r.error().text());
  res.status = 200;
  res.set_content(
      "<!doctype html><meta charset=\"utf-8\"><title>ambervale</title>\n"
      "<body style=\"font:16px -apple-system,sans-serif;margin:4em;color:#333\"><p>" +
          HTMLEscape(msg) + "</p></body>\n",
      "text/html; charset=utf-8");
}

void LoginState::callback(const httplib::Request& req, httplib::Response& res) {
  std::string gotState = req.get_param_value("state");
  std::string code = req.get_param_value("code");
  std::string error = req.get_param_value("error");
  // Browsers ask for things like an icon on their own. Such a request must not reach finish, or it
  // would fill the slot and end the sign-in.
  if (gotState.empty() && code.empty() && error.empty()) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  // The slot stays empty here too, so a callback from elsewhere cannot end the sign-in that is
  // still waiting for its own.
  if (gotState != state) {
    res.status = 400;
    res.set_content("This is not the sign-in ambervale started.\n", "text/plain; charset=utf-8");
    return;
  }
  if (error == "access_denied") return finish(res, Fail("access was not granted"));
  // This text comes from the request, so it goes in as a finished Error, not as a format string;
  // finish escapes it for the page.
  if (!error.empty()) return finish(res, Fail(Error(error)));

  // Derived from exchange, so it ends after 30 s or as soon as Close cancels, whichever comes
  // first.
  auto [ctx, cancel] = exchange.withTimeout(std::chrono::seconds(30));
  Query form{{"client_id", creds.clientId},     {"client_secret", creds.clientSecret},
             {"code", code},                    {"code_verifier", verifier},
             {"grant_type", "authorization_code"}, {"redirect_uri", redirect}};
  auto tok = RequestToken(ctx, hosts.tokenURL, form);
  cancel();
  if (!tok) return finish(res, Fail(tok.error()));
  // A token that arrives with an error is never handed on: the engine would store it.
  if (tok->refreshToken.empty()) {
    return finish(res, Fail("Google sent no refresh token; remove ambervale at {}/permissions and "
                            "sign in again",
                            hosts.accountPage));
  }
  // The person can untick single permissions on the consent page, so a valid token may still lack
  // a scope that is needed.
  if (!Granted(*tok, hosts)) {
    return finish(res,
                  Fail("tick every box on Google's page: ambervale needs to read mail and contacts"));
  }
  finish(res, std::move(tok));
}

}  // namespace detail

// Returns false only when the answer lists scopes and a wanted one is not among them. OAuth lets a
// server leave the list out when it granted what was asked, so a missing, empty or non-text scope
// counts as granted.
bool Granted(const OAuthToken& tok, const Hosts& hosts) {
  if (!tok.extra.is_object()) return true;
  auto it = tok.extra.find("scope");
  if (it == tok.extra.end() || !it->is_string()) return true;
  std::string scope = it->get<std::string>();
  if (scope.empty()) return true;
  // Whole words are compared, not substrings: a granted "gmail.sendx" does not stand in for
  // "gmail.send". The views point into scope, which outlives them.
  std::vector<std::string_view> parts;
  std::string_view rest = scope;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\r\n\v\f");
    parts.push_back(rest.substr(0, end));
    // The last word has no separator after it; npos must not reach remove_prefix, which may not go
    // past the end.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  for (const std::string& want : Scopes(hosts.scopePrefix)) {
    if (std::find(parts.begin(), parts.end(), want) == parts.end()) return false;
  }
  return true;
}

Result<std::unique_ptr<Login>> StartLogin(const Credentials& creds, std::string_view loginHint,
                                          const Hosts& hosts) {
  if (creds.clientId.empty()) return Fail("no OAuth client: add a client_secret.json first");
  auto st = std::make_shared<detail::LoginState>();
  st->creds = creds;
  st->hosts = hosts;
  // Bound before anything else is built, since the redirect address needs the port the system
  // picked.
  int port = st->srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Fail(SystemError("listening on 127.0.0.1:0", errno));
  st->redirect = fmt::format("http://127.0.0.1:{}/", port);
  st->verifier = Base64URL(RandomBytes(32));
  st->state = RandomState();
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  st->exchange = ctx;
  st->cancelExchange = cancel;

  std::string scopes;
  for (const std::string& s : Scopes(hosts.scopePrefix)) {
    if (!scopes.empty()) scopes += ' ';
    scopes += s;
  }
  // The challenge is the unpadded Base64URL of the 32 hash bytes, 43 characters. The hash is a
  // temporary that lives to the end of this initialization, long enough for the view into it.
  Query q{{"access_type", "offline"},
          {"client_id", creds.clientId},
          {"code_challenge", Base64URL(std::string_view(
                                 reinterpret_cast<const char*>(Sha256(st->verifier).data()), 32))},
          {"code_challenge_method", "S256"},
          {"include_granted_scopes", "true"},
          {"prompt", "consent"},
          {"redirect_uri", st->redirect},
          {"response_type", "code"},
          {"scope", scopes},
          {"state", st->state}};
  if (!loginHint.empty()) q.emplace("login_hint", std::string(loginHint));

  // A plain pointer, because the state owns the server and the thread: a shared_ptr captured by
  // their lambdas would keep the state alive for ever.
  detail::LoginState* raw = st.get();
  st->srv.set_read_timeout(std::chrono::seconds(10));
  // One request per connection, so an idle browser connection does not hold up the server when it
  // stops.
  st->srv.set_keep_alive_max_count(1);
  st->srv.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
    raw->callback(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // listen_after_bind blocks until stop(); closing served then tells Close that a join will not
  // block.
  st->thread = std::jthread([raw] {
    raw->srv.listen_after_bind();
    raw->served.close();
  });
  // stop() before the server runs would be lost; wait until it serves (or gave up at once).
  while (!st->srv.is_running() && !st->served.closed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<Login> login(new Login());
  login->url_ = hosts.authURL + "?" + EncodeQuery(q);
  login->st_ = std::move(st);
  return login;
}

Login::~Login() { Close(); }

// Ends with a result or with ctx, and a result that is already there wins over an ended ctx. After
// a good token with a held page the server keeps running, and the caller must call Finish;
// otherwise the login is closed on return.
Result<OAuthToken> Login::Wait(const Context& ctx) {
  std::optional<Result<OAuthToken>> r;
  {
    std::unique_lock lock(st_->mu);
    ctx.wait(lock, st_->cv, [&] { return st_->result.has_value(); });
    // Moving out of the optional leaves it engaged, so a late callback still finds the slot taken.
    if (st_->result) r = std::move(st_->result);
    // A held page stays open for Finish.
    if (r && *r && st_->held) return std::move(*r);
  }
  // Called after the lock is released, because Close takes mu itself.
  Close();
  if (!r) return Fail(ctx.err().value_or(kCancelled));
  return std::move(*r);
}

void Login::HoldPage() {
  std::lock_guard lock(st_->mu);
  st_->held = true;
}

void Login::Finish(const Result<void>& outcome) {
  {
    std::lock_guard lock(st_->mu);
    // The first verdict stands. It is set before Close, so a page woken by either still finds it.
    if (!st_->outcome) st_->outcome = outcome;
    st_->cv.notify_all();
  }
  Close();
}

// Can be called again: the closed flag makes later calls return at once. The lock is dropped
// before the server is stopped, since a callback on its way out needs mu in finish.
void Login::Close() {
  if (!st_) return;
  {
    std::lock_guard lock(st_->mu);
    if (st_->closed) return;
    st_->closed = true;
    st_->cv.notify_all();  // a held page answers now
  }
  // Before stop(), so that a callback in the middle of its exchange returns soon and the server's
  // thread can end within the second allowed below.
  st_->cancelExchange();
  st_->srv.stop();
  // A serving thread still finishing after a second is joined when the Login goes.
  auto [ctx, cancel] = Context::Unbounded().withTimeout(std::chrono::seconds(1));
  if (st_->served.wait(ctx) && st_->thread.joinable()) st_->thread.join();
  cancel();
}

Result<void> Revoke(const Context& ctx, const OAuthToken& tok, const Hosts& hosts) {
  HttpRequest req;
  req.method = "POST";
  req.url = hosts.revokeURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = "token=" + QueryEscape(tok.refreshToken.empty() ? tok.accessToken : tok.refreshToken);
  req.maxBody = 65536;
  auto resp = Transfer(ctx, req);
  if (!resp) return Fail(resp.error());
  // A 400 means the token is unknown or already revoked, so there is nothing left to revoke and
  // the call succeeds.
  if (resp->status == 200 || resp->status == 400) return {};
  return Fail("revoking: {}", StatusLine(resp->status));
}

}  // namespace ambervale::google
