// The waiting strip, the login note's lasting dismissal and the activity log's rules.
#include "ambervale/app/notices.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ambervale/app/main_routing.h"
#include "ambervale/common/format.h"
#include "testing/app/fake_worker_model.h"

namespace ambervale::app {
namespace {

TEST(WaitingStrip, OpenAgainOnlyForAnAddressThatReadsAsAWebPage) {
  struct Case {
    const char* url;
    bool openAgain;
  };
  for (auto [url, want] : {Case{"https://accounts.google.com/o/oauth2/v2/auth?client_id=x", true},
                           Case{"http://127.0.0.1:5123/auth", true}, Case{"", false}, Case{"not a url", false},
                           Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}}) {
    const auto strip = WaitingStrip::forUrl(url);
    EXPECT_EQ(strip.openAgain.has_value(), want) << url;
    if (want) {
      EXPECT_EQ(strip.openAgain->toString(), QString(url));
    }
  }
}

TEST(WaitingStrip, CancelSendsOneCancelSignInWithNoKeys) {
  client::FakeWorkerModel<api::Status> model;
  model.hold(true);
  WaitingStrip::cancel(model);
  ASSERT_EQ(model.sent().size(), 1u);
  EXPECT_EQ(model.sent()[0].name, "cancelSignIn");
  EXPECT_EQ(model.sent()[0].body, nlohmann::json::object());
  EXPECT_TRUE(model.sent()[0].showsBusy);
}

TEST(WaitingStrip, CancelRefusedShowsTheWorkersTextAndWithoutAWorkerTheNotRunningText) {
  client::FakeWorkerModel<api::Status> model;
  model.hold(true);
  model.answer("cancelSignIn", std::unexpected(client::ZumbrelError::Refused("no sign-in is waiting")));
  WaitingStrip::cancel(model);
  model.deliver();
  EXPECT_EQ(model.problem(), QString("no sign-in is waiting"));
  model.setHasWorker(false);
  WaitingStrip::cancel(model);
  EXPECT_EQ(model.problem(), QString("the worker is not running"));
}

TEST(LoginNote, NotNowKeepsTheNoteAwayInEveryLaterRun) {
  QTemporaryDir dir;
  const QString file = dir.filePath("defaults.ini");
  client::FakeWorkerModel<api::Status> model;
  {
    QSettings settings(file, QSettings::IniFormat);
    MainRouting routing(model, settings);
    EXPECT_FALSE(routing.loginNoteDismissed());
    routing.dismissLoginNote();
  }
  QSettings again(file, QSettings::IniFormat);
  MainRouting later(model, again);
  EXPECT_TRUE(later.loginNoteDismissed());
  EXPECT_TRUE(again.value("loginNoteDismissed").toBool());
}

TEST(ActivityLog, NoStatusOrNoLogIsNoLines) {
  EXPECT_TRUE(activityLines(std::nullopt).isEmpty());
  api::Status s;
  EXPECT_TRUE(activityLines(s).isEmpty());
  s.log = QStringList{"04:01 started", "04:02 ada@example.com: up to date"};
  EXPECT_EQ(activityLines(s), (QStringList{"04:01 started", "04:02 ada@example.com: up to date"}));
}

TEST(ActivityLog, WhatWasShownStaysAcrossARestartOfTheWorker) {
  ActivityRecord r;
  EXPECT_TRUE(r.update({}).isEmpty());
  EXPECT_EQ(r.update({"04:01  started"}), QStringList{"04:01  started"});
  // The worker keeps its last lines: older ones leave its window, and so the log.
  EXPECT_EQ(r.update({"04:01  started", "04:02  up to date"}), (QStringList{"04:01  started", "04:02  up to date"}));
  EXPECT_EQ(r.update({"04:02  up to date", "04:03  syncing"}), (QStringList{"04:02  up to date", "04:03  syncing"}));
  // Killed and started again: its log begins empty, then fills afresh; the restart line is
  // stamped as every other line is.
  const QDateTime at(QDate(2026, 12, 16), QTime(4, 4, 30));
  const QStringList before{"04:02  up to date", "04:03  syncing", "04:04:30  The worker was restarted"};
  EXPECT_EQ(r.update({}, at), before);
  EXPECT_EQ(r.update({"04:05  started"}, at.addSecs(30)), (before + QStringList{"04:05  started"}));
  // A second restart whose first status already holds lines.
  EXPECT_EQ(r.update({"04:09  started"}, at.addSecs(290)),
            (before + QStringList{"04:05  started", "04:09:20  The worker was restarted", "04:09  started"}));
  // The earlier lines are bounded.
  ActivityRecord big;
  for (int run = 0; run < 30; ++run) {
    QStringList lines;
    for (int i = 0; i < 100; ++i) lines << QString("run %1 line %2").arg(run).arg(i);
    big.update(lines);
  }
  EXPECT_EQ(big.lines().size(), ActivityRecord::kKept + 100);
  EXPECT_EQ(big.lines().back(), "run 29 line 99");
}

// With the supervisor's count, every restart has its line: two quick kills show two, whether the
// count rises before the new worker's lines come or after, and a worker gone again before its log
// was seen has its line too. The old worker's status, still held after its restart was counted,
// shows no line twice.
TEST(ActivityLog, EachRestartTheSupervisorCountedHasItsLine) {
  const QDateTime at(QDate(2026, 12, 16), QTime(4, 4, 30));
  const QString line = "04:04:30  The worker was restarted";
  const QStringList first{"04:01  started", "04:02  up to date"};
  const QStringList third{"04:04  started"};
  struct Step {
    QStringList lines;
    qint64 restarts;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    QStringList shown;
  };
  const QStringList two = first + QStringList{line, line} + third;
  const std::vector<Case> cases{
      {"both counted before the third's lines", {{first, 0}, {first, 1}, {first, 2}, {third, 2}}, two},
      {"both counted at once", {{first, 0}, {first, 2}, {third, 2}}, two},
      // Lines that came after the first count are the second worker's: the next count closes them.
      {"the count between", {{first, 0}, {first, 1}, {third, 1}, {third, 2}}, first + QStringList{line} + third + QStringList{line}},
      {"the second seen", {{first, 0}, {{"04:03  started"}, 1}, {third, 2}},
       first + QStringList{line, "04:03  started", line} + third},
      {"the second seen before its count", {{first, 0}, {{"04:03  started"}, 0}, {third, 0}, {third, 2}},
       first + QStringList{line, "04:03  started", line} + third},
      {"one restart", {{first, 3}, {first, 4}, {third, 4}}, first + QStringList{line} + third},
      {"a count begun afresh has no line", {{first, 5}, {first, 0}, {first, 0}}, first},
      {"no count: as the lines show", {{first, -1}, {third, -1}}, first + QStringList{line} + third},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityRecord r;
    for (const auto& s : c.steps) r.update(s.lines, at, s.restarts);
    EXPECT_EQ(r.lines(), c.shown);
  }
}

TEST(ActivityLog, FollowsTheNewestLineOnlyWhenTheCountChangesOnScreen) {
  using Step = LogFollow::Step;
  LogFollow f;
  // Lines present before the log comes on screen: written, not followed (it starts at the top).
  EXPECT_EQ(f.update({"a", "b"}), (Step{true, false}));
  f.setOnScreen(true);
  EXPECT_EQ(f.update({"a", "b"}), (Step{false, false}));  // nothing new: nothing rewritten
  EXPECT_EQ(f.update({"a", "b", "c"}), (Step{true, true}));
  // The same number of lines, other texts (the worker keeps the last few): rows change, no scroll.
  EXPECT_EQ(f.update({"b", "c", "d"}), (Step{true, false}));
  EXPECT_EQ(f.update({}), (Step{true, true}));
  f.setOnScreen(false);
  EXPECT_EQ(f.update({"x"}), (Step{true, false}));
  EXPECT_EQ(f.lines(), QStringList{"x"});
}

}  // namespace
}  // namespace ambervale::app

