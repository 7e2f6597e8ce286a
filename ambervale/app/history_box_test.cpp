// The history and backups box: its rows per history and backup state, the requests of each
// control, the past snapshots' loads and rows, and the snapshot export's note.
#include "ambervale/app/history_box.h"

#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "ambervale/common/format.h"
#include "testing/app/recording_ports.h"

namespace ambervale::app {
namespace {

// A fixed locale and a fixed time keep the formatted texts the same on every machine.
const QLocale en(QLocale::English, QLocale::UnitedStates);
const QDateTime now = QDateTime::fromString("2026-12-16T05:00:00Z", Qt::ISODate);

// An idle account whose first download is done, with neither a history nor a backup record; the
// tests add what they need.
api::Account account() {
  api::Account a;
  a.email = "ada@example.com";
  a.state = "idle";
  a.fullSync = true;
  return a;
}

// Measured from the fixed time, the last run was 3 hours ago and the next is 21 hours ahead, so
// the defaults give both a relative time and a third row.
api::Account::Backup backup(QString dir = "/media/ada/Backup/ada@example.com") {
  api::Account::Backup b;
  b.dir = std::move(dir);
  b.every = 24;
  b.state = "idle";
  b.last = "2026-12-16T02:00:00Z";
  b.next = "2026-12-17T02:00:00Z";
  return b;
}

TEST(BackupBoxView, HistoryLinePerState) {
  struct Case {
    const char* last;
    bool fullSync;
    QString want;
  };
  // Built with the same formatter as the code under test, so the exact wording is pinned
  // separately after the loop.
  const QString threeHours = "Last snapshot " + common::relativeTime(now.addSecs(-3 * 3600), now, en);
  // The year 1, an empty text and a garbled one are all treated as no time; then fullSync alone
  // picks the line. The first case has fullSync off and still shows its time, because a readable
  // time comes first.
  for (const auto& [last, fullSync, want] :
       {Case{"2026-12-16T02:00:00Z", false, threeHours}, Case{"0001-01-01T00:00:00Z", true, "First snapshot soon"},
        Case{"0001-01-01T00:00:00Z", false, "Begins once the first download is done"},
        Case{"", true, "First snapshot soon"}, Case{"garbled", false, "Begins once the first download is done"}}) {
    auto a = account();
    a.fullSync = fullSync;
    a.history = api::Account::History{last, ""};
    const auto v = backupBoxView(a, now, en);
    EXPECT_TRUE(v.history);
    EXPECT_EQ(v.historyLine, want) << last;
  }
  EXPECT_EQ(threeHours, "Last snapshot 3 hours ago");
  auto a = account();
  EXPECT_FALSE(backupBoxView(a, now, en).history);  // no history record: no row
  // The error is passed on even when the history has no snapshot time yet.
  a.history = api::Account::History{"", "history: disk full"};
  EXPECT_EQ(backupBoxView(a, now, en).historyError, "history: disk full");
}

TEST(BackupBoxView, BackupRowsPerState) {
  struct Case {
    const char* name;
    api::Account::Backup backup;
    QString last;
    std::optional<QString> third;  // label
    bool backupNow;
  };
  // Gives a default backup with one change applied, so each case below states just what sets it
  // apart.
  auto with = [](auto change) {
    auto b = backup();
    change(b);
    return b;
  };
  // Every case that expects a third row keeps the default next time, so one expected text serves
  // them all.
  const QString nextTime = common::shortTime(QDateTime::fromString("2026-12-17T02:00:00Z", Qt::ISODate), en);
  // The third row goes away for three separate reasons: a backup is running, the next time of
  // 04:00 is already behind 05:00, or it cannot be read. Only a running backup also turns off Back
  // Up Now. An interval of 0 changes the label and nothing else.
  const Case cases[] = {
      {"idle", backup(), "3 hours ago", "Next", true},
      {"running", with([](auto& b) { b.state = "backing-up"; b.phase = "Copying messages"; }),
       "Backing up: Copying messages", std::nullopt, false},
      {"never", with([](auto& b) { b.last = "0001-01-01T00:00:00Z"; }), "Not yet", "Next", true},
      {"continuous", with([](auto& b) { b.every = 0; }), "3 hours ago", "Looks again", true},
      {"next passed", with([](auto& b) { b.next = "2026-12-16T04:00:00Z"; }), "3 hours ago", std::nullopt, true},
      {"next unreadable", with([](auto& b) { b.next = "soon"; }), "3 hours ago", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto a = account();
    a.backup = c.backup;
    const auto v = backupBoxView(a, now, en);
    EXPECT_TRUE(v.backupPart) << c.name;
    EXPECT_EQ(v.to, "/media/ada/Backup/ada@example.com") << c.name;
    EXPECT_EQ(v.last, c.last) << c.name;
    EXPECT_EQ(v.thirdLabel, c.third) << c.name;
    if (c.third) {
      EXPECT_EQ(v.thirdValue, nextTime) << c.name;
    }
    EXPECT_EQ(v.backupNow, c.backupNow) << c.name;
  }
}

// A record with an empty folder counts the same as no record at all.
TEST(BackupBoxView, WithoutABackupFolderOnlyTheStartButton) {
  auto a = account();
  EXPECT_FALSE(backupBoxView(a, now, en).backupPart);
  a.backup = backup("");
  EXPECT_FALSE(backupBoxView(a, now, en).backupPart);
}

TEST(BackupBoxView, ThePickerFollowsTheSchedule) {
  struct Case {
    qint64 every;
    int row;
  };
  // Each offered interval gives its own row; 12 hours is not offered, so no row is selected.
  for (auto [every, row] : {Case{0, 0}, Case{1, 1}, Case{6, 2}, Case{24, 3}, Case{168, 4}, Case{12, -1}}) {
    auto a = account();
    a.backup = backup();
    a.backup->every = every;
    EXPECT_EQ(backupBoxView(a, now, en).schedule, row) << every;
  }
  // Ties the last row number above to its name, so reordering the table does not go unnoticed.
  EXPECT_STREQ(kSchedules[4].name, "Every week");
}

TEST(SnapshotRows, CountsBadgesAndAtMost150) {
  // The third entry has neither a readable time nor a source, to show what each falls back to: the
  // raw text and the folder badge.
  std::vector<api::SnapshotInfo> list = {
      {"2026-12-15T21:55:00Z", 1, 0, QString("history")},
      {"2026-12-14T03:00:00Z", 12345, 3, QString("backup")},
      {"not a time", 7, 0, std::nullopt},
  };
  const auto rows = snapshotRows(list, en);
  ASSERT_EQ(rows.size(), 3u);
  // The noun does not change with the number, and no deleted part is added for a count of 0.
  EXPECT_EQ(rows[0].counts, "1 messages");
  EXPECT_EQ(rows[0].badge, "in the folder");
  EXPECT_EQ(rows[0].time, common::dateAndTime(*api::Account::date("2026-12-15T21:55:00Z"), en));
  EXPECT_EQ(rows[1].counts, "12,345 messages, 3 deleted in Gmail");
  EXPECT_EQ(rows[1].badge, "backup");
  EXPECT_EQ(rows[2].time, "not a time");
  EXPECT_EQ(rows[2].badge, "in the folder");
  EXPECT_NE(rows[0].id, rows[1].id);
  // Well over the limit, so the result shows the cut at 150 rows.
  std::vector<api::SnapshotInfo> many(400, list[0]);
  EXPECT_EQ(snapshotRows(many, en).size(), 150u);
}

// A slash at the end does not count as a level of its own, and a folder directly under the root
// gives the root.
TEST(BackupParent, TheChosenFolderAboveTheAccountsOwn) {
  EXPECT_EQ(common::parentFolder("/Volumes/Backup/x"), "/Volumes/Backup");
  EXPECT_EQ(common::parentFolder("/Volumes/Backup/x/"), "/Volumes/Backup");
  EXPECT_EQ(common::parentFolder("/x"), "/");
}

// Answers are held back until deliver() is called, so a test can look at the state between a
// request and its answer, or change the box in that gap. The ports and the lifetime object belong
// to the fixture and therefore outlive each box that make() returns.
struct BackupBoxTest : ::testing::Test {
  BackupBoxTest() { model.hold(true); }
  std::unique_ptr<BackupBoxModel> make(const api::Account& a) {
    return std::make_unique<BackupBoxModel>(model, panels, alerts, &lifetime, a);
  }
  // The body of the request number i, from 0, among those sent under this name; at() throws when
  // there is no such request.
  nlohmann::json body(const char* name, size_t i = 0) { return model.sent(name).at(i).body; }
  client::FakeWorkerModel<api::Status> model;
  common::ScriptedPanels panels;
  common::ScriptedAlerts alerts;
  QObject lifetime;
};

// Covers a first backup, which starts at interval 0, and a change of folder, which keeps the
// weekly 168 hours.
TEST_F(BackupBoxTest, ChoosingAFolderWithRoomSetsTheBackup) {
  model.answer("room", nlohmann::json{{"ok", true}});
  struct Case {
    std::optional<api::Account::Backup> backup;
    qint64 every;
  };
  auto weekly = backup();
  weekly.every = 168;
  for (const auto& [b, every] : {Case{std::nullopt, 0}, Case{weekly, 168}}) {
    // Without this, body() would go on reading the first case's requests in the second round.
    model.clearSent();
    auto a = account();
    a.backup = b;
    auto box = make(a);
    panels.answers = {QStringList{"/media/ada/Other"}};
    box->choose();
    // The room request is answered here, and that answer is what sends setBackup.
    model.deliver();
    const auto& o = panels.asked.back();
    EXPECT_EQ(o.message,
              "Choose where to back ada@example.com up. A folder named ada@example.com is made inside it.");
    EXPECT_EQ(o.prompt, "Back Up Here");
    EXPECT_TRUE(o.folders && !o.files && o.canCreateFolders);
    EXPECT_EQ(body("room")["what"], "backup");
    EXPECT_EQ(body("room")["folder"], "/media/ada/Other");
    EXPECT_EQ(body("setBackup"), (nlohmann::json{{"email", "ada@example.com"},
                                                 {"path", "/media/ada/Other"},
                                                 {"every", every},
                                                 {"keep", 30}}));
  }
}

// The way to a backup has two places to turn back. With no scripted answer the panel gives no
// folder, and not even the room request is sent; after that a folder is chosen, but the room
// answer is not ok and the alert's answer declines.
TEST_F(BackupBoxTest, CancellingThePanelOrTheRoomAlertSendsNothing) {
  auto box = make(account());
  box->choose();
  EXPECT_TRUE(model.sent().empty());
  model.answer("room", nlohmann::json{{"ok", false}, {"title", "t"}, {"message", "m"}});
  panels.answers = {QStringList{"/media/ada/Small"}};
  // The choice at index 1 does not go ahead in spite of the missing room.
  alerts.answers = {1};
  box->choose();
  model.deliver();
  EXPECT_TRUE(model.sent("setBackup").empty());
}

// These three requests are recorded as soon as they are fired, so no deliver() is needed. The
// index passed to body() follows the order of the calls: the picker's setBackup is 0 and the stop
// is 1.
TEST_F(BackupBoxTest, ThePickerStopAndBackUpNowSendTheirRecords) {
  auto a = account();
  a.backup = backup("/Volumes/Backup/x");
  auto box = make(a);
  box->pickSchedule(168);
  box->stop();
  box->backupNow();
  EXPECT_EQ(body("setBackup", 0),
            (nlohmann::json{{"email", "ada@example.com"}, {"path", "/Volumes/Backup"}, {"every", 168}, {"keep", 30}}));
  EXPECT_EQ(body("setBackup", 1),
            (nlohmann::json{{"email", "ada@example.com"}, {"path", ""}, {"every", 24}, {"keep", 30}}));
  EXPECT_EQ(body("backupNow"), (nlohmann::json{{"email", "ada@example.com"}}));
  for (const auto& s : model.sent()) EXPECT_TRUE(s.showsBusy) << s.name.toStdString();
}

// The entries share one time and differ in their message counts, 10, 11 and so on; the tests tell
// lists apart by their length.
nlohmann::json snapshotList(int n) {
  auto list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"time", "2026-12-15T21:55:00Z"}, {"messages", 10 + i}, {"deleted", 0}, {"source", "history"}});
  }
  return list;
}

