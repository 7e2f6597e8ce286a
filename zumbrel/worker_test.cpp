/*
 * Drives a worker from the outside through three pipes: a test writes request lines to its input
 * and compares the envelopes and log lines that come back. Served owns the pipes, the worker and
 * the thread that runs Serve. A test builds it, calls start, sends lines, reads replies, then
 * closes the input so that Serve can return and its result can be checked after the join. Tests
 * that need overlapping requests hold handlers on latches or condition variables, and the state
 * test replaces real time with a fake clock. The last tests cover duplicate registration and flag
 * parsing, without a serving thread.
 */
#include "zumbrel/worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/file.h"

namespace zumbrel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The request record shared by the test handlers. Its defaults show up in replies: a request
// without a payload echoes an empty text and 0.
struct EchoReq {
  std::string text;
  int64_t n = 0;
};
// Found by the JSON library through argument-dependent lookup, so it must stay in the namespace of
// EchoReq. The cases below expect an absent or null member to keep its default:
// {"text":null,"n":4,"other":true} reads as an empty text and 4, and the unknown member is
// ignored.
void from_json(const nlohmann::json& j, EchoReq& r) {
  Field(j, "text", r.text);
  Field(j, "n", r.n);
}

// A worker served over pipes on a thread of its own; the test writes request lines and reads
// envelope and log lines.
class Served {
 public:
  // Both hooks are optional. tune changes the options before the worker is built from them; setup
  // sees the finished worker before Serve runs, which is where a test adds its own handlers.
  explicit Served(std::function<void(WorkerOptions&)> tune = {},
                  std::function<void(Worker&)> setup = {}) {
    int in[2], out[2], log[2];
    // O_CLOEXEC keeps the pipe ends out of programs started by exec. A stray copy of the input's
    // write end would stop closeInput from producing end of input. The checks are EXPECT because
    // ASSERT returns from the function, which a constructor does not allow.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(log, O_CLOEXEC), 0);
    WorkerOptions o;
    o.In = in[0];
    o.Out = out[1];
    o.LogFd = log[1];
    // Runs after the descriptors are filled in and before NewWorker takes the options, so a test
    // can override any of them.
    if (tune) tune(o);
    toWorker_ = in[1];
    inRead_ = in[0];
    outWrite_ = out[1];
    logWrite_ = log[1];
    out_ = std::make_unique<LineReader>(out[0]);
    outFd_ = out[0];
    log_ = std::make_unique<LineReader>(log[0]);
    logFd_ = log[0];
    w = NewWorker(o);
    // The default names are taken before setup runs, so a handler added there needs a name of its
    // own.
    registerDefaults(*w);
    if (setup) setup(*w);
  }
  // The order matters: end of input lets Serve return, the join waits for that, the worker goes
  // next, and only then are the descriptors it was using closed. The joinable test covers a Served
  // that was never started or was already joined.
  ~Served() {
    closeInput();
    if (thread_.joinable()) thread_.join();
    w.reset();
    for (int fd : {inRead_, outWrite_, logWrite_, outFd_, logFd_}) ::close(fd);
  }

  void start() {
    // Serve writes result on this thread, so a test may read it only after join.
    thread_ = std::jthread([this] { result = w->Serve(); });
  }
  // A pipe holds far less than the largest request, so this can block until the worker reads. A
  // failed ASSERT leaves only this function, not the calling test.
  void send(std::string_view line) { ASSERT_TRUE(ambervale::WriteAll(toWorker_, line)); }
  // Setting the descriptor to -1 makes a second call harmless; the destructor calls this again
  // after tests that already closed the input.
  void closeInput() {
    if (toWorker_ >= 0) ::close(toWorker_);
    toWorker_ = -1;
  }
  std::string out() { return next(*out_); }
  std::string log() { return next(*log_); }
  // Call closeInput first: Serve goes on reading while the input is open, and this would wait for
  // it.
  void join() { thread_.join(); }

  std::unique_ptr<Worker> w;
  Result<void> result;

