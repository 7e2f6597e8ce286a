/*
 * Runs Supervisor against the program at ZUMBREL_FAKE_WORKER, or against a worker inside the test
 * process given as Serve, and checks restarts, calls, events, stopping and the lock that admits
 * one worker per program. Supervised puts Seen's callbacks into the options before it creates the
 * supervisor, so that the first state change is recorded too. The callbacks fill Seen under its
 * mutex, while the test thread polls Seen or the supervisor with WaitUntil, because a worker's
 * changes arrive in their own time. Tests that measure or hold a pause pass a FakeClock, so the
 * pauses cost no real time.
 */
#include "zumbrel/supervisor.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "testing/zumbrel_support.h"

namespace zumbrel {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

const std::string kFake = ZUMBREL_FAKE_WORKER;
// Has no deadline, so a call made with it waits for a reply or for the worker to end.
const Context kBg = Context::Unbounded();

class SupervisorTest : public testing::CacheHomeTest {};

// What the callbacks saw, safe to read from the test thread.
struct Seen {
  std::mutex mu;
  std::vector<std::pair<RunState, ambervale::Time>> states;
  std::vector<int64_t> restartsAtPause;
  std::vector<std::string> logs, events;

  // Must run before the options are moved into Supervise. The callbacks keep this, clock and sup
  // as plain pointers, so all three have to outlive the supervisor.
  void attach(SupervisorOptions& o, ambervale::Clock* clock, Supervisor** sup) {
    o.OnStateChange = [this, clock, sup](RunState s) {
      std::lock_guard l(mu);
      // Without a clock each entry gets the same zero time, so pauses() is meaningful only in
      // tests that pass one.
      states.emplace_back(s, clock ? clock->now() : ambervale::Time{});
      // *sup stays null until Supervise has returned; a restart reported before that is kept in
      // states but adds no count here.
      if (s == RunState::Restarting && *sup) restartsAtPause.push_back((*sup)->Restarts());
    };
    o.OnLog = [this](std::string_view line) {
      std::lock_guard l(mu);
      logs.emplace_back(line);
    };
    o.OnEvent = [this](std::string_view p) {
      std::lock_guard l(mu);
      events.emplace_back(p);
    };
  }
  size_t count(RunState s) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (auto& [st, t] : states) n += st == s;
    return n;
  }
  bool logged(std::string_view text) {
    std::lock_guard l(mu);
    for (auto& line : logs) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The pauses: time from each "restarting" to the next "starting".
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard l(mu);
    std::vector<std::chrono::milliseconds> out;
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty list. A
    // "restarting" at the very end is a pause still under way and is left out.
    for (size_t i = 0; i + 1 < states.size(); ++i) {
      if (states[i].first == RunState::Restarting && states[i + 1].first == RunState::Starting) {
        out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(states[i + 1].second -
                                                                            states[i].second));
      }
    }
    return out;
  }
};

// A supervisor whose pointer the callbacks may read once it is set.
struct Supervised {
  // Declared before sup, and so destroyed after it: the callbacks point at seen and raw and may
  // still run while the supervisor shuts down.
  Seen seen;
  Supervisor* raw = nullptr;
  std::unique_ptr<Supervisor> sup;
  void start(SupervisorOptions o, ambervale::Clock* clock = nullptr) {
    o.clock = clock;
    seen.attach(o, clock, &raw);
    sup = Supervisor::Supervise(std::move(o));
    raw = sup.get();
  }
  // Returns at once if the state is still Running. After a crash, wait for the restart count
  // first, or the worker that is ending passes for the new one.
  bool running() {
    return WaitUntil([&] { return sup->State() == RunState::Running; });
  }
};

