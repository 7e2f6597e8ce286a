#include "google/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace ambervale::google {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

const Context kBg = Context::Unbounded();

TEST(Limiter, CapFollowsLimitAndShare) {
  struct Case {
    double share;
    int64_t cap;
  };
  for (auto [share, cap] : {Case{1, 5820}, Case{0.5, 2910}, Case{0.1, 582}, Case{0, 58},
                            Case{2, 5820}}) {
    SCOPED_TRACE(share);
    FakeClock clock;
    Limiter l(&clock);
    l.setShare(share);
    EXPECT_EQ(l.cap(), cap);
  }
}

TEST(Limiter, ShareAndLearnedAreClampedAndRefused) {
  FakeClock clock;
  Limiter l(&clock);
  l.setShare(0);
  EXPECT_DOUBLE_EQ(l.share(), 0.01);
  l.setShare(2);
  EXPECT_DOUBLE_EQ(l.share(), 1);
  struct Case {
    double in, want;
  };
  for (auto [in, want] : {Case{999, 6000}, Case{1000, 1000},
                          Case{std::numeric_limits<double>::infinity(), 1000},
                          Case{std::nan(""), 1000}, Case{-5, 1000}, Case{2500, 2500}}) {
    SCOPED_TRACE(in);
    l.setLearned(in);
    EXPECT_DOUBLE_EQ(l.learned(), want);
  }
}

TEST(Limiter, ZeroUnitsNeverWaitNorBook) {
  FakeClock clock;  // no auto-advance: any sleep would block the test
  Limiter l(&clock);
  Time start = clock.now();
  l.limited(0, seconds(0));  // pauses paced calls for 1 s
  ASSERT_TRUE(l.wait(kBg, 0));
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(l.booked(), 0);
  auto [ctx, cancel] = kBg.withCancel();
  cancel();
  EXPECT_FALSE(l.wait(ctx, 0));  // the context's state comes back at once
}

TEST(Limiter, SpacesCallsEvenly) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  Time start = clock.now();
  ASSERT_TRUE(l.wait(kBg, 20));
  ASSERT_TRUE(l.wait(kBg, 20));
  // 20 units at 5820 units a minute.
  EXPECT_EQ(clock.now() - start, microseconds(206185));
  ASSERT_TRUE(l.wait(kBg, 20));
  EXPECT_EQ(clock.now() - start, microseconds(2 * 206185));
  EXPECT_EQ(l.booked(), 60);
}

// An action a person waits for is not spaced after the downloads, and may use the margin up to
// the limit; the paced calls after it are spaced by its units as well.
TEST(Limiter, ACallMadeFirstIsNotSpacedAndMayUseTheMargin) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  const Time start = clock.now();
  ASSERT_TRUE(l.wait(kBg, 20));
  ASSERT_TRUE(l.wait(kBg, 50, true));
  EXPECT_EQ(clock.now(), start);
  ASSERT_TRUE(l.wait(kBg, 20));
  // 20 and then 50 units at 5820 units a minute.
  EXPECT_EQ(clock.now() - start, microseconds(206185 + 515463));

  FakeClock full(Time{seconds(1767225600)}, true);
  Limiter m(&full);
  m.setShare(0.1);  // 582 units a minute for paced calls, 600 for those made first
  const Time t0 = full.now();
  ASSERT_TRUE(m.wait(kBg, 580));
  ASSERT_TRUE(m.wait(kBg, 20, true));  // 600 in the window: at once
  EXPECT_EQ(full.now(), t0);
  EXPECT_EQ(m.booked(), 600);
}

// A call made first that has to wait (here for a refusal's pause) books before the paced calls
// that wait with it.
TEST(Limiter, ACallMadeFirstGoesAheadOfWaitingPacedCalls) {
  FakeClock clock;
  Limiter l(&clock);
  l.limited(0, seconds(20));  // Gmail asks every call to wait 20 s
  std::atomic<int> order{0}, paced{0}, first{0};
  std::jthread a([&] {
    EXPECT_TRUE(l.wait(kBg, 20));
    paced = ++order;
  });
  clock.waitForSleepers(1);
  std::jthread b([&] {
    EXPECT_TRUE(l.wait(kBg, 20, true));
    first = ++order;
  });
  clock.waitForSleepers(2);
  clock.advance(seconds(20));
  b.join();
  EXPECT_EQ(first, 1);
  clock.waitForSleepers(1);
  EXPECT_EQ(paced, 0);
  clock.advance(microseconds(206185));  // then the paced one, spaced after it
  a.join();
  EXPECT_EQ(paced, 2);
  EXPECT_EQ(l.booked(), 40);
}

