// The OAuth desktop client and one browser sign-in answered on a loopback listener (PKCE S256).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "google/hosts.h"
#include "google/token.h"

namespace ambervale::google {

struct Credentials {
  std::string clientId;      // client_id
  std::string clientSecret;  // client_secret
  bool OK() const { return !clientId.empty(); }
};

// The build's client, else $AMBERVALE_CLIENT_ID (non-empty) with $AMBERVALE_CLIENT_SECRET, else the
// file. A missing file gives an empty client and no error.
Result<Credentials> LoadCredentials(const std::filesystem::path& path);
// The "installed" client of a client_secret.json; refuses web clients and files without one.
Result<Credentials> ParseClientSecret(std::string_view bytes);

// A text of 32 URL-safe characters from 24 secure random bytes.
std::string RandomState();
// The eight scopes are all in the token's "scope" (a missing or empty scope counts as granted).
bool Granted(const OAuthToken& tok, const Hosts& hosts = Hosts::Google());

namespace detail {
struct LoginState;
}

// One sign-in in progress: listening from StartLogin until Close.
class Login {
 public:
  ~Login();  // closes
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  // The authorization address for the browser.
  const std::string& URL() const { return url_; }
  // The first delivered result, or the context's error; closes the Login on every way out but a
  // token while the page is held.
  Result<OAuthToken> Wait(const Context& ctx);
  // Called before the browser comes back: after a token, the browser's page waits (at most 30 s)
  // for Finish to say whether the sign-in was taken, rather than saying "Signed in." at once.
  void HoldPage();
  // What the held page says: signed in, or "Not signed in: " and why; then closes the Login.
  void Finish(const Result<void>& outcome);
  // Stops listening; returns within about a second even while a callback is exchanging its code.
  // Harmless to call more than once, from any thread.
  void Close();

 private:
  friend Result<std::unique_ptr<Login>> StartLogin(const Credentials&, std::string_view,
                                                   const Hosts&);
  Login() = default;
  std::string url_;
  std::shared_ptr<detail::LoginState> st_;
};

// Listens on 127.0.0.1 with a system-chosen port and builds the authorization address.
// Fails with "no OAuth client: add a client_secret.json first" without a client id.
Result<std::unique_ptr<Login>> StartLogin(const Credentials& creds, std::string_view loginHint,
                                          const Hosts& hosts = Hosts::Google());

// Gives the refresh token (else the access token) back to the provider; 200 and 400 count as done.
Result<void> Revoke(const Context& ctx, const OAuthToken& tok,
                    const Hosts& hosts = Hosts::Google());

}  // namespace ambervale::google
