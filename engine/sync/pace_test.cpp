// The pace Gmail allows, as a first sync learns it from Gmail's refusals or raises it as its calls
// go through near the cap: shown, logged, and kept in the archive's state as it changes, before
// the pass ends, so that the next start begins at it rather than at a fresh account's pace. The
// limiter learns and raises nothing in its first minute; the engine and the fake Google's quota
// window run on a clock ten times as fast as the wall clock, so a test sees its minutes in seconds.
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "archive/store.h"
#include "testing/fast_clock.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using testing::kEmail;
using testing::SyncRig;
using testing::TestMessage;

constexpr int kTimes = 10;

// A sync rig whose engine and fake Google run on the fast clock, paced as the archive says.
struct PacedRig {
  ambervale::testing::FastClock clock{kTimes};
  SyncRig rig{&clock};
  PacedRig() {
    rig.options().Clk = &clock;
    rig.paceAsGmail();
  }
  // The budget the archive keeps, in units a minute (0: none), read by a connection of its own:
  // written and committed, as the next process would find it after this one was killed.
  int64_t kept() {
    const std::string v = rig.state("quotaLimit");
    return v.empty() || v == "?" ? 0 : std::stoll(v);
  }
  // The messages a minute of the account's status once it is running.
  int64_t startingLimit() {
    EXPECT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Limit > 0; }));
    return rig.status().Limit;
  }
};

TEST(Pace, ALearnedPaceIsShownLoggedAndKeptBeforeThePassEndsAndTheNextStartBeginsAtIt) {
  PacedRig p;
  SyncRig& rig = p.rig;
  for (int i = 0; i < 600; ++i) rig.mail().add(TestMessage(i, 100), {"INBOX"});
  // Gmail's budget for this account: 2000 units a minute, a third of a fresh account's.
  rig.google().setQuota(2000);
  rig.start();
  EXPECT_EQ(p.startingLimit(), 300);  // a fresh account's 6000 units
  int64_t learned = 0, kept = 0;
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) {
    learned = s.Limit;
    kept = p.kept();
    return learned < 300 && kept > 0 && kept / 20 == learned;
  })) << "shown " << learned << ", kept " << kept;
  // Kept as it was learned: the first pass goes on.
  EXPECT_NE(rig.state("fullSync"), "1");
  EXPECT_TRUE(IsZero(rig.status().LastSync));
  // Learned from what Gmail let through: no more than its budget (and a few calls in flight).
  EXPECT_GE(kept, 1000);
  EXPECT_LE(kept, 2000 + 100);
  EXPECT_TRUE(rig.log().has(
      fmt::format("{}: Gmail allows this account about {} messages a minute; downloading at that", kEmail, learned)));
  rig.stop();

  // The next start, within its first minute (when it learns nothing), is at the kept pace.
  rig.start();
  EXPECT_EQ(p.startingLimit(), learned);
  EXPECT_EQ(p.kept(), kept);
  rig.stop();
}

TEST(Pace, ARaisedPaceIsShownAndKeptBeforeThePassEndsAndTheNextStartBeginsAtIt) {
  PacedRig p;
  SyncRig& rig = p.rig;
  for (int i = 0; i < 300; ++i) rig.mail().add(TestMessage(i, 100), {"INBOX"});
  // Learned earlier: 1200 units a minute (60 messages), far below what Gmail allows here.
  {
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE((*st)->Set("quotaLimit", "1200"));
    (void)(*st)->Close();
  }
  rig.start();
  EXPECT_EQ(p.startingLimit(), 60);
  int64_t raised = 0, kept = 0;
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) {
    raised = s.Limit;
    kept = p.kept();
    return raised > 60 && kept / 20 == raised;
  })) << "shown " << raised << ", kept " << kept;
  // Kept as it was raised, before any pass ended.
  EXPECT_NE(rig.state("fullSync"), "1");
  EXPECT_TRUE(IsZero(rig.status().LastSync));
  EXPECT_GT(kept, 1200);
  rig.stop();

  rig.start();
  EXPECT_EQ(p.startingLimit(), raised);
  EXPECT_EQ(p.kept(), kept);
  rig.stop();
}

}  // namespace
}  // namespace ambervale::engine
