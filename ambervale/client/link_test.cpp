// The link over a scripted bridge: how bridge replies read, the pools, the event stream.
#include <gtest/gtest.h>

#include <set>

#include "testing/app/fake_bridge.h"
#include "ambervale/client/link.h"

namespace ambervale::client {
namespace {

using testing::FakeBridge;
using testing::SpinUntil;

// Smallest reply type that DecodeReply accepts. Its error is a plain text, which DecodeReply turns
// into badReply. The total must be a whole number: 1 is taken, 1.5 and "1" are not.
struct Total {
  int64_t total = 0;
  static std::expected<Total, std::string> fromJson(const nlohmann::json& j) {
    // The key is looked up before it is read, because operator[] on a const json has no defined
    // result for a missing key.
    if (!j.is_object() || !j.contains("total") || !j["total"].is_number_integer()) return std::unexpected("total");
    return Total{j["total"].get<int64_t>()};
  }
};

// Each test shares one FakeBridge, reset beforehand so that scripts and recorded calls don't carry
// over. The count of outstanding strings must be back at zero at the end, which holds the link to
// freeing replies on its error paths too.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { fb().reset(); }
  void TearDown() override { EXPECT_EQ(fb().outstanding(), 0) << "every bridge string is freed once"; }
  static FakeBridge& fb() { return FakeBridge::get(); }
  // A failed start is reported by EXPECT, since ASSERT can't return from a function with a value.
  // The dereference after it relies on the start having succeeded.
  Zumbrel start() {
    auto z = Zumbrel::Start("/w", {}, fb().bridge());
    EXPECT_TRUE(z);
    return *z;
  }
};

TEST_F(LinkTest, ReadsEveryFormOfBridgeReply) {
  struct Case {
    std::optional<std::string> reply;
    RawReply want;
  };
  auto bad = [](const char* t) { return RawReply(std::unexpected(ZumbrelError::BadReply(t))); };
  // The big integer is 2^53 + 1, which a double can't hold: a detour through floating point would
  // give 9007199254740992. A missing or unfamiliar code still counts as an error of kind failed,
  // with its text kept, while not_running drops its text. A null e is no error, so the payload
  // beside it is read.
  std::vector<Case> cases{
      {"{}", QByteArray()},
      {R"({"p":null})", QByteArray()},
      {R"({"p":{"a":1,"big":9007199254740993}})", QByteArray(R"({"a":1,"big":9007199254740993})")},
      {R"({"p":"running"})", QByteArray(R"("running")")},
      {R"({"code":"refused","e":"no such label"})", std::unexpected(ZumbrelError::Refused("no such label"))},
      {R"j({"code":"already_running","e":"held (process 7)"})j",
       std::unexpected(ZumbrelError::AlreadyRunning("held (process 7)"))},
      {R"({"code":"not_running","e":"whatever"})", std::unexpected(ZumbrelError::NotRunning())},
      {R"({"code":"failed","e":"zumbrel: the worker stopped before it answered"})",
       std::unexpected(ZumbrelError::Failed("zumbrel: the worker stopped before it answered"))},
      {R"({"code":"bogus","e":"odd"})", std::unexpected(ZumbrelError::Failed("odd"))},
      {R"({"e":"no code"})", std::unexpected(ZumbrelError::Failed("no code"))},
      {R"({"e":null,"p":1})", QByteArray("1")},
      // Garbled replies are failures, never an empty success.
      {R"({"code":5,"e":1})", bad("the bridge's error is not a text")},
      {R"({"code":"refused","e":["x"]})", bad("the bridge's error is not a text")},
      {R"({"code":5,"e":"text"})", bad("the bridge's error is not a text")},
      {"not json", bad("the bridge's answer is not a JSON object")},
      {R"(["p"])", bad("the bridge's answer is not a JSON object")},
      {std::nullopt, std::unexpected(ZumbrelError::NotRunning())},
  };
  Bridge b = fb().bridge();
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("NULL"));
    char* s = nullptr;
    if (c.reply) {
      // The reply comes from malloc, as a C bridge would hand it over, and the extra byte takes
      // the terminating zero. It bypasses the fake's own count, so that count must stay unchanged
      // below.
      s = static_cast<char*>(std::malloc(c.reply->size() + 1));
      std::memcpy(s, c.reply->c_str(), c.reply->size() + 1);
    }
    int64_t before = fb().outstanding();
    Bridge counting = b;
    int freed = 0;
    // This copy of the bridge counts its frees: exactly one for a reply, none for NULL. A second
    // free or a forgotten one shows up here for each form of reply, errors included.
    counting.free = [&](char* p) {
      ++freed;
      std::free(p);
    };
    EXPECT_EQ(Unwrap(counting, s), c.want);
    EXPECT_EQ(freed, c.reply ? 1 : 0);
    EXPECT_EQ(fb().outstanding(), before);
  }
}

