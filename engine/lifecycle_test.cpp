// An account's life against the fake Google: restarts that wait for a slow account, a withdrawn
// sign-in, a failing pass's retry in the status, and what a restart or a pause shows.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "engine/internal.h"
#include "archive/store.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::kEmail;
using testing::SyncRig;
using testing::TempDir;
using testing::TestMessage;
namespace fs = std::filesystem;

// How long fn took.
template <class F>
std::chrono::steady_clock::duration timed(F fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::steady_clock::now() - t0;
}

TEST(Lifecycle, RequestsAnswerWhileAnAccountIsSlowToStop) {
  // The fault: one look at the disk that blocks in the open of a real FIFO, which no stop can cut
  // short, until the test opens its other end. Made before the rig, so that they outlast its
  // engine, which may look at the disk while it stops.
  TempDir tmp;
  const fs::path fifo = tmp / "stuck";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> arm{false}, stuck{false};
  SyncRig rig;
  rig.mail().add(TestMessage(1), {"INBOX"});
  rig.options().DiskSpace = [&](const fs::path&) -> Result<Space> {
    if (arm.exchange(false)) {
      stuck = true;
      if (int fd = ::open(fifo.c_str(), O_RDONLY); fd >= 0) ::close(fd);
    }
    return Space{int64_t{1} << 40, int64_t{1} << 41};
  };
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  arm = true;
  rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return stuck.load(); }));

  // Opens the FIFO's other end: at the test's end, or after 10 s when a request stood still behind
  // the stuck account, so that such a fault fails the timings below instead of hanging the test.
  std::atomic<bool> release{false};
  std::thread unstick([&] {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    if (int fd = ::open(fifo.c_str(), O_WRONLY); fd >= 0) ::close(fd);
  });
  Result<void> paused;
  std::thread pausing([&] { paused = rig.engine().SetPaused({kEmail, true}); });
  // The pause waits for the stuck account; its stand-in shows meanwhile.
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "starting"; }));
  EXPECT_LT(timed([&] { EXPECT_EQ(rig.status().State, "starting"); }), 1s);
  EXPECT_LT(timed([&] { (void)rig.engine().SearchAll({{kEmail}, archive::Query{}}); }), 1s);
  EXPECT_LT(timed([&] { (void)rig.engine().Mailboxes({{kEmail}}); }), 1s);
  EXPECT_LT(timed([&] { rig.engine().SyncNow({kEmail}); }), 1s);
  EXPECT_LT(timed([&] { EXPECT_TRUE(rig.engine().SetPaused({kEmail, true})); }), 1s);
  EXPECT_LT(timed([&] { (void)internals(rig.engine()).config(); }), 1s);

  // Unstuck, the pause completes.
  release = true;
  unstick.join();
  pausing.join();
  EXPECT_TRUE(paused) << paused.error().text();
  EXPECT_EQ(rig.status().State, "paused");
  // And the engine's stop no longer waits either.
  EXPECT_LT(timed([&] { rig.stop(); }), 5s);
}

TEST(Lifecycle, AWithdrawnSignInEndsInSignedOutAtStartAndDuringAPass) {
  for (bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "at start" : "during a pass");
    SyncRig rig;
    rig.mail().add(TestMessage(1), {"INBOX"});
    if (atStart) {
      rig.start(true);
    } else {
      rig.start();
      ASSERT_TRUE(rig.waitSynced());
      // The access token in hand is still valid by its expiry; Google refuses it all the same.
      rig.withdraw();
      rig.engine().SyncNow({kEmail});
    }
    ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State != "idle" && s.State != "starting" &&
                                                                s.State != "syncing"; }));
    auto s = rig.status();
    EXPECT_EQ(s.State, "signed-out");
    EXPECT_EQ(s.Error, "Google has withdrawn the sign-in; sign in again");
    EXPECT_EQ(s.Words.Line, "Signed out");
  }
}

// An index on a disk that can only be read: the account says so in words, and so does a request
// that needs the archive (not "has no archive yet"); the database's own text is in the log only.
TEST(Lifecycle, AnIndexThatCannotBeWrittenIsSaidInWords) {
  SyncRig rig;
  {
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st) << st.error().text();
    archive::MessageMeta m{"a1", "a1", {"INBOX"}, 1767225600000, "", "", false};
    ASSERT_TRUE((*st)->SaveMessage(TestMessage(1), m));
    ASSERT_TRUE((*st)->Close());
  }
  rig.highBudget();
  rig.paceAsGmail();  // the budget is set: the start writes nothing before the engine's open
  const fs::path index = rig.dir() / "index.nosync";
  if (::mount(index.c_str(), index.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no read-only mount for the index: mount: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{index};
  ASSERT_EQ(::mount(nullptr, index.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying" && !s.Error.empty(); }));
  const std::string words = "me@example.com's archive cannot be opened: the index cannot be written";
  EXPECT_EQ(rig.status().Error, words);
  auto found = rig.engine().Message({kEmail, "a1"});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), words);
  const auto lines = rig.log().lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
    return l.starts_with(std::string(kEmail) + ": " + words + " (") && l.find("Read-only file system") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}

TEST(Lifecycle, AFailingPassShowsItsRetryAtOnce) {
  struct Case {
    int status;
    std::optional<std::string> retryAfter;
    std::string words;  // what the account says, in words
  };
  for (const auto& c : {Case{429, "20", "Gmail is refusing requests for now; try again in a minute"},
                        Case{500, std::nullopt, "Gmail is failing for now; try again in a minute"}}) {
    SCOPED_TRACE(c.status);
    SyncRig rig;
    rig.mail().add(TestMessage(1), {"INBOX"});
    rig.start();
    ASSERT_TRUE(rig.waitSynced());
    fakegoogle::Fault f = fakegoogle::Fault::Status(c.status, c.retryAfter);
    f.times = -1;
    rig.google().inject("GET", ".*/gmail/v1/users/me/.*", f);
    const Time asked = Clock::Real().now();
    rig.engine().SyncNow({kEmail});
    // Well before the client gives up on the call (20 s, or 63 s of back-off).
    const auto until = std::chrono::steady_clock::now() + 10s;
    AccountStatus s = rig.status();
    while (s.State != "retrying" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      s = rig.status();
    }
    EXPECT_EQ(s.State, "retrying");
    EXPECT_EQ(s.Words.Line, "Trying again soon");
    EXPECT_EQ(s.Error, c.words);
    EXPECT_GT(s.NextSync, asked);
    rig.stop();
  }
}

TEST(Lifecycle, ARestartShowsTheLastSyncAndAPausedAccountsSidesShowPaused) {
  SyncRig rig;
  rig.mail().add(TestMessage(1), {"INBOX"});
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  const int64_t last = UnixMillis(rig.status().LastSync);
  ASSERT_TRUE(rig.engine().SetPaused({kEmail, true}));
  // The paused account is a new one, and so is the next engine's: both read the time from the
  // archive, where each good pass leaves it (a kill loses nothing of it).
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto s = rig.status();
    EXPECT_EQ(s.State, "paused");
    EXPECT_EQ(UnixMillis(s.LastSync), last);
    for (const SideStatus* side : {&s.Contacts, &s.Calendars, &s.Settings}) EXPECT_EQ(side->Line, "Paused");
    rig.stop();
    rig.start();
  }
}

}  // namespace
}  // namespace ambervale::engine