TEST_F(SupervisorTest, RestartsAWorkerThatEndsWithADoublingPause) {
  ambervale::FakeClock clock(ambervale::Time{}, /*autoAdvance=*/true);
  Supervised s;
  s.start({.Path = kFake, .Args = {"-exit", "3"}, .MaxBackoff = 3s}, &clock);
  // No test code advances the clock, so the seven pauses must pass through its autoAdvance alone.
  ASSERT_TRUE(WaitUntil([&] { return s.seen.pauses().size() >= 7; }));
  s.sup->Stop();
  auto pauses = s.seen.pauses();
  // More pauses may have been recorded before Stop took effect; the wait above ensures that this
  // only shortens the list.
  pauses.resize(7);
  // The pause doubles from 200 ms: 400, 800, 1600, and then 3200, which MaxBackoff cuts to 3000
  // for this and each later one.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms, 1600ms, 3s, 3s, 3s}));
  // Taken only now, since pauses() locks the same mutex, which is not recursive, and would
  // deadlock under this guard.
  std::lock_guard l(s.seen.mu);
  ASSERT_GE(s.seen.restartsAtPause.size(), 7u);
  // The count is raised before the callback runs: the first pause already sees 1, the seventh sees
  // 7.
  for (int64_t i = 0; i < 7; ++i) EXPECT_EQ(s.seen.restartsAtPause[i], i + 1);
  EXPECT_EQ(s.seen.states.front().first, RunState::Starting);
  EXPECT_EQ(s.seen.states.back().first, RunState::Stopped);
  EXPECT_EQ(s.seen.logs.front(), "zumbrel: worker exited: exit status 3");
}

TEST_F(SupervisorTest, AHealthyRunResetsThePauseAndTheCount) {
  ambervale::FakeClock clock(ambervale::Time{}, /*autoAdvance=*/true);
  Supervised s;
  s.start({.Path = kFake}, &clock);
  // The worker ends instead of answering "exit", so the call must fail with kWorkerStopped. A
  // failed ASSERT leaves only this lambda, not the test.
  auto crash = [&] {
    ASSERT_TRUE(s.running());
    auto r = s.sup->Call(kBg, "exit", "{}");
    ASSERT_FALSE(r);
    EXPECT_TRUE(ambervale::Is(r.error(), kWorkerStopped)) << r.error().text();
  };
  crash();
  // Without this wait the next crash() could find the old Running state and send its request to
  // the worker that is ending.
  ASSERT_TRUE(WaitUntil([&] { return s.sup->Restarts() == 1; }));
  crash();
  ASSERT_TRUE(WaitUntil([&] { return s.sup->Restarts() == 2; }));
  ASSERT_TRUE(s.running());
  // Advanced only once the worker runs, so that the 30 s count as part of this run. They make it a
  // healthy one: the next pause is 200 ms again instead of 800.
  clock.advance(30s);
  crash();
  // The third pause is complete once the worker starts again, so by then the count has gone from 2
  // back to 1.
  ASSERT_TRUE(WaitUntil([&] { return s.seen.pauses().size() == 3; }));
  EXPECT_EQ(s.sup->Restarts(), 1);
  EXPECT_EQ(s.seen.pauses(), (std::vector<std::chrono::milliseconds>{200ms, 400ms, 200ms}));
  EXPECT_FALSE(s.seen.logged("worker exited"));  // status 0 is restarted without a note
}

TEST_F(SupervisorTest, CallsPairRepliesWithTheirRequests) {
  Supervised s;
  s.start({.Path = kFake, .KillDelay = 50ms});  // the hang request below never ends
  ASSERT_TRUE(s.running());
  struct Case {
    std::string name, payload, want, err;
  };
  // An empty err means the call succeeds. The first payload must come back byte for byte: parsing
  // and printing it anew would turn 2.50 into 2.5. A reply without a value reads as an empty
  // string, as "none" shows.
  Case cases[] = {
      {"echo", R"({"a": [1, 2.50]})", R"({"a": [1, 2.50]})", ""},
      {"echo", "", "", ""},
      {"none", "{}", "", ""},
      {"fail", R"({"e":"x"})", "", "zumbrel: worker refused the request: x"},
      {"", "{}", "", "zumbrel: worker refused the request: unsupported request type: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.payload);
    auto r = s.sup->Call(kBg, c.name, c.payload);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.err);
      // RemoteError marks a refusal that came from the worker, as opposed to a failure to reach
      // it.
      EXPECT_NE(ambervale::As<RemoteError>(r.error()), nullptr);
    }
  }
  auto bad = s.sup->Call(kBg, "echo", "{nope");
  ASSERT_FALSE(bad);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(bad.error().text().rfind("zumbrel: cannot encode request: ", 0), 0u);
  auto canceled = [] {
    auto [ctx, cancel] = kBg.withCancel();
    cancel();
    return ctx;
  }();
  // "hang" is never answered, so the cancelled context is what ends this call.
  auto r = s.sup->Call(canceled, "hang", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(ambervale::Is(r.error(), ambervale::kCancelled)) << r.error().text();
  // Many callers at once each get their own reply.
  std::vector<std::jthread> callers;
  std::atomic<int> good = 0;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&, i] {
      auto got = s.sup->Call(kBg, "echo", std::to_string(i));
      if (got && *got == std::to_string(i)) ++good;
    });
  }
  // Destroying the jthreads joins them, so good is final when it is read. It also has to happen
  // here because good is declared after callers and would be destroyed while threads still count
  // in it.
  callers.clear();
  EXPECT_EQ(good, 20);
}

