// Each account's sign-in token, kept through the keychain item of its address.
#include <cerrno>

#include "base/file.h"
#include "engine/engine.h"

namespace ambervale::engine {

// The address is lowercased first, so two spellings that differ only in case share one account
// name and one file. It then becomes part of a path with no check made here, so load, save and
// remove each run checkAddress before calling this.
keychain::Item Engine::tokenItem(std::string_view email) const {
  const std::string lower = lowerEmail(email);
  keychain::Item it;
  it.Service = opts_.Keychain;
  it.Account = "google:" + lower;
  it.File = (opts_.Support / "tokens" / (lower + ".json")).string();
  it.FileOnly = opts_.Keychain.empty();
  return it;
}

// The result has two layers: an error for a refused address, a failed load or text that does not
// parse, and an empty optional when nothing is stored.
Result<std::optional<google::OAuthToken>> Engine::loadToken(std::string_view email) {
  if (auto bad = checkAddress(lowerEmail(email)); !bad) return std::unexpected(bad.error());
  auto bytes = tokenItem(email).Load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<google::OAuthToken>{};
  auto tok = google::TokenFromJSON(**bytes);
  if (!tok) return std::unexpected(tok.error());
  return std::optional<google::OAuthToken>(std::move(*tok));
}

Result<void> Engine::saveToken(std::string_view email, const google::OAuthToken& tok) {
  if (auto bad = checkAddress(lowerEmail(email)); !bad) return bad;
  return tokenItem(email).Save(google::TokenToJSON(tok));
}

Result<void> Engine::removeToken(std::string_view email) {
  if (auto bad = checkAddress(lowerEmail(email)); !bad) return bad;
  return tokenItem(email).Remove();
}

}  // namespace ambervale::engine