 private:
  // A read error and the end of the stream both give "<end>", which matches no expected line.
  // Since the fixture holds the write ends open until its destructor, a reply that never comes
  // blocks here instead.
  static std::string next(LineReader& r) {
    auto line = r.next();
    if (!line || !*line) return "<end>";
    return **line;
  }
  static void registerDefaults(Worker& w) {
    Handle<EchoReq, Json>(w, "echo", [](const Context&, const EchoReq& r) -> Result<Json> {
      Json j;
      j["text"] = r.text;
      j["n"] = r.n;
      return j;
    });
    Handle<EchoReq, NoResult>(w, "none", [](const Context&, const EchoReq&) -> Result<NoResult> {
      return NoResult{};
    });
    Handle<EchoReq, RawJSON>(w, "raw", [](const Context&, const EchoReq&) -> Result<RawJSON> {
      // Holds line feeds and a number spelled 2.50. The reply must drop the whitespace, as an
      // envelope takes one line, yet keep 2.50 rather than re-encode it as 2.5.
      return RawJSON{"{\n  \"a\": [1,\n 2.50],\n  \"s\": \"x y\"\n}"};
    });
    Handle<EchoReq, Json>(w, "fail", [](const Context&, const EchoReq&) -> Result<Json> {
      // The byte FF is not valid UTF-8, so the reply is expected to carry the replacement
      // character, EF BF BD, in its place.
      return ambervale::Fail("bad \xFF name");
    });
    Handle<EchoReq, Json>(w, "throw", [](const Context&, const EchoReq&) -> Result<Json> {
      throw std::runtime_error("x");
    });
    Handle<EchoReq, Json>(w, "throw42", [](const Context&, const EchoReq&) -> Result<Json> {
      // Not derived from std::exception, so there is no message to report and the reply says
      // "unknown exception".
      throw 42;
    });
  }

  int toWorker_, inRead_, outWrite_, logWrite_, outFd_, logFd_;
  std::unique_ptr<LineReader> out_, log_;
  std::jthread thread_;
};

TEST(Serve, AnswersEachRequestLine) {
  struct Case {
    std::string line;
    std::string reply;  // empty: no reply, only a log line
    std::string log;    // a text the log line begins with
  };
  Case cases[] = {
      {R"({"n":"echo","id":1,"p":{"text":"a","n":2}})", R"({"t":"reply","id":1,"p":{"text":"a","n":2}})"},
      {R"({"n":"echo"})", R"({"t":"reply","p":{"text":"","n":0}})"},
      {R"({"n":"echo","id":2,"p":null})", R"({"t":"reply","id":2,"p":{"text":"","n":0}})"},
      {R"({"n":"echo","id":3,"p":{"text":null,"n":4,"other":true}})", R"({"t":"reply","id":3,"p":{"text":"","n":4}})"},
      {R"({"id":4})", R"({"t":"reply","id":4,"e":"unsupported request type: \"\""})"},
      {"null", R"({"t":"reply","e":"unsupported request type: \"\""})"},
      {R"({"n":"no\tpe","id":5})", R"({"t":"reply","id":5,"e":"unsupported request type: \"no\\tpe\""})"},
      {R"({"t":"reply","n":"none","id":6})", R"({"t":"reply","id":6})"},
      {R"({"t":"event","n":"none","id":7})", R"({"t":"reply","id":7})"},
      {R"({"n":"raw","id":8})", R"({"t":"reply","id":8,"p":{"a":[1,2.50],"s":"x y"}})"},
      {R"({"n":"fail","id":9})", "{\"t\":\"reply\",\"id\":9,\"e\":\"bad \xEF\xBF\xBD name\"}"},
      {R"({"n":"throw","id":10})", R"({"t":"reply","id":10,"e":"handler panicked: x"})", "handler panicked: x"},
      {R"({"n":"throw42","id":11})", R"({"t":"reply","id":11,"e":"handler panicked: unknown exception"})",
       "handler panicked: unknown exception"},
      {"{\"n\":\"none\",\"id\":12}\r", R"({"t":"reply","id":12})"},
      {"[1]", "", "ignoring an unreadable request: "},
      {R"("text")", "", "ignoring an unreadable request: "},
      {"3", "", "ignoring an unreadable request: "},
      {"true", "", "ignoring an unreadable request: "},
      {"{}{}", "", "ignoring an unreadable request: "},
      {"", "", "ignoring an unreadable request: "},
      // An object whose id cannot be read is answered without one.
      {R"({"n":"none","id":-1})", R"({"t":"reply","e":"cannot read the request: member id is not an unsigned integer: -1"})",
       "ignoring an unreadable request: "},
      {R"({"n":"none","id":1.5})", R"({"t":"reply","e":"cannot read the request: member id is not an unsigned integer: 1.5"})",
       "ignoring an unreadable request: "},
      {R"({"n":"none","id":18446744073709551616})",
       R"({"t":"reply","e":"cannot read the request: member id is not an unsigned integer: 18446744073709551616"})",
       "ignoring an unreadable request: "},
      {R"({"n":"none","id":"1"})", R"({"t":"reply","e":"cannot read the request: member id is not an unsigned integer: \"1\""})",
       "ignoring an unreadable request: "},
      {R"({"n":7})", R"({"t":"reply","e":"cannot read the request: member n is not a string"})",
       "ignoring an unreadable request: "},
  };
  Served s;
  s.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    s.send(c.line + "\n");
    // Requests go one at a time, so replies arrive in case order. A reply to a line that should
    // get none is not lost: it would be read as the next case's reply and fail there.
    if (!c.reply.empty()) {
      EXPECT_EQ(s.out(), c.reply);
    }
    if (!c.log.empty()) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(s.log().rfind(c.log, 0), 0u);
    }
  }
  // Payloads that do not fit the record.
  // Numbers that are not integers in range, and texts holding NUL, are as unreadable.
  for (std::string p : {R"({"text":5})", "[1]", R"("s")", R"({"n":1.5})", R"({"n":1e19})", R"({"n":2e0})",
                        R"({"n":9223372036854775808})", R"({"n":-9223372036854775809})", R"({"n":"3"})",
                        R"({"text":"a\u0000b"})"}) {
    SCOPED_TRACE(p);
    // The envelope itself is readable here, so the failure comes from decoding the payload and the
    // reply keeps id 20. The bounds lie one past int64_t on both sides, and 2e0 is refused for its
    // floating-point spelling although its value is 2.
    s.send(R"({"n":"echo","id":20,"p":)" + p + "}\n");
    auto reply = DecodeEnvelope(s.out());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 20u);
    EXPECT_EQ(reply->e.rfind("cannot read a echo request: ", 0), 0u) << reply->e;
    EXPECT_EQ(reply->p, "");
  }
  s.closeInput();
  s.join();
  EXPECT_TRUE(s.result);
}

