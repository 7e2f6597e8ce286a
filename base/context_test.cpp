#include "base/context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace ambervale {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = Context::Unbounded().withCancel();
  auto [child, cancelChild] = parent.withCancel();
  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
  auto [child2, c2] = parent.withCancel();
  cancelParent();
  ASSERT_TRUE(child2.err());
  EXPECT_TRUE(Is(*child2.err(), kCancelled));
}

TEST(Context, DeadlineEnds) {
  auto [ctx, cancel] = Context::Unbounded().withTimeout(20ms);
  WakeQueue q;
  EXPECT_FALSE(q.wait(ctx));
  ASSERT_TRUE(ctx.err());
  EXPECT_TRUE(Is(*ctx.err(), kTimedOut));
}

TEST(ContextMutex, AWaitEndsWithItsContext) {
  ContextMutex mu;
  std::unique_lock held(mu);
  auto [late, c1] = Context::Unbounded().withTimeout(30ms);
  auto r = mu.lock(late);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kTimedOut));
  auto [stopped, stop] = Context::Unbounded().withCancel();
  std::jthread canceller([stop = stop] {
    std::this_thread::sleep_for(20ms);
    stop();
  });
  r = mu.lock(stopped);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCancelled));
  // Released while a waiter waits: the waiter gets it.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(20ms);
    held.unlock();
  });
  auto [ctx, c2] = Context::Unbounded().withTimeout(10s);
  EXPECT_TRUE(mu.lock(ctx));
  releaser.join();
  mu.unlock();
  std::lock_guard again(mu);  // free once more
}

// A wait that ends while its context is being cancelled from another thread: the cancel's
// callback takes the waiter's mutex, so the waiter must not hold it while it waits for that
// callback to finish (it did, and both stood still).
TEST(Context, AWaitEndingAsItsContextIsCancelledLetsTheCancelFinish) {
  for (int round = 0; round < 20; ++round) {
    auto [ctx, cancel] = Context::Unbounded().withCancel();
    std::mutex mu;
    std::condition_variable cv;
    std::jthread other([cancel = cancel] {
      std::this_thread::sleep_for(1ms);
      cancel();
    });
    std::unique_lock l(mu);
    // The answer is ready at once, but reading it takes long enough for the cancel to come in.
    EXPECT_TRUE(ctx.waitUntil(l, cv, std::chrono::steady_clock::time_point::max(), [] {
      std::this_thread::sleep_for(3ms);
      return true;
    }));
    EXPECT_TRUE(l.owns_lock());
    l.unlock();
    other.join();
  }
}

TEST(WakeQueue, OneSlotDropsExtraOffers) {
  WakeQueue q;
  q.offer();
  q.offer();
  EXPECT_TRUE(q.take());
  EXPECT_FALSE(q.take());
}

TEST(Clock, RealSleepWokenByKickAndCancel) {
  WakeQueue q;
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  std::jthread t([&] {
    std::this_thread::sleep_for(10ms);
    q.offer();
  });
  EXPECT_EQ(Clock::Real().sleepFor(ctx, std::chrono::hours(1), &q), Wake::Woken);
  std::jthread t2([&] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  EXPECT_EQ(Clock::Real().sleepFor(ctx, std::chrono::hours(1), &q), Wake::Ended);
  EXPECT_EQ(Clock::Real().sleepFor(Context::Unbounded(), 1ms), Wake::Elapsed);
}

TEST(Clock, FakeClockAdvances) {
  FakeClock clock;
  Time start = clock.now();
  std::jthread t([&] {
    clock.waitForSleepers(1);
    clock.advance(std::chrono::minutes(5));
  });
  EXPECT_EQ(clock.sleepFor(Context::Unbounded(), std::chrono::minutes(5)), Wake::Elapsed);
  EXPECT_EQ(clock.now() - start, std::chrono::minutes(5));
  FakeClock autoClock(start, true);
  EXPECT_EQ(autoClock.sleepFor(Context::Unbounded(), std::chrono::hours(2)), Wake::Elapsed);
  EXPECT_EQ(autoClock.now() - start, std::chrono::hours(2));
}

TEST(Clock, AddClampedSaturates) {
  Time big{std::chrono::microseconds(std::numeric_limits<int64_t>::max() - 5)};
  EXPECT_EQ(AddClamped(big, std::chrono::hours(1)).time_since_epoch().count(),
            std::numeric_limits<int64_t>::max());
}

TEST(Signal, WaitersWakeAtClose) {
  Signal s;
  std::jthread t([&] { s.close(); });
  s.wait();
  EXPECT_TRUE(s.closed());
}

}  // namespace
}  // namespace ambervale
