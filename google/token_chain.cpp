/*
 * Hands out access tokens through two caches and refreshes at the token endpoint when both are
 * stale. token() checks the outer cache, saving() calls inner(), which checks its own cache and
 * then calls refresh(); the result fills both caches on its way back. Locks are taken in the order
 * outerMu_, innerMu_, refreshMu_, with savingMu_ taken only after innerMu_ is released.
 */
#include "google/token_chain.h"

#include "google/token_endpoint.h"

namespace ambervale::google {

namespace {
Time Now() { return Clock::Real().now(); }
}  // namespace

TokenChain::TokenChain(std::string clientId, std::string clientSecret, std::string tokenURL,
                       std::optional<OAuthToken> start, SaveHook save)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      tokenURL_(std::move(tokenURL)),
      save_(std::move(save)),
      refreshToken_(start ? start->refreshToken : ""),
      innerTok_(start),
      last_(start),
      outerTok_(start) {}

Result<OAuthToken> TokenChain::refresh(const Context& ctx) {
  std::lock_guard lock(refreshMu_);
  if (refreshToken_.empty()) return Fail("the token has expired and there is no refresh token");
  Query form{{"client_id", clientId_},
             {"client_secret", clientSecret_},
             {"grant_type", "refresh_token"},
             {"refresh_token", refreshToken_}};
  auto tok = detail::RequestToken(ctx, tokenURL_, form);
  if (!tok) return tok;
  // Google's refresh answers normally carry no refresh token: the old one stays in force.
  if (tok->refreshToken.empty()) {
    // Copying the old one in gives the caches and the save hook a complete token, so storing it
    // keeps the ability to refresh.
    tok->refreshToken = refreshToken_;
  } else {
    refreshToken_ = tok->refreshToken;
  }
  return tok;
}

Result<OAuthToken> TokenChain::inner(const Context& ctx) {
  std::lock_guard lock(innerMu_);
  if (innerTok_ && innerTok_->valid(Now())) return *innerTok_;
  auto tok = refresh(ctx);
  if (tok) innerTok_ = *tok;
  return tok;
}

Result<OAuthToken> TokenChain::saving(const Context& ctx) {
  auto tok = inner(ctx);
  if (!tok) {
    if (Revoked(tok.error())) return Fail("{} ({})", kSignInRevoked, tok.error());
    return tok;
  }
  bool changed;
  {
    std::lock_guard lock(savingMu_);
    // last_ begins as the start token, so handing that one out again does not trigger a save.
    changed = !last_ || last_->accessToken != tok->accessToken;
    last_ = *tok;
  }
  // savingMu_ is free here but token() still holds outerMu_, so the hook must not call token() or
  // expire() on this chain: the mutex is not recursive.
  if (changed && save_) save_(*tok);
  return tok;
}

void TokenChain::expire(const std::string& accessToken) {
  {
    std::lock_guard lock(outerMu_);
    if (outerTok_ && outerTok_->accessToken == accessToken) outerTok_.reset();
  }
  // The inner cache has to be cleared as well, or token() would get the refused token back from
  // inner().
  std::lock_guard lock(innerMu_);
  if (innerTok_ && innerTok_->accessToken == accessToken) innerTok_.reset();
}

Result<OAuthToken> TokenChain::token(const Context& ctx) {
  std::lock_guard lock(outerMu_);
  if (outerTok_ && outerTok_->valid(Now())) return *outerTok_;
  auto tok = saving(ctx);
  if (tok) outerTok_ = *tok;
  return tok;
}

}  // namespace ambervale::google