TEST(Serve, UnreadableRequestsWithAReadableIdAreAnswered) {
  struct Case {
    std::string line;
    std::string error;  // what the reply's error begins with
  } cases[] = {
      {R"({"n":"echo","id":30,"p":)" + std::string(600, '[') + std::string(600, ']') + "}",
       "cannot read the request: nesting too deep"},
      {"{\"n\":\"ec\xFFho\",\"id\":31}", "cannot read the request: "},
  };
  Served s;
  s.start();
  for (const auto& c : cases) {
    // Cuts the label short, as the first line holds 1200 brackets.
    SCOPED_TRACE(c.line.substr(0, 40));
    s.send(c.line + "\n");
    auto reply = DecodeEnvelope(s.out());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->t, "reply");
    // The offset 5 is the length of "id": with its quotes and colon. stoull stops at the first
    // character that is not a digit, so 30,"p":... gives 30.
    EXPECT_EQ(reply->id, std::stoull(c.line.substr(c.line.rfind("\"id\":") + 5)));
    EXPECT_EQ(reply->e.rfind(c.error, 0), 0u) << reply->e;
    EXPECT_EQ(s.log().rfind("ignoring an unreadable request: ", 0), 0u);
  }
  // Only a member of the outermost object counts: the 5 sits in a nested object and the "id" in
  // the array is a plain string. Spaces around the colon are accepted.
  EXPECT_EQ(SalvageID(R"({"a":{"id":5},"b":["id",6],"id" : 9 })"), 9u);
  EXPECT_EQ(SalvageID(R"({"id":"9"})"), std::nullopt);
  // JSON allows no leading zero, so 09 yields no id rather than 9. The next value has twenty
  // digits and exceeds 18446744073709551615, the largest 64-bit unsigned number.
  EXPECT_EQ(SalvageID(R"({"id":09})"), std::nullopt);
  EXPECT_EQ(SalvageID(R"({"id":99999999999999999999})"), std::nullopt);
  EXPECT_EQ(SalvageID(R"([{"id":1}])"), std::nullopt);
}

