/*
 * Tests the sign-in end to end against a fake Google over real local connections. SignIn starts
 * the fake and a login pointed at it; Browse plays the browser, following redirects from the
 * consent address to the login's own listener, which calls the fake's token endpoint before it
 * answers. When Browse returns, the result is therefore already in the login's slot and Wait has
 * nothing to wait for. The tests compare what the page says with what Wait returns, and check what
 * the fake logged. Revoke is tested directly, without a login.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "google/client.h"
#include "google/http.h"
#include "google/oauth.h"
#include "testing/fakegoogle/fake.h"

namespace ambervale::google {
namespace {

using fakegoogle::FakeGoogle;

// Never ends, so a Wait with it returns only if a callback has delivered or will deliver a result;
// a test that sends none needs a context that ends.
const Context kBg = Context::Unbounded();

// The first value of a query parameter of an address.
std::string ParamOf(const std::string& url, const std::string& key) {
  // Undoes the query encoding, so tests compare plain values: "a%2Fb+c" becomes "a/b c". An absent
  // key gives an empty string.
  size_t q = url.find('?');
  std::string_view rest = q == std::string::npos ? "" : std::string_view(url).substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view kv = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    // Compares the whole name before '=', so "scope" is not found inside "include_granted_scopes".
    if (kv.substr(0, kv.find('=')) == key) {
      std::string v(kv.substr(kv.find('=') + 1)), out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          // A percent sign without two characters after it is copied as it stands.
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size()) {
          out += char(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
  }
  return "";
}

HttpResponse Browse(const std::string& url, bool follow = true) {
  HttpRequest req;
  req.url = url;
  req.followRedirects = follow;
  auto r = Transfer(kBg, req);
  // The error is read only when the check fails, as gtest evaluates the streamed part only then. A
  // failed transfer gives an empty response, so the caller's own checks still run.
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : HttpResponse{};
}

// The order of the members matters: hosts is made from the running fake's address, and login,
// declared last, closes its listener before the fake goes.
struct SignIn {
  FakeGoogle fake;
  Hosts hosts = *Hosts::FromBase(fake.base());
  std::unique_ptr<Login> login;

  explicit SignIn(fakegoogle::OAuthOptions o = {}, std::string_view hint = "") {
    // Set before the login starts, so the fake already behaves as the case wants when the browser
    // arrives.
    fake.setOAuth(std::move(o));
    auto l = StartLogin({"client-id", "client-secret"}, hint, hosts);
    EXPECT_TRUE(l) << l.error().text();
    login = std::move(*l);
  }
  std::string redirect() const { return ParamOf(login->URL(), "redirect_uri"); }
  std::string state() const { return ParamOf(login->URL(), "state"); }
};

TEST(Login, AuthorizationAddressCarriesPKCEAndSortedParameters) {
  SignIn s({}, "ann@example.com");
  const std::string& url = s.login->URL();
  // The parameters come sorted by name, so access_type and client_id lead the query.
  ASSERT_TRUE(url.starts_with(s.fake.base() + "/o/oauth2/v2/auth?access_type=offline&client_id="));
  for (const char* k : {"access_type", "client_id", "code_challenge", "code_challenge_method",
                        "include_granted_scopes", "login_hint", "prompt", "redirect_uri",
                        "response_type", "scope", "state"}) {
    size_t at = url.find(std::string(k) + "=");
    ASSERT_NE(at, std::string::npos) << k;
  }
  EXPECT_EQ(ParamOf(url, "code_challenge_method"), "S256");
  EXPECT_EQ(ParamOf(url, "prompt"), "consent");
  EXPECT_EQ(ParamOf(url, "include_granted_scopes"), "true");
  EXPECT_EQ(ParamOf(url, "response_type"), "code");
  EXPECT_EQ(ParamOf(url, "login_hint"), "ann@example.com");
  // A SHA-256 hash is 32 bytes, 256 bits; at 6 bits a character that makes 43 characters without
  // padding.
  EXPECT_EQ(ParamOf(url, "code_challenge").size(), 43u);
  EXPECT_EQ(ParamOf(url, "state").size(), 32u);
  std::string scope = ParamOf(url, "scope");
  EXPECT_TRUE(scope.starts_with("https://www.googleapis.com/auth/gmail.readonly "));
  EXPECT_TRUE(scope.ends_with(" https://www.googleapis.com/auth/gmail.send"));
  std::string redirect = s.redirect();
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(redirect.ends_with("/"));
  // Without a hint the parameter is left out of the address, which ParamOf reports as empty.
  EXPECT_EQ(ParamOf(SignIn().login->URL(), "login_hint"), "");
}

TEST(Login, FullSignInThroughTheBrowser) {
  SignIn s;
  // The browser's icon request and a foreign callback leave the sign-in waiting.
  HttpResponse icon = Browse(s.redirect() + "favicon.ico");
  EXPECT_EQ(icon.status, 404);
  EXPECT_EQ(TrimSpace(icon.body), "404 page not found");
  // Has a code but the wrong state, so it is turned away before any exchange; the sign-in below
  // still succeeds because neither request filled the slot.
  HttpResponse foreign = Browse(s.redirect() + "?code=4/stolen&state=wrong");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(TrimSpace(foreign.body), "This is not the sign-in ambervale started.");

  HttpResponse page = Browse(s.login->URL());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<p>Signed in. You can close this tab and go back to ambervale.</p>"),
            std::string::npos);
  auto tok = s.login->Wait(kBg);
  ASSERT_TRUE(tok) << tok.error().text();
  EXPECT_TRUE(tok->refreshToken.starts_with("1//"));
  EXPECT_FALSE(tok->accessToken.empty());
  EXPECT_TRUE(Granted(*tok, s.hosts));

  // The exchange carried the verifier of the challenge (the fake checks it) and the client.
  auto log = s.fake.log();
  auto exchange = std::find_if(log.begin(), log.end(), [](auto& r) { return r.path == "/token"; });
  ASSERT_NE(exchange, log.end());
  for (const char* field : {"client_id=client-id", "client_secret=client-secret",
                            "grant_type=authorization_code", "code_verifier="}) {
    EXPECT_NE(exchange->body.find(field), std::string::npos) << field;
  }
  // Closed after Wait: the listener is gone.
  HttpRequest late;
  late.url = s.redirect();
  // The page was not held, so Wait closed the login before it returned and a new connection finds
  // nobody listening.
  EXPECT_FALSE(Transfer(kBg, late));
}

TEST(Login, FailedSignInsShowTheReasonAndDeliverNoToken) {
  std::vector<std::string> allButSend = FakeGoogle::Scopes();
  // Only the last scope is spoilt, by one letter, so a check by prefix or substring would wrongly
  // accept the list.
  allButSend.back() += "x";  // gmail.sendx is not gmail.send
  std::string partial;
  for (const auto& x : allButSend) partial += x + " ";
  struct Case {
    const char* name;
    fakegoogle::OAuthOptions opts;
    std::string error;
  };
  const Case cases[] = {
      {"access denied", {.denyWith = "access_denied"}, "access was not granted"},
      {"other error", {.denyWith = "<b>&amp;"}, "<b>&amp;"},
      {"no refresh token", {.omitRefreshToken = true},
       "Google sent no refresh token; remove ambervale at myaccount.google.com/permissions and "
       "sign in again"},
      {"a scope missing", {.scope = partial},
       "tick every box on Google's page: ambervale needs to read mail and contacts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn s(c.opts);
    HttpResponse page = Browse(s.login->URL());
    // A failed sign-in is still answered with 200; only the text tells the person what happened.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<p>" + HTMLEscape("Not signed in: " + c.error) + "</p>"),
              std::string::npos)
        << page.body;
    auto tok = s.login->Wait(kBg);
    ASSERT_FALSE(tok);
    EXPECT_EQ(tok.error().text(), c.error);
  }
}

TEST(Login, TokenWithoutScopeIsAccepted) {
  // The token answer names no scopes at all, which Granted takes as all of them granted.
  SignIn s({.omitScope = true});
  Browse(s.login->URL());
  auto tok = s.login->Wait(kBg);
  ASSERT_TRUE(tok) << tok.error().text();
}

TEST(Login, ExchangeFailureNamesNoSecret) {
  SignIn s;
  // A replayed code: the fake answers invalid_grant.
  std::string code = "4/never-issued";
  // The state must be the right one: with a wrong one the callback stops at 400, no result is
  // stored and the Wait below would not return.
  HttpResponse page = Browse(s.redirect() + "?code=" + QueryEscape(code) + "&state=" + s.state());
  EXPECT_EQ(page.status, 200);
  auto tok = s.login->Wait(kBg);
  ASSERT_FALSE(tok);
  const std::string& text = tok.error().text();
  // The error keeps the status and the OAuth error code, enough to tell the cause, while nothing
  // of the posted form may appear in it.
  EXPECT_NE(text.find("400 Bad Request: invalid_grant"), std::string::npos) << text;
  for (const char* secret : {"client-secret", "never-issued", "code_verifier"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(Login, CloseEndsAnExchangeInProgress) {
  // Shorter than the 30 s limit of the exchange: if Close did not cancel it, the token would
  // arrive after 20 s and the last check would fail.
  SignIn s({.tokenDelay = std::chrono::seconds(20)});
  std::jthread browser([&] {
    HttpRequest req;
    req.url = s.login->URL();
    req.followRedirects = true;
    (void)Transfer(kBg, req);  // the listener goes away under it
  });
  // Close must come while the exchange is under way. Any earlier, no callback would have run and
  // the Wait below would have no result to return.
  while (s.fake.count("POST", "/token") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.login->Close();
  s.login->Close();  // harmless twice
  auto tok = s.login->Wait(kBg);
  EXPECT_FALSE(tok);
}

TEST(Login, WaitEndsWithTheContext) {
  SignIn s;
  auto [ctx, cancel] = kBg.withCancel();
  // Cancelled before Wait begins and with no browser involved, so the error can come only from the
  // context.
  cancel();
  auto tok = s.login->Wait(ctx);
  ASSERT_FALSE(tok);
  EXPECT_TRUE(Is(tok.error(), kCancelled));
}

TEST(Login, NeedsAClient) {
  // Fails on the empty client id before a port is bound.
  auto l = StartLogin({}, "");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "no OAuth client: add a client_secret.json first");
}

TEST(Revoke, SendsTheRefreshTokenElseTheAccessToken) {
  FakeGoogle fake;
  Hosts hosts = *Hosts::FromBase(fake.base());
  auto a = fake.issueToken();
  ASSERT_TRUE(Revoke(kBg, {a.accessToken, "Bearer", a.refreshToken, kZeroTime, {}}, hosts));
  auto b = fake.issueToken();
  ASSERT_TRUE(Revoke(kBg, {b.accessToken, "Bearer", "", kZeroTime, {}}, hosts));
  EXPECT_EQ(fake.revoked(), (std::vector<std::string>{a.refreshToken, b.accessToken}));
  auto log = fake.log();
  // Refresh tokens contain slashes, so the body must hold the escaped form. The first log entry is
  // the first Revoke, since issueToken makes no request.
  EXPECT_EQ(log[0].body, "token=" + QueryEscape(a.refreshToken));
  EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0].header("Authorization"), "");

  // An unknown token answers 400, which counts as done.
  ASSERT_TRUE(Revoke(kBg, {"gone", "", "", kZeroTime, {}}, hosts));
  // Any status other than 200 and 400 is a failure, reported with its status line.
  fake.inject("POST", "/revoke", fakegoogle::Fault::Status(503));
  auto r = Revoke(kBg, {"x", "", "", kZeroTime, {}}, hosts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "revoking: 503 Service Unavailable");
}

}  // namespace
}  // namespace ambervale::google