TEST_F(LinkTest, DescribesErrorsForPeople) {
  EXPECT_EQ(ZumbrelError::NotRunning().description(), "the worker is not running");
  EXPECT_EQ(ZumbrelError::BadReply("the worker answered nothing").description(),
            "could not read the reply: the worker answered nothing");
  EXPECT_EQ(ZumbrelError::Refused("no such label").description(), "no such label");
}

TEST_F(LinkTest, StartPassesPathAndArgumentsAndItsErrors) {
  ASSERT_TRUE(Zumbrel::Start("/opt/w", {}, fb().bridge()));
  ASSERT_TRUE(Zumbrel::Start("/opt/w", {"-quiet", "a\"b"}, fb().bridge()));
  ASSERT_TRUE(Zumbrel::StartCompiledIn({}, fb().bridge()));
  // The fake records a start as path, bar, arguments. An empty list arrives as an empty text
  // rather than "[]", and the quote in a"b is escaped because the arguments travel as JSON. The
  // compiled-in start leaves both sides empty.
  EXPECT_EQ(fb().starts(), (std::vector<std::string>{"/opt/w|", R"(/opt/w|["-quiet","a\"b"])", "|"}));

  fb().setStartReply(R"({"code":"failed","e":"already started"})");
  EXPECT_EQ(Zumbrel::Start("/w", {}, fb().bridge()).error(), ZumbrelError::Failed("already started"));
  fb().setStartReply(R"j({"code":"already_running","e":"a worker is already running for this application (process 9)"})j");
  auto held = Zumbrel::Start("/w", {}, fb().bridge());
  EXPECT_EQ(held.error().kind, ZumbrelError::Kind::alreadyRunning);
  EXPECT_EQ(held.error().text, "a worker is already running for this application (process 9)");
}

TEST_F(LinkTest, StateRestartsAndLatestFallBackQuietly) {
  Zumbrel z = start();
  struct StateCase {
    const char* reply;
    WorkerState want;
  };
  // An unfamiliar name, a payload that is not a text and a bridge error all end as unknown, so
  // callers of state() have no error to handle.
  for (auto [reply, want] : {StateCase{R"({"p":"running"})", WorkerState::running},
                             StateCase{R"({"p":"restarting"})", WorkerState::restarting},
                             StateCase{R"({"p":"paused"})", WorkerState::unknown},
                             StateCase{R"({"p":3})", WorkerState::unknown},
                             StateCase{R"({"code":"failed","e":"x"})", WorkerState::unknown}}) {
    SCOPED_TRACE(reply);
    fb().setState(reply);
    EXPECT_EQ(z.state(), want);
  }
  struct CountCase {
    const char* reply;
    int64_t want;
  };
  // A count must be a whole number: 1.5 gives 0 rather than being cut to 1, and a reply without
  // payload gives 0 as well.
  for (auto [reply, want] : {CountCase{R"({"p":4})", 4}, CountCase{R"({"p":"x"})", 0}, CountCase{R"({"p":1.5})", 0},
                             CountCase{"{}", 0}}) {
    SCOPED_TRACE(reply);
    fb().setRestartsReply(reply);
    EXPECT_EQ(z.restarts(), want);
  }
  EXPECT_TRUE(z.latest().isEmpty()) << "no event yet";
  fb().setLatest(R"({"version":"0.1.0"})");
  EXPECT_EQ(z.latest(), R"({"version":"0.1.0"})");
}

TEST_F(LinkTest, RequestsRunOffTheGuiThreadAndAnswerOnIt) {
  Zumbrel z = start();
  // The script runs on pool threads, possibly for both requests at once, so the set needs a lock.
  // The vector of answers needs none, because the callbacks run on the GUI thread.
  std::mutex mu;
  std::set<std::string> threads;
  fb().setScript([&](const std::string& name, const std::string& payload) -> FakeBridge::Reply {
    std::lock_guard g(mu);
    // Each entry ends in 1 for the GUI thread and 0 for any other, which is the character checked
    // at the end.
    threads.insert(QThread::currentThread()->objectName().toStdString() + "|" +
                   std::to_string(QThread::currentThread() == qApp->thread()));
    return name.empty() ? R"({"code":"refused","e":"unsupported request type: \"\""})"
                        : R"({"p":{"echo":)" + payload + "}}";
  });
  std::vector<RawReply> got;
  QObject ctx;
  z.call("echo", R"({"n":1})", &ctx, [&](RawReply r) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    got.push_back(r);
  });
  z.send("{}", &ctx, [&](RawReply r) { got.push_back(r); });
  ASSERT_TRUE(SpinUntil([&] { return got.size() == 2; }));
  // Answers are counted instead of compared by position, since either request may finish first.
  EXPECT_TRUE(std::count(got.begin(), got.end(), RawReply(QByteArray(R"({"echo":{"n":1}})"))) == 1);
  EXPECT_TRUE(std::count(got.begin(), got.end(),
                         RawReply(std::unexpected(ZumbrelError::Refused("unsupported request type: \"\"")))) == 1);
  auto calls = fb().calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.name == "echo" && c.payload == R"({"n":1})"; }), 1);
  for (const auto& t : threads) EXPECT_EQ(t.back(), '0') << "a bridge call ran on the GUI thread";

  // A nameless request with a reply type needs a payload.
  fb().setScript([](const std::string&, const std::string&) -> FakeBridge::Reply { return "{}"; });
  // The outer optional tells whether an answer has come, the inner expected whether it succeeded.
  std::optional<std::expected<Total, ZumbrelError>> typed;
  z.send<Total>("{}", &ctx, [&](std::expected<Total, ZumbrelError> r) { typed = r; });
  ASSERT_TRUE(SpinUntil([&] { return typed.has_value(); }));
  EXPECT_EQ(typed->error().description(), "could not read the reply: the worker answered nothing");
  fb().setScript([](const std::string&, const std::string&) -> FakeBridge::Reply { return R"({"p":{"total":1}})"; });
  // Without this reset the next wait would end at once on the previous answer.
  typed.reset();
  z.send<Total>("{}", &ctx, [&](std::expected<Total, ZumbrelError> r) { typed = r; });
  ASSERT_TRUE(SpinUntil([&] { return typed.has_value(); }));
  ASSERT_TRUE(*typed);
  EXPECT_EQ((*typed)->total, 1);
}

