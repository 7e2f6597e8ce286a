/*
 * Runs download() against recorded steps and a fake clock, then checks RateMeter and
 * validMessageId by themselves. A test makes a Recorder, sets its fetch or room hook where it
 * needs a failure or a delay, and passes steps() to download(). The workers write to the Recorder
 * under its mutex; the tests read it without locking, since download() joins its workers before it
 * returns. The steps point back into the Recorder, which must outlive them.
 */
#include "engine/sync/fetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/disk/room.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;

// Records what a download did to its surroundings.
struct Recorder {
  // Guards the vectors and counters below. The fetch and room hooks are called with it released.
  std::mutex mu;
  std::vector<int64_t> progress;  // done values
  std::vector<int64_t> needed;
  std::vector<double> rates;
  int rooms = 0, counts = 0;
  std::vector<std::string> fetched;
  // Both hooks succeed by default. The steps look them up at each call, so a test may replace them
  // before or after calling steps().
  std::function<Result<void>(const std::string&)> fetch = [](const std::string&) { return Result<void>{}; };
  std::function<Result<void>(int)> room = [](int) { return Result<void>{}; };
  FakeClock clock;

  // tally is left unset, which download() allows; the one test that needs it adds its own.
  DownloadSteps steps() {
    DownloadSteps s;
    s.fetchOne = [this](const Context& ctx, const std::string& id) -> Result<void> {
      if (auto e = ctx.err()) return std::unexpected(*e);
      {
        std::lock_guard l(mu);
        fetched.push_back(id);
      }
      return fetch(id);
    };
    s.progress = [this](int64_t done, int64_t) {
      std::lock_guard l(mu);
      progress.push_back(done);
    };
    s.needed = [this](int64_t b) {
      std::lock_guard l(mu);
      needed.push_back(b);
    };
    s.rate = [this](double r) {
      std::lock_guard l(mu);
      rates.push_back(r);
    };
    s.room = [this] {
      int n;
      {
        std::lock_guard l(mu);
        // The hook gets the number of earlier calls: 0 is the check before the start, 1 the check
        // after 50 messages.
        n = rooms++;
      }
      return room(n);
    };
    s.counts = [this] {
      std::lock_guard l(mu);
      ++counts;
    };
    s.now = [this] { return clock.now(); };
    return s;
  }
};

std::vector<std::string> idsOf(int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back("m" + std::to_string(i));
  return ids;
}

