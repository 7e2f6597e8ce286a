/*
 * Sends a form to the OAuth token endpoint and turns the answer into an OAuthToken or an error.
 * RequestToken parses the body before it looks at the status, because a refusal may carry JSON
 * too. The helpers read single fields and treat a missing or mistyped one as empty or zero.
 */
#include "google/token_endpoint.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "google/http.h"

namespace ambervale::google::detail {

namespace {

constexpr size_t kMaxAnswer = 1 << 20;

std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// expires_in as a number or a decimal text; clamped to ten years.
int64_t ExpiresIn(const nlohmann::json& j) {
  auto it = j.find("expires_in");
  if (it == j.end()) return 0;
  double v = 0;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    std::string s = it->get<std::string>();
    int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be one integer: "3600" gives 3600, while "3600s" stops before its end
    // and gives 0.
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    v = double(n);
  }
  if (!std::isfinite(v) || v <= 0) return 0;
  // The limit is 315360000 seconds and keeps the conversion in range for a value such as 1e300. A
  // fraction is cut: 3599.9 gives 3599.
  return int64_t(std::min(v, 10.0 * 365 * 86400));
}

}  // namespace

Result<OAuthToken> RequestToken(const Context& ctx, const std::string& tokenURL,
                                const Query& form) {
  HttpRequest req;
  req.method = "POST";
  req.url = tokenURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Accept", "application/json"}};
  req.body = EncodeQuery(form);
  req.maxBody = kMaxAnswer;
  auto resp = Transfer(ctx, req);
  if (!resp) return Fail("asking Google for a token: {}", resp.error());

  nlohmann::json j = nlohmann::json::parse(resp->body, nullptr, false);
  if (resp->status < 200 || resp->status > 299) {
    TokenError te{resp->status, "", ""};
    // A refusal whose body is not a JSON object still fails with its status, just without code and
    // description.
    if (!j.is_discarded() && j.is_object()) {
      te.code = Str(j, "error");
      te.description = Str(j, "error_description");
    }
    std::string text = fmt::format("Google's token endpoint answered {}", StatusLine(te.status));
    if (!te.code.empty()) text += ": " + te.code;
    if (!te.description.empty()) text += " (" + te.description + ")";
    return Fail(Error::WithPayload(text, te));
  }
  if (j.is_discarded() || !j.is_object()) return Fail("Google's token answer is not JSON");
  OAuthToken tok;
  tok.accessToken = Str(j, "access_token");
  tok.tokenType = Str(j, "token_type");
  tok.refreshToken = Str(j, "refresh_token");
  // With 0 the expiry stays at kZeroTime, which valid() reads as no expiry.
  if (int64_t s = ExpiresIn(j); s > 0) {
    tok.expiry = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now()) + std::chrono::seconds(s);
  }
  // This empties j, so the field reads above have to come first.
  tok.extra = std::move(j);
  if (tok.accessToken.empty()) return Fail("Google's token answer holds no access token");
  return tok;
}

}  // namespace ambervale::google::detail
