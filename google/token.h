// The OAuth token record and its stored JSON form.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"

namespace ambervale::google {

struct OAuthToken {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;
  Time expiry = kZeroTime;  // zero: never expires
  // The token endpoint's whole answer (scope, id_token, ...); null when not from an answer.
  nlohmann::json extra;

  // Has an access token and is not within margin of its expiry.
  bool valid(Time now, std::chrono::seconds margin = std::chrono::seconds(10)) const;
};

// {"access_token","token_type","refresh_token","expiry"} as the engine stores it.
std::string TokenToJSON(const OAuthToken& t);
Result<OAuthToken> TokenFromJSON(std::string_view text);

// An error answer of the token endpoint, as the payload of the exchange's Error.
struct TokenError {
  int status = 0;
  std::string code;         // the answer's "error"
  std::string description;  // the answer's "error_description"
};

}  // namespace ambervale::google