TEST_F(LinkTest, AnAnswerForAContextThatIsGoneIsDropped) {
  Zumbrel z = start();
  std::atomic<bool> answered{false};
  fb().setScript([&](const std::string&, const std::string&) -> FakeBridge::Reply {
    answered = true;
    return "{}";
  });
  bool ran = false;
  auto* view = new QObject;
  z.call("x", "{}", view, [&](RawReply) { ran = true; });
  // The event loop has not run since the call, so the callback can't have run yet, even if the
  // pool has already finished the request.
  delete view;
  ASSERT_TRUE(SpinUntil([&] { return answered.load(); }));
  // The flag is set before the script returns, so the answer may be posted slightly later. These
  // rounds give a callback that was wrongly kept a chance to run.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST_F(LinkTest, EventsSkipWhatCarriesNothingAndEndAfterCancel) {
  Zumbrel z = start();
  std::vector<QByteArray> seen;
  QObject ctx;
  auto stream = z.events(&ctx, [&](QByteArray b) { seen.push_back(b); });
  ASSERT_TRUE(SpinUntil([&] { return fb().waiting(); }));
  fb().push(R"({"n":1})");
  // Waiting for the loop to block again keeps the next push from merging with this event.
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 1 && fb().waiting(); }));
  int64_t begun = fb().waitsBegun();
  fb().push("");  // an event without payload
  // A skipped event leaves no trace in seen. One more wait begun is the sign that the loop took it
  // and came back.
  ASSERT_TRUE(SpinUntil([&] { return fb().waitsBegun() == begun + 1 && fb().waiting(); }));
  fb().push(R"({"n":2})");
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<QByteArray>{R"({"n":1})", R"({"n":2})"}));

  // After cancel, the loop hands one more event to nobody and ends; only then a second starts.
  stream->cancel();
  std::vector<QByteArray> second;
  // The first loop still blocks the only event thread, so this stream stays queued until another
  // event arrives.
  auto next = z.events(&ctx, [&](QByteArray b) { second.push_back(b); });
  ASSERT_TRUE(SpinUntil([&] { return fb().waiting(); }));
  begun = fb().waitsBegun();
  fb().push(R"({"n":3})");
  // Event 3 wakes the cancelled loop, which ends without delivering it. The additional wait
  // therefore belongs to the second stream, and only then can event 4 reach it.
  ASSERT_TRUE(SpinUntil([&] { return fb().waitsBegun() == begun + 1 && fb().waiting(); }));
  fb().push(R"({"n":4})");
  ASSERT_TRUE(SpinUntil([&] { return second.size() == 1; }));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(second, (std::vector<QByteArray>{R"({"n":4})"}));
  next->cancel();
}

}  // namespace
}  // namespace ambervale::client
