// The worker client and the program's model over a scripted bridge, with time moved by hand.
#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "testing/app/fake_bridge.h"
#include "ambervale/client/zumbrel_model.h"

namespace ambervale::client {
namespace {

using namespace std::chrono_literals;
using testing::FakeBridge;
using testing::SpinUntil;

// The link turns this code into the not-running error, the one failure the client tries again.
constexpr const char* kNotRunning = R"({"code":"not_running","e":"zumbrel: the worker is not running"})";

// Stands in for the program's status type. The error string from fromJson ends up in the text
// shown for an unreadable reply, which a later test compares.
struct Status {
  std::string version;
  static std::expected<Status, std::string> fromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return std::unexpected("version");
    return Status{j["version"].get<std::string>()};
  }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake bridge is a single instance shared by the tests, so replies and call counts from
    // the previous test must be dropped first.
    fb().reset();
    ASSERT_TRUE(data.isValid());
    // Sends the worker copy into the temporary directory; copyPath relies on this location.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }
  static FakeBridge& fb() { return FakeBridge::get(); }
  // Replaces both the bridge and the clock, so polls, retries and restore cycles run only when a
  // test moves the timers.
  ClientOptions options() { return {fb().bridge(), &timers}; }
  std::unique_ptr<ZumbrelClient> start() {
    auto c = ZumbrelClient::Start("/w", {}, options());
    EXPECT_TRUE(c);
    return c ? std::move(*c) : nullptr;
  }
  size_t calls() { return fb().calls().size(); }
  // A bundle whose carried worker is this test program (an ELF file like the worker).
  ZumbrelWorkerBundle bundle() {
    QFileInfo self(QCoreApplication::applicationFilePath());
    return ZumbrelWorkerBundle{self.fileName(), "ambervale/bin", {}, true, self.absolutePath()};
  }
  QString copyPath() { return data.path() + "/ambervale/bin/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }
  // Gives 0 when the file is missing. The restore test takes a changed number to mean that the
  // worker was copied out again.
  static ino_t inode(const QString& p) {
    struct stat st {};
    return ::stat(p.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
  }

  FakeTimers timers;
  QTemporaryDir data;
};

// Tells polls from retries among the pending timers. Polls fall due at 0, 1000, 2000 ms and so on,
// while retries from time zero fall at 50, 150, 350, 750, 1550 ms and then each second after that.
bool wholeSecond(std::chrono::milliseconds t) { return t.count() % 1000 == 0; }

TEST_F(ClientTest, RetriesANotRunningWorkerUntilTheDeadline) {
  auto c = start();
  fb().setScript([](auto&, auto&) -> FakeBridge::Reply { return kNotRunning; });
  std::optional<RawReply> got;
  std::vector<double> attempts;
  c->call("syncNow", "{}", true, 10.0, nullptr, [&](RawReply r) { got = r; });
  ASSERT_TRUE(SpinUntil([&] { return calls() == 1; }));
  attempts.push_back(0);
  // Polls fall on whole seconds, retries never do: run the polls, then the next retry.
  for (;;) {
    auto retry = [&] {
      for (auto t : timers.pending()) {
        if (!wholeSecond(t)) return true;
      }
      return false;
    };
    // A retry is scheduled only when the failed reply has come back. Without this wait the loop
    // below would never end, because each poll it runs schedules another on a whole second.
    ASSERT_TRUE(SpinUntil([&] { return got.has_value() || retry(); }));
    if (got) break;
    while (wholeSecond(*timers.next())) timers.runNext();
    timers.runNext();
    ASSERT_TRUE(SpinUntil([&] { return calls() == attempts.size() + 1; }));
    attempts.push_back(timers.now().count() / 1000.0);
  }
  // The pauses double from 50 ms to the 1 s limit. The attempt at 9.55 s fails before the 10 s
  // deadline, so one more is scheduled; it fails at 10.55 s, past the deadline, and ends the
  // request.
  EXPECT_EQ(attempts, (std::vector<double>{0, 0.05, 0.15, 0.35, 0.75, 1.55, 2.55, 3.55, 4.55, 5.55, 6.55, 7.55,
                                           8.55, 9.55, 10.55}));
  EXPECT_EQ(*got, RawReply(std::unexpected(ZumbrelError::NotRunning())));
  EXPECT_FALSE(c->lastError()) << "not running is no failure to show";
  EXPECT_EQ(c->inFlight(), 0);
}

TEST_F(ClientTest, AWorkerThatComesUpIsReachedAtTheNextAttempt) {
  auto c = start();
  // Atomic because the script that reads it does not run on the test's thread.
  std::atomic<bool> up{false};
  fb().setScript([&](auto&, auto&) -> FakeBridge::Reply { return up ? R"({"p":{"ok":true}})" : kNotRunning; });
  std::optional<RawReply> got;
  c->call("room", "{}", false, 10.0, nullptr, [&](RawReply r) { got = r; });
  while (!got) {
    // Waits for the result or for a retry to be pending, since draining the polls needs a timer
    // that is off the whole second to stop at.
    ASSERT_TRUE(SpinUntil([&] { return got.has_value() || !wholeSecond(timers.pending().back()) ||
                                       !wholeSecond(*timers.next()); }));
    if (got) break;
    size_t before = calls();
    while (wholeSecond(*timers.next())) timers.runNext();
    // Tested against the time of the next retry, before it runs. The attempts at 0, 50 and 150 ms
    // fail, and the one at 350 ms is the first to find the worker up.
    if (*timers.next() >= 300ms) up = true;  // the worker came up at 0.3 s
    timers.runNext();
    ASSERT_TRUE(SpinUntil([&] { return calls() > before || got.has_value(); }));
    // Leaves the loop if the retries go on too long, so that the test fails below instead of
    // running on.
    if (timers.now() > 2000ms) break;
  }
  ASSERT_TRUE(SpinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(timers.now(), 350ms);
  EXPECT_EQ(*got, RawReply(QByteArray(R"({"ok":true})")));
  EXPECT_FALSE(c->lastError());
}

TEST_F(ClientTest, OnlyNotRunningIsRetried) {
  struct Case {
    const char* label;
    std::string reply;
    double wait;
    // The text expected after the second request. Not running keeps "earlier", other failures
    // replace it, and success clears it.
    std::optional<QString> lastError;
  };
  std::vector<Case> cases{
      {"wait of zero", kNotRunning, 0, QString("earlier")},
      {"refused", R"({"code":"refused","e":"no such label"})", 10, QString("no such label")},
      {"stopped mid-request", R"({"code":"failed","e":"zumbrel: the worker stopped before it answered"})", 10,
       QString("zumbrel: the worker stopped before it answered")},
      {"unreadable", "garbage", 10, QString("could not read the reply: the bridge's answer is not a JSON object")},
      {"success", R"({"p":1})", 10, std::nullopt},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.label);
    fb().reset();
    auto c = start();
    // An earlier failure to keep or replace.
    fb().setScript([](auto&, auto&) -> FakeBridge::Reply { return R"({"code":"refused","e":"earlier"})"; });
    bool first = false;
    // Puts a known text in lastError first, so that keeping, replacing and clearing it can be told
    // apart.
    c->call("act", "{}", true, 10, nullptr, [&](RawReply) { first = true; });
    ASSERT_TRUE(SpinUntil([&] { return first; }));
    fb().setScript([&](auto&, auto&) -> FakeBridge::Reply { return k.reply; });
    int notices = 0;
    QObject::connect(c.get(), &ZumbrelClient::lastErrorChanged, [&] { ++notices; });
    std::optional<RawReply> got;
    c->call("act", "{}", true, k.wait, nullptr, [&](RawReply r) { got = r; });
    // The count rises inside call itself, before any reply can arrive.
    EXPECT_EQ(c->inFlight(), 1);
    ASSERT_TRUE(SpinUntil([&] { return got.has_value(); }));
    // One call for the earlier failure and one for the case under test; a retry would make it
    // three.
    EXPECT_EQ(calls(), 2u) << "one attempt only";
    EXPECT_EQ(c->lastError(), k.lastError);
    // record returns before its signal when the worker is not running. Success also gives one
    // notice, because clearError signals too. The label is compared as a std::string so that its
    // text counts, not its pointer.
    EXPECT_EQ(notices, k.label == std::string("wait of zero") ? 0 : 1);
    EXPECT_EQ(c->inFlight(), 0);
    EXPECT_FALSE(c->isBusy("act"));
  }
}

TEST_F(ClientTest, CountsRequestsInFlightByTag) {
  auto c = start();
  std::promise<void> release;
  // A shared future can be copied into the script and waited on by several requests at once, which
  // holds them all in flight until the promise is set.
  std::shared_future<void> released = release.get_future().share();
  fb().setScript([released](auto&, auto&) -> FakeBridge::Reply {
    released.wait();
    return "{}";
  });
  std::vector<int64_t> searchCounts;
  QObject::connect(c.get(), &ZumbrelClient::inFlightChanged, [&] {
    auto it = c->inFlightByTag().find("search");
    int64_t n = it == c->inFlightByTag().end() ? 0 : it->second;
    // A tagged request signals once for the total and once for its tag, so equal neighbours are
    // folded. The first signal comes before the tag has an entry, which is why the list starts
    // with 0.
    if (searchCounts.empty() || searchCounts.back() != n) searchCounts.push_back(n);
  });
  int done = 0;
  c->call("search", "{}", true, 10, nullptr, [&](RawReply) { ++done; });
  c->call("search", "{}", true, 10, nullptr, [&](RawReply) { ++done; });
  c->call("message", "{}", false, 10, nullptr, [&](RawReply) { ++done; });
  c->send("{}", std::nullopt, true, 10, nullptr, [&](RawReply) { ++done; });
  // Two searches and the untagged send make three.
  EXPECT_EQ(c->inFlight(), 3) << "the quiet request is not counted";
  EXPECT_FALSE(c->isBusy("message"));
  EXPECT_EQ(c->inFlightByTag().size(), 1u) << "a nameless request without a tag has no entry";
  release.set_value();
  ASSERT_TRUE(SpinUntil([&] { return done == 4; }));
  EXPECT_EQ(searchCounts, (std::vector<int64_t>{0, 1, 2, 1, 0}));
  EXPECT_TRUE(c->inFlightByTag().empty());
  EXPECT_EQ(c->inFlight(), 0);
}

TEST_F(ClientTest, PollsTheRunStateAndAssignsOnlyChanges) {
  auto c = start();
  int stateNotices = 0, restartNotices = 0;
  QObject::connect(c.get(), &ZumbrelClient::stateChanged, [&] { ++stateNotices; });
  QObject::connect(c.get(), &ZumbrelClient::restartsChanged, [&] { ++restartNotices; });
  EXPECT_EQ(c->state(), WorkerState::starting);
  struct Step {
    std::string state, restarts;
    WorkerState want;
    int64_t wantRestarts;
  };
  // A state name the client does not know and a failed state reply both read as unknown, and a
  // restart count that is not a number reads as 0.
  std::vector<Step> steps{
      {R"({"p":"running"})", R"({"p":0})", WorkerState::running, 0},
      {R"({"p":"running"})", R"({"p":0})", WorkerState::running, 0},
      {R"({"p":"restarting"})", R"({"p":1})", WorkerState::restarting, 1},
      {R"({"p":"paused"})", R"({"p":"x"})", WorkerState::unknown, 0},
      {R"({"code":"failed","e":"x"})", R"({"p":2})", WorkerState::unknown, 2},
  };
  for (auto& s : steps) {
    fb().setState(s.state);
    fb().setRestartsReply(s.restarts);
    // The first poll is due at time zero, so the first step moves no time; later steps move one
    // poll period.
    timers.advance(s.state == steps[0].state && &s == &steps[0] ? 0ms : 1000ms);
    EXPECT_EQ(c->state(), s.want);
    EXPECT_EQ(c->restarts(), s.wantRestarts);
  }
  // Starting to running, to restarting, to unknown. The repeated running and the second unknown
  // give no signal.
  EXPECT_EQ(stateNotices, 3);
  // The count goes 0 to 1, back to 0, then to 2.
  EXPECT_EQ(restartNotices, 3);
}

TEST_F(ClientTest, RestoresAfterRepeatedRestartsThenGivesUp) {
  struct Case {
    const char* label;
    std::vector<int64_t> counts;  // one per watcher cycle
    std::vector<int> restoredAt;  // cycles that copy the worker out again
    int gaveUpAt;                 // the cycle that gives up, or -1
    bool copyFails = false;
  };
  // The threshold is 3 throughout. In "jump" the count 5 restores in cycle 1, so giving up needs
  // 8, reached in cycle 4. In "falls back but stays high" the drop from 5 to 4 restores again, so
  // giving up needs 7.
  std::vector<Case> cases{
      {"steady climb", {0, 1, 2, 3, 4, 5, 6, 7}, {3}, 6},
      {"jump", {1, 5, 6, 7, 8, 9}, {1}, 4},
      {"falls back below the threshold", {3, 1, 2, 3, 4}, {0, 3}, -1},
      {"falls back but stays high", {5, 4, 5, 6, 7}, {0, 1}, 4},
      {"copy fails", {3, 4, 5, 6, 7}, {}, 3, true},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.label);
    fb().reset();
    auto c = start();
    auto b = bundle();
    // A directory that does not exist makes the copy fail. The failed try still sets the mark at
    // 3, so the count 6 gives up.
    if (k.copyFails) b.bundleDirectory = data.path() + "/nowhere";
    // Must come before the watch starts, because a client started from a path has no bundle and
    // the watch would return at once.
    c->setBundle(b);
    int gaveUp = -1, cycle = 0;
    c->restoreBundledWorkerAfterRepeatedRestarts(3, [&] { gaveUp = cycle; });
    std::vector<int> restored;
    for (; cycle < int(k.counts.size()); ++cycle) {
      fb().setRestarts(k.counts[cycle]);
      ino_t before = inode(copyPath());
      // One step is a full restore cycle with a poll inside it, so the count set above has reached
      // the client before it is checked.
      timers.advance(2000ms);
      if (inode(copyPath()) != before) restored.push_back(cycle);
    }
    EXPECT_EQ(restored, k.restoredAt);
    EXPECT_EQ(gaveUp, k.gaveUpAt);
    if (!k.copyFails && !k.restoredAt.empty()) {
      // The fresh copy has to keep its execute permission, or it could not be started.
      EXPECT_EQ(QFileInfo(copyPath()).permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
    }
  }
}

TEST_F(ClientTest, WithoutABundleNothingIsWatched) {
  auto c = start();
  bool gaveUp = false;
  c->restoreBundledWorkerAfterRepeatedRestarts(3, [&] { gaveUp = true; });
  // Far over the threshold, and the 20 s below would cover ten restore cycles.
  fb().setRestarts(100);
  timers.advance(20s);
  EXPECT_FALSE(gaveUp);
}

TEST_F(ClientTest, FireAndForgetSendsNothingOnceTheClientIsGone) {
  auto c = start();
  bool ran = false;
  c->fireCall("syncNow", "{}", true, [&] { ran = true; });
  // Destroyed before the event loop runs, so the posted call is dropped along with its then
  // callback.
  c.reset();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(calls(), 0u);
  EXPECT_FALSE(ran);

  auto d = start();
  fb().setScript([](auto&, auto&) -> FakeBridge::Reply { return R"({"code":"refused","e":"no"})"; });
  // The call is still queued when stop runs. stop leaves the client alive, so the call is sent
  // afterwards and the refusal still runs then.
  d->fireCall("syncNow", "{}", true, [&] { ran = true; });
  d->stop();  // a request under way still finishes
  ASSERT_TRUE(SpinUntil([&] { return ran; }));
  EXPECT_EQ(fb().stops(), 1);
}

// The program's model over the same bridge.
using Model = ZumbrelModel<Status>;

TEST_F(ClientTest, ModelTakesTheNewestStatusAtOnceAndThenFromEvents) {
  fb().setLatest(R"({"version":"0.0.9"})");
  Model m(QString("/w"), {}, {options()});
  ASSERT_TRUE(m.state());
  EXPECT_EQ(m.state()->version, "0.0.9") << "published before the model adopted its client";
  // Pushes only once the bridge reports a waiting reader, here and before the second event.
  ASSERT_TRUE(SpinUntil([&] { return fb().waiting(); }));
  fb().push(R"({"nothing":1})");  // does not decode: ignored
  ASSERT_TRUE(SpinUntil([&] { return fb().waiting(); }));
  fb().push(R"({"version":"0.1.0"})");
  ASSERT_TRUE(SpinUntil([&] { return m.state()->version == "0.1.0"; }));
  EXPECT_TRUE(m.hasWorker());
}

TEST_F(ClientTest, ModelWithoutAWorkerAfterAFailedStart) {
  struct Case {
    const char* label;
    std::string startReply;
    bool bundled;
    QString problem;
    bool alreadyRunning;
  };
  std::vector<Case> cases{
      {"lock held", R"j({"code":"already_running","e":"a worker is already running for this application (process 5)"})j",
       false, "a worker is already running for this application (process 5)", true},
      {"other failure", R"({"code":"failed","e":"already started"})", false, "already started", false},
      {"nothing carried", "{}", true, "no worker named missing-worker in the application bundle", false},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.label);
    fb().reset();
    fb().setStartReply(k.startReply);
    std::unique_ptr<Model> m;
    if (k.bundled) {
      // The bridge would accept this start, but the directory holds no such worker, so preparing
      // the copy fails first and the problem text comes from the bundle.
      ZumbrelWorkerBundle b{"missing-worker", "ambervale/bin", {}, true, data.path()};
      m = std::make_unique<Model>(b, QStringList{}, ModelOptions{options()});
    } else {
      m = std::make_unique<Model>(QString("/w"), QStringList{}, ModelOptions{options()});
    }
    EXPECT_FALSE(m->hasWorker());
    EXPECT_EQ(m->problem(), k.problem);
    EXPECT_EQ(m->isAlreadyRunning(), k.alreadyRunning);
    // Without a client the model still answers, with stopped and not busy.
    EXPECT_EQ(m->workerState(), WorkerState::stopped);
    EXPECT_FALSE(m->isBusy());
    EXPECT_FALSE(m->isBusy("search"));
  }
}

TEST_F(ClientTest, ModelShowsARefusalUntilTheNextStatus) {
  Model m(QString("/w"), {}, {options()});
  fb().setScript([](auto&, auto&) -> FakeBridge::Reply { return R"({"code":"refused","e":"the label exists"})"; });
  m.fire(std::string("act"), std::string("{}"), true);
  ASSERT_TRUE(SpinUntil([&] { return m.problem().has_value(); }));
  EXPECT_EQ(m.problem(), QString("the label exists"));
  ASSERT_TRUE(SpinUntil([&] { return fb().waiting(); }));
  // The refusal stays as the problem until a status event that decodes arrives.
  fb().push(R"({"version":"0.1.0"})");
  ASSERT_TRUE(SpinUntil([&] { return !m.problem().has_value(); }));
}

TEST_F(ClientTest, ModelGivesUpAndRecoversAfterAHealthyRun) {
  Model m(bundle(), {}, {options()});
  ASSERT_TRUE(m.hasWorker());
  // Runs the first poll, which is due at time zero.
  timers.advance(0ms);
  // Restarts climb past the restore (3) to the give-up (6).
  for (int64_t n : {1, 2, 3, 4, 5, 6}) {
    fb().setState(R"({"p":"restarting"})");
    fb().setRestarts(n);
    timers.advance(2000ms);
  }
  EXPECT_EQ(m.problem(), QString(kKeepsStopping));
  ASSERT_TRUE(SpinUntil([&] { return fb().waiting(); }));
  fb().push(R"({"version":"0.1.0"})");
  ASSERT_TRUE(SpinUntil([&] { return m.state().has_value(); }));
  EXPECT_EQ(m.problem(), QString(kKeepsStopping)) << "a status alone is no healthy run";

  // Running, but restarting again before the healthy span is over: still shown.
  fb().setState(R"({"p":"running"})");
  // Moves the clock from 12 s to 32 s: 20 s of running is short of the 30 s needed.
  timers.advance(20s);
  fb().setRestarts(7);
  timers.advance(20s);
  EXPECT_EQ(m.problem(), QString(kKeepsStopping));
  // The clock stands at 52 s. The poll at 33 s saw the seventh restart, so the 30 s without a
  // restart end at 63 s, which this step reaches.
  timers.advance(11s);
  EXPECT_FALSE(m.problem()) << "30 s running without a restart";
}

TEST_F(ClientTest, ModelFromAPathNeverGivesUp) {
  Model m(QString("/w"), {}, {options()});
  // Counts up to 11, well past the 6 at which the model with a bundle gave up. A model made from a
  // path has no bundle, so no restore watch starts.
  for (int64_t n = 1; n < 12; ++n) {
    fb().setRestarts(n);
    timers.advance(2000ms);
  }
  EXPECT_FALSE(m.problem());
}

}  // namespace
}  // namespace ambervale::client

