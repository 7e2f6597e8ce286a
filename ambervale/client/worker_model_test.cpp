// The model's request rules as the views see them, through the scripted fake model.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>

#include "testing/app/fake_worker_model.h"

namespace ambervale::client {
namespace {

// A strict reply: {"total": 3} decodes to 3, while {"total": "3"} fails with the text that the
// wrong type case expects inside its BadReply.
struct Total {
  int64_t total = 0;
  static std::expected<Total, std::string> fromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("total") || !j["total"].is_number_integer()) {
      return std::unexpected("total: not an integer");
    }
    return Total{j["total"].get<int64_t>()};
  }
};

// Carries its encoder as a member, and its Reply type makes the typed call decode the payload as
// Total.
struct Count {
  static constexpr std::string_view name = "count";
  std::string text;
  nlohmann::json toJson() const { return {{"text", text}}; }
  using Reply = Total;
};

struct Touch {
  static constexpr std::string_view name = "touch";
  bool hard = false;
  using Reply = EmptyReply;
};
// Touch has its encoder outside the struct, so the tests cover this form as well as Count's
// member.
nlohmann::json toJson(const Touch& t) { return {{"hard", t.hard}}; }

struct Status {
  std::string word;
};

using Fake = FakeWorkerModel<Status>;

// No event loop runs in these tests, so queued answers arrive only here. Several rounds leave room
// for an event that posts another one.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Each row scripts one answer and names the result the typed handler must get. A payload that
// cannot be decoded has to arrive as an error, just like a refusal from the worker.
TEST(WorkerModel, AwaitedCallSendsTheRecordAndDecodesItsReply) {
  using Answer = Fake::Answer;
  struct Case {
    const char* label;
    Answer answer;
    std::expected<int64_t, ZumbrelError> want;
  };
  std::vector<Case> cases{
      {"reply", nlohmann::json{{"total", 3}}, 3},
      {"wrong type", nlohmann::json{{"total", "3"}},
       std::unexpected(ZumbrelError::BadReply("total: not an integer"))},
      {"no payload", nlohmann::json(), std::unexpected(ZumbrelError::BadReply("the reply is empty"))},
      {"refused", std::unexpected(ZumbrelError::Refused("no such label")),
       std::unexpected(ZumbrelError::Refused("no such label"))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fake m;
    m.answer("count", c.answer);
    std::optional<std::expected<int64_t, ZumbrelError>> got;
    // Declared outside the call so that it outlives settle(); if it were destroyed earlier, the
    // answer would be dropped and got would stay empty.
    QObject context;
    m.call(Count{"héllo"}, true, &context, [&](std::expected<Total, ZumbrelError> r) {
      // Reduces the reply to its number, because Total has no equality operator for the comparison
      // with want.
      got = r ? std::expected<int64_t, ZumbrelError>(r->total)
              : std::expected<int64_t, ZumbrelError>(std::unexpected(r.error()));
    });
    EXPECT_FALSE(got) << "the answer must come later, not inside call";
    settle();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    ASSERT_EQ(m.sent().size(), 1u);
    EXPECT_EQ(m.sent()[0].name, "count");
    EXPECT_EQ(m.sent()[0].body, (nlohmann::json{{"text", "héllo"}}));
    EXPECT_FALSE(m.problem()) << "an awaited call leaves the model as it was";
  }
}

TEST(WorkerModel, EmptyReplyTakesAnyPayloadAndAFreeEncoder) {
  Fake m;
  m.answer("touch", nlohmann::json{{"version", "0.1.0"}});
  int answered = 0;
  // The null context means the handler is not tied to any object's lifetime. The version field in
  // the payload must not make decoding fail.
  m.call(Touch{true}, false, nullptr, [&](std::expected<EmptyReply, ZumbrelError> r) {
    EXPECT_TRUE(r);
    ++answered;
  });
  settle();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(m.sent().at(0).body, (nlohmann::json{{"hard", true}}));
}

TEST(WorkerModel, DropsTheAnswerOfAContextThatIsGone) {
  Fake m;
  m.answer("count", nlohmann::json{{"total", 1}});
  bool ran = false;
  auto* view = new QObject;
  m.call(Count{}, true, view, [&](auto) { ran = true; });
  EXPECT_TRUE(m.isBusy());
  // Deleted after the request is sent but before events are processed, so the answer finds its
  // context gone. Only the handler is skipped: the busy count must still fall.
  delete view;
  settle();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(m.isBusy()) << "the request still ends";
}

// The problem starts as "earlier" so that text left untouched can be told from text cleared or
// replaced. Only the refused row changes it and keeps then from running. In the unreadable payload
// row the error comes from the check that fire passes along, since "x" is not an integer. The not
// running row is an answer to a request that was sent, so it misses fire's early return and then
// still runs.
TEST(WorkerModel, FireAndForgetShowsOnlyARefusal) {
  using Answer = Fake::Answer;
  struct Case {
    const char* label;
    Answer answer;
    bool thenRuns;
    std::optional<QString> problem;
  };
  std::vector<Case> cases{
      {"success", nlohmann::json{{"total", 1}}, true, QString("earlier")},
      {"refused", std::unexpected(ZumbrelError::Refused("the label exists")), false, QString("the label exists")},
      {"bad reply", std::unexpected(ZumbrelError::BadReply("x")), true, QString("earlier")},
      {"unreadable payload", nlohmann::json{{"total", "x"}}, true, QString("earlier")},
      {"failed", std::unexpected(ZumbrelError::Failed("zumbrel: the worker stopped before it answered")), true,
       QString("earlier")},
      {"not running", std::unexpected(ZumbrelError::NotRunning()), true, QString("earlier")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fake m;
    m.setProblemText(QString("earlier"));
    m.answer("count", c.answer);
    bool ran = false;
    m.fire(Count{"x"}, false, [&] { ran = true; });
    settle();
    EXPECT_EQ(ran, c.thenRuns);
    EXPECT_EQ(m.problem(), c.problem);
    EXPECT_EQ(m.sent().size(), 1u);
  }
}

// After a failed start the two kinds of request differ: fire reports through the problem text,
// call through its handler alone.
TEST(WorkerModel, WithoutAWorkerNothingIsSent) {
  Fake m;
  m.startFailedAlreadyRunning("a worker is already running for this application (process 42)");
  EXPECT_TRUE(m.isAlreadyRunning());
  EXPECT_EQ(m.problem(), QString("a worker is already running for this application (process 42)"));
  EXPECT_EQ(m.workerState(), WorkerState::stopped);
  EXPECT_FALSE(m.isBusy());

  bool ran = false;
  m.fire(Count{}, true, [&] { ran = true; });
  // Checked before settle() because fire replaces the start failure's text at once, without
  // queueing.
  EXPECT_EQ(m.problem(), QString("the worker is not running"));
  std::optional<ZumbrelError> err;
  m.call(Count{}, true, nullptr, [&](auto r) { err = r.error(); });
  // The error is still absent here, since call queues it even when there is no worker to ask.
  EXPECT_FALSE(err);
  settle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, ZumbrelError::NotRunning());
  EXPECT_TRUE(m.sent().empty());
  EXPECT_FALSE(m.isBusy());
}

TEST(WorkerModel, AStatusClearsTheProblemButNotTheGiveUpBanner) {
  Fake m;
  int changes = 0;
  // Counts the general signal. A status that clears a problem raises it twice, once from
  // setProblem and once from apply, so the final check is a lower bound and not an exact number.
  QObject::connect(&m, &WorkerModelBase::changed, [&] { ++changes; });
  EXPECT_FALSE(m.state());
  m.setProblemText(QString("the label exists"));
  m.publish({"one"});
  EXPECT_EQ(m.state()->word, "one");
  EXPECT_FALSE(m.problem());

  m.keepsStopping();
  EXPECT_EQ(m.problem(), QString(kKeepsStopping));
  // The new state is stored although the banner stays: apply sets the state first, and
  // statusArrived then leaves the problem alone while gaveUp_ is set.
  m.publish({"two"});
  EXPECT_EQ(m.state()->word, "two");
  EXPECT_EQ(m.problem(), QString(kKeepsStopping)) << "a status alone is no sign of health";
  m.ranHealthily();
  EXPECT_FALSE(m.problem());
  EXPECT_GE(changes, 5);
}

TEST(WorkerModel, CountsBusyRequestsByName) {
  Fake m;
  // Holding the answers keeps the requests open through settle(), so the busy state can be read
  // while they wait.
  m.hold(true);
  m.answer("count", nlohmann::json{{"total", 1}});
  m.call(Count{}, true, nullptr, [](auto) {});
  m.call(Count{}, true, nullptr, [](auto) {});
  // Sent with showsBusy false: it is one of the three waiting answers but must not make "touch"
  // busy.
  m.call(Touch{}, false, nullptr, [](auto) {});
  EXPECT_TRUE(m.isBusy());
  EXPECT_TRUE(m.isBusy("count"));
  EXPECT_FALSE(m.isBusy("touch"));
  settle();
  EXPECT_EQ(m.waiting(), 3u) << "held answers wait for deliver()";
  m.deliver();
  EXPECT_FALSE(m.isBusy());
  EXPECT_FALSE(m.isBusy("count"));
}

TEST(WorkerModel, UntypedCallsTakeAnObjectOrAText) {
  Fake m;
  // The one-time answer serves the first call, so "slow" is sent but "fast" comes back. The second
  // call falls to the echo and gets its own "medium" back.
  m.answerOnce("setSpeed", nlohmann::json{{"speed", "fast"}});
  m.answerWith("setSpeed", [](const nlohmann::json& body) -> Fake::Answer { return body; });
  QByteArray first, second;
  // Untyped handlers receive the payload bytes undecoded, which is why the checks below compare
  // compact JSON text.
  m.call(QString("setSpeed"), QJsonObject{{"speed", "slow"}}, false, nullptr, [&](RawReply r) { first = *r; });
  m.call(std::string("setSpeed"), std::string(R"({"speed":"medium"})"), false, nullptr,
         [&](RawReply r) { second = *r; });
  settle();
  EXPECT_EQ(first, R"({"speed":"fast"})");
  EXPECT_EQ(second, R"({"speed":"medium"})");
  EXPECT_EQ(m.sent("setSpeed").at(0).body, (nlohmann::json{{"speed", "slow"}}));
}

}  // namespace
}  // namespace ambervale::client
