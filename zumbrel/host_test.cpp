/*
 * Runs the fake worker program in host mode as a real child process and checks the lines it
 * writes. Hosted owns that process and its pipes: a test sends request lines, reads replies, state
 * lines and log lines, then closes the input, which makes the host stop its worker and exit.
 * Replies and state lines come from different threads of the host, so the tests fix an order just
 * where the host guarantees one. The last two tests call Failed and Without directly, with no
 * process.
 */
#include "zumbrel/host.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "zumbrel/process.h"
#include "zumbrel/supervisor.h"
#include "testing/zumbrel_support.h"

namespace zumbrel {
namespace {

const std::string kFake = ZUMBREL_FAKE_WORKER;

// The fake worker started in host mode, talked to over its standard streams.
class Hosted {
 public:
  explicit Hosted(std::vector<std::string> args = {}) {
    // An inherited ZUMBREL_SERVE is removed so that the child starts as a host, and ZUMBREL_HOST=1
    // makes Hosting() true there.
    auto env = Without(Environment(), "ZUMBREL_SERVE");
    env.push_back("ZUMBREL_HOST=1");
    auto c = Spawn(kFake, args, "", env);
    EXPECT_TRUE(c) << c.error().text();
    child_ = *c;
    out_ = std::make_unique<LineReader>(child_.out);
    err_ = std::make_unique<LineReader>(child_.err);
  }
  ~Hosted() {
    // The input must be closed before the wait: the host exits at the end of its input, so waiting
    // first would block forever.
    closeInput();
    wait();
    ::close(child_.out);
    ::close(child_.err);
  }
  void send(const std::string& line) { ASSERT_TRUE(ambervale::WriteAll(child_.in, line + "\n")); }
  void closeInput() {
    if (child_.in >= 0) ::close(child_.in);
    // Marks the descriptor as closed, so the destructor's second call does not close a number that
    // may since have been reused.
    child_.in = -1;
  }
  // The next output line that is not an event.
  std::string line() {
    for (;;) {
      auto l = out_->next();
      if (!l || !*l) return "<end>";
      // rfind with position 0 tests for a prefix. Events are pushed at times of their own, so
      // skipping them keeps the other lines predictable.
      if ((*l)->rfind(R"({"t":"event")", 0) != 0) return **l;
    }
  }
  std::string errLine() {
    auto l = err_->next();
    return l && *l ? **l : "<end>";
  }
  // Reads up to the given event line.
  void waitEvent(const std::string& want) {
    // Replies and state lines met on the way are consumed as well, and a later line() will not
    // return them.
    for (;;) {
      auto l = out_->next();
      ASSERT_TRUE(l && *l);
      if (**l == want) return;
    }
  }
  // The next "state" line's object.
  std::string nextState() {
    for (;;) {
      std::string l = line();
      // The end is returned too, so a host that has died fails the comparison instead of looping.
      if (l == "<end>" || l.rfind(R"({"t":"state")", 0) == 0) return l;
    }
  }
  int wait() {
    // A process can be reaped once, so the status is kept for later calls, such as the
    // destructor's after a test has already waited. Any death by signal is reported as 128.
    if (status_ < 0) {
      int st = 0;
      ::waitpid(child_.pid, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }
    return status_;
  }
  pid_t pid() const { return child_.pid; }

 private:
  Child child_;
  std::unique_ptr<LineReader> out_, err_;
  int status_ = -1;
};

class HostTest : public testing::CacheHomeTest {};

TEST_F(HostTest, RelaysRequestsAndAnswersControlRequests) {
  Hosted h;
  EXPECT_EQ(h.line(), R"({"t":"state","p":{"state":"starting","restarts":0}})");
  EXPECT_EQ(h.line(), R"({"t":"state","p":{"state":"running","restarts":0}})");
  struct Case {
    std::string in, want;
  };
  Case cases[] = {
      {R"({"n":"echo","id":1,"p":{ "a" : 1.50 }})", R"({"t":"reply","id":1,"p":{ "a" : 1.50 }})"},
      {R"({"n":"none","id":2})", R"({"t":"reply","id":2})"},
      {R"({"n":"fail","id":3,"p":{"e":"x"}})", R"({"t":"reply","id":3,"e":"x","c":"refused"})"},
      {R"({"id":4})", R"({"t":"reply","id":4,"e":"unsupported request type: \"\"","c":"refused"})"},
      {R"({"t":"ctl","n":"state","id":5})", R"({"t":"reply","id":5,"p":{"state":"running","restarts":0}})"},
      {R"({"t":"ctl","n":"pause","id":6})",
       R"({"t":"reply","id":6,"e":"zumbrel: no control request named \"pause\"","c":"failed"})"},
      {R"({"n":"event","id":7,"p":{"s":1}})", R"({"t":"reply","id":7})"},
      // A line whose id cannot be read is answered without one; one whose id can, under it.
      {R"({"n":"echo","id":-1})",
       R"({"t":"reply","e":"cannot read the request: member id is not an unsigned integer: -1","c":"refused"})"},
      {R"({"n":"echo","id":18446744073709551616})",
       R"({"t":"reply","e":"cannot read the request: member id is not an unsigned integer: 18446744073709551616","c":"refused"})"},
      {R"({"n":7,"id":13})", R"({"t":"reply","id":13,"e":"cannot read the request: member n is not a string","c":"refused"})"},
  };
  // One request is in flight at a time. The host answers each on its own thread, so requests sent
  // together could be answered in any order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    h.send(c.in);
    EXPECT_EQ(h.line(), c.want);
  }
  h.send("not json");  // skipped without an answer
  // The reply to the event request may overtake the state push it caused, so latest is asked again
  // until the new state shows. Each round reads its own reply, which keeps requests and answers in
  // step.
  ASSERT_TRUE(testing::WaitUntil([&] {
    h.send(R"({"t":"ctl","n":"latest","id":8})");
    return h.line() == R"({"t":"reply","id":8,"p":{"s":1}})";
  }));
  h.send(R"({"n":"log","id":9,"p":{"n":1,"text":"from the child"}})");
  EXPECT_EQ(h.line(), R"({"t":"reply","id":9})");
  EXPECT_EQ(h.errLine(), "worker: from the child 0");

