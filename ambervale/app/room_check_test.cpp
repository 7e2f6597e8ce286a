// The room check's decisions: room, no room with the user's answer, and every failure going on.
#include "ambervale/app/room_check.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ambervale/api/status.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"

namespace ambervale::app {
namespace {

// Runs roomFor against a fake worker that holds its answers until deliver() is called, and against
// alerts whose answers are set beforehand. Each test gets a new fixture, so the requests and
// alerts counted in it are its own.
struct RoomCheck : ::testing::Test {
  RoomCheck() { model.hold(true); }
  // The decision for one check, after the worker answered.
  std::optional<bool> check(const api::Room& room) {
    // Stays empty if go is never called, so comparing the result with true or false also proves
    // that a decision came. The callback writes to this local by reference, so it has to run
    // before check returns.
    std::optional<bool> got;
    roomFor(model, alerts, room, nullptr, [&](bool go) { got = go; });
    model.deliver();
    QCoreApplication::processEvents();  // without a worker the failure comes on the next turn
    return got;
  }
  client::FakeWorkerModel<api::Status> model;
  common::ScriptedAlerts alerts;
  // The folder is expected to be absent on the test machine; folderRefusal then has no objection
  // and the request goes out.
  api::Room location{"ada@example.com", kRoomLocation, "/media/ada/Disk", {}};
};

// Carries no free space, reserve or begins field, and such a reply leaves the user both buttons.
// Tests that need those fields add them to the copy they get.
nlohmann::json noRoom() {
  return {{"ok", false},
          {"title", "The disk may be too small"},
          {"message", "About 12 GB are needed and 3 GB are free on Disk."}};
}

TEST_F(RoomCheck, RoomEnoughGoesOnWithoutAsking) {
  model.answer("room", nlohmann::json{{"ok", true}});
  EXPECT_EQ(check(location), true);
  EXPECT_TRUE(alerts.asked.empty());
  ASSERT_EQ(model.sent().size(), 1u);
  EXPECT_EQ(model.sent()[0].name, "room");
  EXPECT_FALSE(model.sent()[0].showsBusy);
  // The empty list of paths is expected as an empty array, not as null or a missing key.
  EXPECT_EQ(model.sent()[0].body,
            (nlohmann::json{{"email", "ada@example.com"}, {"what", "location"}, {"folder", "/media/ada/Disk"},
                            {"paths", nlohmann::json::array()}}));
}

TEST_F(RoomCheck, NoRoomAsksWithTheWorkersWordsAndTheUserDecides) {
  model.answer("room", noRoom());
  struct Case {
    // The index of the button pressed, or nothing when the alert is closed without one.
    std::optional<int> pressed;
    bool go;
  };
  // Index 0 is "Use It Anyway" and goes on; index 1 is "Cancel" and does not; closing the alert
  // counts as "Cancel".
  for (auto [pressed, go] : {Case{0, true}, Case{1, false}, Case{std::nullopt, false}}) {
    // The fixture lasts through the whole loop, so the record is emptied for the count below to
    // cover this case alone.
    alerts.asked.clear();
    alerts.answers = {pressed};
    EXPECT_EQ(check(location), go) << pressed.value_or(-1);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "The disk may be too small");
    EXPECT_EQ(alerts.asked[0].message, "About 12 GB are needed and 3 GB are free on Disk.");
    EXPECT_EQ(alerts.asked[0].buttons, (common::Choices{{"Use It Anyway", common::Choice::Role::accept},
                                                        {"Cancel", common::Choice::Role::cancel}}));
  }
}

// Below the reserve nothing could be saved, and a move or export the worker says cannot begin
// would be refused at once: the warning offers only Cancel and nothing goes on, whichever way it
// is closed; just above the reserve, of an action that begins, the choice is the person's again.
TEST_F(RoomCheck, WhereTheActionCannotBeginOnlyCancelIsOffered) {
  struct Case {
    qint64 free;
    std::optional<bool> begins;  // absent: an older worker
    std::optional<int> pressed;
    size_t buttons;
    bool go;
  };
  // The reserve is 2147483648. One less, 2147483647, leaves only Cancel, while exactly the reserve
  // is enough for both buttons. At 2160000000 the space would do, but begins = false still takes
  // the choice away. In the one-button cases a press of 0 is Cancel, so go is false.
  for (auto c : {Case{30'000'000, {}, 0, 1, false}, Case{30'000'000, {}, std::nullopt, 1, false},
                 Case{2147483647, {}, 0, 1, false}, Case{2147483648, {}, 0, 2, true},
                 Case{2147483648, true, 0, 2, true}, Case{2'160'000'000, false, 0, 1, false},
                 Case{2'160'000'000, false, std::nullopt, 1, false}}) {
    SCOPED_TRACE(c.free);
    auto reply = noRoom();
    reply["free"] = c.free;
    // The key is left out when the case has no value, because an absent begins leaves the decision
    // to the free space, while false forbids the action.
    if (c.begins) reply["begins"] = *c.begins;
    reply["needed"] = 1'000'000'000;
    reply["reserve"] = 2147483648LL;
    model.answer("room", reply);
    alerts.asked.clear();
    alerts.answers = {c.pressed};
    EXPECT_EQ(check(location), c.go);
    ASSERT_EQ(alerts.asked.size(), 1u);
    ASSERT_EQ(alerts.asked[0].buttons.size(), c.buttons);
    EXPECT_EQ(alerts.asked[0].buttons.back(), (common::Choice{"Cancel", common::Choice::Role::cancel}));
  }
}

TEST_F(RoomCheck, ALocationThatCannotHoldTheArchiveIsRefusedBeforeAsking) {
  // The worker would say yes, so a false decision below can only come from the folder check.
  model.answer("room", nlohmann::json{{"ok", true}});
  QTemporaryDir dir;
  const QString file = dir.filePath("notes.txt");
  QFile f(file);
  // Opening for writing creates the file. It has to exist, since folderRefusal raises no objection
  // to a missing path.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  struct Case {
    QString folder, message;
  };
  for (const auto& c : {Case{"/proc", "/proc is on the system's proc file system, which holds no files."},
                        Case{"/", "/ is the root of the file system, not a folder for an archive."},
                        Case{file, file + " is not a folder."}}) {
    SCOPED_TRACE(c.folder.toStdString());
    alerts.asked.clear();
    EXPECT_EQ(check({"ada@example.com", kRoomLocation, c.folder, {}}), false);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "Choose another folder");
    // The expected text ends in the full stop that roomFor adds to the reason.
    EXPECT_EQ(alerts.asked[0].message, c.message);
    EXPECT_EQ(alerts.asked[0].buttons, (common::Choices{{"OK", common::Choice::Role::cancel}}));
    // Requests add up over the test, so this also shows that the earlier cases sent nothing.
    EXPECT_TRUE(model.sent().empty());
  }
  // A usable folder, and one not there yet (the worker words that), are asked about.
  for (const QString& folder : {dir.path(), dir.filePath("gone")}) {
    alerts.asked.clear();
    EXPECT_EQ(check({"ada@example.com", kRoomLocation, folder, {}}), true);
    EXPECT_TRUE(alerts.asked.empty());
  }
  // One request for each of the two folders just tried, and none for the three refused ones.
  EXPECT_EQ(model.sent().size(), 2u);
}

TEST_F(RoomCheck, AFailedCheckGoesOnWithoutAsking) {
  model.answerOnce("room", std::unexpected(client::ZumbrelError::Refused("no such account")));
  EXPECT_EQ(check(location), true);
  // A string where ok should be a boolean cannot be read as a reply, so it reaches roomFor as an
  // error and counts as a failed check.
  model.answerOnce("room", nlohmann::json{{"ok", "maybe"}});  // unreadable
  EXPECT_EQ(check(location), true);
  model.answerOnce("room", std::unexpected(client::ZumbrelError::Failed("the worker stopped before it answered")));
  EXPECT_EQ(check(location), true);
  // No answer is waiting to be delivered here; the failure arrives through processEvents in check.
  model.setHasWorker(false);
  EXPECT_EQ(check(location), true);
  EXPECT_TRUE(alerts.asked.empty());
}

TEST_F(RoomCheck, ATakeoutImportSendsItsPathsAndAnEmptyFolder) {
  model.answer("room", nlohmann::json{{"ok", true}});
  // The kind is not a location, so roomFor skips folderRefusal and the empty folder goes out as it
  // is.
  check({"ada@example.com", kRoomTakeout, "", {"/home/ada/takeout-1.tgz", "/home/ada/Takeout"}});
  EXPECT_EQ(model.sent().back().body,
            (nlohmann::json{{"email", "ada@example.com"},
                            {"what", "takeout"},
                            {"folder", ""},
                            {"paths", {"/home/ada/takeout-1.tgz", "/home/ada/Takeout"}}}));
}

TEST_F(RoomCheck, AGoneContextDropsTheAnswer) {
  model.answer("room", nlohmann::json{{"ok", true}});
  bool ran = false;
  auto* context = new QObject;
  // Calls roomFor directly because check passes no context. The context is deleted while the
  // answer is still held, so the later deliver() must not run the callback.
  roomFor(model, alerts, location, context, [&](bool) { ran = true; });
  delete context;
  model.deliver();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ambervale::app