// For 120 ids from base 10, progress comes at the start (10), after 25, 50, 75 and 100 messages,
// and at the end (130). Room is checked at the start, at 50 and at 100, making 3; counts run at
// 100 and once after the join, making 2.
TEST(Download, StepsEvery25RoomEvery50CountsEvery100) {
  struct Case {
    int n, workers;
    std::vector<int64_t> progress;
    int rooms, counts;
  };
  for (const auto& c : {Case{120, 1, {10, 35, 60, 85, 110, 130}, 3, 2},
                        Case{60, 1, {10, 35, 60, 70}, 2, 1},
                        Case{3, 1, {10, 13}, 1, 1},
                        Case{120, 7, {10, 35, 60, 85, 110, 130}, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << c.n << " ids, " << c.workers << " workers");
    Recorder rec;
    auto steps = rec.steps();
    ASSERT_TRUE(download(Context::Unbounded(), idsOf(c.n), 10, 10 + c.n, c.workers, steps));
    auto progress = rec.progress;
    // Several workers may report out of order. The first value is left out of the sort because it
    // is reported before any worker starts.
    if (c.workers > 1) std::sort(progress.begin() + 1, progress.end());
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(rec.rooms, c.rooms);  // the one before, then every 50
    EXPECT_EQ(rec.counts, c.counts);  // every 100, then the frame's own
    EXPECT_EQ(rec.fetched.size(), static_cast<size_t>(c.n));
    ASSERT_FALSE(rec.needed.empty());
    // The smallest value is checked, not the last, because with several workers the call with 0
    // left need not come last.
    EXPECT_EQ(*std::min_element(rec.needed.begin(), rec.needed.end()), 0);
    ASSERT_FALSE(rec.rates.empty());
    EXPECT_EQ(rec.rates.back(), 0);  // nothing downloads any more
  }
}

// A download slower than a message a second tallies the counts after each message, between the
// counts of every 100; a fast one does not.
TEST(Download, ASlowDownloadTalliesTheCountsEachSecond) {
  for (const auto& [slow, tallies] : {std::pair{true, 10}, std::pair{false, 0}}) {
    SCOPED_TRACE(slow);
    Recorder rec;
    std::atomic<int> tallied{0};
    rec.fetch = [&](const std::string&) {
      // At 1.5 s a message, each of the 10 finds at least a second gone since the last tally, so
      // all 10 tally. Without the advance none does.
      if (slow) rec.clock.advance(std::chrono::milliseconds(1500));
      return Result<void>{};
    };
    auto steps = rec.steps();
    steps.tally = [&] { ++tallied; };
    ASSERT_TRUE(download(Context::Unbounded(), idsOf(10), 0, 10, 1, steps));
    EXPECT_EQ(tallied.load(), tallies);
    EXPECT_EQ(rec.counts, 1);
  }
}

// Order is certain only with one worker; more of them take ids in order but may record them in
// another.
TEST(Download, OneWorkerTakesTheIdsInOrder) {
  Recorder rec;
  auto steps = rec.steps();
  ASSERT_TRUE(download(Context::Unbounded(), idsOf(30), 0, 30, 1, steps));
  EXPECT_EQ(rec.fetched, idsOf(30));
}

// m5 is the sixth id, so 6 fetches are recorded. Its failure cancels the context, and the worker
// sees that before taking m6.
TEST(Download, TheFirstFailureStopsTheRest) {
  Recorder rec;
  std::atomic<int> failures{0};
  rec.fetch = [&](const std::string& id) -> Result<void> {
    if (id == "m5" || id == "m6") {
      ++failures;
      return Fail("Google: Bad Request (400) for {}", id);
    }
    return {};
  };
  auto steps = rec.steps();
  auto r = download(Context::Unbounded(), idsOf(1000), 0, 1000, 1, steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Google: Bad Request (400) for m5");
  EXPECT_EQ(failures.load(), 1);  // nothing is handed out after it
  EXPECT_EQ(rec.fetched.size(), 6u);
}

TEST(Download, TwoWorkersFailingTogetherAnswerTheFirstError) {
  // m0 and m1 are in flight together; m0 fails first, m1 fails with an error of its own only once
  // the first one has ended the download.
  Recorder rec;
  // fetchOne is replaced whole because this test needs the context, which the fetch hook is not
  // given.
  auto steps = rec.steps();
  std::mutex mu;
  std::condition_variable cv;
  bool m1InFlight = false;
  std::vector<std::string> handed;
  steps.fetchOne = [&](const Context& ctx, const std::string& id) -> Result<void> {
    std::unique_lock l(mu);
    if (auto e = ctx.err()) return std::unexpected(*e);  // an id left in the hand-out at the end
    handed.push_back(id);
    if (id == "m0") {
      // Waiting releases the mutex, which lets m1 get in and report itself. The 30 s limit keeps a
      // broken pool from hanging the test.
      cv.wait_for(l, 30s, [&] { return m1InFlight; });
      return Fail("failed m0");
    }
    if (id == "m1") {
      m1InFlight = true;
      cv.notify_all();
      // The predicate is never true, so only the end of the context or the time limit ends this
      // wait. That puts m1's error after m0's, where the pool drops it.
      ctx.waitUntil(l, cv, std::chrono::steady_clock::now() + 30s, [] { return false; });
      return Fail("failed m1 {}", ctx.done() ? "after the end" : "while the download still ran");
    }
    return {};
  };
  auto r = download(Context::Unbounded(), idsOf(50), 0, 50, 2, steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "failed m0");
  std::ranges::sort(handed);
  EXPECT_EQ(handed, (std::vector<std::string>{"m0", "m1"}));  // nothing fetched after the failure
}

TEST(Download, DiskFullAtFiftyStopsIt) {
  Recorder rec;
  rec.room = [](int n) -> Result<void> {
    if (n == 0) return {};
    // One byte under the reserve is already too little, even with nothing more to write.
    return roomIn(Space{kReserve - 1, 0}, 0);
  };
  auto steps = rec.steps();
  auto r = download(Context::Unbounded(), idsOf(200), 0, 200, 1, steps);
  ASSERT_FALSE(r);
  EXPECT_NE(As<DiskFull>(r.error()), nullptr);
  EXPECT_EQ(rec.fetched.size(), 50u);
  EXPECT_EQ(rec.rates.back(), 0);
  // At the 50th message the pool reports 200 - 50 = 150 left before it checks the room, and the
  // refusal leaves that figure standing.
  EXPECT_EQ(rec.needed.back(), 150);  // left as the last step had it
}

// The room check comes before the first progress report and before any worker, so a refusal leaves
// both lists empty.
TEST(Download, RefusedBeforeItStarts) {
  Recorder rec;
  rec.room = [](int) { return roomIn(Space{0, 0}, 0); };
  auto steps = rec.steps();
  auto r = download(Context::Unbounded(), idsOf(5), 0, 5, 1, steps);
  ASSERT_FALSE(r);
  EXPECT_NE(As<DiskFull>(r.error()), nullptr);
  EXPECT_TRUE(rec.fetched.empty());
  EXPECT_TRUE(rec.progress.empty());
}

// The fetch of m2 itself succeeds, so the pool holds no error of its own and the context's is
// returned. m0, m1 and m2 make the 3 fetches.
TEST(Download, AnEndedContextIsTheAnswer) {
  Recorder rec;
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  rec.fetch = [&, cancel = cancel](const std::string& id) -> Result<void> {
    if (id == "m2") cancel();
    return {};
  };
  auto steps = rec.steps();
  auto r = download(ctx, idsOf(100), 0, 100, 1, steps);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCancelled));
  EXPECT_EQ(rec.fetched.size(), 3u);
}

TEST(RateMeter, SmoothsSamples) {
  const Time t0 = Time{std::chrono::seconds(1000)};
  RateMeter m(t0);
  // The rate stays, but the count of 25 is still taken in: the next sample is (50 - 25) / 2.5 s =
  // 10.
  EXPECT_EQ(m.step(25, t0, 0), -1);  // no time has passed: the rate stays
  double rate = m.step(50, t0 + 2500ms, 0);
  EXPECT_DOUBLE_EQ(rate, 10);  // the first sample is the rate
  // The new sample is (100 - 50) / 2.5 s = 20, which smooths to 7 + 6 = 13.
  rate = m.step(100, t0 + 5000ms, rate);
  EXPECT_DOUBLE_EQ(rate, 0.7 * 10 + 0.3 * 20);
  EXPECT_EQ(m.step(100, t0 + 6000ms, rate), -1);  // no new messages
}

// The refused ids include the empty one, path separators, a dot, a space, a line break and a
// letter outside ASCII.
TEST(ValidMessageId, OnlyLettersAndDigits) {
  for (auto id : {"18d0000000000001", "abcXYZ09"}) EXPECT_TRUE(validMessageId(id)) << id;
  for (auto id : {"", "../x", "a/b", "a b", "a.b", "é", "a\nb"}) EXPECT_FALSE(validMessageId(id)) << id;
}

}  // namespace
}  // namespace ambervale::engine
