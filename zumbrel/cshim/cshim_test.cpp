// The bridge through its C header. Its state lives as long as the process, so the tests run in
// file order and each leaves the bridge stopped.
#include "zumbrel/cshim/cshim.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "testing/wait.h"
#include "zumbrel/envelope.h"
#include "zumbrel/host.h"
#include "zumbrel/process.h"

namespace {

const std::string kFake = ZUMBREL_FAKE_WORKER;
const std::string kWorker = AMBERVALE_WORKER;
const std::string kProbe = CSHIM_PROBE;

// Takes a returned string and frees it.
std::string take(char* s) {
  // A null result fails the test here but is read as an empty string, so the comparison that
  // follows still runs instead of crashing.
  EXPECT_NE(s, nullptr);
  std::string out = s ? s : "";
  ZumbrelFree(s);
  return out;
}

using ambervale::testing::WaitUntil;

// ZumbrelStart returns before the worker is up, and a request sent too early may answer
// "not_running". Tests that send requests after a start therefore assert on this first.
bool running() {
  return WaitUntil([] { return take(ZumbrelState()) == R"({"p":"running"})"; });
}

// Gives the whole run its own cache and data directories through the environment, set before the
// first test and removed after the last.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/cshim-test-XXXXXX";
    // mkdtemp writes the final name into the array itself, so the template must be a writable
    // array and dir can be set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // Settings that cannot be read: the real worker serves without an engine.
    std::filesystem::create_directories(dir / "data" / "ambervale");
    // The refusal of "search" expected in TheRealWorkerRefusesANamelessRequest depends on this
    // file being unparsable.
    ASSERT_TRUE(ambervale::WriteFileAtomic(dir / "data" / "ambervale" / "config.json", "{not json"));
  }
  void TearDown() override {
    // With an error code remove_all reports failure without throwing, so a leftover directory does
    // not fail the run.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};
// Registered during static initialization, before the tests run. googletest takes ownership of the
// object, so nothing here deletes it.
const auto* env = ::testing::AddGlobalTestEnvironment(new Environment);

// Has to be the first test: the newest event survives a stop, so ZumbrelLatest answers {} only
// until some worker has pushed an event in this process.
TEST(Bridge, BeforeAnyStart) {
  EXPECT_EQ(take(ZumbrelLatest()), "{}");
  EXPECT_EQ(take(ZumbrelState()), R"({"p":"stopped"})");
  EXPECT_EQ(take(ZumbrelRestarts()), R"({"p":0})");
  std::string want = R"({"code":"not_running","e":"zumbrel: the worker is not running: ZumbrelStart has not been called, or ZumbrelStop has"})";
  EXPECT_EQ(take(ZumbrelCall("echo", "{}")), want);
  EXPECT_EQ(take(ZumbrelRequest("{}")), want);
  ZumbrelStop();  // nothing to stop
  ZumbrelFree(nullptr);
}

TEST(Bridge, RefusesABadArgumentListAndStartsNothing) {
  for (const char* args : {"[1]", "{}", "[\"a\",", "\"x\""}) {
    SCOPED_TRACE(args);
    auto r = take(ZumbrelStart(kFake.c_str(), args));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check; the parser's own words after it are left open.
    EXPECT_EQ(r.rfind(R"({"code":"failed","e":"cannot read the argument list: )", 0), 0u) << r;
    EXPECT_EQ(take(ZumbrelState()), R"({"p":"stopped"})");
  }
}

TEST(Bridge, CallsTheWorkerAndShapesItsReplies) {
  ASSERT_EQ(take(ZumbrelStart(kFake.c_str(), nullptr)), "{}");
  // The second start is refused because a supervisor is set, whether or not its worker is running
  // yet.
  EXPECT_EQ(take(ZumbrelStart(kFake.c_str(), "")), R"({"code":"failed","e":"already started"})");
  ASSERT_TRUE(running());
  struct Case {
    const char* name;
    const char* payload;
    // Empty means that the call is made but its reply is not compared.
    std::string want;
  };
  // Replies are compared as text to show that numbers keep their spelling: 2.50 must come back as
  // 2.50, while parsing and printing it again would give 2.5. The space inside "x y" must stay,
  // too.
  Case cases[] = {
      {"echo", R"({ "a" : [ 1 , 2.50 ], "s" : "x y" })", R"({"p":{"a":[1,2.50],"s":"x y"}})"},
      {"echo", "{\n  \"multi\": \"line\"\n}", R"({"p":{"multi":"line"}})"},
      {"echo", "{}", R"({"p":{}})"},
      {"echo", " 7 ", R"({"p":7})"},
      {"none", "{}", "{}"},
      {"fail", R"({"e":"no such \"thing\""})", R"({"code":"refused","e":"no such \"thing\""})"},
      {"env", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.payload);
    auto r = take(ZumbrelCall(c.name, c.payload));
    if (!c.want.empty()) {
      EXPECT_EQ(r, c.want);
    }
  }
  // The worker's environment differs between machines, so the reply is parsed and just two members
  // are checked. The empty args confirm that the null list given to ZumbrelStart meant no
  // arguments.
  auto env = nlohmann::json::parse(take(ZumbrelCall("env", "{}")))["p"];
  EXPECT_EQ(env["args"], nlohmann::json::array());
  EXPECT_EQ(env["serve"], "1");
  // The element type is spelled out because it cannot be deduced from string literals mixed with
  // nullptr. None of these is exactly one JSON value; the null pointer counts as "".
  for (const char* bad : std::initializer_list<const char*>{"", "  ", "{} {}", "{", nullptr}) {
    SCOPED_TRACE(bad ? bad : "NULL");
    auto r = take(ZumbrelCall("echo", bad));
    EXPECT_EQ(r.rfind(R"({"code":"failed","e":")", 0), 0u) << r;
  }
  EXPECT_EQ(take(ZumbrelRequest("{}")), R"({"code":"refused","e":"unsupported request type: \"\""})");
  ZumbrelStop();
  ZumbrelStop();
  EXPECT_EQ(take(ZumbrelState()), R"({"p":"stopped"})");
  // The count belongs to the supervisor and goes with it.
  EXPECT_EQ(take(ZumbrelRestarts()), R"({"p":0})");
}

TEST(Bridge, HandsOverTheNewestEventOnly) {
  ASSERT_EQ(take(ZumbrelStart(kFake.c_str(), "[]")), "{}");
  ASSERT_TRUE(running());
  // The worker's first push; after it nothing is pending.
  ASSERT_TRUE(WaitUntil([] { return take(ZumbrelLatest()) == R"({"p":null})"; }));
  // ZumbrelLatest has already shown this event, yet the wait still returns it: looking at the
  // newest event does not count as handing it out.
  EXPECT_EQ(take(ZumbrelWaitForEvent()), R"({"p":null})");
  for (int i = 1; i <= 3; ++i) {
    std::string p = R"({"n":)" + std::to_string(i) + "}";
    ASSERT_EQ(take(ZumbrelCall("event", p.c_str())), "{}");
    // The reply to the call does not prove that the event has arrived. Waiting for it each time
    // makes event 3 the newest when the loop ends, with 1 and 2 replaced unread.
    ASSERT_TRUE(WaitUntil([&] { return take(ZumbrelLatest()) == R"({"p":)" + p + "}"; }));
  }
  EXPECT_EQ(take(ZumbrelWaitForEvent()), R"({"p":{"n":3}})");
  std::string next;
  // Event 3 has been handed out, so the result is the same whether this thread starts waiting
  // before or after event 4 arrives. It must be joined before next is read.
  std::jthread waiter([&] { next = take(ZumbrelWaitForEvent()); });
  ASSERT_EQ(take(ZumbrelCall("event", R"({"n":4})")), "{}");
  waiter.join();
  EXPECT_EQ(next, R"({"p":{"n":4}})");  // not the third again: the call waited
  ZumbrelStop();
  EXPECT_EQ(take(ZumbrelLatest()), R"({"p":{"n":4}})");
}

// The wait begins with no supervisor set and must outlast the start. The event left by the test
// before was already handed out there, so it cannot end this wait.
TEST(Bridge, AWaiterIsWokenByTheNextWorkersFirstEvent) {
  std::string got;
  std::jthread waiter([&] { got = take(ZumbrelWaitForEvent()); });
  ASSERT_EQ(take(ZumbrelStart(kFake.c_str(), "[]")), "{}");
  waiter.join();
  EXPECT_EQ(got, R"({"p":null})");
  ZumbrelStop();
}

TEST(Bridge, ARequestTheWorkerNeverAnsweredFails) {
  ASSERT_EQ(take(ZumbrelStart(kFake.c_str(), "[]")), "{}");
  ASSERT_TRUE(running());
  auto pid = nlohmann::json::parse(take(ZumbrelCall("pid", "{}")))["p"].get<int>();
  const std::string want = R"({"code":"failed","e":"zumbrel: the worker stopped before it answered"})";
  std::string killed;
  std::jthread caller([&] { killed = take(ZumbrelCall("hang", "{}")); });
  // The event shows that the request has reached the worker, so the kill hits a request that is
  // really waiting for its answer.
  ASSERT_TRUE(WaitUntil([] { return take(ZumbrelLatest()) == R"({"p":{"hanging":true}})"; }));
  ::kill(pid, SIGKILL);
  caller.join();
  EXPECT_EQ(killed, want);
  ASSERT_TRUE(WaitUntil([] { return take(ZumbrelRestarts()) == R"({"p":1})"; }));
  ASSERT_TRUE(running());
  // Without this wait the first worker's "hanging" event could still be the newest and satisfy the
  // check below before the second request has arrived.
  ASSERT_TRUE(WaitUntil([] { return take(ZumbrelLatest()) == R"({"p":null})"; }));  // the new worker
  // A request waiting when the bridge stops: the same answer, and the worker is killed.
  std::string stopped;
  std::jthread second([&] { stopped = take(ZumbrelCall("hang", "{}")); });
  ASSERT_TRUE(WaitUntil([] { return take(ZumbrelLatest()) == R"({"p":{"hanging":true}})"; }));
  ZumbrelStop();
  second.join();
  EXPECT_EQ(stopped, want);
}

TEST(Bridge, TheLockHeldByAnotherProcess) {
  // The fake worker is to run as a host that takes the lock, so the serving variable is removed
  // and the host variable set in its copy of the environment.
  auto envv = zumbrel::Without(zumbrel::Environment(), "ZUMBREL_SERVE");
  envv.push_back("ZUMBREL_HOST=1");
  auto host = zumbrel::Spawn(kFake, {}, "", envv);
  ASSERT_TRUE(host);
  zumbrel::LineReader out(host->out);
  auto first = out.next();  // the host's first state line: it holds the lock
  ASSERT_TRUE(first && *first);
  std::string want = R"({"code":"already_running","e":"a worker is already running for this application (process )" +
                     std::to_string(host->pid) + ")\"}";
  EXPECT_EQ(take(ZumbrelStart(kFake.c_str(), "[]")), want);
  // A start refused over the lock leaves no supervisor behind, so the later start does not fail
  // with "already started".
  EXPECT_EQ(take(ZumbrelState()), R"({"p":"stopped"})");
  ::close(host->in);
  // Closing the host's input lets it end; waiting for its exit ensures the lock is free before the
  // next start.
  int st = 0;
  ::waitpid(host->pid, &st, 0);
  ::close(host->out);
  ::close(host->err);
  EXPECT_EQ(take(ZumbrelStart(kFake.c_str(), "[]")), "{}");
  ZumbrelStop();
}

TEST(Bridge, TheRealWorkerRefusesANamelessRequest) {
  ASSERT_EQ(take(ZumbrelStart(kWorker.c_str(), R"(["-quiet"])")), "{}");
  ASSERT_TRUE(running());
  EXPECT_EQ(take(ZumbrelRequest("{}")), R"({"code":"refused","e":"unsupported request type: \"\""})");
  auto status = nlohmann::json::parse(take(ZumbrelCall("status", "{}")));
  EXPECT_EQ(status["p"]["version"], "0.1.0");
  EXPECT_EQ(take(ZumbrelCall("search", "{}")), R"({"code":"refused","e":"the settings could not be read; the log says why"})");
  ZumbrelStop();
}

