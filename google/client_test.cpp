/*
 * Runs the REST client against an in-process fake of Google's servers and checks what a caller
 * sees: the result, the number of requests and the time slept. A test registers routes, injects
 * faults that are answered ahead of them, makes calls through the client, then reads the fake's
 * counts and log. Back-off tests mostly use a fake clock that advances by itself, while tests with
 * a deadline run on the real clock, because deadlines are measured on it. The last group covers
 * the token chain: refreshing, saving and a withdrawn sign-in.
 */
#include "google/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "google/limiter.h"
#include "testing/fakegoogle/fake.h"

namespace ambervale::google {
namespace {

using fakegoogle::FakeGoogle;
using fakegoogle::Fault;
using std::chrono::seconds;

const Context kBg = Context::Unbounded();

// A signed-in client wired to its own fake server and clock. The client keeps a plain pointer to
// the clock, so clock must stay declared before client: members are destroyed in reverse order.
struct Fixture {
  FakeGoogle fake;
  FakeClock clock{Time{seconds(1767225600)}, true};  // back-offs and pauses pass at once
  std::shared_ptr<Client> client;
  std::atomic<int> saves{0};
  OAuthToken saved;
  std::mutex mu;

  explicit Fixture(std::optional<OAuthToken> tok = {}, const std::string& secret = "secret") {
    fake.route("*", "/t/ping", 0, [](const fakegoogle::Request& r, fakegoogle::Call&) {
      return fakegoogle::Response::Json({{"ok", true}, {"method", r.method}});
    });
    // Answers 204, the other status besides 200 that doRequest takes as success.
    fake.route("GET", "/t/empty", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
      return fakegoogle::Response::Empty(204);
    });
    if (!tok) {
      auto issued = fake.issueToken();
      // With a zero expiry the token is used as it stands, so no refresh request comes before the
      // first call. A refresh happens once the server answers 401.
      tok = OAuthToken{issued.accessToken, "Bearer", issued.refreshToken, kZeroTime, nullptr};
    }
    ClientOptions opts;
    // All of the client's addresses come from the fake's base, the token endpoint included, which
    // is why tests can count POST /token on the same server.
    opts.hosts = *Hosts::FromBase(fake.base());
    opts.clock = &clock;
    client = NewClient("client-id", secret, tok, [this](const OAuthToken& t) {
      // The hook runs on whichever thread's call caused the refresh, hence the lock around the
      // copied token.
      std::lock_guard lock(mu);
      saved = t;
      ++saves;
    }, opts);
  }