// Follows the number of snapshot requests through the box's life: 0 while collapsed, 1 on opening,
// 2 and 3 for new times while open, still 3 after a new time while collapsed, and 4 on opening
// again.
TEST_F(BackupBoxTest, ThePastSnapshotsLoadWhenOpenedAndOnANewSnapshotWhileOpen) {
  model.answer("snapshots", snapshotList(2));
  auto a = account();
  a.history = api::Account::History{"2026-12-16T02:00:00Z", ""};
  auto box = make(a);
  EXPECT_TRUE(model.sent().empty());  // nothing loads while collapsed
  box->setShowingPast(true);
  model.deliver();
  ASSERT_EQ(model.sent("snapshots").size(), 1u);
  EXPECT_EQ(body("snapshots"), (nlohmann::json{{"email", "ada@example.com"}}));
  EXPECT_FALSE(model.sent("snapshots")[0].showsBusy);
  EXPECT_EQ(box->snapshots().size(), 2u);

  a.counts.messages = 5;  // another status, the same snapshot times: no load
  box->setAccount(a);
  EXPECT_EQ(model.sent("snapshots").size(), 1u);
  // Moving the history time from 02:00 to 02:05 is enough to ask for the list again.
  a.history->last = "2026-12-16T02:05:00Z";
  box->setAccount(a);
  EXPECT_EQ(model.sent("snapshots").size(), 2u);
  a.backup = backup();  // a backup appearing counts as a new time
  box->setAccount(a);
  EXPECT_EQ(model.sent("snapshots").size(), 3u);

  box->setShowingPast(false);
  a.history->last = "2026-12-16T02:10:00Z";
  box->setAccount(a);
  EXPECT_EQ(model.sent("snapshots").size(), 3u);  // collapsed: nothing
  // The two loads sent while the box was open are answered only now, after it was collapsed.
  model.deliver();
  EXPECT_EQ(box->snapshots().size(), 2u);  // collapsing keeps the list
  // Opening asks again even though a list is already held, because times that changed while
  // collapsed did not load anything.
  box->setShowingPast(true);
  EXPECT_EQ(model.sent("snapshots").size(), 4u);
}

