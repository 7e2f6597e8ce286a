// The OAuth token endpoint: code exchanges and refreshes (internal to the google module).
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "google/client.h"
#include "google/token.h"

namespace ambervale::google::detail {

// POSTs the form to the token endpoint and reads the token answer. A refusal fails with a
// TokenError payload and a text of the status and the answer's error and description only (never
// the form: it holds the secret, the code and the verifier).
Result<OAuthToken> RequestToken(const Context& ctx, const std::string& tokenURL, const Query& form);

}  // namespace ambervale::google::detail