TEST(Serve, BoundsTheRequestsHandledAtOnce) {
  // Declared before the Served so that they outlive its thread; the handler uses them by
  // reference.
  std::mutex mu;
  std::condition_variable cv;
  int now = 0, most = 0;
  bool open = false;
  Served s([](WorkerOptions& o) { o.MaxRequests = 2; },
           [&](Worker& w) {
             Handle<EchoReq, NoResult>(w, "hold", [&](const Context&, const EchoReq&) -> Result<NoResult> {
               std::unique_lock l(mu);
               most = std::max(most, ++now);
               cv.notify_all();
               // Waiting releases mu, so a second handler can enter and be counted while the first
               // is held.
               cv.wait(l, [&] { return open; });
               --now;
               return NoResult{};
             });
           });
  s.start();
  for (int i = 1; i <= 6; ++i) s.send(fmt::format("{{\"n\":\"hold\",\"id\":{}}}\n", i));
  {
    std::unique_lock l(mu);
    // Both slots are now taken by held handlers, with four of the six requests still to run.
    cv.wait(l, [&] { return now == 2; });
  }
  std::this_thread::sleep_for(50ms);  // room for a third to start, were it allowed
  {
    std::lock_guard l(mu);
    EXPECT_EQ(most, 2);
    open = true;
  }
  cv.notify_all();
  // A set, because the replies may come in any order; six distinct lines show that no request was
  // lost or answered twice.
  std::set<std::string> replies;
  for (int i = 1; i <= 6; ++i) replies.insert(s.out());
  EXPECT_EQ(replies.size(), 6u);
  EXPECT_EQ(most, 2);
}

TEST(Serve, ARequestWithoutAThreadIsAnsweredAndServingGoesOn) {
  std::atomic<int> starts = 0;
  Served s([&](WorkerOptions& o) {
    o.StartThread = [&](std::function<void()> fn) {
      // The same exception std::thread throws when the system cannot give it a thread. Only the
      // first start fails, so request 1 gets the error and request 2 runs normally.
      if (++starts == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::jthread(std::move(fn));
    };
  });
  s.start();
  s.send("{\"n\":\"none\",\"id\":1}\n");
  auto reply = DecodeEnvelope(s.out());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 1u);
  EXPECT_EQ(reply->e.rfind("cannot start the request: ", 0), 0u) << reply->e;
  s.send("{\"n\":\"none\",\"id\":2}\n");
  EXPECT_EQ(s.out(), R"({"t":"reply","id":2})");
  s.closeInput();
  s.join();
  EXPECT_TRUE(s.result);
}

TEST(Serve, ServesALastLineWithoutLineFeed) {
  Served s;
  s.start();
  s.send(R"({"n":"none","id":1})");
  s.closeInput();
  // Closing the input is what ends this line, so the request is handled although no more input can
  // come.
  EXPECT_EQ(s.out(), R"({"t":"reply","id":1})");
  s.join();
  EXPECT_TRUE(s.result);
}

TEST(Serve, RepliesLeaveInTheOrderHandlersFinish) {
  std::latch released(1);
  Served s({}, [&](Worker& w) {
    Handle<EchoReq, NoResult>(w, "wait", [&](const Context&, const EchoReq&) -> Result<NoResult> {
      released.wait();
      return NoResult{};
    });
  });
  s.start();
  // Both requests go in one write. Request 1 waits on the latch, so the reply to 2 can come first
  // only if the handlers run side by side.
  s.send("{\"n\":\"wait\",\"id\":1}\n{\"n\":\"none\",\"id\":2}\n");
  // The reader went on past the waiting handler.
  EXPECT_EQ(s.out(), R"({"t":"reply","id":2})");
  released.count_down();
  EXPECT_EQ(s.out(), R"({"t":"reply","id":1})");
}