  // Calls the test route without a deadline. With units above 0 the limiter waits out a
  // Retry-After; at 0 units the client's own loop would sleep for it instead. The base is the bare
  // server address, so tests of the retrying and answered hooks, which follow Gmail calls, build
  // their request from gmailBase().
  Result<CallResponse> ping(int units = 20, bool idempotent = true) {
    CallRequest r;
    r.base = fake.base();
    r.path = "/t/ping";
    r.units = units;
    r.idempotent = idempotent;
    return client->call(kBg, r);
  }
  // Requests that reached the fake. This includes the second request fetch makes after a 401,
  // which the retry counters of Client::attempts do not see.
  int attempts() { return fake.count("*", "/t/ping"); }
};

// Each case fixes three things at once: how the call ends, how many requests it took and how long
// it waited. A change to one retry rule shows up as a wrong count or a wrong sleep even where the
// final status stays the same.
TEST(Call, RetriesByTheKindOfRefusal) {
  struct Case {
    const char* name;
    Fault fault;
    bool idempotent;
    int wantStatus;  // 0: success
    int wantAttempts;
    // The sum of the waits between tries. A 401 adds nothing, since the repeat with a fresh token
    // follows at once.
    seconds wantSlept;
    std::optional<Fault> then = {};  // answered after fault
  };
  // Takes the fault by value, so the count is set on a copy and the table entries stay
  // independent.
  auto times = [](Fault f, int n) {
    f.times = n;
    return f;
  };
  // Server failures wait 1 s and double: seven 500s use up the six retries, 1+2+4+8+16+32 = 63 s,
  // and the seventh answer is returned. A Retry-After replaces the delay and the doubling goes on
  // from it, so 7 s is followed by 14 s. A Retry-After given as a date counts as absent and leaves
  // the 1 s default. With idempotent false, 500, 502 and 504 end the call after one request, while
  // 503 and 429 are still retried.
  const Case cases[] = {
      {"503 twice", times(Fault::Status(503), 2), true, 0, 3, seconds(3)},
      {"503 with Retry-After 7, then without", Fault::Status(503, "7"), true, 0, 3,
       seconds(7 + 14), Fault::Status(503)},
      {"503 with a date", Fault::Status(503, "Wed, 21 Oct 2026 07:28:00 GMT"), true, 0, 2,
       seconds(1)},
      {"500 seven times", times(Fault::Status(500), 7), true, 500, 7, seconds(63)},
      {"502 then success", Fault::Status(502), true, 0, 2, seconds(1)},
      {"504 then success", Fault::Status(504), true, 0, 2, seconds(1)},
      {"501", Fault::Status(501), true, 501, 1, seconds(0)},
      {"429", Fault::Status(429), true, 0, 2, seconds(1)},
      {"429 with Retry-After 3", Fault::Status(429, "3"), true, 0, 2, seconds(3)},
      // Without Retry-After: 1 s doubling up to 32 s, never the 20 s of old each time.
      {"429 eight times", times(Fault::Status(429), 8), true, 0, 9, seconds(1 + 2 + 4 + 8 + 16 + 32 + 32 + 32)},
      {"403 rateLimitExceeded", Fault::Google(403, "rateLimitExceeded", "slow down"), true, 0, 2,
       seconds(1)},
      {"403 userRateLimitExceeded", Fault::Google(403, "userRateLimitExceeded", ""), true, 0, 2,
       seconds(1)},
      {"403 quota message", Fault::Google(403, "dailyLimit", "Quota exceeded for quota metric"),
       true, 0, 2, seconds(1)},
      {"403 permissions",
       Fault::Google(403, "insufficientPermissions",
                     "Request had insufficient authentication scopes."),
       true, 403, 1, seconds(0)},
      // A refused token is refreshed and the call asked once more.
      {"401 once", Fault::Status(401), true, 0, 2, seconds(0)},
      {"401 with the fresh token too", times(Fault::Status(401), 2), true, 401, 2, seconds(0)},
      {"404", Fault::Status(404), true, 404, 1, seconds(0)},
      {"410", Fault::Status(410), true, 410, 1, seconds(0)},
      {"send answered 500", Fault::Status(500), false, 500, 1, seconds(0)},
      {"send answered 502", Fault::Status(502), false, 502, 1, seconds(0)},
      {"send answered 504", Fault::Status(504), false, 504, 1, seconds(0)},
      {"send answered 503", Fault::Status(503), false, 0, 2, seconds(1)},
      {"send answered 429", Fault::Status(429), false, 0, 2, seconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case: counts, leftover faults and the limiter's pauses would otherwise
    // carry over into the next one.
    Fixture f;
    f.fake.inject("*", "/t/ping", c.fault);
    if (c.then) f.fake.inject("*", "/t/ping", *c.then);
    // The fake clock moves on by the time slept, so the difference between two readings is the
    // total wait.
    Time start = f.clock.now();
    auto r = f.ping(20, c.idempotent);
    EXPECT_EQ(f.attempts(), c.wantAttempts);
    if (c.wantStatus == 0) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(StatusOf(r.error()), c.wantStatus);
    }
    // Pacing adds at most one interval (0.206 s) to the waits that were asked for.
    auto slept = f.clock.now() - start;
    EXPECT_GE(slept, c.wantSlept);
    // The shortest back-off is 1 s, so one retry too many breaks this upper bound.
    EXPECT_LT(slept, c.wantSlept + seconds(1));
  }
}

// A call a person waits for (made first, with a deadline) answers before its deadline whatever
// Gmail does: done once Gmail lets it through, or refused in words, the last answer kept as the
// cause. The waits run on the real clock, as the deadline does.
TEST(Call, APersonsCallAnswersBeforeItsDeadlineWhateverGoogleDoes) {
  struct Case {
    const char* name;
    Fault fault;
    int times;  // -1: every call
    // The context's timeout. The request sets no tryUntil, so this alone is the bound that decides
    // whether another wait fits.
    std::chrono::milliseconds within;
    const Error* refusal;  // nullptr: done
    int wantAttempts;
    int wantStatus;
  };
  // A wait is begun if it can end by the deadline. With 1500 ms, the first 1 s wait fits; after
  // the second answer, at about 1 s, another wait of 1 or 2 s does not, so the call fails after
  // two requests. A Retry-After of 3 does not fit even once, hence one request. With 4000 ms, two
  // waits of 1 s fit and the third request goes through.
  const Case cases[] = {
      {"429, Retry-After 1, on every call", Fault::Status(429, "1"), -1, std::chrono::milliseconds(1500), &kGmailRefusing, 2, 429},
      {"429 without Retry-After on every call", Fault::Status(429), -1, std::chrono::milliseconds(1500), &kGmailRefusing, 2, 429},
      {"503, Retry-After 3, on every call", Fault::Status(503, "3"), -1, std::chrono::milliseconds(1500), &kGmailRefusing, 1, 503},
      {"500 on every call", Fault::Status(500), -1, std::chrono::milliseconds(1500), &kGmailFailing, 2, 500},
      {"429, Retry-After 1, twice", Fault::Status(429, "1"), 2, std::chrono::milliseconds(4000), nullptr, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGoogle fake;
    auto issued = fake.issueToken();
    fake.route("POST", "/t/act", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
      return fakegoogle::Response::Empty(204);
    });
    ClientOptions opts;
    opts.hosts = *Hosts::FromBase(fake.base());
    // The refresh token is empty and there is no save hook: these cases never need a refresh, as
    // the issued token is accepted.
    auto client = NewClient("id", "secret", OAuthToken{issued.accessToken, "Bearer", "", kZeroTime, {}}, nullptr, opts);
    Fault f = c.fault;
    f.times = c.times;
    fake.inject("*", "/t/act", f);
    auto [ctx, cancel] = kBg.withTimeout(c.within);
    // idempotent keeps its default of true, without which the 500 case would end after one request
    // instead of two.
    CallRequest r{.method = "POST", .base = fake.base(), .path = "/t/act", .body = std::string("{}"), .units = 5,
                  .first = true};
    auto got = client->call(ctx, r);
    EXPECT_FALSE(ctx.done());  // answered before its deadline
    EXPECT_EQ(fake.count("*", "/t/act"), c.wantAttempts);
    if (!c.refusal) {
      EXPECT_TRUE(got) << got.error().text();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), *c.refusal)) << got.error().text();
    // The sentence comes back unchanged because the longest wait here is 3 s; withTheWait rewrites
    // "in a minute" only for waits over one minute.
    EXPECT_EQ(InWords(got.error()), c.refusal->text());
    // The status is found through the cause: the outer error is the sentence for the person, and
    // the last answer hangs beneath it.
    EXPECT_EQ(StatusOf(got.error()), c.wantStatus);
  }
}

