#include "ambervale/app/kept_status.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ambervale::app {
namespace {

// A status as the worker sends it: one account in the middle of a download, two log lines.
QByteArray workerStatus() {
  QFile f(QStringLiteral(AMBERVALE_API_TESTDATA "/status.json"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

api::Status decoded(const QByteArray& payload) {
  return *api::Status::fromJson(api::Json::parse(payload.toStdString()));
}

TEST(KeptStatus, ShowsTheLastAccountsStartingWithTheirCounts) {
  api::Status was = decoded(workerStatus());
  was.signIn = {true, "https://accounts.example/o", "earlier"};
  was.accounts[0].error = "Google answered 500";
  was.accounts[0].contactsSync = api::Account::Side{"idle", "", "2026-12-01T10:00:00Z", "", QString("Up to date")};
  const api::Status s = starting(was);
  ASSERT_EQ(s.accounts.size(), 1u);
  const api::Account& a = s.accounts[0];
  EXPECT_EQ(a.email, "ada@example.com");
  EXPECT_EQ(a.dir, "/home/ada/Ambervale/ada@example.com");
  EXPECT_EQ(a.counts, was.accounts[0].counts);
  EXPECT_EQ(a.counts.messages, 1200);
  EXPECT_EQ(a.state, "starting");
  EXPECT_EQ(a.line, "Starting");
  EXPECT_TRUE(a.healthy);
  EXPECT_TRUE(a.phase.isEmpty() && a.error.isEmpty() && a.timeLeft.isEmpty());
  EXPECT_EQ(a.done, 0);
  EXPECT_EQ(a.total, 0);
  EXPECT_EQ(a.percent, 0);
  EXPECT_FALSE(a.rate || a.contactsSync || a.calendarsSync || a.settingsSync);
  EXPECT_FALSE(s.signIn.waiting);
  EXPECT_TRUE(s.signIn.url.isEmpty() && s.signIn.error.isEmpty());
  EXPECT_EQ(s.log, QStringList{});
  EXPECT_TRUE(s.client);
}

TEST(KeptStatus, KeepsTheStatusWhenItsAccountsMovedAndReadsItBack) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("defaults.ini"), QSettings::IniFormat);
  KeptStatus kept(settings);
  EXPECT_EQ(kept.load(), std::nullopt);  // nothing kept yet

  const QByteArray payload = workerStatus();
  api::Status now = decoded(payload);
  kept.offer(now, payload);
  auto back = kept.load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->accounts[0].counts.messages, 1200);
  EXPECT_EQ(back->accounts[0].state, "starting");
  EXPECT_FALSE(settings.value(kLastStatus).toString().contains("\"log\""));  // the log is not kept

  // The same accounts in the same states: the first status stays kept, so a sync's every step
  // writes nothing.
  auto j = api::Json::parse(payload.toStdString());
  j["accounts"][0]["counts"]["messages"] = 1300;
  const QByteArray step = QByteArray::fromStdString(j.dump());
  kept.offer(decoded(step), step);
  EXPECT_EQ(KeptStatus(settings).load()->accounts[0].counts.messages, 1200);
  // The sync ended: the state moved, so its counts are kept.
  j["accounts"][0]["counts"]["messages"] = 48000;
  j["accounts"][0]["state"] = "idle";
  const QByteArray idle = QByteArray::fromStdString(j.dump());
  kept.offer(decoded(idle), idle);
  EXPECT_EQ(KeptStatus(settings).load()->accounts[0].counts.messages, 48000);
}

TEST(KeptStatus, NothingReadableIsNothingKept) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("defaults.ini"), QSettings::IniFormat);
  for (const char* text : {"not json", "[]", "{}", R"({"version":"0.1.0","accounts":null})"}) {
    settings.setValue(kLastStatus, QString::fromUtf8(text));
    EXPECT_EQ(KeptStatus(settings).load(), std::nullopt) << text;
  }
  KeptStatus kept(settings);
  kept.offer(api::Status{}, "not json");  // an unreadable payload keeps nothing
  EXPECT_EQ(settings.value(kLastStatus).toString(), R"({"version":"0.1.0","accounts":null})");
}

}  // namespace
}  // namespace ambervale::app
