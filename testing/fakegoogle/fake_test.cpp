/*
 * Drives the fake through real HTTP requests on the loopback interface and compares the answers
 * with the fake's own log and unit counters. Each test builds its own Served, so logs, quota and
 * faults start out empty. Served's get() sends the issued bearer token and reduces the answer to a
 * status; tests that need other headers, a body or no token use the client directly. Time moves
 * only when a test advances the fake clock, which makes the quota window exact.
 */
#include "testing/fakegoogle/fake.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace ambervale::fakegoogle {
namespace {

using std::chrono::seconds;

// Member order matters: the fake takes the clock's address, and the client and token need a
// running fake. Destruction runs in reverse, so the clock outlives the fake.
struct Served {
  FakeClock clock;
  FakeGoogle fake{&clock};
  httplib::Client http{"127.0.0.1", fake.port()};
  std::string token = fake.issueToken().accessToken;

  Served() {
    fake.route("GET", "/api/item/([a-z]+)", 10, [](const Request& r, Call& call) {
      if (r.param("extra") == "1" && !call.charge(100)) return call.refusal();
      return Response::Json({{"id", r.match[1]}});
    });
  }
  // Gives -1 when no HTTP answer came at all, which no expected status can equal.
  int get(const std::string& target) {
    auto r = http.Get(target.c_str(), {{"Authorization", "Bearer " + token}});
    return r ? r->status : -1;
  }
};

TEST(FakeGoogle, CommonLayerChecksBearerAndRoutes) {
  Served s;
  EXPECT_EQ(s.get("/api/item/abc?x=%2F"), 200);
  // The route's pattern takes lower-case letters only, so no route matches.
  EXPECT_EQ(s.get("/api/item/ABC"), 404);
  auto anon = s.http.Get("/api/item/abc");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
  auto log = s.fake.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/api/item/abc?x=%2F");
  EXPECT_EQ(log[0].path, "/api/item/abc");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + s.token);
  EXPECT_EQ(log[0].status, 200);
  // This pattern is wider than the route's, so the 404 for ABC counts along with the 200 and the
  // 401.
  EXPECT_EQ(s.fake.count("GET", "/api/item/.*"), 3);
}

TEST(FakeGoogle, QuotaRefusesPastTheMinute) {
  Served s;
  s.fake.setQuota(100);
  // Ten requests of 10 units fill the quota exactly; an eleventh would make 110.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(s.get("/api/item/a"), 200) << i;
  EXPECT_EQ(s.get("/api/item/a"), 429);
  EXPECT_EQ(s.fake.quotaUsed(), 100);
  s.clock.advance(seconds(60));  // the window has moved on
  EXPECT_EQ(s.get("/api/item/a"), 200);
  s.fake.setQuota(105);  // a new quota starts a new window
  EXPECT_EQ(s.get("/api/item/a?extra=1"), 429);  // the route's 10 fit, the handler's 100 do not
  // The first ten requests, the one after the minute, and the route's own 10 of the last request,
  // which stay booked although its handler refused.
  EXPECT_EQ(s.fake.unitsCharged(), 100 + 10 + 10);
}

TEST(FakeGoogle, FaultsAnswerInTurnThenTheRoute) {
  Served s;
  // Both faults match the same path, so the one injected first must answer first.
  s.fake.inject("GET", "/api/item/.*", Fault::Google(403, "rateLimitExceeded", "slow", "5"));
  Fault twice = Fault::NotJSON(502);
  twice.times = 2;
  s.fake.inject("*", "/api/.*", twice);
  auto first = s.http.Get("/api/item/a", {{"Authorization", "Bearer " + s.token}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 403);
  EXPECT_EQ(first->get_header_value("Retry-After"), "5");
  auto body = nlohmann::json::parse(first->body);
  EXPECT_EQ(body["error"]["errors"][0]["reason"], "rateLimitExceeded");
  EXPECT_EQ(body["error"]["message"], "slow");
  EXPECT_EQ(s.get("/api/item/a"), 502);
  EXPECT_EQ(s.get("/api/item/a"), 502);
  EXPECT_EQ(s.get("/api/item/a"), 200);
  // Four requests were sent, but only the last reached the route and its 10 units.
  EXPECT_EQ(s.fake.unitsCharged(), 10);  // faults charge nothing
}

TEST(FakeGoogle, RefreshAndRevocation) {
  Served s;
  auto pair = s.fake.issueToken();
  // The token's slashes can go into the form body unescaped, since only characters such as &, =, +
  // and % have a meaning there.
  auto refresh = s.http.Post("/token",
                             "client_id=c&grant_type=refresh_token&refresh_token=" + pair.refreshToken,
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(refresh);
  ASSERT_EQ(refresh->status, 200);
  auto answer = nlohmann::json::parse(refresh->body);
  EXPECT_FALSE(answer.contains("refresh_token"));
  EXPECT_EQ(answer["expires_in"], 3600);
  auto revoke = s.http.Post("/revoke", "token=" + pair.refreshToken,
                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(revoke);
  EXPECT_EQ(revoke->status, 200);
  auto again = s.http.Post("/token",
                           "client_id=c&grant_type=refresh_token&refresh_token=" + pair.refreshToken,
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(nlohmann::json::parse(again->body)["error"], "invalid_grant");
}

}  // namespace
}  // namespace ambervale::fakegoogle