// A person's call that Gmail refused or failed, whose next try then outlasts its deadline, answers
// with what made it try again, not that Google was slow, however slow the machine is.
TEST(Call, APersonsCallOutOfTimeOnItsNextTrySaysWhyItTriedAgain) {
  struct Case {
    const char* name;
    Fault fault;
    bool idempotent;
    const Error* words;
    int wantStatus;
  };
  // The 429 is retried although the call is not idempotent, since it was refused before
  // processing. A 500 is retried only for an idempotent call, so that case has to be a read.
  const Case cases[] = {
      {"429, Retry-After 1", Fault::Status(429, "1"), false, &kGmailRefusing, 429},
      {"500 on a read", Fault::Status(500), true, &kGmailFailing, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGoogle fake;
    auto issued = fake.issueToken();
    fake.route("POST", "/t/act", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the deadline below
      return fakegoogle::Response::Empty(204);
    });
    ClientOptions opts;
    opts.hosts = *Hosts::FromBase(fake.base());
    auto client = NewClient("id", "secret", OAuthToken{issued.accessToken, "Bearer", "", kZeroTime, {}}, nullptr, opts);
    Fault f = c.fault;
    // Just the first request gets the fault; the second reaches the slow handler above.
    f.times = 1;
    fake.inject("*", "/t/act", f);
    // The first answer comes at about 0 s and the 1 s wait fits into 1.8 s, so a second try
    // starts. It would be answered at about 2.5 s, so the deadline ends it midway and the call has
    // to fall back on the failure it remembered.
    auto [ctx, cancel] = kBg.withTimeout(std::chrono::milliseconds(1800));
    CallRequest r{.method = "POST", .base = fake.base(), .path = "/t/act", .body = std::string("{}"), .units = 5,
                  .idempotent = c.idempotent, .first = true};
    auto got = client->call(ctx, r);
    ASSERT_FALSE(got);
    // Two requests show that the time ran out during the second try, not while deciding whether to
    // wait.
    EXPECT_EQ(fake.count("*", "/t/act"), 2);
    EXPECT_TRUE(Is(got.error(), *c.words)) << got.error().text();
    EXPECT_EQ(InWords(got.error()), c.words->text());
    EXPECT_EQ(StatusOf(got.error()), c.wantStatus);
  }
}