TEST_F(SupervisorTest, ARequestInFlightWhenTheWorkerDiesIsNeverAnEmptyReply) {
  Supervised s;
  s.start({.Path = kFake});
  ASSERT_TRUE(s.running());
  auto pid = s.sup->Call(kBg, "pid", "");
  ASSERT_TRUE(pid);
  Result<std::string> hung;
  std::jthread caller([&] { hung = s.sup->Call(kBg, "hang", "{}"); });
  // The worker sends this event when it takes up the request, which proves that the request is in
  // flight before the kill. Killing earlier could end the worker before it had the request.
  ASSERT_TRUE(WaitUntil([&] { return s.sup->Latest() == R"({"hanging":true})"; }));
  ::kill(std::stoi(*pid), SIGKILL);
  // hung is written by the caller thread and may be read only after this join.
  caller.join();
  ASSERT_FALSE(hung);
  EXPECT_TRUE(ambervale::Is(hung.error(), kWorkerStopped)) << hung.error().text();
  // kWorkerNotRunning is the answer when no worker could take the request; this one had already
  // been delivered, so a caller can tell the two cases apart.
  EXPECT_FALSE(ambervale::Is(hung.error(), kWorkerNotRunning));
  ASSERT_TRUE(WaitUntil([&] { return s.seen.logged("zumbrel: worker exited: signal: killed"); }));
  ASSERT_TRUE(s.running());  // restarted
  auto again = s.sup->Call(kBg, "echo", "1");
  ASSERT_TRUE(again);
}