  h.send(R"({"t":"ctl","n":"stop","id":10})");
  // The state line is written before Stop returns, so before the answer.
  EXPECT_EQ(h.line(), R"({"t":"state","p":{"state":"stopped","restarts":0}})");
  EXPECT_EQ(h.line(), R"({"t":"reply","id":10})");
  // The host answers control requests itself, so they still work after the stop, while a relayed
  // request is refused as not_running.
  h.send(R"({"t":"ctl","n":"state","id":11})");
  EXPECT_EQ(h.line(), R"({"t":"reply","id":11,"p":{"state":"stopped","restarts":0}})");
  h.send(R"({"n":"echo","id":12,"p":1})");
  EXPECT_EQ(h.line(), R"({"t":"reply","id":12,"e":"zumbrel: the worker is not running","c":"not_running"})");
  h.closeInput();
  EXPECT_EQ(h.wait(), 0);
}

TEST_F(HostTest, ACrashShowsAsStateLinesAndANote) {
  Hosted h;
  EXPECT_EQ(h.nextState(), R"({"t":"state","p":{"state":"starting","restarts":0}})");
  EXPECT_EQ(h.nextState(), R"({"t":"state","p":{"state":"running","restarts":0}})");
  h.send(R"({"n":"exit","id":1,"p":{"code":4}})");
  // The answer and the state lines come from different threads, in either order.
  std::vector<std::string> states, others;
  // Reading goes on until the third state line, and whatever else arrives is kept apart, so the
  // reply may come between any of them. The restart count rises to 1 with "restarting" and stays
  // there.
  while (states.size() < 3) {
    std::string l = h.line();
    ASSERT_NE(l, "<end>");
    (l.rfind(R"({"t":"state")", 0) == 0 ? states : others).push_back(l);
  }
  EXPECT_EQ(states, (std::vector<std::string>{
                        R"({"t":"state","p":{"state":"restarting","restarts":1}})",
                        R"({"t":"state","p":{"state":"starting","restarts":1}})",
                        R"({"t":"state","p":{"state":"running","restarts":1}})"}));
  EXPECT_EQ(others, (std::vector<std::string>{
                        R"({"t":"reply","id":1,"e":"zumbrel: the worker stopped before it answered","c":"failed"})"}));
  EXPECT_EQ(h.errLine(), "worker: zumbrel: worker exited: exit status 4");
}