// Without a Retry-After the limiter's pause is its own guess: it holds the paced calls, not a
// person's, who is refused by Gmail itself if need be. A person's call that could start only
// after its deadline is refused at once.
TEST(Limiter, ACallMadeFirstWaitsOnlyForWhatGmailAskedAndNeverPastItsDeadline) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  l.limited(0, seconds(0));
  Time before = clock.now();
  ASSERT_TRUE(l.wait(kBg, 5, true));
  EXPECT_EQ(clock.now(), before);
  ASSERT_TRUE(l.wait(kBg, 5));
  EXPECT_EQ(clock.now() - before, seconds(1));

  l.limited(0, seconds(30));  // Gmail asks for 30 s
  auto [ctx, cancel] = kBg.withTimeout(seconds(5));
  before = clock.now();
  auto r = l.wait(ctx, 5, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kGmailRefusing));
  EXPECT_EQ(r.error().text(), "Gmail is refusing requests for now; try again in a minute");
  EXPECT_EQ(clock.now(), before);  // told at once
  ASSERT_TRUE(l.wait(kBg, 5, true));  // without a deadline it waits the 30 s, as asked
  EXPECT_EQ(clock.now() - before, seconds(30));
}

TEST(Limiter, WindowCapWaitsForOldBookingsToLeave) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  Time first = clock.now();
  ASSERT_TRUE(l.wait(kBg, 300));
  clock.advance(seconds(4));  // past the pacing interval of 300 units (3.09 s)
  ASSERT_TRUE(l.wait(kBg, 200));
  EXPECT_EQ(clock.now(), first + seconds(4));
  clock.advance(seconds(3));
  l.setShare(0.1);  // cap 582: 300 + 200 + 200 is over it
  ASSERT_TRUE(l.wait(kBg, 200));
  EXPECT_EQ(clock.now(), first + seconds(60));  // the first booking has left the window
  EXPECT_EQ(l.booked(), 400);
}

TEST(Limiter, CallLargerThanCapWaitsForAnEmptyWindow) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  l.setShare(0.1);  // cap 582
  ASSERT_TRUE(l.wait(kBg, 100));
  clock.advance(seconds(20));
  Time last = clock.now();
  ASSERT_TRUE(l.wait(kBg, 100));
  ASSERT_TRUE(l.wait(kBg, 1000));
  EXPECT_EQ(clock.now(), last + seconds(60));
  EXPECT_EQ(l.booked(), 1000);
}

TEST(Limiter, RaisesOnlyAtFullShareNearTheCapOnceAMinute) {
  struct Case {
    const char* name;
    double share;
    bool refuseFirst;
    double want;
  };
  for (auto c : {Case{"full share", 1, false, 6300}, Case{"half share", 0.5, false, 6000},
                 Case{"after a refusal", 1, true, 6000}}) {
    SCOPED_TRACE(c.name);
    FakeClock clock(Time{seconds(1767225600)}, true);
    Limiter l(&clock);
    l.setShare(c.share);
    ASSERT_TRUE(l.wait(kBg, 20));  // the first paced call starts the clock
    clock.advance(seconds(61));
    if (c.refuseFirst) {
      l.limited(20, seconds(1));
      clock.advance(seconds(30));
    }
    int64_t big = int64_t(0.95 * double(l.cap()));  // over 90 % of the window
    ASSERT_TRUE(l.wait(kBg, big));
    EXPECT_DOUBLE_EQ(l.learned(), c.want);
    if (c.want > 6000) {
      ASSERT_TRUE(l.wait(kBg, big));  // comes within a minute of the raise
      EXPECT_DOUBLE_EQ(l.learned(), c.want);
    }
  }
}

TEST(Limiter, NoRaiseWithinAMinuteOfTheFirstCall) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  ASSERT_TRUE(l.wait(kBg, 5500));
  EXPECT_DOUBLE_EQ(l.learned(), 6000);
}

