/*
 * Checks an account's mail and side loops by running them on a second thread against a fake clock,
 * then comparing the state, error text and pause that follow each scripted result. A round is
 * followed in a fixed order: wait for the work to be called, wait for the loop to sleep, read the
 * status, advance the clock. The call alone shows only that a round began; the sleeper shows that
 * its outcome has reached the status. The loop threads heed only their context, so a test cancels
 * it, or lets a withdrawn sign-in end the loop, before the thread is joined. Other tests cover
 * retry pauses, sample positions, byte texts, progress and the quota limit without scripting a
 * loop.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "archive/store.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/internal.h"
#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using std::chrono::microseconds;
using testing::LogLines;
using testing::TempDir;

TEST(Backoff, MailSideAndSurveyPauses) {
  // The pause doubles from 30 s with each failure in a row, counted from 1. The sixth would be 30
  // s × 32 = 16 min, so the 15 min ceiling takes over there.
  const microseconds mail[] = {30s, 1min, 2min, 4min, 8min, 15min, 15min, 15min};
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(Account::mailRetry(n), mail[n - 1]) << n;
  // Same doubling, but the caller gives the ceiling: the fifth failure would wait 8 min and is
  // held to 5.
  const microseconds side[] = {30s, 1min, 2min, 4min, 5min, 5min};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(Account::sideRetry(n, 5min), side[n - 1]) << n;
  // A plain doubling would overflow long before the thousandth failure; the count must still end
  // at the ceiling.
  EXPECT_EQ(Account::sideRetry(1000, 15min), 15min);
  // This count starts at 0 and the doubling at 15 s, so index 5 would be 8 min and is cut to 5.
  const microseconds survey[] = {15s, 30s, 1min, 2min, 4min, 5min, 5min};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(surveyRetry(i), survey[i]) << i;
}

TEST(Survey, SamplesSpreadEvenly) {
  // Up to 200 items are sampled in full, so 150 items give every position, 0 to 149.
  auto all = samplePositions(150);
  ASSERT_EQ(all.size(), 150u);
  EXPECT_EQ(all.back(), 149u);
  // Above 200 the sample stays at 200 positions: 1000 / 200 gives a step of 5, from 0 to 995.
  auto spread = samplePositions(1000);
  ASSERT_EQ(spread.size(), 200u);
  for (size_t j = 0; j < spread.size(); ++j) EXPECT_EQ(spread[j], 5 * j);
  EXPECT_TRUE(samplePositions(0).empty());
}

// Decimal units with one decimal, the program's own form ("660.8 MB" on the page and in the log).
TEST(HumanBytes, Units) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  // Units step by 1000, not 1024, so 512 × 1024 = 524,288 bytes reads 524.3 kB. Below 1000 there
  // is no decimal, and a negative count reads as zero.
  for (const auto& c : {Case{-5, "0 bytes"}, Case{0, "0 bytes"}, Case{999, "999 bytes"}, Case{1000, "1.0 kB"},
                        Case{512 * 1024, "524.3 kB"}, Case{660'800'000, "660.8 MB"}, Case{kReserve, "2.0 GB"},
                        Case{int64_t{2} << 30, "2.1 GB"}, Case{80'000'000'000, "80.0 GB"},
                        Case{3'100'000'000'000, "3.1 TB"}, Case{INT64_MAX, "9.2 EB"}}) {
    EXPECT_EQ(humanBytes(c.bytes), c.want) << c.bytes;
  }
}

// Two sizes that differ never read alike: as many decimals as tell them apart, then whole bytes.
TEST(HumanBytes, TwoSizesApart) {
  struct Case {
    int64_t a, b;
    const char *wantA, *wantB;
  };
  // With one decimal 1.96 GB would round to 2.0 GB, the same as the reserve, so both get two.
  // 1.998 GB needs three. One byte short of the reserve still reads 2.000 at three, so both fall
  // back to whole bytes. Equal sizes keep one decimal.
  for (const auto& c : {Case{1'500'000'000, kReserve, "1.5 GB", "2.0 GB"},
                        Case{1'960'000'000, kReserve, "1.96 GB", "2.00 GB"},
                        Case{1'998'000'000, kReserve, "1.998 GB", "2.000 GB"},
                        Case{kReserve - 1, kReserve, "1,999,999,999 bytes", "2,000,000,000 bytes"},
                        Case{kReserve, kReserve, "2.0 GB", "2.0 GB"}, Case{500, 700, "500 bytes", "700 bytes"}}) {
    SCOPED_TRACE(c.a);
    const std::pair<std::string, std::string> want(c.wantA, c.wantB);
    EXPECT_EQ(humanBytesApart(c.a, c.b), want);
  }
}

// An engine over a fresh support folder and a fake clock, and one account of it.
struct Rig {
  TempDir tmp;
  LogLines log;
  FakeClock clock;
  // Declared last so that it is destroyed first: the engine holds a pointer to the clock and a
  // sink into the log.
  std::unique_ptr<Engine> e;
  explicit Rig(std::function<void(Options&)> tune = {}) {
    Options o;
    o.Support = tmp / "support";
    o.Log = log.sink();
    o.Clk = &clock;
    o.DiskSpace = [](const fs::path&) -> Result<Space> { return Space{123456789, 987654321}; };
    e = testing::TunedEngine(std::move(o), tune);
  }
};

TEST(Progress, StateFollowsThePhase) {
  Rig rig;
  struct Case {
    std::string from, phase;
    std::string want;
  };
  // Looking for changes leaves the state alone, so a routine check does not make an idle account
  // look busy. Working phases turn idle, retrying and starting into syncing, but choosing and
  // importing outlast them.
  for (const auto& c : {Case{"idle", "Looking for changes", "idle"}, Case{"idle", "Downloading messages", "syncing"},
                        Case{"retrying", "Listing messages", "syncing"}, Case{"starting", "Reading labels", "syncing"},
                        Case{"choosing", "Downloading messages", "choosing"},
                        Case{"importing", "Downloading messages", "importing"},
                        Case{"choosing", "Looking for changes", "choosing"}}) {
    SCOPED_TRACE(c.from + " " + c.phase);
    Account a(*rig.e, "a@example.com");
    a.updateStatus([&](AccountStatus& s) {
      s.State = c.from;
      s.FullSync = true;
    });
    a.progress(c.phase, 10, 50);
    AccountStatus s = a.Status();
    EXPECT_EQ(s.State, c.want);
    EXPECT_EQ(s.Phase, c.phase);
    EXPECT_EQ(s.Done, 10);
    EXPECT_EQ(s.Total, 50);
    if (c.want == "idle") {
      EXPECT_EQ(s.Words.Line, "Up to date");
    }
  }
  Account a(*rig.e, "a@example.com");
  // The member pointer picks which side's status is written; the account's own state and the
  // side's state stay as they were.
  a.sideProgress(&AccountStatus::Calendars, "Work", 7);
  AccountStatus s = a.Status();
  EXPECT_EQ(s.Calendars.Phase, "Work");
  EXPECT_EQ(s.Calendars.Done, 7);
  EXPECT_EQ(s.Calendars.State, "");
  EXPECT_EQ(s.Calendars.Line, "Starting");
  EXPECT_EQ(s.State, "");
}

// A scripted round of work: each call takes the next result and notes the clock.
struct Script {
  // Guards results and calls, which the loop's thread changes while the test reads them.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Result<void>> results;
  std::vector<Time> calls;
  // Must be set before the first round, since each call reads it.
  Clock* clock = nullptr;

  Work work() {
    // Captures this, so the Script must outlive the loop that runs the work.
    return [this](const Context&) -> Result<void> {
      std::lock_guard l(mu);
      calls.push_back(clock->now());
      cv.notify_all();
      // Once the script runs out, further rounds succeed.
      if (results.empty()) return {};
      Result<void> r = results.front();
      results.pop_front();
      return r;
    };
  }
  void waitCalls(size_t n) {
    std::unique_lock l(mu);
    // Returns when the nth call has begun, perhaps before the loop has dealt with its result, so
    // callers also wait for a sleeper before they read the status.
    cv.wait(l, [&] { return calls.size() >= n; });
  }
  size_t count() {
    std::lock_guard l(mu);
    return calls.size();
  }
};

TEST(MailLoop, OutcomesPausesAndLog) {
  Rig rig;
  Account a(*rig.e, "a@example.com");
  Script sc;
  sc.clock = &rig.clock;
  Error diskFull = Error::WithPayload("paused: 1 KB free on the disk", DiskFull{});
  // The success between the failures resets the count, and disk-full rounds do not add to it, so
  // the later boom waits 30 s again. The last error is wrapped, and must still be recognised as a
  // withdrawn sign-in.
  sc.results = {Fail("boom"), Fail("boom"), {}, std::unexpected(diskFull), std::unexpected(diskFull), Fail("boom"),
                std::unexpected(Errorf("refresh: {}", google::kSignInRevoked))};
  a.setWork(sc.work(), nullptr, nullptr, nullptr);
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  // Declared after everything the loop uses, so the thread is joined before those objects go.
  std::jthread loop([&, ctx = ctx] { a.run(ctx); });

  struct Step {
    std::string state, error;
    microseconds pause;
  };
  const Step steps[] = {{"retrying", "boom", 30s},     {"retrying", "boom", 1min},
                        {"idle", "", 15s},             {"disk-full", diskFull.text(), 5min},
                        {"disk-full", diskFull.text(), 5min}, {"retrying", "boom", 30s}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    sc.waitCalls(i + 1);
    // The outcome is in the status only once the loop has gone to sleep on it.
    rig.clock.waitForSleepers(1);
    AccountStatus s = a.Status();
    EXPECT_EQ(s.State, steps[i].state);
    EXPECT_EQ(s.Error, steps[i].error);
    EXPECT_EQ(s.NextSync, rig.clock.now() + steps[i].pause);
    if (steps[i].state == "idle") {
      EXPECT_EQ(s.LastSync, rig.clock.now());
    }
    rig.clock.advance(steps[i].pause);
  }
  loop.join();  // a withdrawn sign-in ends the loop
  AccountStatus s = a.Status();
  EXPECT_EQ(s.State, "signed-out");
  // The status shows the plain text, without the wrapping "refresh: " that the log keeps.
  EXPECT_EQ(s.Error, "Google has withdrawn the sign-in; sign in again");
  // Two disk-full rounds in a row give one log line, while each ordinary failure is logged with
  // its own pause.
  EXPECT_EQ(rig.log.lines(), (std::vector<std::string>{
                                 "a@example.com: sync failed, trying again in 30s: boom",
                                 "a@example.com: sync failed, trying again in 1m0s: boom",
                                 "a@example.com: " + diskFull.text(),
                                 "a@example.com: sync failed, trying again in 30s: boom",
                                 "a@example.com: refresh: Google has withdrawn the sign-in; sign in again"}));
  cancel();
}

// A disk-full pause looks at the disk every RoomEvery: room that comes back starts the next round
// within one look, and the pause's words go before that round runs.
TEST(MailLoop, RoomThatComesBackEndsADiskFullPauseWithinOneLook) {
  // Atomic because the loop's thread reads it while the test changes it, and declared before the
  // rig, whose engine refers to it.
  std::atomic<int64_t> free{1024};
  Rig rig([&](Options& o) {
    o.DiskSpace = [&](const fs::path&) -> Result<Space> { return Space{free.load(), 987654321}; };
  });
  Account a(*rig.e, "a@example.com");
  auto st = archive::Store::Open(rig.tmp / "a", rig.clock);
  ASSERT_TRUE(st) << st.error().text();
  a.setStore(*st);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<AccountStatus> seen;  // the status as each round begins
  const Error diskFull = Error::WithPayload("paused: 1 KB free on the disk", DiskFull{});
  a.setWork(
      [&](const Context&) -> Result<void> {
        // Taken before the round returns, so it shows what the loop set up for this round, not the
        // round's result.
        AccountStatus now = a.Status();
        std::lock_guard l(mu);
        seen.push_back(now);
        cv.notify_all();
        if (seen.size() == 1) return std::unexpected(diskFull);
        return {};
      },
      nullptr, nullptr, nullptr);
  auto rounds = [&] {
    std::lock_guard l(mu);
    return seen.size();
  };
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  std::jthread loop([&, ctx = ctx] { a.run(ctx); });
  {
    std::unique_lock l(mu);
    // The 20 s are real time, not the fake clock's, so a loop that never starts fails the test
    // instead of hanging it.
    if (!cv.wait_for(l, 20s, [&] { return !seen.empty(); })) {
      ADD_FAILURE() << "no first round";
      // Leaving the scope joins the thread, which would wait forever on a loop that was not
      // cancelled.
      cancel();
      return;
    }
  }
  rig.clock.waitForSleepers(1);
  EXPECT_EQ(a.Status().State, "disk-full");
  EXPECT_EQ(a.Status().Words.Line, "Paused: the disk is nearly full");
  // Still full at the next look: no round.
  rig.clock.advance(15s);
  // Waits until the look is over and the loop sleeps again; counting rounds earlier could miss one
  // about to start.
  rig.clock.waitForSleepers(1);
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(a.Status().State, "disk-full");
  EXPECT_EQ(a.Status().Free, 1024);
  // Room again: the next look, 15 s on, starts a round without the old pause's words.
  free = 5'000'000'000;
  // Only 30 s of the 5 min pause have passed by now, so a second round can come only from the look
  // at the disk.
  rig.clock.advance(15s);
  {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, 20s, [&] { return seen.size() >= 2; })) {
      ADD_FAILURE() << "no round after room came back";
      cancel();
      return;
    }
    EXPECT_EQ(seen[1].State, "syncing");
    EXPECT_EQ(seen[1].Error, "");
    EXPECT_EQ(seen[1].Free, 5'000'000'000);
  }
  rig.clock.waitForSleepers(1);
  EXPECT_EQ(a.Status().State, "idle");
  EXPECT_EQ(a.Status().Error, "");
  cancel();
}

TEST(MailLoop, ADiskThatFillsDuringASyncPausesAsDiskFull) {
  Rig rig;
  Account a(*rig.e, "a@example.com");
  Script sc;
  sc.clock = &rig.clock;
  // A real ENOSPC: /dev/full refuses every write with it.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Keeps the system's own error, so the test does not depend on a hand-made one.
  auto w = WriteAll(full, "x");
  ::close(full);
  ASSERT_FALSE(w);
  // Unlike the other disk-full tests there is no DiskFull payload here: the loop has to find the
  // disk error beneath the added "saving m1: ".
  sc.results = {std::unexpected(Errorf("saving m1: {}", w.error()))};
  a.setWork(sc.work(), nullptr, nullptr, nullptr);
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  std::jthread loop([&, ctx = ctx] { a.run(ctx); });
  sc.waitCalls(1);
  rig.clock.waitForSleepers(1);
  AccountStatus s = a.Status();
  EXPECT_EQ(s.State, "disk-full");
  // The loop replaces the failure's text with its own pause message, and logs that same message
  // once.
  EXPECT_EQ(s.Error.rfind("paused: ", 0), 0u) << s.Error;
  EXPECT_EQ(s.NextSync, rig.clock.now() + 5min);
  ASSERT_EQ(rig.log.lines().size(), 1u);
  EXPECT_EQ(rig.log.lines()[0], "a@example.com: " + s.Error);
  cancel();
}

TEST(MailLoop, KicksDuringASyncGiveExactlyOneMoreRound) {
  Rig rig;
  Account a(*rig.e, "a@example.com");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<Time> calls;
  a.setWork([&](const Context&) -> Result<void> {
    std::unique_lock l(mu);
    calls.push_back(rig.clock.now());
    cv.notify_all();
    // Holds only the first round open. The wait gives up the lock, so the test can set release
    // while the round is still running.
    if (calls.size() == 1) cv.wait(l, [&] { return release; });
    return {};
  }, nullptr, nullptr, nullptr);
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  std::jthread loop([&, ctx = ctx] { a.run(ctx); });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return calls.size() == 1; });
  }
  // Three requests during one round fold into a single follow-up round, since that round starts
  // after all of them.
  a.SyncNow();
  a.SyncNow();
  a.SyncNow();
  {
    std::lock_guard l(mu);
    release = true;
    cv.notify_all();
  }
  const Time t0 = rig.clock.now();
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return calls.size() == 2; });
  }
  // The second round must be over and the loop asleep before time moves, or the third call's time
  // would not be a full pause later.
  rig.clock.waitForSleepers(1);
  rig.clock.advance(15s);
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return calls.size() == 3; });
    // The follow-up round runs at once, at t0, and the next waits the usual 15 s. One round per
    // request would have put the third call at t0 too.
    EXPECT_EQ(calls, (std::vector<Time>{t0, t0, t0 + 15s}));
  }
  cancel();
}

TEST(SideLoop, RevokedEndsOnlyThatSideAndRefusalWaitsSixHours) {
  Rig rig([](Options& o) { o.ContactsEvery = 5min; });
  Account a(*rig.e, "a@example.com");
  Script sc;
  sc.clock = &rig.clock;
  google::APIError refused{403, "insufficientPermissions", "Request had insufficient authentication scopes."};
  // A 403 refusal is no passing failure: it waits six hours and adds nothing to the retry count,
  // so the flaky round after it starts again at 30 s.
  sc.results = {Fail("flaky"), {}, std::unexpected(google::MakeAPIError(refused)), Fail("flaky"),
                std::unexpected(google::kSignInRevoked)};
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  WakeQueue kick;
  Work w = sc.work();
  // Runs the side loop alone, so whatever appears in the account's own state would have come from
  // this side.
  std::jthread loop([&, ctx = ctx] { a.runSide(ctx, kick, &AccountStatus::Contacts, w); });
  struct Step {
    std::string state, error;
    microseconds pause;
  };
  const Step steps[] = {{"retrying", "flaky", 30s},
                        {"idle", "", 5min},
                        {"needs-sign-in", "sign in again to allow ambervale to read them", 6h},
                        {"retrying", "flaky", 30s}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    sc.waitCalls(i + 1);
    rig.clock.waitForSleepers(1);
    AccountStatus s = a.Status();
    EXPECT_EQ(s.Contacts.State, steps[i].state);
    EXPECT_EQ(s.Contacts.Error, steps[i].error);
    EXPECT_EQ(s.State, "");  // the account's own state is the mail loop's
    rig.clock.advance(steps[i].pause - 1us);
    EXPECT_EQ(sc.count(), i + 1);  // not a moment early
    rig.clock.advance(1us);
  }
  // Nothing has cancelled the context: the withdrawn sign-in alone ends the loop.
  loop.join();
  EXPECT_EQ(a.Status().Contacts.State, "signed-out");
  EXPECT_EQ(a.Status().Contacts.Line, "Signed out");
  // Failures of a side show in its status and leave the log untouched.
  EXPECT_TRUE(rig.log.lines().empty());
  cancel();
}

TEST(MailLoop, RunOnceStepFailureIsShownUnlessStopped) {
  Rig rig;
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    Account a(*rig.e, "a@example.com");
    auto [ctx, cancel] = Context::Unbounded().withCancel();
    a.setFirstStep([&, cancel = cancel](const Context&, Account&) -> Result<void> {
      // Cancels from inside the step, so its failure comes back to a loop already told to stop.
      // Such a failure is neither shown nor logged, and no pass follows.
      if (stopped) cancel();
      return Fail("the Takeout is damaged");
    });
    std::optional<std::string> seenByFirstPass;
    a.setWork([&](const Context&) -> Result<void> {
      if (!seenByFirstPass) seenByFirstPass = a.Status().Error;
      return {};
    }, nullptr, nullptr, nullptr);
    std::jthread loop([&, ctx = ctx] { a.run(ctx); });
    if (!stopped) {
      // A sleeping loop has finished its first pass, so the cancel cannot overtake it.
      rig.clock.waitForSleepers(1);
      cancel();
    }
    loop.join();
    if (stopped) {
      EXPECT_FALSE(seenByFirstPass);
      EXPECT_EQ(a.Status().Error, "");
    } else {
      // A failed first step does not hold back the mail pass, which still runs and finds the error
      // in the status. Read after the join, so it needs no lock.
      EXPECT_EQ(seenByFirstPass, "the Takeout is damaged");
    }
  }
  // One line for both turns of the test, from the turn that was not stopped.
  EXPECT_EQ(rig.log.lines(), (std::vector<std::string>{"a@example.com: the Takeout is damaged"}));
}

TEST(NoteLimit, KeepsTheBudgetOnlyWhenItMovedMoreThanOnePercent) {
  Rig rig;
  const fs::path dir = rig.tmp / "a@example.com";
  ASSERT_TRUE(writePrivate(rig.tmp / "support2/config.json",
                           R"({"archive":"/x","accounts":[{"email":"a@example.com","dir":")" + dir.string() + R"("}]})"));
  ::setenv("AMBERVALE_CLIENT_ID", "test-client", 1);
  auto e = Engine::New([&] {
    Options o;
    o.Support = rig.tmp / "support2";
    o.Clk = &rig.clock;
    return o;
  }());
  ::unsetenv("AMBERVALE_CLIENT_ID");
  ASSERT_TRUE(e);
  google::OAuthToken tok;
  tok.accessToken = "at";
  tok.refreshToken = "rt";
  // Saved before Start, so that the account has a sign-in to start with.
  ASSERT_TRUE((*e)->saveToken("a@example.com", tok));
  (*e)->Start(Context::Unbounded());
  // The address is matched whatever its case.
  auto a = internals(**e).running("A@example.com");
  ASSERT_TRUE(a && a->client() && a->store());
  EXPECT_EQ(a->Status().Limit, 300);
  // The status shows a twentieth of the limit, rounded down: 6050 gives 302. From 300 × 20 = 6000
  // this is a move of 50, under the one percent of 60, so it is shown but not stored.
  a->client()->SetLimit(6050);
  a->noteLimit();
  EXPECT_EQ(a->Status().Limit, 302);
  EXPECT_EQ(*a->store()->Get("quotaLimit"), "");
  // Only 50 above the last value, but 100 above 6000. It is stored, so the comparison is with the
  // budget last kept, not the one last seen, and small moves add up.
  a->client()->SetLimit(6100);
  a->noteLimit();
  EXPECT_EQ(a->Status().Limit, 305);
  EXPECT_EQ(*a->store()->Get("quotaLimit"), "6100");
  (*e)->Stop();
}

}  // namespace
}  // namespace ambervale::engine
