/*
 * Decides whether a token can still be used and converts it to and from its stored JSON. The extra
 * field is not written, so a token read back has it null.
 */
#include "google/token.h"

#include "base/text.h"

namespace ambervale::google {

bool OAuthToken::valid(Time now, std::chrono::seconds margin) const {
  if (accessToken.empty()) return false;
  // Must come before the subtraction below: a zero expiry means no limit, not a time long past.
  if (IsZero(expiry)) return true;
  return now < expiry - margin;
}

std::string TokenToJSON(const OAuthToken& t) {
  nlohmann::ordered_json j;
  j["access_token"] = t.accessToken;
  if (!t.tokenType.empty()) j["token_type"] = t.tokenType;
  if (!t.refreshToken.empty()) j["refresh_token"] = t.refreshToken;
  j["expiry"] = FormatRFC3339UTC(t.expiry);
  return j.dump();
}

Result<OAuthToken> TokenFromJSON(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("the stored token is not JSON");
  OAuthToken t;
  auto str = [&](const char* k) -> std::string {
    auto it = j.find(k);
    // A missing key or a value of another type reads as empty and is not an error.
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  t.accessToken = str("access_token");
  t.tokenType = str("token_type");
  t.refreshToken = str("refresh_token");
  if (std::string e = str("expiry"); !e.empty()) {
    auto when = ParseRFC3339(e);
    if (!when) return Fail("the stored token's expiry: {}", when.error());
    t.expiry = *when;
  }
  return t;
}

}  // namespace ambervale::google