// An answer cut midway is tried again in place when asking again is harmless; a send is not
// (Gmail may have sent it). The failure says what happened in words.
TEST(Call, ACutAnswerIsTriedAgainWhenThatIsHarmless) {
  Fixture f;
  f.fake.inject("*", "/t/ping", Fault::Cut());
  auto r = f.ping(20, true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(f.attempts(), 2);
  EXPECT_NE(r->body.find("\"ok\":true"), std::string::npos);

  Fixture g;
  g.fake.inject("*", "/t/ping", Fault::Cut());
  // Not idempotent: the cut answer carries no status that would show the message was left
  // unprocessed, so it is returned after one request.
  auto s = g.ping(20, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(g.attempts(), 1);
  EXPECT_EQ(s.error().text(), "Google's answer was cut off midway");
  const TransportError* t = As<TransportError>(s.error());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, TransportError::Kind::Cut);

  // Cut every time: a read gives up after the server-failure retries, with the same words.
  Fixture h;
  // A count of -1 repeats the fault on every request.
  h.fake.inject("*", "/t/ping", Fault::Cut(-1));
  auto u = h.ping(20, true);
  ASSERT_FALSE(u);
  // One request and six retries, the same limit as for server failures.
  EXPECT_EQ(h.attempts(), 7);
  EXPECT_EQ(u.error().text(), "Google's answer was cut off midway");
}

// Where nothing listens the failure says so in words, never with a method or an address; Gmail
// answering again after failures is told once.
TEST(Call, UnreachableGoogleIsSaidInWordsAndItsEndIsTold) {
  Fixture f;
  f.fake.route("GET", "/gmail/v1/users/me/t/ping", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({{"ok", true}});
  });
  std::atomic<int> answered{0};
  f.client->SetAnswered([&] { ++answered; });
  // gmailBase() ends in /gmail/v1/users/me, so base and path together match the route above. Calls
  // on this base switch the failing flag that SetAnswered depends on.
  CallRequest r{.method = "GET", .base = f.client->gmailBase(), .path = "/t/ping", .units = 1};
  ASSERT_TRUE(f.client->call(kBg, r));
  EXPECT_EQ(answered, 0);  // nothing had failed

  f.fake.refuseConnections(true);
  // Unlike a cut answer, a refused connection is not retried: the call fails at once and marks the
  // account as failing.
  auto down = f.client->call(kBg, r);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), "Google can't be reached");
  EXPECT_EQ(InWords(down.error()), "Google can't be reached");
  ASSERT_TRUE(As<TransportError>(down.error()));
  EXPECT_EQ(As<TransportError>(down.error())->kind, TransportError::Kind::Unreachable);
  EXPECT_EQ(answered, 0);

  f.fake.refuseConnections(false);
  ASSERT_TRUE(f.client->call(kBg, r));
  // The first success clears the failing flag and runs the hook; the next success finds it
  // cleared, so the count stays at 1.
  EXPECT_EQ(answered, 1);
  ASSERT_TRUE(f.client->call(kBg, r));
  EXPECT_EQ(answered, 1);
}