TEST(Limiter, LearnsFromRefusals) {
  struct Case {
    const char* name;
    int64_t taken;
    seconds sincePrevious;  // 0: no previous refusal
    seconds retryAfter;
    bool learned;
    double limit;
    seconds pause;
  };
  for (auto c : {
           Case{"1200 taken", 1200, seconds(0), seconds(0), true, 1200, seconds(0)},
           Case{"900 taken", 900, seconds(0), seconds(0), false, 6000, seconds(1)},
           Case{"right after a refusal", 1200, seconds(3), seconds(0), false, 6000, seconds(1)},
           // The first refusal of the burst found too little gone through to learn: a later one
           // of the same burst still may.
           Case{"30 s after a refusal", 1200, seconds(30), seconds(0), true, 1200, seconds(0)},
           Case{"taken above the limit", 7000, seconds(0), seconds(0), true, 6000, seconds(0)},
           Case{"with Retry-After", 1200, seconds(0), seconds(7), true, 1200, seconds(7)},
       }) {
    SCOPED_TRACE(c.name);
    FakeClock clock(Time{seconds(1767225600)}, true);
    Limiter l(&clock);
    ASSERT_TRUE(l.wait(kBg, 20));
    clock.advance(seconds(61));
    if (c.sincePrevious.count() > 0) {
      l.limited(0, seconds(1));  // nothing taken yet: learns nothing
      clock.advance(c.sincePrevious);
    }
    for (int64_t left = c.taken; left > 0; left -= 100) l.ok(std::min<int64_t>(left, 100));
    auto r = l.limited(20, c.retryAfter);
    EXPECT_EQ(r.learned, c.learned);
    EXPECT_DOUBLE_EQ(r.limit, c.limit);
    EXPECT_EQ(r.pause, c.pause);
    // The refusal's booking was refunded; the next paced call waits out the pause.
    EXPECT_EQ(l.booked(), 0);
    Time before = clock.now();
    ASSERT_TRUE(l.wait(kBg, 20));
    EXPECT_EQ(clock.now() - before, c.pause);
  }
}

// A burst of refusals (Retry-After 2 on each) lowers the limit once, to what went through in the
// minute before it; the limiter's own pauses that follow do not ratchet it down further.
TEST(Limiter, ABurstOfRefusalsLowersTheLimitOnce) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  ASSERT_TRUE(l.wait(kBg, 20));
  clock.advance(seconds(61));
  for (int i = 0; i < 40; ++i) l.ok(100);  // 4000 units in the last minute
  auto first = l.limited(20, seconds(2));
  EXPECT_TRUE(first.learned);
  EXPECT_DOUBLE_EQ(l.learned(), 4000);
  EXPECT_EQ(first.pause, seconds(2));
  // Refusals every 10 s for the next two minutes, fewer calls going through between them.
  for (int i = 0; i < 12; ++i) {
    clock.advance(seconds(10));
    l.ok(100);
    auto r = l.limited(20, seconds(2));
    EXPECT_FALSE(r.learned) << i;
    EXPECT_EQ(r.pause, seconds(2));  // a wait, as asked, not a rate
  }
  EXPECT_DOUBLE_EQ(l.learned(), 4000);

  // A minute without refusals ends the burst: the next one learns again, from a minute the
  // limiter did not hold back.
  clock.advance(seconds(63));
  for (int i = 0; i < 30; ++i) l.ok(100);
  auto later = l.limited(20, seconds(0));
  EXPECT_TRUE(later.learned);
  EXPECT_DOUBLE_EQ(l.learned(), 3000);
}

TEST(Limiter, SuccessesSoonAfterLearningRaiseTheLearnedLimit) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  ASSERT_TRUE(l.wait(kBg, 20));
  clock.advance(seconds(60));
  for (int i = 0; i < 12; ++i) l.ok(100);
  ASSERT_TRUE(l.limited(20, seconds(0)).learned);
  EXPECT_DOUBLE_EQ(l.learned(), 1200);
  l.ok(100);
  EXPECT_DOUBLE_EQ(l.learned(), 1300);
  clock.advance(seconds(10));
  l.ok(100);  // ten seconds on: no longer counts
  EXPECT_DOUBLE_EQ(l.learned(), 1300);
}

TEST(Limiter, ZeroUnitRefusalPausesPacedCalls) {
  FakeClock clock(Time{seconds(1767225600)}, true);
  Limiter l(&clock);
  auto r = l.limited(0, seconds(0));
  EXPECT_FALSE(r.learned);
  EXPECT_EQ(r.pause, seconds(1));
  Time before = clock.now();
  ASSERT_TRUE(l.wait(kBg, 5));
  EXPECT_EQ(clock.now() - before, seconds(1));
}

TEST(Limiter, EndedContextStopsTheWait) {
  FakeClock clock;  // time stands still: the wait would last for ever
  Limiter l(&clock);
  l.limited(0, seconds(0));
  auto [ctx, cancel] = kBg.withCancel();
  std::jthread stopper([&, cancel = cancel] {
    clock.waitForSleepers(1);
    cancel();
  });
  auto r = l.wait(ctx, 20);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCancelled));
}

}  // namespace
}  // namespace ambervale::google