TEST_F(SupervisorTest, RequestsWhileNoWorkerRunsFailAtOnce) {
  ambervale::FakeClock clock;  // the pause never ends
  Supervised s;
  s.start({.Path = kFake, .Args = {"-exit", "1"}}, &clock);
  ASSERT_TRUE(WaitUntil([&] { return s.sup->State() == RunState::Restarting; }));
  auto r = s.sup->Call(kBg, "echo", "1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(ambervale::Is(r.error(), kWorkerNotRunning));
  s.sup->Stop();  // during the pause: returns at once
  EXPECT_EQ(s.sup->State(), RunState::Stopped);
  // A single "starting" shows that Stop ended the pause without launching another worker.
  EXPECT_EQ(s.seen.count(RunState::Starting), 1u);
  // Stopping twice is allowed, and later calls keep failing with the same error.
  s.sup->Stop();
  r = s.sup->Call(kBg, "echo", "1");
  EXPECT_TRUE(ambervale::Is(r.error(), kWorkerNotRunning));
}

TEST_F(SupervisorTest, TheChildGetsItsArgumentsFolderAndAServingEnvironment) {
  Supervised s;
  s.start({.Path = kFake,
            .Args = {"-interval", "50", "two words"},
            .Dir = dir_.string(),
            .Env = std::vector<std::string>{"ZUMBREL_SERVE=", "ZUMBREL_SERVE=0", "OTHER=1"}});
  ASSERT_TRUE(s.running());
  auto r = s.sup->Call(kBg, "env", "");
  ASSERT_TRUE(r) << r.error().text();
  auto j = nlohmann::json::parse(*r);
  // Env names ZUMBREL_SERVE twice, once empty and once as 0. The supervisor's own value must win
  // over both, since NewWorker does not serve when the variable is empty.
  EXPECT_EQ(j["serve"], "1");
  // "two words" arrives as one argument, so the list is not joined and split again on the way.
  EXPECT_EQ(j["args"], (std::vector<std::string>{"-interval", "50", "two words"}));
  EXPECT_EQ(j["cwd"], dir_.string());
  // What the program prints on its standard output goes to standard error, not into envelopes.
  ASSERT_TRUE(s.sup->Call(kBg, "print", R"({"text":"hello there"})"));
  EXPECT_TRUE(WaitUntil([&] { return s.seen.logged("hello there"); }));
}

TEST_F(SupervisorTest, EventsAreHandedOnAndTheNewestKept) {
  Supervised s;
  s.start({.Path = kFake});
  ASSERT_TRUE(s.running());
  ASSERT_TRUE(s.sup->Call(kBg, "event", R"({"n":1})"));
  ASSERT_TRUE(WaitUntil([&] { return s.sup->Latest() == R"({"n":1})"; }));
  ASSERT_TRUE(s.sup->Call(kBg, "log", R"({"n":2,"text":"hi"})"));
  // "hi 1" is the second of the two lines asked for with n = 2, so "hi 0" has been recorded by
  // then as well.
  ASSERT_TRUE(WaitUntil([&] { return s.seen.logged("hi 1"); }));
  // logged() takes this mutex itself, so the guard comes after the last wait.
  std::lock_guard l(s.seen.mu);
  EXPECT_EQ(s.seen.events.back(), R"({"n":1})");
  EXPECT_EQ(s.seen.logs[0], "hi 0");
}

TEST_F(SupervisorTest, StopKillsAWorkerThatIgnoresTheEndOfItsInput) {
  Supervised s;
  s.start({.Path = kFake, .Args = {"-linger"}, .KillDelay = 50ms});
  ASSERT_TRUE(s.running());
  auto pid = s.sup->Call(kBg, "pid", "");
  ASSERT_TRUE(pid);
  s.sup->Stop();
  EXPECT_EQ(s.sup->State(), RunState::Stopped);
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still be
  // found, so a failure here also proves that the worker was waited for.
  EXPECT_NE(::kill(std::stoi(*pid), 0), 0);  // ended and reaped
  // An end brought about by Stop is not reported as a worker that exited.
  EXPECT_FALSE(s.seen.logged("worker exited"));
}

TEST_F(SupervisorTest, DestroyingASupervisorEndsItsWorker) {
  // Outlives the inner scope, whose end destroys the supervisor without a call to Stop.
  std::string pid;
  {
    Supervised s;
    s.start({.Path = kFake});
    ASSERT_TRUE(s.running());
    auto r = s.sup->Call(kBg, "pid", "");
    ASSERT_TRUE(r);
    pid = *r;
  }
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
}

TEST_F(SupervisorTest, OneWorkerPerPathAndUser) {
  Supervised first;
  first.start({.Path = kFake});
  ASSERT_TRUE(first.running());
  ASSERT_FALSE(first.sup->Err());
  // The process named is the one that holds the lock, here the test itself, and not the worker it
  // started.
  std::string want = "a worker is already running for this application (process " +
                     std::to_string(::getpid()) + ")";
  std::filesystem::create_symlink(kFake, dir_ / "link");
  // The link leads to the same program and therefore to the same lock, so a second path does not
  // admit a second worker.
  for (std::string path : {kFake, (dir_ / "link").string()}) {
    SCOPED_TRACE(path);
    auto second = Supervisor::Supervise({.Path = path});
    auto err = second->Err();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), want);
    EXPECT_TRUE(ambervale::Is(*err, kAlreadyRunning));
    EXPECT_EQ(second->State(), RunState::Stopped);
    auto r = second->Call(kBg, "echo", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), want);
    // Stop must also return for a supervisor that never started a worker.
    second->Stop();
  }
  // Stop gives the lock up although first still exists; otherwise the third supervisor would be
  // refused like the second.
  first.sup->Stop();
  auto third = Supervisor::Supervise({.Path = kFake});
  EXPECT_FALSE(third->Err());
  auto file = LockFilePath(LockKey("", kFake));
  ASSERT_TRUE(file);
  // third is still alive and holds the lock here, and the file can be read all the same, because
  // flock locks are advisory.
  auto text = ambervale::ReadFile(*file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::to_string(::getpid()));
  EXPECT_EQ(file->parent_path(), dir_ / "cache" / "zumbrel");
}