TEST(Bridge, LogLinesWaitingPastTwoHundredFiftySixAreDropped) {
  auto c = zumbrel::Spawn(kProbe, {kFake}, "", zumbrel::Environment());
  ASSERT_TRUE(c);
  zumbrel::LineReader out(c->out);
  auto ready = out.next();
  ASSERT_TRUE(ready && *ready);
  ASSERT_EQ(**ready, "ready");
  // One byte is enough to release the probe. Its input stays open because the probe adds end
  // markers until that closes.
  ASSERT_TRUE(ambervale::WriteAll(c->in, "g"));
  zumbrel::LineReader err(c->err, 65536, zumbrel::kLineMax);
  std::vector<std::string> lines;
  for (;;) {
    auto line = err.next();
    ASSERT_TRUE(line && *line) << "the probe's standard error ended early";
    std::string l = **line;
    auto at = l.find("worker: ");
    if (at == std::string::npos) continue;
    l = l.substr(at);  // the filler has no line end of its own
    // The first end marker was logged after the burst, so once it shows up no burst line is still
    // to come.
    if (l.rfind("worker: end", 0) == 0) break;
    lines.push_back(l);
  }
  ::close(c->in);
  int st = 0;
  ::waitpid(c->pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ::close(c->out);
  ::close(c->err);
  ASSERT_EQ(lines.size(), 256u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "worker: burst " + std::to_string(i));
}

}  // namespace