// A Gmail call refused and tried again shows on the account (the retrying hook, with the wait
// before its next try); when that very call then goes through, the end of the refusals is told.
TEST(Call, ARefusedCallThatGoesThroughTellsTheRefusalsAreOver) {
  Fixture f;
  f.fake.route("GET", "/gmail/v1/users/me/t/ping", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({{"ok", true}});
  });
  std::atomic<int> answered{0};
  std::vector<std::chrono::microseconds> waits;
  f.client->SetAnswered([&] { ++answered; });
  // The hook runs on the thread that makes the call, here the test's own, so waits needs no lock.
  f.client->SetRetrying([&](const Error& e, std::chrono::microseconds wait) {
    EXPECT_EQ(InWords(e), "Gmail is refusing requests for now; try again in a minute");
    waits.push_back(wait);
  });
  Fault refused = Fault::Status(429);
  refused.times = 3;
  f.fake.inject("*", "/gmail/v1/users/me/t/ping", refused);
  CallRequest r{.method = "GET", .base = f.client->gmailBase(), .path = "/t/ping", .units = 5};
  ASSERT_TRUE(f.client->call(kBg, r));
  // Three refusals without Retry-After, so the call backs off on its own: 1 s, then doubled to 2 s
  // and 4 s.
  EXPECT_EQ(waits, (std::vector<std::chrono::microseconds>{seconds(1), seconds(2), seconds(4)}));
  // The call itself never failed. The flag was set when its refusals were reported, which is why
  // its own success counts as the end of them.
  EXPECT_EQ(answered, 1);
  ASSERT_TRUE(f.client->call(kBg, r));
  EXPECT_EQ(answered, 1);
}

TEST(Call, GivesUpAfterAHundredRateLimitRetries) {
  Fixture f;
  Fault always = Fault::Status(429, "1");
  always.times = -1;
  f.fake.inject("*", "/t/ping", always);
  auto r = f.ping();
  ASSERT_FALSE(r);
  EXPECT_EQ(StatusOf(r.error()), 429);
  // The first request and 100 retries. The refusal after that is returned as the plain 429, not
  // wrapped in kGmailRefusing, as there is no deadline that cut the waiting short.
  EXPECT_EQ(f.attempts(), 101);
  // Each refusal that was retried gave its units back; the last one stays booked.
  EXPECT_EQ(f.client->limiter().booked(), 20);
}