TEST_F(HostTest, ASecondHostForTheSameExecutableIsRefused) {
  Hosted first;
  // Waiting for this line ensures that the first host has its supervisor going before the second
  // one starts.
  EXPECT_EQ(first.nextState(), R"({"t":"state","p":{"state":"starting","restarts":0}})");
  Hosted second;
  // The startup failure is written with id 0, which the encoder leaves out. The process named is
  // the first host, not its worker. The lit delimiter is needed because the text begins with )"
  // and would end a plain raw string.
  EXPECT_EQ(second.line(), R"({"t":"reply","e":"a worker is already running for this application (process )" +
                               std::to_string(first.pid()) + R"lit()","c":"already_running"})lit");
  second.send(R"({"t":"ctl","n":"state","id":1})");
  EXPECT_EQ(second.line(), R"({"t":"reply","id":1,"p":{"state":"stopped","restarts":0}})");
  second.send(R"({"n":"echo","id":2,"p":1})");
  auto reply = DecodeEnvelope(second.line());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->c, "already_running");
  second.closeInput();
  EXPECT_EQ(second.wait(), 0);
}

TEST_F(HostTest, TheEndOfInputAnswersARequestStillWaiting) {
  Hosted h;
  EXPECT_EQ(h.nextState(), R"({"t":"state","p":{"state":"starting","restarts":0}})");
  EXPECT_EQ(h.nextState(), R"({"t":"state","p":{"state":"running","restarts":0}})");
  h.send(R"({"n":"hang","id":5})");
  h.waitEvent(R"({"t":"event","p":{"hanging":true}})");  // the request has reached the child
  h.closeInput();
  // The hang route never returns, so this reply can come only from the host once the worker is
  // stopped. Sorting settles the order, since "reply" sorts before "state".
  std::vector<std::string> got = {h.line(), h.line()};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"t":"reply","id":5,"e":"zumbrel: the worker stopped before it answered","c":"failed"})",
                     R"({"t":"state","p":{"state":"stopped","restarts":0}})"}));
  EXPECT_EQ(h.wait(), 0);
}

TEST(Failed, ChoosesTheCodeInOrder) {
  struct Case {
    Error err;
    std::string e, c;
  };
  // A remote error is found even when wrapped, and its bare message replaces the whole text:
  // "wrapped: inner" gives "inner". The already-running error is also matched inside a longer
  // text, but there the full text is kept.
  Case cases[] = {
      {MakeRemoteError("no such thing"), "no such thing", "refused"},
      {ambervale::Errorf("wrapped: {}", MakeRemoteError("inner")), "inner", "refused"},
      {ambervale::Errorf("{} (process 12)", kAlreadyRunning),
       "a worker is already running for this application (process 12)", "already_running"},
      {kWorkerNotRunning, "zumbrel: the worker is not running", "not_running"},
      {kWorkerStopped, "zumbrel: the worker stopped before it answered", "failed"},
      {Error("disk on fire"), "disk on fire", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    auto env = Failed(3, c.err);
    EXPECT_EQ(env.t, "reply");
    EXPECT_EQ(env.id, 3u);
    EXPECT_EQ(env.e, c.e);
    EXPECT_EQ(env.c, c.c);
    EXPECT_EQ(env.p, "");
  }
}

TEST(Without, DropsEveryEntryOfTheName) {
  // The match includes the "=", so ZUMBREL_HOSTX=2 stays, the entry with an empty value goes, and
  // B, which has no "=", is kept.
  EXPECT_EQ(Without({"A=1", "ZUMBREL_HOST=1", "ZUMBREL_HOSTX=2", "ZUMBREL_HOST=", "B"}, "ZUMBREL_HOST"),
            (std::vector<std::string>{"A=1", "ZUMBREL_HOSTX=2", "B"}));
}

}  // namespace
}  // namespace zumbrel
