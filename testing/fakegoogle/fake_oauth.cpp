// The fake's OAuth endpoints: authorization (answered at once by redirecting to the loopback
// callback), token (code and refresh grants, PKCE checked) and revocation.
#include <string>

#include "base/crypto.h"
#include "base/text.h"
#include "testing/fakegoogle/fake.h"

namespace ambervale::fakegoogle {

namespace {

// Unlike the nested object of GoogleError, "error" is a plain string here with its description
// beside it, the shape OAuth clients read from a token endpoint.
Response TokenRefusal(int status, std::string_view code, std::string_view description) {
  return Response::Json({{"error", code}, {"error_description", description}}, status);
}

std::string JoinScopes() {
  std::string s;
  for (const auto& x : FakeGoogle::Scopes()) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

std::vector<std::string> FakeGoogle::Scopes() {
  std::vector<std::string> out;
  for (const char* s : {"gmail.readonly", "gmail.modify", "contacts", "contacts.other.readonly",
                        "calendar.readonly", "calendar.events", "gmail.settings.basic",
                        "gmail.send"}) {
    out.push_back(std::string("https://www.googleapis.com/auth/") + s);
  }
  return out;
}

void FakeGoogle::setOAuth(OAuthOptions o) {
  std::lock_guard lock(mu_);
  oauth_ = std::move(o);
}

// Both tokens carry the same number. The authorization and token routes draw from serial_ too, so
// a number is not handed out twice: from a serial_ of 0 this pair ends in -1 and the next code or
// token gets 2.
IssuedToken FakeGoogle::issueToken() {
  std::lock_guard lock(mu_);
  int n = ++serial_;
  IssuedToken t{fmt::format("ya29.access-{}", n), fmt::format("1//refresh-{}", n),
                oauth_.expiresIn};
  accessTokens_.insert(t.accessToken);
  refreshTokens_.insert(t.refreshToken);
  return t;
}

// Refresh tokens stay known, so a client that now gets 401 can still obtain a new access token.
void FakeGoogle::expireAccessTokens() {
  std::lock_guard lock(mu_);
  accessTokens_.clear();
}

void FakeGoogle::forgetRefreshToken(const std::string& refreshToken) {
  std::lock_guard lock(mu_);
  refreshTokens_.erase(refreshToken);
}

std::vector<std::string> FakeGoogle::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

Params FakeGoogle::lastAuthorization() const {
  std::lock_guard lock(mu_);
  return lastAuth_;
}

void FakeGoogle::addOAuthRoutes() {
  // The handler locks mu_ itself, so its caller must not hold that mutex: a std::mutex cannot be
  // taken twice by one thread.
  route("GET", "/o/oauth2/v2/auth", 0, [this](const Request& req, Call&) {
    std::string redirect = req.param("redirect_uri");
    if (redirect.empty() || req.param("client_id").empty()) {
      return Response::Json({{"error", "invalid_request"}}, 400);
    }
    // A callback address that already has a query is extended with "&": /cb?x=1 becomes
    // /cb?x=1&code=...
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    std::lock_guard lock(mu_);
    lastAuth_ = req.query;
    if (!oauth_.denyWith.empty()) {
      location += "error=" + QueryEscape(oauth_.denyWith);
    } else {
      std::string code = fmt::format("4/code-{}", ++serial_);
      // The challenge waits under its code until the token route compares it with the verifier.
      codes_[code] = req.param("code_challenge");
      location += "code=" + QueryEscape(code) + "&scope=" + QueryEscape(JoinScopes());
    }
    // The state goes back after a denial as well, so the client can match either outcome to its
    // request.
    location += "&state=" + QueryEscape(req.param("state"));
    Response r;
    r.status = 302;
    r.contentType.clear();
    r.headers.emplace_back("Location", location);
    return r;
  }, false);

  route("POST", "/token", 0, [this](const Request& req, Call&) {
    Params form = req.form();
    auto field = [&](const char* k) {
      auto it = form.find(k);
      return it == form.end() ? std::string() : it->second;
    };
    std::unique_lock lock(mu_);
    // Copied before the pause, so a setOAuth call during the delay does not change the answer to
    // this request.
    OAuthOptions o = oauth_;
    if (o.tokenDelay.count() > 0) pause(lock, o.tokenDelay);
    if (field("client_id").empty()) {
      return TokenRefusal(401, "invalid_client", "The OAuth client was not found.");
    }
    std::string grant = field("grant_type");
    nlohmann::json answer = {{"token_type", "Bearer"}, {"expires_in", o.expiresIn}};
    // Drawn before the grant is examined, so a refused grant uses up a number too.
    int n = ++serial_;
    if (grant == "authorization_code") {
      auto it = codes_.find(field("code"));
      if (it == codes_.end()) return TokenRefusal(400, "invalid_grant", "Malformed auth code.");
      std::string challenge = it->second;
      // The code is spent before the verifier is checked: after a wrong verifier, a second try
      // with the right one fails as a malformed code. The challenge is copied first because
      // erasing invalidates the iterator.
      codes_.erase(it);
      auto digest = Sha256(field("code_verifier"));
      // PKCE's S256 method: the base64url text of the raw digest bytes, not of their hex form,
      // must equal the stored challenge.
      std::string want = Base64URL(
          std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
      if (challenge != want) {
        return TokenRefusal(400, "invalid_grant", "Missing code verifier.");
      }
      std::string access = fmt::format("ya29.access-{}", n);
      accessTokens_.insert(access);
      answer["access_token"] = access;
      if (!o.omitRefreshToken) {
        std::string refresh = fmt::format("1//refresh-{}", n);
        refreshTokens_.insert(refresh);
        answer["refresh_token"] = refresh;
      }
    } else if (grant == "refresh_token") {
      std::string refresh = field("refresh_token");
      // The refresh token is only looked up, not used up, so it works again, even when the answer
      // carries a fresh one.
      if (!refreshTokens_.contains(refresh)) {
        return TokenRefusal(400, "invalid_grant", "Token has been expired or revoked.");
      }
      // The kept token is the first of the set in string order, whichever grant it came from.
      // After expireAccessTokens the set is empty and a new token is made even with
      // keepAccessToken.
      std::string access = o.keepAccessToken && !accessTokens_.empty()
                               ? *accessTokens_.begin()
                               : fmt::format("ya29.access-{}", n);
      accessTokens_.insert(access);
      answer["access_token"] = access;
      if (o.refreshSendsRefreshToken) {
        std::string fresh = fmt::format("1//refresh-{}", n);
        refreshTokens_.insert(fresh);
        answer["refresh_token"] = fresh;
      }
    } else {
      return TokenRefusal(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
    }
    // omitScope wins over a custom scope when both are set.
    if (!o.omitScope) answer["scope"] = o.scope.empty() ? JoinScopes() : o.scope;
    return Response::Json(answer);
  }, false);

  route("POST", "/revoke", 0, [this](const Request& req, Call&) {
    Params form = req.form();
    auto it = form.find("token");
    std::string token = it == form.end() ? "" : it->second;
    std::lock_guard lock(mu_);
    // Adding the two counts runs both erases, where || would skip the second after a hit. Just the
    // given token goes; the other half of its pair stays valid. Revoking it again finds nothing
    // and answers 400.
    bool known = accessTokens_.erase(token) + refreshTokens_.erase(token) > 0;
    if (!known) return TokenRefusal(400, "invalid_token", "Token expired or revoked");
    revoked_.push_back(token);
    return Response::Json(nlohmann::json::object());
  }, false);
}

}  // namespace ambervale::fakegoogle