TEST(Serve, EndOfInputCancelsHandlersAndDrainsThem) {
  std::atomic<bool> sawCancel = false;
  std::latch started(2);
  std::atomic<bool> letGo = false;
  Served s([](WorkerOptions& o) { o.DrainLimit = 50ms; },
           [&](Worker& w) {
             Handle<EchoReq, NoResult>(w, "watch", [&](const Context& ctx, const EchoReq&) -> Result<NoResult> {
               started.count_down();
               ambervale::Signal never;
               // Nothing sets this signal, so the wait can end only through the context, which end
               // of input cancels.
               never.wait(ctx);
               sawCancel = ctx.done();
               return NoResult{};
             });
             // Takes no notice of its context and so outlasts the 50ms drain limit, which brings
             // on the log line checked below.
             Handle<EchoReq, NoResult>(w, "ignore", [&](const Context&, const EchoReq&) -> Result<NoResult> {
               started.count_down();
               while (!letGo) std::this_thread::sleep_for(1ms);
               return NoResult{};
             });
           });
  s.start();
  s.send("{\"n\":\"watch\",\"id\":1}\n{\"n\":\"ignore\",\"id\":2}\n");
  // Both handlers must be running before the input closes; otherwise the cancellation could arrive
  // before there is anything to cancel or drain.
  started.wait();
  s.closeInput();
  EXPECT_EQ(s.out(), R"({"t":"reply","id":1})");
  EXPECT_EQ(s.log(), "a handler did not stop within 50ms; exiting anyway");
  s.join();
  // Giving up on a handler still counts as a normal end of serving.
  EXPECT_TRUE(s.result);
  EXPECT_TRUE(sawCancel);
  // The second handler is still looping after Serve has returned; this lets it finish.
  letGo = true;
}

// A request line past 16 MiB is answered with an error (its id read from its start), its rest
// dropped, and the requests after it are served; one without a readable id is only logged.
TEST(Serve, ALineOverSixteenMebibytesIsRefusedAndServingGoesOn) {
  Served s;
  s.start();
  // Writes from a second thread so that the test can read replies while the long lines are still
  // on their way through the pipe.
  std::jthread writer([&] {
    s.send(R"({"id":7,"n":"echo","p":{"text":")" + std::string(kLineMax + 10, 'x') + "\"}}\n");
    // One byte over the limit, not counting the line feed, and with no id to answer under.
    s.send(std::string(kLineMax + 1, 'y') + "\n");
    s.send(R"({"id":8,"n":"echo","p":{"text":"after"}})" "\n");
  });
  EXPECT_EQ(s.out(), R"({"t":"reply","id":7,"e":"the request is longer than 16 MB"})");
  EXPECT_EQ(s.out(), R"({"t":"reply","id":8,"p":{"text":"after","n":0}})");
  EXPECT_EQ(s.log(), "ignoring a request: the request is longer than 16 MB");
  EXPECT_EQ(s.log(), "ignoring a request: the request is longer than 16 MB");
  // The writer uses the descriptor that closeInput closes, so it must be finished first.
  writer.join();
  s.closeInput();
  s.join();
  EXPECT_TRUE(s.result) << s.result.error().text();
}

// An answer past 16 MiB, which no reader takes, goes as an error under its id, and the requests
// after it are answered.
TEST(Serve, AnAnswerOverSixteenMebibytesIsAnErrorAndServingGoesOn) {
  // A null tune becomes an empty function, which the constructor skips.
  Served s(nullptr, [](Worker& w) {
    Handle<EchoReq, RawJSON>(w, "huge", [](const Context&, const EchoReq&) -> Result<RawJSON> {
      // The text alone fills the limit; its two quotes and the envelope around it take the line
      // past it.
      return RawJSON{"\"" + std::string(kLineMax, 'x') + "\""};
    });
  });
  s.start();
  s.send(R"({"id":3,"n":"huge"})" "\n" R"({"id":4,"n":"echo","p":{"text":"after"}})" "\n");
  // The two requests run concurrently, so either reply may come first; the set makes the order
  // irrelevant.
  std::set<std::string> got{s.out(), s.out()};
  EXPECT_EQ(got, (std::set<std::string>{R"({"t":"reply","id":3,"e":"the answer is longer than 16 MB"})",
                                        R"({"t":"reply","id":4,"p":{"text":"after","n":0}})"}));
  // The size the reply would have had: 25 bytes of envelope, kLineMax letters and 2 quotes.
  const size_t wrapped = std::string_view(R"({"t":"reply","id":3,"p":})").size() + kLineMax + 2;
  EXPECT_EQ(s.log(), "the answer to request 3 (\"huge\") is " + std::to_string(wrapped) +
                         " bytes long; sent an error instead");
  s.closeInput();
  s.join();
  EXPECT_TRUE(s.result) << s.result.error().text();
}

struct Counter {
  int value = 0;
  // Counts encodings across all copies of the state. Atomic because the worker encodes on its own
  // thread while the test reads the count.
  static inline std::atomic<int> encodes = 0;
};
void to_json(nlohmann::ordered_json& j, const Counter& c) {
  ++Counter::encodes;
  j = {{"value", c.value}};
}