TEST_F(SupervisorTest, AnEmptyLockFileHeldElsewhereGivesThePlainText) {
  auto file = LockFilePath(LockKey("", kFake));
  ASSERT_TRUE(file);
  int fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, not to the process, so the supervisor's own open of this path
  // conflicts although both are in one process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto s = Supervisor::Supervise({.Path = kFake});
  ASSERT_TRUE(s->Err());
  // The file is empty, so there is no process number to add to the text.
  EXPECT_EQ(s->Err()->text(), "a worker is already running for this application");
  ::close(fd);
}

TEST_F(SupervisorTest, ALockFileThatIsASymlinkIsRefused) {
  auto file = LockFilePath(LockKey("", kFake));
  ASSERT_TRUE(file);
  // The target does not exist. An open that followed the link could create it, which the last
  // check of this test rules out.
  std::filesystem::create_symlink(dir_ / "elsewhere", *file);
  auto s = Supervisor::Supervise({.Path = kFake});
  ASSERT_TRUE(s->Err());
  EXPECT_EQ(s->Err()->text().rfind("cannot open the worker lock: ", 0), 0u) << s->Err()->text();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
}

// An in-process worker that answers each request with its own id, then ends after `n` requests.
Result<void> idServer(int in, int out, int n) {
  LineReader r(in);
  for (int i = 0; i < n; ++i) {
    auto line = r.next();
    // Stops on a read error as well as at the end of input.
    if (!line || !*line) break;
    auto env = DecodeEnvelope(**line);
    // The loop still counts this line, so an unreadable request uses up one of the n.
    if (!env) continue;
    auto reply = EncodeEnvelope({.t = "reply", .id = env->id, .p = std::to_string(env->id)}) +
                 EncodeEnvelope({.t = "event"});
    (void)ambervale::WriteAll(out, reply);
  }
  return {};
}

TEST_F(SupervisorTest, InProcessIdsCountFromOneAcrossRestartsWithoutALock) {
  ambervale::FakeClock clock(ambervale::Time{}, true);
  // Both run at once with an empty Path, which would clash if in-process workers took the lock.
  Supervised a, b;
  a.start({.Serve = [](int in, int out) { return idServer(in, out, 2); }}, &clock);
  b.start({.Serve = [](int in, int out) { return idServer(in, out, 100); }});
  ASSERT_FALSE(a.sup->Err());
  ASSERT_FALSE(b.sup->Err());
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.running());
    auto r = a.sup->Call(kBg, "x", "");
    if (r) ids.push_back(*r);
    // The worker of a ends after each second request: i = 1 waits for restart 1, i = 3 for restart
    // 2. Without the wait the next call could reach the run that is just ending.
    if (i % 2 == 1) {
      ASSERT_TRUE(WaitUntil([&] { return a.sup->Restarts() == (i + 1) / 2; }));
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  std::lock_guard l(a.seen.mu);
  ASSERT_FALSE(a.seen.events.empty());
  EXPECT_EQ(a.seen.events.back(), "");  // an event without a payload
  EXPECT_EQ(a.sup->Latest(), "");
}