TEST_F(BackupBoxTest, OnlyTheNewestLoadIsTakenAndAFailureEmptiesTheList) {
  auto box = make(account());
  // Opening sends the first load and load() the second before either is answered; the lengths 3
  // and 1 tell which answer the list ends up with.
  model.answerOnce("snapshots", snapshotList(3));
  model.answerOnce("snapshots", snapshotList(1));
  box->setShowingPast(true);
  box->load();
  model.deliver();
  EXPECT_EQ(box->snapshots().size(), 1u);
  // The list holds one entry at this point, so an empty one afterwards comes from the failure.
  model.answerOnce("snapshots", std::unexpected(client::ZumbrelError::Refused("no history yet")));
  box->load();
  model.deliver();
  EXPECT_TRUE(box->snapshots().empty());
}

TEST_F(BackupBoxTest, ExportingASnapshotWritesItsNote) {
  auto box = make(account());
  model.answer("exportSnapshot", nlohmann::json{{"path", "/home/ada/Downloads/ada@example.com 2026-12-15.zip"}});
  // The time has a fraction and an offset, which would be lost or rewritten if the request were
  // built from the parsed date.
  const api::SnapshotInfo s{"2026-12-15T03:00:00.5+01:00", 47990, 12, std::nullopt};
  panels.answers = {QStringList{"/home/ada/Downloads"}};
  box->exportSnapshot(s, en);
  const auto& o = panels.asked.back();
  // The date is wrapped in the Unicode marks U+2068 and U+2069, which isolate its direction from
  // the sentence around it.
  EXPECT_EQ(o.message, "Choose where to put ada@example.com as it was \u2068" +
                           common::dateAndTime(*api::Account::date(s.time), en) + "\u2069, as a Takeout .zip.");
  EXPECT_EQ(o.prompt, "Export Here");
  EXPECT_TRUE(o.folders && !o.files && o.canCreateFolders);
  // The answer is still held, so this is the note as it stands during the export, with no path to
  // reveal yet.
  EXPECT_EQ(box->exported(), QString("Exporting…"));
  EXPECT_FALSE(box->exportedPath());
  ASSERT_EQ(model.sent("exportSnapshot").size(), 1u);
  EXPECT_TRUE(model.sent("exportSnapshot")[0].showsBusy);
  // No source: exported from the backup; the time goes back exactly as it came.
  EXPECT_EQ(body("exportSnapshot"), (nlohmann::json{{"email", "ada@example.com"},
                                                    {"source", "backup"},
                                                    {"time", "2026-12-15T03:00:00.5+01:00"},
                                                    {"path", "/home/ada/Downloads"},
                                                    {"zipped", true}}));
  model.deliver();
  EXPECT_EQ(box->exported(), QString("/home/ada/Downloads/ada@example.com 2026-12-15.zip"));
  EXPECT_EQ(box->exportedPath(), box->exported());

  // A Persian date, right to left, keeps its own order inside the English sentence.
  const QLocale fa(QLocale::Persian, QLocale::Iran);
  // The panel is cancelled this time, but its message has been recorded by then and can still be
  // checked.
  panels.answers = {std::nullopt};
  box->exportSnapshot(s, fa);
  const QString persian = common::dateAndTime(*api::Account::date(s.time), fa);
  EXPECT_TRUE(persian.contains(QChar(0x06f2))) << persian.toStdString();  // in Persian digits
  EXPECT_EQ(panels.asked.back().message,
            "Choose where to put ada@example.com as it was " + common::isolated(persian) + ", as a Takeout .zip.");
  EXPECT_EQ(common::isolated("x"), "\u2068x\u2069");
  EXPECT_EQ(model.sent("exportSnapshot").size(), 1u);  // the panel was cancelled

  model.answer("exportSnapshot", std::unexpected(client::ZumbrelError::Refused("snapshot not found")));
  panels.answers = {QStringList{"/home/ada/Downloads"}};
  // An unreadable time leaves a gap in the message without stopping the request, and a source that
  // is given is sent on unchanged.
  box->exportSnapshot({"garbled", 1, 0, QString("history")}, en);
  EXPECT_EQ(panels.asked.back().message, "Choose where to put ada@example.com as it was , as a Takeout .zip.");
  EXPECT_EQ(body("exportSnapshot", 1)["source"], "history");
  model.deliver();
  EXPECT_EQ(box->exported(), QString("snapshot not found"));
  EXPECT_FALSE(box->exportedPath());  // only a written file can be revealed
}

