// The client's token chain: refresh -> cache -> save hook -> cache (internal to the module).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "google/client.h"
#include "google/token.h"

namespace ambervale::google {

class TokenChain {
 public:
  TokenChain(std::string clientId, std::string clientSecret, std::string tokenURL,
             std::optional<OAuthToken> start, SaveHook save);

  // A valid token: the cached one, else a refreshed one (saved through the hook when its access
  // token changed). A refusal that means the sign-in was withdrawn holds kSignInRevoked.
  Result<OAuthToken> token(const Context& ctx);
  // Forgets the cached token when it still is accessToken (which Google refused), so that the
  // next token() refreshes; many callers refused together cause one refresh.
  void expire(const std::string& accessToken);

 private:
  Result<OAuthToken> refresh(const Context& ctx);  // the refreshing source
  Result<OAuthToken> inner(const Context& ctx);    // the inner cache
  Result<OAuthToken> saving(const Context& ctx);   // reports changed tokens

  std::string clientId_, clientSecret_, tokenURL_;
  SaveHook save_;
  std::mutex refreshMu_;
  std::string refreshToken_;             // guarded by refreshMu_
  std::mutex innerMu_;
  std::optional<OAuthToken> innerTok_;   // guarded by innerMu_
  std::mutex savingMu_;
  std::optional<OAuthToken> last_;       // guarded by savingMu_
  std::mutex outerMu_;
  std::optional<OAuthToken> outerTok_;   // guarded by outerMu_
};

}  // namespace ambervale::google