TEST(Call, ReadsErrorBodies) {
  struct Case {
    const char* name;
    Fault fault;
    std::string text, reason;
    bool notAllowed;
  };
  Fault statusOnly = Fault::Status(400);
  // Has no errors list, so the reason is taken from status instead of from a first entry.
  statusOnly.body = R"({"error":{"code":400,"message":"m","status":"S"}})";
  // Also to the call asked again with a fresh token.
  Fault scopes401 = Fault::Google(401, "", "Request had insufficient authentication scopes.");
  // fetch repeats a 401 once with a fresh token; with a single fault the repeat would succeed and
  // there would be no error to read.
  scopes401.times = 2;
  // A body that is not JSON, or was truncated at the size limit, leaves just the status, with
  // reason and message empty. NotAllowed needs a 403: the same words about scopes on a 401 do not
  // count.
  const Case cases[] = {
      {"not JSON", Fault::NotJSON(400), "Google: HTTP 400", "", false},
      {"over 64 KiB", Fault::Oversized(400), "Google: HTTP 400", "", false},
      {"status as reason", statusOnly, "Google: m (400)", "S", false},
      {"scopes by reason", Fault::Google(403, "ACCESS_TOKEN_SCOPE_INSUFFICIENT", "no"),
       "Google: no (403)", "ACCESS_TOKEN_SCOPE_INSUFFICIENT", true},
      {"scopes by message",
       Fault::Google(403, "forbidden", "Request had insufficient authentication scopes."),
       "Google: Request had insufficient authentication scopes. (403)", "forbidden", true},
      {"scopes message on 401", scopes401,
       "Google: Request had insufficient authentication scopes. (401)", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fake.inject("*", "/t/ping", c.fault);
    auto r = f.ping();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    const APIError* e = As<APIError>(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(NotAllowed(r.error()), c.notAllowed);
  }
  // An error without an APIError in its chain has no status and says nothing about permissions.
  EXPECT_EQ(StatusOf(Error("plain")), 0);
  EXPECT_FALSE(NotAllowed(Error("plain")));
}

TEST(Call, SendsQueryBodyAndBearer) {
  Fixture f;
  CallRequest r;
  r.method = "POST";
  r.base = f.fake.base();
  r.path = "/t/ping";
  // Keys are sent sorted, so both a values precede q, and values of one key keep the order given
  // here: 1 before 0.
  r.query = {{"q", "-in:spam a&b"}, {"a", "1"}, {"a", "0"}};
  r.body = R"({"x":1})";
  auto resp = f.client->call(kBg, r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->body, R"({"method":"POST","ok":true})");

  CallRequest get;
  get.base = f.fake.base();
  get.path = "/t/empty";
  auto empty = f.client->call(kBg, get);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");

  auto log = f.fake.log();
  // One request per call: nothing was retried and no refresh was needed.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/t/ping?a=1&a=0&q=-in%3Aspam+a%26b");
  EXPECT_EQ(log[0].body, R"({"x":1})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // rfind with position 0 tests for a prefix; the rest of the token differs from one issue to the
  // next.
  EXPECT_EQ(log[0].header("Authorization").rfind("Bearer ya29.", 0), 0u);
  EXPECT_EQ(log[1].header("Content-Type"), "");  // no body, no content type
}

TEST(Call, EndedContextStopsTheBackOff) {
  FakeGoogle fake;
  FakeClock clock;  // stands still: the back-off lasts until the context ends
  auto issued = fake.issueToken();
  ClientOptions opts;
  opts.hosts = *Hosts::FromBase(fake.base());
  opts.clock = &clock;
  auto client = NewClient("id", "secret", OAuthToken{issued.accessToken, "Bearer", "", kZeroTime, {}},
                          nullptr, opts);
  // The path has no route; the injected 503 answers the request and sends the call into its
  // back-off.
  fake.inject("*", "/t/x", Fault::Status(503));
  auto [ctx, cancel] = kBg.withCancel();
  // Cancelling only once a sleeper is registered makes sure the context ends during the back-off,
  // not before or during the request. The thread is declared after the clock, so it is joined
  // before the clock goes away.
  std::jthread stopper([&clock, cancel = cancel] {
    clock.waitForSleepers(1);
    cancel();
  });
  CallRequest r;
  r.base = fake.base();
  r.path = "/t/x";
  auto resp = client->call(ctx, r);
  ASSERT_FALSE(resp);
  // The result is the context's error, not the 503 that led to the wait.
  EXPECT_TRUE(Is(resp.error(), kCancelled));
}

TEST(TokenChain, RefreshesOnceAndSavesTheNewToken) {
  FakeGoogle fake;
  fake.route("GET", "/t/ping", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({});
  });
  auto issued = fake.issueToken();
  // The expiry is set by the real clock because NewClient hands its clock option to the limiter
  // and the back-off, not to the token chain.
  OAuthToken stale{"expired-access", "Bearer", issued.refreshToken,
                   Clock::Real().now() - seconds(5), nullptr};
  ClientOptions opts;
  opts.hosts = *Hosts::FromBase(fake.base());
  int saves = 0;
  OAuthToken saved;
  auto client = NewClient("id", "secret", stale, [&](const OAuthToken& t) {
    ++saves;
    saved = t;
  }, opts);
  CallRequest r;
  r.base = fake.base();
  r.path = "/t/ping";
  // The first call refreshes; the other two reuse the new token, so one refresh and one save are
  // expected for all three.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->call(kBg, r));
  EXPECT_EQ(fake.count("POST", "/token"), 1);
  EXPECT_EQ(saves, 1);
  EXPECT_NE(saved.accessToken, "expired-access");
  // The refresh answer had no refresh token: the old one stays.
  EXPECT_EQ(saved.refreshToken, issued.refreshToken);
  EXPECT_FALSE(IsZero(saved.expiry));
  auto log = fake.log();
  EXPECT_EQ(log.back().header("Authorization"), "Bearer " + saved.accessToken);
}

TEST(TokenChain, UnchangedAccessTokenIsNotSaved) {
  FakeGoogle fake;
  // The refresh answers with the same access token as before.
  fake.setOAuth({.keepAccessToken = true});
  auto issued = fake.issueToken();
  OAuthToken stale{issued.accessToken, "Bearer", issued.refreshToken,
                   Clock::Real().now() - seconds(5), nullptr};
  fake.route("GET", "/t/ping", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({});
  });
  int saves = 0;
  ClientOptions opts;
  opts.hosts = *Hosts::FromBase(fake.base());
  auto client = NewClient("id", "secret", stale, [&](const OAuthToken&) { ++saves; }, opts);
  CallRequest r;
  r.base = fake.base();
  r.path = "/t/ping";
  ASSERT_TRUE(client->call(kBg, r));
  EXPECT_EQ(fake.count("POST", "/token"), 1);
  // The refresh did take place, but the hook is skipped because the access token did not change.
  EXPECT_EQ(saves, 0);
}

TEST(TokenChain, WithdrawnSignInIsRevokedAndNotRetried) {
  FakeGoogle fake;
  auto issued = fake.issueToken();
  // The access token below has expired, so the client must refresh, and the server no longer knows
  // the refresh token.
  fake.forgetRefreshToken(issued.refreshToken);
  fake.route("GET", "/t/ping", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({});
  });
  ClientOptions opts;
  opts.hosts = *Hosts::FromBase(fake.base());
  auto client = NewClient("id", "s3cret-value",
                          OAuthToken{"old", "Bearer", issued.refreshToken,
                                     Clock::Real().now() - seconds(1), nullptr},
                          nullptr, opts);
  CallRequest r;
  r.base = fake.base();
  r.path = "/t/ping";
  r.units = 5;
  auto resp = client->call(kBg, r);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), kSignInRevoked));
  EXPECT_TRUE(Revoked(resp.error()));
  EXPECT_EQ(resp.error().text(), "Google has withdrawn the sign-in; sign in again");
  // The refresh fails before a request can be built with a token, so the route is not reached, and
  // the error is neither an APIError nor a cut answer, so the call ends without a retry.
  EXPECT_EQ(fake.count("*", "/t/ping"), 0);
  EXPECT_EQ(fake.count("POST", "/token"), 1);

  // The chain's own error names the refusal, never the form it sent.
  auto tok = client->token(kBg);
  ASSERT_FALSE(tok);
  const std::string& text = tok.error().text();
  EXPECT_EQ(text,
            "Google has withdrawn the sign-in; sign in again (Google's token endpoint answered "
            "400 Bad Request: invalid_grant (Token has been expired or revoked.))");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find(issued.refreshToken), std::string::npos);
}