// Leaves both a load and an export unanswered when the account changes, so both ways of dropping
// late answers are exercised at once.
TEST_F(BackupBoxTest, AnotherAccountStartsAfreshAndDropsTheLateAnswers) {
  model.answer("snapshots", snapshotList(2));
  model.answer("exportSnapshot", nlohmann::json{{"path", "/tmp/ada.zip"}});
  auto box = make(account());
  box->setShowingPast(true);
  model.deliver();
  ASSERT_EQ(box->snapshots().size(), 2u);
  box->load();
  panels.answers = {QStringList{"/tmp"}};
  box->exportSnapshot({"2026-12-15T21:55:00Z", 1, 0, QString("history")}, en);
  // The other account differs in its address only, which is all that setAccount() compares to
  // decide on a fresh start.
  auto bob = account();
  bob.email = "bob@example.org";
  box->setAccount(bob);
  // Both answers for the earlier account arrive here, and the checks below show that neither the
  // list nor the note takes them.
  model.deliver();
  EXPECT_FALSE(box->showingPast());
  EXPECT_TRUE(box->snapshots().empty());
  EXPECT_FALSE(box->exported());
  box->setShowingPast(true);
  // The new load names the new account, so the box did not keep the old address for its requests.
  EXPECT_EQ(model.sent("snapshots").back().body["email"], "bob@example.org");
}

TEST_F(BackupBoxTest, SetBackupStillGoesWhenTheBoxWentBeforeTheRoomAnswer) {
  model.answer("room", nlohmann::json{{"ok", true}});
  panels.answers = {QStringList{"/media/ada/Other"}};
  // The box is a temporary and is destroyed at the end of this statement, before the room answer
  // is delivered; the fixture's lifetime object is what keeps the request alive.
  make(account())->choose();
  model.deliver();
  EXPECT_EQ(model.sent("setBackup").size(), 1u);
}

}  // namespace
}  // namespace ambervale::app
