// The window and the tray menu rendered offscreen, over a scripted worker model; each test also
// writes what it rendered to build/ambervale/app/screens/ for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QStackedWidget>

#include "ambervale/app/main_window.h"
#include "ambervale/app/tray.h"
#include "ambervale/client/fake_worker_model.h"

namespace ambervale::app {
namespace {

void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

api::Status twoAccounts() {
  api::Status s;
  s.client = true;
  for (auto [email, line] : {std::pair{"ada@example.com", "Up to date"},
                             std::pair{"bob@example.org", "Downloading 1,200 of 48,000 messages"}}) {
    api::Account a;
    a.email = email;
    a.state = "idle";
    a.line = line;
    s.accounts.push_back(a);
  }
  return s;
}

QStringList texts(QMenu& m) {
  QStringList out;
  for (QAction* a : m.actions()) out << (a->isSeparator() ? QString("—") : a->text() + (a->isEnabled() ? "" : " (off)"));
  return out;
}

TEST(MainWindow, OpensTitledWithTheApplicationMenu) {
  client::FakeWorkerModel<api::Status> model;
  UpdaterViewModel updater(std::make_unique<NoFeedUpdater>());
  int quits = 0;
  MainWindow w(model, updater, [&] { ++quits; });
  w.show();
  EXPECT_EQ(w.objectName(), "main");
  EXPECT_EQ(w.windowTitle(), "ambervale");
  EXPECT_EQ(w.size(), QSize(1200, 760));
  auto* stack = w.findChild<QStackedWidget*>();
  ASSERT_TRUE(stack);
  EXPECT_TRUE(qobject_cast<QProgressBar*>(stack->currentWidget()->findChild<QProgressBar*>()));
  keep(w, "main-waiting");

  ASSERT_FALSE(w.menuBar()->actions().isEmpty());
  QMenu* app = w.menuBar()->actions()[0]->menu();
  ASSERT_TRUE(app);
  EXPECT_EQ(texts(*app), (QStringList{"About ambervale", "Check for App Updates… (off)", "—", "Quit ambervale"}));
  app->actions()[3]->trigger();
  EXPECT_EQ(quits, 1);

  model.publish(twoAccounts());
  QStringList shown;
  for (auto* l : stack->currentWidget()->findChildren<QLabel*>()) shown << l->text();
  EXPECT_EQ(shown, (QStringList{"ada@example.com: Up to date", "bob@example.org: Downloading 1,200 of 48,000 messages"}));
  keep(w, "main-accounts");
  w.close();
  w.reopen();
  EXPECT_TRUE(w.isVisible());
}

TEST(TrayMenu, RendersTheRowsAndRunsTheirActions) {
  client::FakeWorkerModel<api::Status> model;
  model.setHasWorker(true);
  model.answer("syncNow", nlohmann::json(nullptr));
  int opened = 0, ended = 0;
  MenuBarMenu rows(model, [&] { ++opened; }, [&] { ++ended; });
  TrayMenu tray(model, rows);
  EXPECT_EQ(texts(*tray.menu()), (QStringList{"—", "Sync Now (off)", "Open ambervale", "—", "Quit ambervale"}));
  model.publish(twoAccounts());
  EXPECT_EQ(texts(*tray.menu()),
            (QStringList{"ada@example.com: Up to date (off)", "bob@example.org: Downloading 1,200 of 48,000 messages (off)",
                         "—", "Sync Now", "Open ambervale", "—", "Quit ambervale"}));
  QAction* quit = tray.menu()->actions().back();
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  tray.menu()->actions()[3]->trigger();
  EXPECT_EQ(model.sent().size(), 1u);
  tray.menu()->actions()[4]->trigger();
  EXPECT_EQ(opened, 1);
  tray.menu()->adjustSize();
  keep(*tray.menu(), "tray-menu");
  quit->trigger();
  EXPECT_TRUE(model.stopped());
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace ambervale::app
