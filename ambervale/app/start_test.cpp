// The program's start over the real worker and the fake Google: an account signed in and synced
// by an earlier run (a process of its own), then the window "main" started as the program starts
// it. The first screen it shows past its loading indicator is the Inbox's list; no account page
// or set-up screen flashes on the way. Pictures land in build/ambervale/app/screens/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "testing/app/signed_in_worker.h"
#include "testing/app/start_watch.h"
#include "ambervale/app/texts.h"
#include "ambervale/client/zumbrel_model.h"
#include "testing/app/recording_ports.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::app {
namespace {

namespace ground = api::testing;
constexpr const char* kEmail = "me@example.com";

std::string message(int i) {
  return "From: Sender <sender@example.org>\r\nTo: " + std::string(kEmail) + "\r\nSubject: Note " +
         std::to_string(i) + "\r\nDate: Tue, 01 Dec 2026 10:0" + std::to_string(i) +
         ":00 +0000\r\nMessage-ID: <s" + std::to_string(i) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nLine\r\n";
}

TEST(ProgramStart, TheFirstScreenPastLoadingIsTheInboxList) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  for (int i = 0; i < 3; ++i) account.mail->add(message(i), {"INBOX"});
  ground::WorkerHome home(google.base());
  ASSERT_TRUE(home.home.isValid());

  QProcess prepare;
  prepare.setProcessChannelMode(QProcess::ForwardedChannels);
  prepare.start(QStringLiteral(AMBERVALE_START_PREPARE), {home.secret, home.archive, kEmail});
  ASSERT_TRUE(prepare.waitForFinished(180000)) << "the sign-in run did not end";
  ASSERT_EQ(prepare.exitCode(), 0) << "the sign-in run failed";

  QSettings settings(home.home.path() + "/defaults.ini", QSettings::IniFormat);
  XdgAutostart autostart(home.home.path() + "/autostart", "/bin/true");
  LoginItem loginItem(autostart);
  UpdaterViewModel updater(std::make_unique<NoFeedUpdater>());
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  common::ScriptedAlerts alerts;
  QElapsedTimer since;
  since.start();
  client::ZumbrelModel<api::Status> model(
      client::ZumbrelWorkerBundle{.bundledName = QString::fromUtf8(kWorkerName),
                                  .directoryName = QString::fromUtf8(kWorkerDirectory),
                                  .bundleDirectory = QFileInfo(QStringLiteral(AMBERVALE_START_PREPARE)).path()},
      QStringList{});
  MainWindow w(model, updater, loginItem, [] {}, {&panels, &workspace, &settings, &alerts});
  w.show();
  const StartSeen seen = watchStart(w, since);
  std::string path;
  for (const auto& s : seen.screens) path += (path.empty() ? "" : " > ") + s;
  ASSERT_GE(seen.list, 0) << "no list shown; screens: " << path;
  for (size_t i = 0; i + 1 < seen.screens.size(); ++i) {
    const auto& s = seen.screens[i];
    EXPECT_TRUE(s == "progress" || s == "blank" || s == "list loading") << "on the way: " << path;
  }
  auto* box = qobject_cast<mail::MailboxView*>(w.screen());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->list().rowCount(), 3);
  EXPECT_EQ(w.routing().place()->box.key, "inbox");
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/start-1-first-list.png");
  model.stop();
}

}  // namespace
}  // namespace ambervale::app