TEST(Serve, PushesTheStateOnlyWhenItsJSONChanged) {
  ambervale::FakeClock clock;
  std::shared_ptr<State<Counter>> state;
  Counter::encodes = 0;
  Served s([&](WorkerOptions& o) {
             o.clock = &clock;
             o.StateInterval = 100ms;
           },
           [&](Worker& w) { state = NewState(w, Counter{}); });
  s.start();
  // Time must not move until the publishing loop is asleep on the clock, or the first interval
  // might not be measured from here.
  clock.waitForSleepers(1);
  EXPECT_EQ(Counter::encodes, 0);  // nothing before the first interval has passed
  clock.advance(100ms);
  EXPECT_EQ(s.out(), R"({"t":"event","p":{"value":0}})");
  clock.advance(100ms);
  clock.advance(100ms);
  while (Counter::encodes < 3) std::this_thread::yield();
  // The first push made one encoding and the two idle ticks the others, so by now both have seen
  // the unchanged value 0. Changing it earlier could let one of them publish 5 and prove nothing
  // about idle ticks.
  state->Do([](Counter& c) { c.value = 5; });
  clock.advance(100ms);
  // Had an unchanged tick written anything, it would come first.
  EXPECT_EQ(s.out(), R"({"t":"event","p":{"value":5}})");
  auto json = state->JSON();
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"value":5})");
}

TEST(Handle, ASecondRegistrationOfANameEndsTheProgram) {
  // This style runs the test binary afresh for the child instead of only forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto twice = [] {
        // Its constructor already registers echo, so the next call is the second registration.
        // Serving is never started.
        Served s;
        Handle<EchoReq, NoResult>(*s.w, "echo", [](const Context&, const EchoReq&) -> Result<NoResult> {
          return NoResult{};
        });
  };
  EXPECT_EXIT(twice(), testing::ExitedWithCode(2), "zumbrel: two handlers registered for echo");
}

TEST(WorkerOptions, PrintsTheVersionOrZeros) {
  // Forked without re-running the test, so the child writes into our file.
  GTEST_FLAG_SET(death_test_style, "fast");
  using Pair = std::pair<std::string, std::string>;
  for (const auto& [version, want] : {Pair{"", "0.0.0\n"}, Pair{"1.2.3", "1.2.3\n"}}) {
    SCOPED_TRACE(version);
    char tmpl[] = "/tmp/zumbrel-version-XXXXXX";
    // mkstemp replaces the X's in tmpl with the real name, which the read and the unlink then use.
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    auto print = [&] {
          ::dup2(fd, 1);
          WorkerOptions o;
          o.Version = version;
          FlagSet flags("w");
          o.RegisterFlags(flags);
          flags.Parse({"-version"});
          o.PrintVersionAndExit();
          // Reached only if the call above returns; status 9 then fails the check for 0.
          std::_Exit(9);
    };
    EXPECT_EXIT(print(), testing::ExitedWithCode(0), "");
    // EXPECT_EXIT matches only standard error, so the version, printed to standard output, is read
    // back from the file.
    auto text = ambervale::ReadFile(tmpl);
    ::close(fd);
    ::unlink(tmpl);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, want);
  }
}

TEST(FlagSet, ReadsTheThreeFlags) {
  struct Case {
    // One and two dashes mean the same, and =false or =true sets a value outright. Parsing stops
    // at the first argument that is not a flag, so -quiet after "rest" has no effect.
    std::vector<std::string> args;
    bool json, quiet, version;
  };
  Case cases[] = {
      {{}, false, false, false},
      {{"-json"}, true, false, false},
      {{"--quiet", "-version"}, false, true, true},
      {{"-json=false", "-quiet=true"}, false, true, false},
      {{"-json", "rest", "-quiet"}, true, false, false},
  };
  for (const auto& c : cases) {
    WorkerOptions o;
    FlagSet flags("w");
    // Ties the flags to the members of o, so Parse writes its results straight into the options
    // and o must outlive flags' use.
    o.RegisterFlags(flags);
    flags.Parse(c.args);
    EXPECT_EQ(o.JSON, c.json);
    EXPECT_EQ(o.Quiet, c.quiet);
    EXPECT_EQ(o.ShowVersion, c.version);
  }
}

}  // namespace
}  // namespace zumbrel