namespace ambervale::client {
namespace {

// The shape the model's call needs from a request: a name, a JSON body and the type its reply
// decodes to. Status is visible here because unnamed namespaces in one source file are the same
// namespace.
struct Speed {
  static constexpr std::string_view name = "setSpeed";
  nlohmann::json toJson() const { return nlohmann::json::object(); }
  using Reply = Status;
};

TEST_F(ClientTest, ModelCountsAnUnreadableReplyAsTheRequestsFailure) {
  Model m(QString("/w"), {}, {options()});
  // The bridge reports success, but the version is a number, so Status::fromJson refuses it and
  // the request ends as a failure.
  fb().setScript([](auto&, auto&) -> FakeBridge::Reply { return R"({"p":{"version":7}})"; });
  std::optional<std::expected<Status, ZumbrelError>> got;
  m.call(Speed{}, true, nullptr, [&](auto r) { got = r; });
  ASSERT_TRUE(SpinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got->error(), ZumbrelError::BadReply("version"));
  // The decoding failure is recorded like one from the bridge, because the reply is read before
  // the client settles lastError.
  EXPECT_EQ(m.worker()->lastError(), QString("could not read the reply: version"));

  fb().setScript([](auto&, auto&) -> FakeBridge::Reply { return R"({"p":{"version":"0.1.0"}})"; });
  // Cleared so that the wait below cannot be met by the first result.
  got.reset();
  m.call(Speed{}, true, nullptr, [&](auto r) { got = r; });
  ASSERT_TRUE(SpinUntil([&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->version, "0.1.0");
  // A reply that decodes clears the error the first call left.
  EXPECT_FALSE(m.worker()->lastError());
}

}  // namespace
}  // namespace ambervale::client