namespace ambervale::app {
namespace {

// The worker's counts in the locale's digits and grouping; times, addresses, paths, versions and
// long ids as written.
TEST(ActivityLog, CountsInTheLocalesDigits) {
  const QLocale de(QLocale::German), fa(QLocale::Persian, QLocale::Iran), en(QLocale::English);
  struct Case {
    QLocale locale;
    QString line, want;
  } cases[] = {
      {de, "01:31:22  a@x.org: search index: 20,003 messages added", "01:31:22  a@x.org: search index: 20.003 messages added"},
      {de, "a@x.org: 1 contact changed", "a@x.org: 1 contact changed"},
      {de, "moving 21.4 MB from /home/a/2024 to /b", "moving 21,4 MB from /home/a/2024 to /b"},
      {de, "HTTP/1.1 and 10.0.0.1:8080 with 1.5x", "HTTP/1.1 and 10.0.0.1:8080 with 1.5x"},
      {de, "s.19507@example.org: leaving out message id \"18c2f0a9\" 1234567", "s.19507@example.org: leaving out message id \"18c2f0a9\" 1234567"},
      {de, "version 1.2.3, 4,000 of 5,000.", "version 1.2.3, 4.000 of 5.000."},
      {en, "20,003 messages in Gmail, 7 to download", "20,003 messages in Gmail, 7 to download"},
      {fa, "2 new, 1,500 deleted", QString::fromUtf8("\u06f2 new, \u06f1\u066c\u06f5\u06f0\u06f0 deleted")},
  };
  for (const auto& c : cases) EXPECT_EQ(common::localCounts(c.line, c.locale), c.want) << c.line.toStdString();
}

}  // namespace
}  // namespace ambervale::app
