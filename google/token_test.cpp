/*
 * Pins the stored JSON text of a token, its way back, and the edge of the validity margin.
 */
#include "google/token.h"

#include <gtest/gtest.h>

namespace ambervale::google {
namespace {

using std::chrono::seconds;

TEST(Token, StoredFormRoundTrips) {
  // 1767225600 is the first second of 2026 in UTC; the 5 microseconds show that the fraction
  // survives as .000005. The extra value must not appear in the text.
  OAuthToken t{"ya29.a", "Bearer", "1//r", Time{seconds(1767225600)} + std::chrono::microseconds(5),
               nlohmann::json{{"scope", "x"}}};
  std::string text = TokenToJSON(t);
  EXPECT_EQ(text,
            R"({"access_token":"ya29.a","token_type":"Bearer","refresh_token":"1//r",)"
            R"("expiry":"2026-01-01T00:00:00.000005Z"})");
  auto back = TokenFromJSON(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->accessToken, t.accessToken);
  EXPECT_EQ(back->refreshToken, t.refreshToken);
  EXPECT_EQ(back->expiry, t.expiry);

  auto never = TokenFromJSON(TokenToJSON(OAuthToken{"a", "", "", kZeroTime, nullptr}));
  ASSERT_TRUE(never);
  EXPECT_TRUE(IsZero(never->expiry));
  EXPECT_TRUE(never->valid(Time{seconds(4000000000)}));

  // In turn: no JSON at all, JSON that is not an object, and an expiry that is not a date.
  for (const char* bad : {"", "[]", R"({"expiry":"yesterday"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TokenFromJSON(bad));
  }
}

TEST(Token, ValidUntilTenSecondsBeforeExpiry) {
  Time expiry{seconds(1767225600)};
  OAuthToken t{"a", "Bearer", "", expiry, nullptr};
  EXPECT_TRUE(t.valid(expiry - seconds(11)));
  // Exactly ten seconds before expiry is already too late, because valid() compares with a strict
  // less-than.
  EXPECT_FALSE(t.valid(expiry - seconds(10)));
  EXPECT_FALSE(OAuthToken{}.valid(expiry));  // no access token
}

}  // namespace
}  // namespace ambervale::google