TEST(TokenChain, ATokenRefusedBeforeItsExpiryFindsTheSignInWithdrawn) {
  Fixture f;
  // The server now refuses the access token while the client, seeing no expiry, still takes it as
  // valid. The withdrawal is therefore found in steps: a 401, the token marked expired, then a
  // refresh that is refused.
  f.fake.expireAccessTokens();
  f.fake.forgetRefreshToken(f.client->token(kBg)->refreshToken);
  auto r = f.ping();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kSignInRevoked)) << r.error().text();
  // One request, because the repeat after the 401 needs a fresh token and the refresh gave none.
  EXPECT_EQ(f.attempts(), 1);
  EXPECT_EQ(f.fake.count("POST", "/token"), 1);
}

// The sentinel is recognised when wrapped in another error, and a token-endpoint answer by its
// code alone. Other codes, and a 401 from the API itself, do not mean the sign-in was withdrawn.
TEST(APIErrorText, RevokedRecognisesOnlyInvalidGrant) {
  EXPECT_TRUE(Revoked(Errorf("syncing: {}", kSignInRevoked)));
  EXPECT_TRUE(Revoked(Error::WithPayload("x", TokenError{400, "invalid_grant", ""})));
  EXPECT_FALSE(Revoked(Error::WithPayload("x", TokenError{400, "invalid_client", ""})));
  EXPECT_FALSE(Revoked(MakeAPIError({401, "", "", seconds(0)})));
}

}  // namespace
}  // namespace ambervale::google