// A reply line longer than a reader takes fails its own call alone: the calls after it are
// answered, and events still come.
TEST_F(SupervisorTest, AReplyTooLongToReadFailsItsCallAndTheNextIsAnswered) {
  Supervised s;
  s.start({.Serve = [](int in, int out) -> Result<void> {
    LineReader r(in);
    for (;;) {
      auto line = r.next();
      if (!line || !*line) return {};
      auto env = DecodeEnvelope(**line);
      if (!env) continue;
      // The text alone has kLineMax characters, so quotes and envelope push the line past the
      // limit. Writing it directly avoids Worker::runRequest, which would have replaced it with an
      // error.
      std::string p = env->n == "huge" ? "\"" + std::string(kLineMax, 'x') + "\"" : std::to_string(env->id);
      (void)ambervale::WriteAll(out, EncodeEnvelope({.t = "reply", .id = env->id, .p = p}) +
                                         EncodeEnvelope({.t = "event", .p = std::to_string(env->id)}));
    }
  }});
  ASSERT_TRUE(s.running());
  // Bounded, so a reader that gave up fails here rather than hanging the test.
  auto huge = s.sup->Call(kBg.withTimeout(30s).first, "huge", "");
  ASSERT_FALSE(huge);
  // The line is dropped, yet its call fails at once with a reason instead of waiting for the
  // timeout.
  EXPECT_EQ(huge.error().text(), "zumbrel: worker refused the request: the answer is longer than 16 MB");
  auto next = s.sup->Call(kBg.withTimeout(30s).first, "small", "");
  ASSERT_TRUE(next) << next.error().text();
  // The worker answers with the request's id: the failed call was 1, this one is 2.
  EXPECT_EQ(*next, "2");
  EXPECT_TRUE(WaitUntil([&] { return s.sup->Latest() == "2"; }));
  EXPECT_TRUE(s.seen.logged("zumbrel: dropped a line from the worker: a line is longer than 16777216 bytes"));
}

TEST_F(SupervisorTest, AFullRequestPipeHoldsUpNeitherStateNorStop) {
  // Declared before s because the worker's function refers to it until the supervisor is gone.
  ambervale::Signal release;
  Supervised s;
  s.start({.Serve = [&](int, int) -> Result<void> {
    release.wait();  // never reads its input
    return {};
  }});
  ASSERT_TRUE(s.running());
  Result<std::string> r;
  // One MiB and two quotes are far more than a pipe holds by default, so the write blocks while
  // nobody reads.
  std::jthread caller([&] { r = s.sup->Call(kBg, "big", "\"" + std::string(1 << 20, 'x') + "\""); });
  // Gives the caller time to get stuck in its write, so that the next two calls are made during
  // it.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.sup->State(), RunState::Running);
  EXPECT_EQ(s.sup->Latest(), "");
  // Runs on its own thread because the worker's function returns only after release.close() below.
  std::jthread stopper([&] { s.sup->Stop(); });
  // Joined before the release: Stop itself has to free the blocked write, not the worker's end.
  caller.join();
  release.close();
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(ambervale::Is(r.error(), kWorkerNotRunning)) << r.error().text();
}

TEST_F(SupervisorTest, LockKeysNameTheRealFile) {
  std::filesystem::create_symlink(kFake, dir_ / "link");
  char* real = ::realpath(kFake.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string want = real;
  // realpath allocates its result when given no buffer, so the caller frees it, here once want
  // holds a copy.
  std::free(real);
  EXPECT_EQ(LockKey("", (dir_ / "link").string()), want);
  // The first argument, when given, decides the key and is resolved too if it names a file.
  // "my-app" below names none and stays as it is, while a missing program path is only made
  // absolute.
  EXPECT_EQ(LockKey((dir_ / "link").string(), "/elsewhere"), want);
  EXPECT_EQ(LockKey("my-app", kFake), "my-app");
  EXPECT_EQ(LockKey("", "no-such-worker"), (std::filesystem::current_path() / "no-such-worker").string());
  auto file = LockFilePath("my-app");
  ASSERT_TRUE(file);
  // Hashing gives a name of fixed length, 8 + 16 + 5 = 29 characters, even for a key that is a
  // long path with slashes.
  EXPECT_EQ(file->filename(), "zumbrel-" + ambervale::Sha256Hex("my-app").substr(0, 16) + ".lock");
}

TEST(RunState, HasItsWords) {
  EXPECT_EQ(String(RunState::Starting), "starting");
  EXPECT_EQ(String(RunState::Running), "running");
  EXPECT_EQ(String(RunState::Restarting), "restarting");
  EXPECT_EQ(String(RunState::Stopped), "stopped");
  // A number outside the enum must still give a word.
  EXPECT_EQ(String(static_cast<RunState>(9)), "unknown");
}

}  // namespace
}  // namespace zumbrel
