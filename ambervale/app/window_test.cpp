// The window and the tray menu rendered offscreen, over a scripted worker model; each test also
// writes what it rendered to build/ambervale/app/screens/ for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QStackedWidget>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QHeaderView>
#include <QTableView>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimeZone>
#include <QToolButton>
#include <QWindow>

#include "ambervale/app/account_page_widgets.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/app/setup_screens_widgets.h"
#include "ambervale/contacts/contacts_widgets.h"
#include "ambervale/app/tray_widgets.h"
#include "ambervale/common/format.h"
#include "testing/app/fake_worker_model.h"
#include "ambervale/common/fitted_text_widgets.h"
#include "ambervale/common/ports_widgets.h"
#include "testing/app/recording_ports.h"
#include "testing/app/scroll_bar.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "testing/app/sidebar_fixture.h"
#include "testing/app/window_ground.h"

namespace ambervale::app {
namespace {

void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

namespace fx = mail::fixture;

void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A window over scripted ports and its own user defaults and autostart folder; its own message
// boxes ask and tell.
struct Rig : WindowGround {
  int quits = 0;
  MainWindow window{model, updater, loginItem, [this] { ++quits; }, {&panels, &workspace, &settings}};
};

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
  Rig rig;
  auto& w = rig.window;
  int& quits = rig.quits;
  w.show();
  EXPECT_EQ(w.objectName(), "main");
  EXPECT_EQ(w.windowTitle(), "ambervale");
  EXPECT_EQ(w.size(), QSize(1200, 760));
  EXPECT_EQ(w.minimumSize(), QSize(820, 520));
  // A size asked for from outside the program (no window manager holds the hints) gives way to
  // the least size.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.windowHandle()->resize(600, 400);
  QTRY_COMPARE(w.size(), QSize(820, 520));
  w.resize(1200, 760);
  ASSERT_TRUE(w.screen());
  EXPECT_TRUE(w.screen()->findChild<QProgressBar*>());
  keep(w, "main-waiting");

  ASSERT_FALSE(w.menuBar()->actions().isEmpty());
  QMenu* app = w.menuBar()->actions()[0]->menu();
  ASSERT_TRUE(app);
  EXPECT_EQ(texts(*app), (QStringList{"About ambervale", "Check for App Updates… (off)", "—", "Quit ambervale"}));
  app->actions()[3]->trigger();
  EXPECT_EQ(quits, 1);

  w.close();
  w.reopen();
  EXPECT_TRUE(w.isVisible());
}

TEST(MainWindow, SetUpThenFirstAccountThenTheSplitView) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("setClient", nullptr);
  rig.model.answer("signIn", nlohmann::json{{"url", "https://accounts.example/o"}});
  w.show();
  // Return reaches a screen's default button through the window, which must be the active one.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  rig.model.publish(fx::status({}, /*client=*/false));
  auto* setup = qobject_cast<app::Setup*>(w.screen());
  ASSERT_TRUE(setup);
  EXPECT_TRUE(setup->button()->isVisible());
  // The steps name every API and the scopes the sign-in asks for.
  QString steps;
  for (auto* l : setup->findChildren<QLabel*>()) steps += l->text() + "\n";
  EXPECT_TRUE(steps.contains("enable the Gmail API, the People API and the Google Calendar API.")) << steps.toStdString();
  EXPECT_TRUE(steps.contains("add the scopes the sign-in asks for")) << steps.toStdString();
  EXPECT_FALSE(steps.contains("read-only"));
  keep(w, "main-setup");
  rig.panels.answers = {QStringList{"/tmp/client_secret.json"}};
  QTest::keyClick(setup, Qt::Key_Return);
  ASSERT_EQ(rig.model.sent("setClient").size(), 1u);
  EXPECT_EQ(rig.model.sent("setClient")[0].body, (nlohmann::json{{"path", "/tmp/client_secret.json"}}));
  setup->openConsole();
  EXPECT_EQ(rig.workspace.opened, std::vector<QString>{"https://console.cloud.google.com/auth/clients"});

  rig.model.publish(fx::status({}));
  auto* first = qobject_cast<FirstAccount*>(w.screen());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->button()->isVisible());
  keep(w, "main-first-account");
  // Return presses the screen's button wherever the focus is in the window.
  w.setFocus();
  QTest::keyClick(&w, Qt::Key_Return);
  settle();
  EXPECT_EQ(rig.model.sent("signIn").size(), 1u);
  EXPECT_EQ(rig.workspace.opened.back(), "https://accounts.example/o");

  rig.model.answer("mailboxes", fx::sidebar());
  auto one = fx::status({fx::account("ada@example.com")});
  one.accounts[0].line = "Up to date";
  rig.model.publish(one);
  settle();
  EXPECT_EQ(w.routing().place(), mail::Place::mailbox(mail::Scope::of("ada@example.com"),
                                                      api::Sidebar::fromJson(fx::sidebar())->mailboxes[0]));
  EXPECT_EQ(w.sidebar()->selectedPlace(), w.routing().place());
}

TEST(MainWindow, ASidebarRebuildKeepsSelectionExpansionAndScroll) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("mailboxes", fx::sidebar());
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 1; i <= 12; ++i) rows.push_back(fx::row("ada@example.com", i, 1'765'000'000'000 - 3'600'000 * i, i <= 3));
  rig.model.answer("search", nlohmann::json{{"rows", rows}, {"total", 12}});
  rig.model.answer("message", nlohmann::json{{"id", "m1"}, {"thread", "t1"}, {"date", 1'764'996'400'000},
                                             {"from", "Bob <bob@example.com>"}, {"to", "me@example.com"}, {"cc", ""},
                                             {"replyTo", ""}, {"subject", "Subject 1"}, {"labels", {"INBOX"}},
                                             {"unread", true}, {"deleted", false}, {"messageId", "<m1@example.com>"},
                                             {"references", ""}, {"html", ""}, {"text", "The figures are in."},
                                             {"remote", false}, {"path", "/data/a/m1.eml"},
                                             {"attachmentList", nlohmann::json::array()}});
  rig.model.answer("act", nullptr);
  w.resize(900, 520);
  w.show();
  rig.model.publish(fx::status({fx::account("ada@example.com"), fx::account("bob@example.org"), fx::account("dee@example.net"), fx::account("eve@example.net"), fx::account("fay@example.net")}));
  settle();
  SidebarView* sb = w.sidebar();
  // Open every "Folders" group but bob's, and choose ada's label three levels down.
  ASSERT_TRUE(sb->indexOf({"ada@example.com", "folders"}).isValid());
  sb->expandAll();
  sb->collapse(sb->indexOf({"bob@example.org", "folders"}));
  QModelIndex acme = sb->indexOf({"ada@example.com", "folders", "Work", "Work/Clients", "Work/Clients/Acme"});
  ASSERT_TRUE(acme.isValid());
  sb->setCurrentIndex(acme);
  ASSERT_TRUE(w.routing().place());
  const mail::Place chosen = *w.routing().place();
  EXPECT_EQ(chosen.box.label, "Work/Clients/Acme");
  settle();
  keep(w, "main-sidebar");
  ASSERT_GT(sb->verticalScrollBar()->maximum(), 0) << sb->height();
  sb->verticalScrollBar()->setValue(sb->verticalScrollBar()->maximum());
  const int scroll = sb->verticalScrollBar()->value();
  const int rebuilds = sb->rebuilds();
  keep(w, "main-sidebar");

  // Only counts change: the items are updated in place.
  rig.model.answer("mailboxes", fx::sidebar(8));
  auto more = fx::status({fx::account("ada@example.com"), fx::account("bob@example.org"), fx::account("dee@example.net"), fx::account("eve@example.net"), fx::account("fay@example.net")});
  more.accounts[0].counts.messages = 4;
  rig.model.publish(more);
  settle();
  EXPECT_EQ(sb->rebuilds(), rebuilds);
  EXPECT_EQ(sb->indexOf({"ada@example.com", "inbox"}).data(Qt::UserRole + 1).toLongLong(), 8);

  // A new account changes the shape: the items are rebuilt, and selection, expansion and scroll stay.
  auto three = more;
  // Not the last account, so the selection stays where the user put it.
  three.accounts.insert(three.accounts.begin(), fx::account("cy@example.net", "", "choosing"));
  rig.model.publish(three);
  settle();
  EXPECT_GT(sb->rebuilds(), rebuilds);
  EXPECT_EQ(sb->selectedPlace(), chosen);
  EXPECT_EQ(w.routing().place(), chosen);
  EXPECT_TRUE(sb->isExpanded(sb->indexOf({"ada@example.com", "folders"})));
  EXPECT_FALSE(sb->isExpanded(sb->indexOf({"bob@example.org", "folders"})));
  EXPECT_EQ(sb->verticalScrollBar()->value(), std::min(scroll, sb->verticalScrollBar()->maximum()));
  EXPECT_GT(scroll, 0);
}

// An account as the worker shows it while its first download runs, and once it is done.
api::Account pageAccount(const QString& state) {
  api::Account a = fx::account("ada@example.com", "/home/ada/Ambervale/ada@example.com", state);
  a.healthy = true;
  a.counts = {12345, 17, 2'500'000'000, 310, 1204, 3, 1800};
  a.lastSync = QDateTime::currentDateTimeUtc().addSecs(-300).toString(Qt::ISODate);
  a.contactsSync = api::Account::Side{"idle", "", "", "", QString("Up to date")};
  a.calendarsSync = api::Account::Side{"idle", "", "", "", QString("Up to date")};
  a.settingsSync = api::Account::Side{"idle", "", "", "", QString("Up to date")};
  a.limit = 1400;
  if (state == "syncing") {
    a.line = "Downloading 12,345 of 48,000 messages, about 7 hours left";
    a.phase = "Downloading";
    a.done = 12345;
    a.total = 48000;
    a.perMinute = 118.6;
    a.free = 80'000'000'000;
    a.needed = 7'100'000'000;
  } else {
    a.line = "Up to date";
    a.fullSync = true;
    a.spam = true;
    a.nextSync = QDateTime::currentDateTimeUtc().addSecs(15).toString(Qt::ISODate);
  }
  return a;
}

// The account page through a full disk and back, and its activity log across a restart of the
// worker: the pause's words go with the pause, and what the log showed stays.
TEST(MainWindow, TheAccountPageAfterAFullDiskAndTheLogAfterARestart) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("mailboxes", fx::sidebar());
  w.show();
  api::Account a = pageAccount("syncing");
  auto s = fx::status({a});
  s.log = QStringList{"10:01:00  ada@example.com: 48,000 messages in Gmail, 48,000 to download",
                      "10:01:02  ada@example.com: Gmail allows this account about 1,400 messages a minute; "
                      "downloading at that"};
  rig.model.publish(s);
  settle();
  w.routing().select(mail::Place::status("ada@example.com"));
  settle();
  auto* page = qobject_cast<AccountDetailView*>(w.screen());
  ASSERT_TRUE(page);
  QStringList texts;
  for (auto* l : page->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("Gmail lets this account download about 1,400 messages a minute. A Takeout downloads at "
                             "the speed of your connection, so a big mailbox fills much sooner from one, and the sync "
                             "then downloads only what came after it. An old Takeout helps too: mail you have deleted "
                             "since is kept, marked as deleted in Gmail."));
  keep(w, "account-downloading");

  a.state = "disk-full";
  a.healthy = false;
  a.line = "Paused: the disk is nearly full";
  a.error = "paused: 0 bytes free on the disk, and ambervale leaves 2.0 GB free; free some space, or move this "
            "account to another disk";
  a.free = 0;
  s.accounts[0] = a;
  rig.model.publish(s);
  settle();
  auto shows = [&](const QString& t) {
    for (auto* l : page->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == t) return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(a.error));
  keep(w, "account-disk-full");
  // Room again: downloading, and the pause's words are gone.
  a = pageAccount("syncing");
  s.accounts[0] = a;
  rig.model.publish(s);
  settle();
  EXPECT_FALSE(shows("paused: 0 bytes free on the disk, and ambervale leaves 2.0 GB free; free some space, or move "
                     "this account to another disk"));
  EXPECT_TRUE(page->findChild<QProgressBar*>()->isVisible());

  // The worker killed and started again: its log begins afresh.
  const auto frame = w.findChildren<NoticesFrame*>();
  ActivityLog* log = nullptr;
  for (auto* f : frame) {
    if (f->isVisible()) log = f->log();
  }
  ASSERT_TRUE(log);
  const QString before = log->rows()->toPlainText();
  s.log = QStringList{};
  rig.model.publish(s);
  settle();
  s.log = QStringList{"10:07:30  ada@example.com: 36,000 messages in Gmail, 35,655 to download"};
  rig.model.publish(s);
  settle();
  EXPECT_FALSE(log->showsEmpty());
  const QStringList shown = log->rows()->toPlainText().split('\n');
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown.mid(0, shown.size() - 2).join('\n'), before);
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  The worker was restarted$").match(shown[shown.size() - 2]).hasMatch())
      << shown[shown.size() - 2].toStdString();
  EXPECT_EQ(shown.back(), s.log->front());
  keep(w, "account-log-after-restart");
}

// Sign In Again… on a signed-out account by mouse, where the person chose another Google account
// in the browser: the worker's words say so above the page, whole, at both sizes, while the
// account stays signed out.
TEST(MainWindow, SignInAgainWithAnotherAccountChosenIsSaid) {
  for (const QSize size : {QSize(1200, 760), QSize(kMinWidth, kMinHeight)}) {
    SCOPED_TRACE(size.width());
    Rig rig;
    auto& w = rig.window;
    rig.model.answer("mailboxes", fx::sidebar());
    rig.model.answer("signIn", nlohmann::json{{"url", "https://accounts.example.com/o/oauth2/auth?x=1"}});
    w.resize(size);
    w.show();
    api::Account bob = pageAccount("idle");
    bob.email = "bob@example.org";
    bob.healthy = false;
    bob.state = "signed-out";
    bob.line = "Signed out: sign in again";
    auto s = fx::status({pageAccount("idle"), bob});
    rig.model.publish(s);
    settle();
    w.routing().select(mail::Place::status("bob@example.org"));
    settle();
    auto* page = qobject_cast<AccountDetailView*>(w.screen());
    ASSERT_TRUE(page);
    QPushButton* again = page->middleButton();
    ASSERT_EQ(again->text(), "Sign In Again…");
    QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
    settle();
    ASSERT_EQ(rig.model.sent("signIn").size(), 1u);
    EXPECT_EQ(rig.model.sent("signIn")[0].body, (nlohmann::json{{"hint", "bob@example.org"}, {"dir", ""}}));
    // The worker signed in ada@example.com instead, and says so.
    const QString said = "another Google account (ada@example.com) was chosen in the browser, so bob@example.org is "
                         "still signed out. To sign it in, use Sign In Again… and choose bob@example.org there";
    s.signIn = {false, "", said};
    rig.model.publish(s);
    settle();
    QLabel* shown = nullptr;
    for (auto* l : w.findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == "Not signed in: " + said) shown = l;
    }
    ASSERT_TRUE(shown);
    const QRect r(shown->mapTo(&w, QPoint(0, 0)), shown->size());
    EXPECT_TRUE(w.rect().contains(r)) << r.x() << "+" << r.width();
    if (shown->wordWrap()) {
      EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
    } else {
      EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->width());
    }
    EXPECT_EQ(page->middleButton()->text(), "Sign In Again…");
    keep(w, ("signin-other-account-" + std::to_string(size.width()) + "x" + std::to_string(size.height())).c_str());
  }
}

TEST(MainWindow, TheAccountPageFollowsTheStatusAndKeepsItsFieldsAcrossAccounts) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("mailboxes", fx::sidebar());
  rig.model.answer("setPaused", nullptr);
  rig.model.answer("removeAccount", nullptr);
  w.show();
  api::Account bob = pageAccount("idle");
  bob.email = "bob@example.org";
  bob.healthy = false;
  bob.state = "signed-out";
  bob.line = "Signed out: sign in again";
  bob.calendarsSync = api::Account::Side{"needs-sign-in", "", "", "", QString("Needs sign-in")};
  auto s = fx::status({pageAccount("syncing"), bob});
  rig.model.publish(s);
  settle();
  rig.window.routing().select(mail::Place::status("ada@example.com"));
  settle();
  auto* page = qobject_cast<AccountDetailView*>(w.screen());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->objectName(), "AccountDetail");
  EXPECT_EQ(page->middleButton()->text(), "Pause");
  EXPECT_FALSE(page->exportButton()->isEnabled());
  EXPECT_TRUE(page->findChild<QProgressBar*>()->isVisible());
  keep(w, "account-syncing");
  keep(*page->widget(), "account-syncing-page");

  // A new status rewrites the same page.
  s.accounts[0] = pageAccount("idle");
  rig.model.publish(s);
  settle();
  EXPECT_EQ(w.screen(), page);
  EXPECT_TRUE(page->exportButton()->isEnabled());
  EXPECT_FALSE(page->findChild<QProgressBar*>()->isVisible());
  EXPECT_TRUE(page->spamToggle()->isChecked());
  keep(w, "account-idle");
  keep(*page->widget(), "account-idle-page");
  w.resize(820, 520);
  settle();
  keep(*page->widget(), "account-idle-narrow");
  w.resize(1200, 760);
  settle();

  // The toggle shows the status, not the click.
  rig.model.answer("setSpam", nullptr);
  page->spamToggle()->click();
  settle();
  EXPECT_TRUE(page->spamToggle()->isChecked());
  ASSERT_EQ(rig.model.sent("setSpam").size(), 1u);
  EXPECT_EQ(rig.model.sent("setSpam")[0].body, (nlohmann::json{{"email", "ada@example.com"}, {"on", false}}));

  // The typed folder stays when another account is shown; the page is the same widget.
  QTest::keyClicks(page->exportField(), " Work ");
  rig.model.answer("exportMbox", nlohmann::json{{"path", "/home/ada/Downloads/Work.mbox"}, {"count", 1234}});
  EXPECT_FALSE(page->exportNoteLabel()->isVisible());
  page->exportButton()->click();
  EXPECT_EQ(page->exportNoteLabel()->text(), "Exporting…");
  settle();
  EXPECT_EQ(rig.model.sent("exportMbox").back().body, (nlohmann::json{{"email", "ada@example.com"}, {"label", "Work"}}));
  EXPECT_TRUE(page->exportNoteLabel()->isVisible());
  EXPECT_EQ(page->exportNoteLabel()->text(), "1,234 messages: /home/ada/Downloads/Work.mbox");
  EXPECT_EQ(rig.workspace.revealed, std::vector<QString>{"/home/ada/Downloads/Work.mbox"});
  rig.window.routing().select(mail::Place::status("bob@example.org"));
  settle();
  EXPECT_EQ(w.screen(), page);
  EXPECT_EQ(page->exportField()->text(), " Work ");
  EXPECT_FALSE(page->exportNoteLabel()->isVisible());  // that note is ada's
  EXPECT_EQ(page->middleButton()->text(), "Sign In Again…");
  EXPECT_TRUE(page->findChild<QFrame*>("SignInAgainStrip")->isVisible());
  keep(w, "account-signed-out");

  // The removal question: Return and Escape send nothing, a click on "Remove" sends it once.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(page->removeQuestion());
    EXPECT_EQ(page->removeQuestion()->text(), "Remove bob@example.org?");
    keep(*page->removeQuestion(), "account-remove-question");
    QTest::keyClick(page->removeQuestion(), key);
    settle();
    EXPECT_FALSE(page->removeQuestion());
    EXPECT_TRUE(rig.model.sent("removeAccount").empty()) << key;
  }
  QTest::mouseClick(page->removeButton(), Qt::LeftButton);
  ASSERT_TRUE(page->removeQuestion());
  for (auto* b : page->removeQuestion()->buttons()) {
    if (b->text() == "Remove") QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  settle();
  EXPECT_EQ(rig.model.sent("removeAccount").size(), 1u);

  // Another kind of view in between: the page starts afresh.
  rig.window.routing().select(mail::Place::contacts("ada@example.com"));
  settle();
  rig.window.routing().select(mail::Place::status("ada@example.com"));
  settle();
  auto* fresh = qobject_cast<AccountDetailView*>(w.screen());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->exportField()->text(), "");
}

TEST(MainWindow, AContactsPlaceWhoseAccountWentShowsNothing) {
  Rig rig;
  auto& w = rig.window;
  w.show();
  rig.model.answer("mailboxes", fx::sidebar());
  rig.model.answer("contacts", nlohmann::json::array());
  auto s = twoAccounts();
  rig.model.publish(s);
  settle();
  w.routing().select(mail::Place::contacts("bob@example.org"));
  settle();
  ASSERT_TRUE(qobject_cast<contacts::ContactsView*>(w.screen()));
  s.accounts.pop_back();
  rig.model.publish(s);
  settle();
  EXPECT_FALSE(qobject_cast<contacts::ContactsView*>(w.screen()));
  ASSERT_TRUE(w.screen());
  EXPECT_TRUE(w.screen()->findChildren<QWidget*>().isEmpty());  // the detail area is empty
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
  // A new status changes the entries in place: the one under the pointer stays.
  const QList<QAction*> before = tray.menu()->actions();
  auto progress = twoAccounts();
  progress.accounts[1].line = "Downloading 1,300 of 48,000 messages";
  model.publish(progress);
  EXPECT_EQ(tray.menu()->actions(), before);
  EXPECT_EQ(tray.menu()->actions()[1]->text(), "bob@example.org: Downloading 1,300 of 48,000 messages");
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

// The compose sheet: "New Message" opens it from the chosen account, Cancel takes it away.
TEST(MainWindow, NewMessageOpensTheComposeSheet) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("mailboxes", fx::sidebar());
  w.show();
  rig.model.publish(fx::status({fx::account("ada@example.com")}));
  settle();
  rig.window.toolbarActions().newMessage();
  settle();
  auto* sheet = w.findChild<mail::ComposeView*>();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->fromLabel()->text(), "From ada@example.com");
  sheet->reject();
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(rig.window.routing().composer().current());
  EXPECT_FALSE(w.findChild<mail::ComposeView*>());
}

// The viewer once its message has loaded, or none.
mail::MessageViewer* shownViewer(QWidget& w) {
  mail::MessageViewer* viewer = nullptr;
  for (int i = 0; i < 50 && !(viewer && viewer->model().message()); ++i) {
    settle();
    viewer = w.findChild<mail::MessageViewer*>();
  }
  return viewer && viewer->model().message() ? viewer : nullptr;
}

// The smallest window: the viewer's sender and account, the list's rows and the account row keep
// long addresses readable, whole or cut with "…" and whole in a tooltip.
TEST(MainWindow, LongAddressesStayReadableAtTheSmallestSize) {
  Rig rig;
  auto& w = rig.window;
  const std::string account = "margaret.hamilton@apollo-guidance-computer.example.org";
  const std::string from = "Margaret Hamilton-Whitfield <notifications-noreply@lunar-module-guidance.example.com>";
  std::string to = account;
  for (const char* n : {"ada", "bob", "cy", "dee", "eve", "fay", "gus", "hal"}) to += std::string(", ") + n + "@crew.example.org";
  rig.model.answer("mailboxes", fx::sidebar());
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 1; i <= 6; ++i) {
    nlohmann::json r = fx::row(account, i, 1'765'000'000'000 - 3'600'000 * i, i <= 2);
    r["from"] = from;
    r["sender"] = "Margaret Hamilton-Whitfield";
    r["subject"] = "The guidance computer's restart table, revision " + std::to_string(i);
    rows.push_back(r);
  }
  rig.model.answer("search", nlohmann::json{{"rows", rows}, {"total", 6}});
  rig.model.answer("message", nlohmann::json{{"id", "m1"}, {"thread", "t1"}, {"date", 1'764'996'400'000},
                                             {"from", from}, {"to", to}, {"cc", ""}, {"replyTo", ""},
                                             {"subject", "The guidance computer's restart table, revision 1"},
                                             {"labels", {"INBOX"}}, {"unread", false}, {"deleted", false},
                                             {"messageId", "<m1@example.com>"}, {"references", ""}, {"html", ""},
                                             {"text", "The table is attached to the next message."},
                                             {"remote", false}, {"path", "/data/a/m1.eml"},
                                             {"attachmentList", nlohmann::json::array()}});
  rig.model.answer("act", nullptr);
  w.resize(kMinWidth, kMinHeight);
  w.show();
  auto s = fx::status({fx::account(QString::fromStdString(account))});
  s.accounts[0].line = "Downloading 1,200 of 48,000 messages, about 7 hours left";
  rig.model.publish(s);
  settle();
  mail::MessageViewer* viewer = shownViewer(w);
  ASSERT_TRUE(viewer);
  settle();
  keep(w, "viewer-smallest");
  const QString email = QString::fromStdString(account);
  // Nothing of the viewer lies past the pane's edge; the subject and the sender show on the lines
  // they need, the subject whole, the sender broken only where its words end (a space, a hyphen):
  // a piece wider than the pane is cut in its middle, whole in the tooltip.
  EXPECT_LE(viewer->minimumSizeHint().width(), viewer->width());
  EXPECT_EQ(viewer->subjectText()->shown(), viewer->subjectText()->text());
  if (viewer->senderText()->shown() != viewer->senderText()->text()) {
    EXPECT_TRUE(viewer->senderText()->shown().contains(QStringLiteral("…")));
    EXPECT_EQ(viewer->senderText()->toolTip(), viewer->senderText()->text());
  }
  {
    common::FittedText* sender = viewer->senderText();
    const QString text = sender->document()->toPlainText();
    QTextLayout* layout = sender->document()->firstBlock().layout();
    for (int i = 1; i < layout->lineCount(); ++i) {
      const QChar before = text[layout->lineAt(i).textStart() - 1];
      // Between words, after a hyphen outside the address, or after the address's "@".
      const bool afterAt = before == QChar(0x200B) && text[layout->lineAt(i).textStart() - 2] == QLatin1Char('@');
      EXPECT_TRUE(before.isSpace() || afterAt || (before == QLatin1Char('-') && !text.left(layout->lineAt(i).textStart()).contains('<')))
          << "the sender broken inside a word: " << text.left(layout->lineAt(i).textStart()).toStdString() << " / "
          << text.mid(layout->lineAt(i).textStart()).toStdString();
    }
  }
  for (common::FittedText* t : {viewer->subjectText(), viewer->senderText()}) {
    EXPECT_GE(t->height(), t->heightForWidth(t->width())) << t->text().toStdString();
    EXPECT_GT(t->height(), 2 * t->fontMetrics().height()) << "wrapped in the narrow pane";
    EXPECT_LE(t->mapTo(viewer, QPoint(t->width(), 0)).x(), viewer->width());
  }
  // The subject breaks between words only: the action bar made room for its widest one.
  {
    common::FittedText* subject = viewer->subjectText();
    const QString text = subject->document()->toPlainText();
    QTextLayout* layout = subject->document()->firstBlock().layout();
    ASSERT_GT(layout->lineCount(), 1);
    for (int i = 0; i + 1 < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const int end = line.textStart() + line.textLength();
      EXPECT_TRUE(text[end - 1].isSpace() || text[end].isSpace()) << "broken inside a word at " << end;
    }
  }
  EXPECT_EQ(viewer->senderText()->text(), QString::fromStdString(from));
  // The address keeps user and domain readable: any "…" lies within one side of its "@".
  {
    const QString shown = viewer->senderText()->shown();
    const qsizetype at = shown.indexOf('@');
    ASSERT_GT(at, 0) << shown.toStdString();
    EXPECT_TRUE(shown.left(at).endsWith("noreply")) << shown.toStdString();
    EXPECT_TRUE(shown.mid(at + 1).startsWith("lunar")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".com>")) << shown.toStdString();
  }
  // The recipients take two lines at most and end in "…"; all of them are in the tooltip.
  common::FittedText* recipients = viewer->toText();
  EXPECT_EQ(recipients->text(), "To: " + QString::fromStdString(to));
  EXPECT_TRUE(recipients->shown().endsWith(QStringLiteral("…"))) << recipients->shown().toStdString();
  EXPECT_EQ(recipients->toolTip(), recipients->text());
  EXPECT_LE(recipients->height(), 2 * recipients->fontMetrics().lineSpacing() + 2);
  // The account goes below the answers, cut in the middle, whole in its tooltip.
  common::FittedText* name = viewer->accountText();
  ASSERT_TRUE(name);
  EXPECT_NE(name->y(), viewer->answerButton("reply")->y());
  EXPECT_TRUE(name->shown().contains(QStringLiteral("…"))) << name->shown().toStdString();
  EXPECT_TRUE(name->shown().startsWith("margaret.hamilton@"));
  EXPECT_TRUE(name->shown().endsWith(".example.org"));
  EXPECT_EQ(name->toolTip(), email);
  EXPECT_LE(name->mapTo(viewer, QPoint(name->width(), 0)).x(), viewer->width());

  w.resize(1200, 760);
  settle();
  keep(w, "viewer-normal");
  // With room on a line of its own the account shows whole, without a tooltip.
  name = viewer->accountText();
  EXPECT_EQ(name->shown(), email);
  EXPECT_EQ(name->toolTip(), "");
  EXPECT_EQ(viewer->senderText()->shown(), QString::fromStdString(from));
}

// A window over one account whose mailboxes list `rows` messages each (newest first), every
// message a plain-text one with two attachments.
struct MailRig : Rig {
  std::vector<nlohmann::json> rows;
  std::vector<nlohmann::json> searches;
  MailRig(int n = 12) {
    for (int i = 1; i <= n; ++i) rows.push_back(fx::row("ada@example.com", i, 1'765'000'000'000 - 3'600'000LL * i));
    model.answer("mailboxes", fx::sidebar());
    model.answerWith("search", [this](const nlohmann::json& b) -> client::FakeWorkerModel<api::Status>::Answer {
      searches.push_back(b);
      auto page = nlohmann::json::array();
      const size_t offset = b["offset"].get<size_t>(), limit = b["limit"].get<size_t>();
      // Oldest first when asked so, as the list asks for the far half of the mailbox.
      const bool up = b.value("ascending", false);
      for (size_t i = offset; i < std::min(rows.size(), offset + limit); ++i) page.push_back(rows[up ? rows.size() - 1 - i : i]);
      return nlohmann::json{{"rows", page}, {"total", rows.size()}};
    });
    model.answerWith("message", [](const nlohmann::json& b) -> client::FakeWorkerModel<api::Status>::Answer {
      const std::string id = b["id"].get<std::string>();
      return nlohmann::json{{"id", id}, {"thread", "t"}, {"date", 1'764'996'400'000}, {"from", "Bob <bob@example.com>"},
                            {"to", "ada@example.com"}, {"cc", ""}, {"replyTo", ""}, {"subject", "Subject " + id},
                            {"labels", {"INBOX"}}, {"unread", false}, {"deleted", false},
                            {"messageId", "<" + id + "@example.com>"}, {"references", ""}, {"html", ""},
                            {"text", "Hi Ada,\nthe figures are in.\nThey look good.\n\nBob"}, {"remote", false},
                            {"path", "/data/a/" + id + ".eml"},
                            {"attachmentList", {{{"index", 0}, {"name", "figures.pdf"}, {"type", "application/pdf"},
                                                 {"size", 48213}, {"inline", false}},
                                                {{"index", 1}, {"name", "chart.png"}, {"type", "image/png"},
                                                 {"size", 912}, {"inline", false}}}}};
    });
    model.answer("act", nullptr);
    window.show();
    QApplication::setActiveWindow(&window);
    auto s = fx::status({fx::account("ada@example.com")});
    s.accounts[0].line = "Downloading 1,200 of 48,000 messages";
    model.publish(s);
    settle();
  }
  mail::MailboxView* box() const { return qobject_cast<mail::MailboxView*>(window.screen()); }
  mail::MessageViewer* viewer() const {
    return box() ? qobject_cast<mail::MessageViewer*>(box()->detailContent()) : nullptr;
  }
  // Waits for the viewer of the chosen message with its message in.
  mail::MessageViewer* shownViewer() {
    for (int i = 0; i < 100 && !(viewer() && viewer()->model().message() && !viewer()->attachmentButtons().empty()); ++i)
      settle();
    return viewer() && viewer()->model().message() ? viewer() : nullptr;
  }
  void clickRow(const QStringList& path, Qt::MouseButton button = Qt::LeftButton) {
    SidebarView* sb = window.sidebar();
    const QModelIndex at = sb->indexOf(path);
    ASSERT_TRUE(at.isValid()) << path.join("/").toStdString();
    sb->scrollTo(at);
    QTest::mouseClick(sb->viewport(), button, {}, sb->visualRect(at).center());
    settle();
  }
  void clickListRow(int row) {
    QTableView* t = box()->table();
    t->scrollTo(box()->list().index(row, 1));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(box()->list().index(row, 1)).center());
    settle();
  }
  // A status update of the sync under way: another line, more messages.
  void syncMoves(int done) {
    auto s = fx::status({fx::account("ada@example.com")});
    s.accounts[0].line = QString("Downloading %1 of 48,000 messages").arg(done);
    s.accounts[0].counts.messages = done;
    model.publish(s);
    settle();
  }
  std::vector<nlohmann::json> acts() const {
    std::vector<nlohmann::json> out;
    for (const auto& a : model.sent("act")) out.push_back(a.body);
    return out;
  }
};

// A long state line under the account keeps its counts where the sidebar is narrow, and the row
// gives screen readers the whole line.
TEST(MainWindow, TheAccountsStateLineKeepsItsCountsAndIsReadOut) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("mailboxes", fx::sidebar());
  rig.model.answer("search", nlohmann::json{{"rows", nlohmann::json::array()}, {"total", 0}});
  w.resize(kMinWidth, kMinHeight);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto s = fx::status({fx::account("margaret@example.org")});
  const QString line = "Downloading messages 275 of 19,423 (1%), about 2 hours left";
  s.accounts[0].line = line;
  rig.model.publish(s);
  settle();
  SidebarView* sb = w.sidebar();
  const QModelIndex row = sb->indexOf({"margaret@example.org", "margaret@example.org"});
  ASSERT_TRUE(row.isValid());
  const QString shown = sb->shownLine(row);
  EXPECT_TRUE(shown.contains("275 of 19,423")) << shown.toStdString();
  EXPECT_FALSE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
  keep(w, "sidebar-long-account-line");
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(sb);
  ASSERT_TRUE(tree);
  QString described, named;
  for (int i = 0; i < tree->childCount(); ++i) {
    QAccessibleInterface* cell = tree->child(i);
    if (cell && cell->text(QAccessible::Name) == "margaret@example.org" &&
        !cell->text(QAccessible::Description).isEmpty()) {
      named = cell->text(QAccessible::Name);
      described = cell->text(QAccessible::Description);
    }
  }
  EXPECT_EQ(named, "margaret@example.org");
  EXPECT_EQ(described, line);
  // Larger counts at the narrowest sidebar, its edge dragged as far left as it goes: both numbers
  // still show, in the worker's own line and in a shorter one.
  auto* split = w.findChild<QSplitter*>();
  ASSERT_TRUE(split);
  QSplitterHandle* handle = split->handle(1);
  const QPoint grip = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  for (int step = 1; step <= 6; ++step) QTest::mouseMove(handle, grip - QPoint(30 * step, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(180, 0));
  settle();
  ASSERT_EQ(sb->width(), kSidebarMin);
  for (const char* big : {"Downloading messages 29,465 of 31,000 (95%), about 3 min left",
                          "Downloading 29,465 of 31,000 messages, about 3 hours left"}) {
    s.accounts[0].line = big;
    rig.model.publish(s);
    settle();
    const QString narrow = sb->shownLine(sb->indexOf({"margaret@example.org", "margaret@example.org"}));
    EXPECT_TRUE(narrow.contains("29,465 of 31,000")) << narrow.toStdString();
    EXPECT_FALSE(narrow.endsWith(QStringLiteral("\u2026"))) << narrow.toStdString();
  }
  keep(w, "sidebar-narrowest-account-line-large-counts");
  s.accounts[0].line = line;
  rig.model.publish(s);
  settle();
  // The next status's line replaces it.
  s.accounts[0].line = "Up to date";
  rig.model.publish(s);
  settle();
  EXPECT_EQ(sb->shownLine(row), "Up to date");
  EXPECT_EQ(row.data(Qt::AccessibleDescriptionRole).toString(), "Up to date");
  // In Persian its counts are written in the locale's digits, as on the account page.
  sb->setLocale(QLocale(QLocale::Persian, QLocale::Iran));
  s.accounts[0].line = line;
  rig.model.publish(s);
  settle();
  const QString persian = sb->shownLine(sb->indexOf({"margaret@example.org", "margaret@example.org"}));
  const QLocale fa(QLocale::Persian, QLocale::Iran);
  EXPECT_TRUE(persian.contains(fa.toString(19423))) << persian.toStdString();
  EXPECT_FALSE(persian.contains("19,423")) << persian.toStdString();
}

// Add Account from a mailbox: the window says that it waits for Google, and a failed sign-in
// shows in it; on the account page its own frame says so instead.
TEST(MainWindow, AddAccountShowsTheWaitAndAFailedSignInOverTheMailbox) {
  Rig rig;
  auto& w = rig.window;
  rig.model.answer("mailboxes", fx::sidebar());
  rig.model.answer("search", nlohmann::json{{"rows", nlohmann::json::array()}, {"total", 0}});
  rig.model.answer("signIn", nlohmann::json{{"url", "https://accounts.example/o"}});
  rig.model.answer("cancelSignIn", nullptr);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto s = fx::status({fx::account("ada@example.com")});
  s.accounts[0].line = "Up to date";
  rig.model.publish(s);
  settle();
  ASSERT_TRUE(w.routing().place());
  ASSERT_EQ(w.routing().place()->kind, mail::Place::Kind::mailbox);
  EXPECT_FALSE(w.splitWaiting()->isVisible());
  EXPECT_FALSE(w.splitSignInError()->isVisible());

  auto* bar = w.findChild<QToolBar*>("toolbar");
  QWidget* add = nullptr;
  for (QAction* a : bar->actions()) {
    if (a->text() == "Add Account") add = bar->widgetForAction(a);
  }
  ASSERT_TRUE(add);
  QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
  settle();
  ASSERT_EQ(rig.model.sent("signIn").size(), 1u);
  EXPECT_EQ(rig.workspace.opened.back(), "https://accounts.example/o");
  s.signIn = {true, "https://accounts.example/o", ""};
  rig.model.publish(s);
  settle();
  ASSERT_TRUE(w.splitWaiting()->isVisible());
  QStringList texts;
  for (auto* l : w.splitWaiting()->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("Waiting for you to sign in to Google in your browser…"));
  EXPECT_GE(w.splitWaiting()->mapTo(&w, QPoint(0, 0)).y(), bar->geometry().bottom()) << "under the toolbar";
  EXPECT_LE(w.splitWaiting()->geometry().bottom(), w.sidebar()->mapTo(w.splitWaiting()->parentWidget(), QPoint(0, 0)).y());
  keep(w, "main-add-account-waiting");
  // Open Again and Cancel by mouse.
  QPushButton* again = w.splitWaiting()->openAgainButton();
  QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
  EXPECT_EQ(rig.workspace.opened.size(), 2u);
  QPushButton* cancel = w.splitWaiting()->cancelButton();
  QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
  settle();
  EXPECT_EQ(rig.model.sent("cancelSignIn").size(), 1u);

  // The browser's sign-in failed: the window says so in red.
  s.signIn = {false, "", "the sign-in was not finished in time"};
  rig.model.publish(s);
  settle();
  EXPECT_FALSE(w.splitWaiting()->isVisible());
  ASSERT_TRUE(w.splitSignInError()->isVisible());
  EXPECT_EQ(w.splitSignInError()->text(), "Not signed in: the sign-in was not finished in time");
  keep(w, "main-add-account-failed");

  // The account page's own frame shows it; the split view's strip goes meanwhile.
  w.routing().select(mail::Place::status("ada@example.com"));
  settle();
  EXPECT_FALSE(w.splitSignInError()->isVisible());
  const auto frames = w.findChildren<NoticesFrame*>();
  bool framed = false;
  for (auto* f : frames) framed = framed || (f->isVisible() && f->parts().signInError);
  EXPECT_TRUE(framed);
  s.signIn = {};
  rig.model.publish(s);
  w.routing().select(w.routing().start(mail::Tab::mail, s, w.routing().labelStore()));
  settle();
  EXPECT_FALSE(w.splitSignInError()->isVisible());
}

TEST(MainWindow, SidebarRowsOpenByMouseAsByKeysAndTheSyncNeverMovesThePlace) {
  MailRig rig;
  auto& w = rig.window;
  SidebarView* sb = w.sidebar();
  ASSERT_TRUE(rig.box());
  EXPECT_EQ(rig.box()->list().mailbox().key, "inbox");

  // A click on Starred: the place, the highlight, the list and its title follow.
  rig.clickRow({"ada@example.com", "starred"});
  ASSERT_TRUE(w.routing().place());
  EXPECT_EQ(w.routing().place()->box.key, "starred");
  EXPECT_EQ(sb->selectedPlace(), w.routing().place());
  ASSERT_TRUE(rig.box());
  EXPECT_EQ(rig.box()->list().mailbox().key, "starred");
  EXPECT_EQ(rig.box()->countLabel()->text(), "12 messages");
  // The sync goes on: status after status, the place stays where the user put it.
  for (int done = 1300; done <= 1700; done += 100) rig.syncMoves(done);
  EXPECT_EQ(w.routing().place()->box.key, "starred");
  EXPECT_EQ(sb->selectedPlace(), w.routing().place());
  keep(w, "main-starred-by-click");

  // A folder level that is no label: the highlight and the place stay.
  rig.clickRow({"ada@example.com", "folders"});
  sb->expand(sb->indexOf({"ada@example.com", "folders"}));
  sb->expand(sb->indexOf({"ada@example.com", "folders", "Work"}));
  settle();
  rig.clickRow({"ada@example.com", "folders", "Work", "Work/Clients"});
  EXPECT_EQ(w.routing().place()->box.key, "starred");
  EXPECT_EQ(sb->selectedPlace(), w.routing().place());
  // Ctrl-click on the chosen row keeps it chosen.
  const QModelIndex starred = sb->indexOf({"ada@example.com", "starred"});
  QTest::mouseClick(sb->viewport(), Qt::LeftButton, Qt::ControlModifier, sb->visualRect(starred).center());
  settle();
  EXPECT_EQ(sb->selectedPlace(), w.routing().place());

  // The account row opens the account's page.
  rig.clickRow({"ada@example.com", "ada@example.com"});
  EXPECT_EQ(w.routing().place(), mail::Place::status("ada@example.com"));
  EXPECT_TRUE(qobject_cast<AccountDetailView*>(w.screen()));
  rig.syncMoves(1800);
  EXPECT_EQ(w.routing().place(), mail::Place::status("ada@example.com"));

  // The keys route the same way: Down from the account row is the Inbox.
  sb->setFocus();
  QTest::keyClick(sb, Qt::Key_Down);
  settle();
  ASSERT_TRUE(w.routing().place());
  EXPECT_EQ(w.routing().place()->box.key, "inbox");
  EXPECT_TRUE(rig.box());
}

TEST(MainWindow, TabWalksSidebarListViewerToolbarAndEveryShortcutWorksFromAnywhere) {
  MailRig rig;
  auto& w = rig.window;
  mail::MessageViewer* viewer = rig.shownViewer();
  ASSERT_TRUE(viewer);
  QToolBar* bar = w.findChild<QToolBar*>("toolbar");
  auto toolButton = [&](const char* text) -> QWidget* {
    for (auto* b : bar->findChildren<QToolButton*>()) {
      if (b->text() == QString::fromUtf8(text) && b->isVisible()) return b;
    }
    return nullptr;
  };
  w.sidebar()->setFocus();
  settle();
  std::vector<QWidget*> walked{QApplication::focusWidget()};
  ASSERT_EQ(QApplication::focusWidget(), w.sidebar());
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == walked.front()) break;
    walked.push_back(QApplication::focusWidget());
  }
  auto at = [&](QWidget* x) {
    auto it = std::ranges::find(walked, x);
    return it == walked.end() ? -1 : static_cast<int>(it - walked.begin());
  };
  ASSERT_EQ(walked.front(), w.sidebar());
  // The list pane from the top: the filters above the list, then the list.
  std::vector<QWidget*> filters;
  for (auto* b : rig.box()->listPane()->findChildren<QToolButton*>()) {
    if (b->isCheckable() && b->isVisible()) filters.push_back(b);
  }
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(at(filters[0]), 1) << "the filters follow the sidebar";
  EXPECT_GT(at(rig.box()->table()), at(filters[2])) << "the list follows its filters";
  const std::vector<QWidget*> inOrder = {w.sidebar(), filters[0], filters[1], filters[2], rig.box()->table(),
                                         viewer->answerButton("reply"),
                                         viewer->answerButton("replyAll"), viewer->answerButton("forward"),
                                         viewer->attachmentButtons()[0], viewer->attachmentButtons()[1],
                                         toolButton("Mail"), toolButton("New Message"), toolButton("Sync Now"),
                                         toolButton("Add Account"), w.findChild<QToolButton*>("MoreButton"),
                                         rig.box()->searchField()};
  std::string names;
  for (QWidget* x : walked) {
    auto* b = qobject_cast<QAbstractButton*>(x);
    names += std::string(x->metaObject()->className()) + "(" + (b ? b->text() : x->objectName()).toStdString() + ") ";
  }
  int last = -1;
  for (QWidget* x : inOrder) {
    ASSERT_TRUE(x);
    const int i = at(x);
    EXPECT_GT(i, last) << x->metaObject()->className() << " " << x->objectName().toStdString() << " in " << names;
    last = std::max(last, i);
  }
  // Shift+Tab goes back the same way.
  rig.box()->table()->setFocus();
  QTest::keyClick(rig.box()->table(), Qt::Key_Backtab);
  EXPECT_TRUE(rig.box()->listPane()->isAncestorOf(QApplication::focusWidget())) << "back to the list pane's controls";
  EXPECT_LT(at(QApplication::focusWidget()), at(rig.box()->table()));
  filters[0]->setFocus();
  QTest::keyClick(filters[0], Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), w.sidebar());

  // Ctrl+N from the list, the viewer, the search field and the sidebar opens a new message.
  for (QWidget* from : std::vector<QWidget*>{rig.box()->table(), viewer->answerButton("reply"),
                                             rig.box()->searchField(), w.sidebar()}) {
    SCOPED_TRACE(from->metaObject()->className());
    from->setFocus();
    QTest::keyClick(from, Qt::Key_N, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(w.routing().composer().current());
    auto* sheet = w.findChild<mail::ComposeView*>();
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w.routing().composer().current());
    QApplication::setActiveWindow(&w);
  }
  // The viewer's answers from the list: Ctrl+R asks the worker for the reply.
  rig.model.answer("answer", nlohmann::json{{"to", "bob@example.com"}, {"cc", ""}, {"subject", "Re: Subject m1"},
                                            {"text", ""}, {"inReplyTo", ""}, {"references", ""}, {"thread", "t"}});
  rig.box()->table()->setFocus();
  QTest::keyClick(rig.box()->table(), Qt::Key_R, Qt::ControlModifier);
  QTest::qWait(300);  // a button's shortcut clicks it as an animated click
  ASSERT_EQ(rig.model.sent("answer").size(), 1u);
  EXPECT_EQ(rig.model.sent("answer")[0].body["kind"], "reply");
}

TEST(MainWindow, TheActionBarsShortcutsActOnlyOnAChoiceAndTheChoiceMovesOnAfterwards) {
  MailRig rig;
  auto& w = rig.window;
  ASSERT_TRUE(rig.shownViewer());
  QTableView* table = rig.box()->table();
  // Delete from the list: the message goes, the next one is chosen and shown.
  rig.rows.erase(rig.rows.begin());  // as the worker will list them after the action
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Delete);
  for (int i = 0; i < 50 && rig.acts().empty(); ++i) settle();
  ASSERT_EQ(rig.acts().size(), 1u);
  EXPECT_EQ(rig.acts()[0]["do"], "trash");
  for (int i = 0; i < 50 && rig.box()->list().rowCount() != 11; ++i) settle();
  EXPECT_EQ(rig.box()->list().selection(), QSet<QString>{"ada@example.com|m2"});
  ASSERT_TRUE(rig.shownViewer());
  EXPECT_EQ(rig.viewer()->model().row().messageID, "m2");

  // Nothing chosen (a Ctrl-click takes the one row away): no bar, and its keys send nothing.
  const QModelIndex m2 = rig.box()->list().index(0, 1);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, table->visualRect(m2).center());
  settle();
  ASSERT_TRUE(rig.box()->list().selection().isEmpty());
  EXPECT_FALSE(rig.box()->listBar()->isVisible());
  for (auto keys : {Qt::CTRL | Qt::SHIFT | Qt::Key_U, Qt::CTRL | Qt::SHIFT | Qt::Key_L, Qt::CTRL | Qt::META | Qt::Key_A}) {
    QTest::keySequence(&w, QKeySequence(keys));
  }
  settle();
  EXPECT_EQ(rig.acts().size(), 1u);
  // A row chosen by a click: the same keys act on it.
  rig.clickListRow(3);
  QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_A));
  for (int i = 0; i < 50 && rig.acts().size() < 2; ++i) settle();
  ASSERT_EQ(rig.acts().size(), 2u);
  EXPECT_EQ(rig.acts()[1], (nlohmann::json{{"messages", {{{"account", "ada@example.com"}, {"id", "m5"}}}},
                                           {"do", "archive"}, {"label", ""}}));
}

TEST(MainWindow, TheAttachmentMenuNeverHoldsTheViewerThatGoesUnderIt) {
  MailRig rig;
  auto& w = rig.window;
  mail::MessageViewer* viewer = rig.shownViewer();
  ASSERT_TRUE(viewer);
  QToolButton* file = viewer->attachmentButtons()[0];
  auto rightClick = [&](QWidget* on) {
    const QPoint at = on->rect().center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, on->mapToGlobal(at));
    QApplication::sendEvent(on, &e);
    settle();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  };
  QMenu* menu = rightClick(file);
  ASSERT_TRUE(menu) << "no menu on the attachment";
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Open", "Save As…"}));
  {
    QImage shot = w.grab().toImage();
    QPainter p(&shot);
    // Where the menu sits, kept inside the picture as the desktop keeps it on the screen.
    const QPixmap m = menu->grab();
    QPoint at = file->mapTo(&w, file->rect().center());
    at.setY(std::min(at.y(), shot.height() - m.height()));
    p.drawPixmap(at, m);
    p.end();
    QDir().mkpath(AMBERVALE_SCREENS);
    shot.save(QString(AMBERVALE_SCREENS) + "/viewer-attachment-menu.png");
  }
  // Escape closes it; a click opens the attachment.
  QTest::keyClick(menu, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(QApplication::activePopupWidget());
  {
    QFile pdf(rig.dir.filePath("figures.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n%\xc7\xec\x8f\xa2\n");
  }
  rig.model.answer("attachment", nlohmann::json{{"path", rig.dir.filePath("figures.pdf").toStdString()}});
  QTest::mouseClick(file, Qt::LeftButton);
  for (int i = 0; i < 50 && rig.workspace.files.empty(); ++i) settle();
  EXPECT_EQ(rig.workspace.files.size(), 1u);

  // The menu open again while the sync takes the message away: nothing goes under the open menu;
  // once it closes, the viewer goes.
  menu = rightClick(file);
  ASSERT_TRUE(menu);
  QPointer<QMenu> open = menu;
  QPointer<mail::MessageViewer> gone = viewer;
  rig.rows.erase(rig.rows.begin());
  rig.syncMoves(1300);
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_TRUE(open && open->isVisible()) << "the menu closed under the pointer";
  EXPECT_TRUE(gone);
  QTest::keyClick(menu, Qt::Key_Escape);
  for (int i = 0; i < 50 && gone; ++i) settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(gone);
  EXPECT_FALSE(open);
  EXPECT_TRUE(w.isVisible());
  // Another message chosen by a click; its attachment menu works as before.
  rig.clickListRow(0);
  ASSERT_TRUE(rig.shownViewer());
  menu = rightClick(rig.viewer()->attachmentButtons()[1]);
  ASSERT_TRUE(menu);
  menu->close();
  settle();
}

TEST(Sidebar, EveryMailboxKindDrawsAnIcon) {
  for (const char* kind : {"inbox", "starred", "important", "sent", "drafts", "archived", "all", "spam", "trash",
                           "deleted", "label"}) {
    SCOPED_TRACE(kind);
    const QPixmap p = common::icon(api::Mailbox{.kind = kind}.systemImage()).pixmap(16, 16);
    ASSERT_FALSE(p.isNull());
    // Not blank: some pixel is drawn.
    const QImage img = p.toImage();
    bool drawn = false;
    for (int y = 0; y < img.height() && !drawn; ++y) {
      for (int x = 0; x < img.width() && !drawn; ++x) drawn = qAlpha(img.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(drawn);
  }
}

// The screens a new user meets first, at the least size and at a large one, kept as pictures:
// the Inbox with the viewer, the compose sheet with a send error, the Day view and the account page.
TEST(MainWindow, TheFirstScreensAtTheLeastAndALargeSize) {
  for (const QSize size : {QSize(kMinWidth, kMinHeight), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    Rig rig;
    auto& w = rig.window;
    const std::string account = "ada@example.com";
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    rig.model.answer("mailboxes", fx::sidebar());
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 1; i <= 8; ++i) {
      nlohmann::json r = fx::row(account, i, 1'765'000'000'000 - 3'600'000 * i, i <= 3);
      r["subject"] = i == 1 ? "Party on Saturday at the boathouse" : "Minutes of the meeting, part " + std::to_string(i);
      rows.push_back(r);
    }
    rig.model.answer("search", nlohmann::json{{"rows", rows}, {"total", 8}});
    rig.model.answer("message", nlohmann::json{{"id", "m1"}, {"thread", "t1"}, {"date", 1'764'996'400'000},
                                               {"from", "Sam Lee <sam@example.org>"}, {"to", account}, {"cc", ""},
                                               {"replyTo", ""}, {"subject", "Party on Saturday at the boathouse"},
                                               {"labels", {"INBOX"}}, {"unread", false}, {"deleted", false},
                                               {"messageId", "<m1@example.com>"}, {"references", ""}, {"html", ""},
                                               {"text", "Bring a friend and something to eat."}, {"remote", false},
                                               {"path", "/data/a/m1.eml"}, {"attachmentList", nlohmann::json::array()}});
    rig.model.answer("act", nullptr);
    rig.model.answer("send", std::unexpected(client::ZumbrelError::Refused(
                                 "cannot send the message: \"not an address\" in To is not an e-mail address")));
    rig.model.answer("calendars", nlohmann::json::array({{{"id", "work"}, {"name", "Work"}, {"color", "#3f51b5"},
                                                          {"timeZone", "Europe/Berlin"}, {"writable", true}}}));
    rig.model.answer("occurrences", nlohmann::json::array());
    w.resize(size);
    w.show();
    rig.model.publish(fx::status({fx::account(QString::fromStdString(account))}));
    mail::MessageViewer* viewer = shownViewer(w);
    ASSERT_TRUE(viewer);
    settle();
    EXPECT_EQ(w.size(), size);
    keep(w, ("screens-inbox-viewer-" + name).c_str());
    // Everything of the viewer's bar and its answers lies inside the window, the least size too.
    {
      std::vector<QWidget*> controls;
      for (auto* b : viewer->actionBar()->findChildren<QToolButton*>()) controls.push_back(b);
      for (const char* kind : {"reply", "replyAll", "forward"}) controls.push_back(viewer->answerButton(kind));
      for (QWidget* c : controls) {
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->isVisible());
        const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
        EXPECT_TRUE(w.rect().contains(r)) << c->objectName().toStdString() << " at " << r.x() << "+" << r.width();
        if (auto* b = qobject_cast<QToolButton*>(c)) {
          EXPECT_FALSE(b->accessibleName().isEmpty() && b->text().isEmpty());
        }
      }
    }

    w.toolbarActions().newMessage();
    settle();
    auto* sheet = w.findChild<mail::ComposeView*>();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->to(), "not an address");
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton, {}, sheet->sendButton()->rect().center());
    for (int i = 0; i < 20 && !sheet->problemLabel()->isVisible(); ++i) settle();
    EXPECT_TRUE(sheet->problemLabel()->isVisible());
    EXPECT_EQ(sheet->problemLabel()->width(), sheet->width());
    keep(*sheet, ("screens-compose-error-" + name).c_str());
    sheet->reject();
    settle();

    w.routing().select(mail::Place::calendar(QString::fromStdString(account)));
    settle();
    auto* day = w.findChild<QPushButton*>("spanDay");
    ASSERT_TRUE(day);
    QTest::mouseClick(day, Qt::LeftButton, {}, day->rect().center());
    settle();
    auto* title = w.findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->text().endsWith(QStringLiteral("\u2026"))) << title->text().toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
    // Nothing of the calendar lies past the window's right edge, the least size included.
    auto* plus = w.findChild<QToolButton*>("newEvent");
    ASSERT_TRUE(plus);
    EXPECT_LE(plus->mapTo(&w, QPoint(plus->width(), 0)).x(), w.width());
    keep(w, ("screens-day-" + name).c_str());

    w.routing().select(mail::Place::status(QString::fromStdString(account)));
    settle();
    keep(w, ("screens-account-" + name).c_str());
  }
}

// The Mail/Contacts/Calendar switch stays where it was clicked, whichever screen (with its own
// search field or none) comes, at the least size and a larger one.
TEST(MainWindow, TheScreenSwitchStaysInOnePlace) {
  for (const QSize size : {QSize(kMinWidth, kMinHeight), QSize(1200, 760)}) {
    SCOPED_TRACE(size.width());
    MailRig rig;
    auto& w = rig.window;
    rig.model.answer("contacts", nlohmann::json::array());
    rig.model.answer("calendars", nlohmann::json::array({{{"id", "work"}, {"name", "Work"}, {"color", "#3f51b5"},
                                                          {"timeZone", "Europe/Berlin"}, {"writable", true}}}));
    rig.model.answer("occurrences", nlohmann::json::array());
    w.resize(size);
    settle();
    auto* bar = w.findChild<QToolBar*>("toolbar");
    ASSERT_TRUE(bar);
    auto tab = [&](const QString& text) -> QToolButton* {
      for (auto* b : bar->findChildren<QToolButton*>()) {
        if (b->text() == text && b->isCheckable()) return b;
      }
      return nullptr;
    };
    auto places = [&] {
      std::vector<QPoint> out;
      for (const char* t : {"Mail", "Contacts", "Calendar"}) out.push_back(tab(t)->mapTo(&w, QPoint(0, 0)));
      return out;
    };
    // The switch's own rectangle, and every other control of the bar that is shown.
    auto overlaps = [&] {
      const QWidget* holder = bar->findChild<QWidget*>("TabsHolder");
      const QRect tabs(tab("Mail")->mapTo(&w, QPoint(0, 0)),
                       tab("Calendar")->mapTo(&w, QPoint(tab("Calendar")->width(), tab("Calendar")->height())));
      QStringList out;
      for (auto* other : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other == holder || !other->isVisible() || other->inherits("QToolBarExtension")) continue;
        if (QRect(other->mapTo(&w, QPoint(0, 0)), other->size()).intersects(tabs)) out << other->metaObject()->className();
      }
      return out;
    };
    const auto first = places();
    for (const char* t : {"Contacts", "Calendar", "Mail", "Calendar", "Contacts"}) {
      SCOPED_TRACE(t);
      QToolButton* b = tab(t);
      ASSERT_TRUE(b && b->isEnabled());
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
      settle();
      QTest::qWait(20);
      EXPECT_TRUE(b->isChecked());
      EXPECT_EQ(places(), first) << "bar " << bar->width() << " holder " << bar->findChild<QWidget*>("TabsHolder")->geometry().x()
                                 << "+" << bar->findChild<QWidget*>("TabsHolder")->width();
      EXPECT_EQ(overlaps(), QStringList());
    }
    keep(*bar, ("toolbar-switch-" + std::to_string(size.width())).c_str());
  }
}

// At a start the rows come before the sidebar and the worker's own status: when those arrive
// (the mailbox's actions with them), the bar above the list fills in its own place and no row
// moves under the pointer.
TEST(MainWindow, TheRowsStayInPlaceWhenTheSidebarAndStatusArriveAfterThem) {
  Rig rig;
  std::vector<nlohmann::json> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back(fx::row("ada@example.com", i, 1'765'000'000'000 - 3'600'000 * i));
  rig.model.answer("mailboxes", fx::sidebar());
  rig.model.answer("search", nlohmann::json{{"rows", rows}, {"total", rows.size()}});
  rig.model.answer("message", std::unexpected(client::ZumbrelError::Failed("not here")));
  rig.model.hold(true);
  rig.window.show();
  auto starting = fx::status({fx::account("ada@example.com", "/data/a", "starting")});
  starting.accounts[0].line = "Starting";
  rig.model.publish(starting);
  settle();
  rig.model.deliver("search");
  settle();
  auto* box = qobject_cast<mail::MailboxView*>(rig.window.screen());
  ASSERT_TRUE(box);
  ASSERT_EQ(box->list().rowCount(), 12);
  QTableView* t = box->table();
  auto rowAt = [&] { return t->viewport()->mapTo(&rig.window, t->visualRect(box->list().index(0, 0)).topLeft()); };
  const QPoint before = rowAt();
  keep(rig.window, "start-rows-before-the-sidebar");

  rig.model.deliver();  // the sidebar, with the Inbox's actions
  rig.model.hold(false);
  settle();
  auto idle = fx::status({fx::account("ada@example.com")});
  idle.accounts[0].line = "Up to date";
  rig.model.publish(idle);
  for (int i = 0; i < 5; ++i) settle();
  box = qobject_cast<mail::MailboxView*>(rig.window.screen());
  ASSERT_TRUE(box);
  ASSERT_TRUE(box->listBar()->button("archive"));
  EXPECT_TRUE(box->listBar()->button("archive")->isVisible());
  t = box->table();
  EXPECT_EQ(rowAt(), before);
  keep(rig.window, "start-rows-after-the-sidebar");
}

// Far down the list, a row chosen by mouse with another beside it by Ctrl+click; to Contacts and
// Calendar and back to Mail by the switch: the same rows are chosen and the list is scrolled where
// it was left.
TEST(MainWindow, BackToMailTheChosenRowsAndTheScrollAreAsLeft) {
  MailRig rig(150);
  auto& w = rig.window;
  rig.model.answer("contacts", nlohmann::json::array());
  rig.model.answer("calendars", nlohmann::json::array());
  rig.model.answer("occurrences", nlohmann::json::array());
  ASSERT_TRUE(rig.box());
  for (int i = 0; i < 50 && rig.box()->list().rowCount() != 150; ++i) settle();
  QTableView* t = rig.box()->table();
  t->setFocus();
  for (int i = 0; i < 4; ++i) QTest::keyClick(t, Qt::Key_PageDown);
  settle();
  auto rowRect = [&](int row) { return t->visualRect(rig.box()->list().index(row, 1)); };
  const int top = t->rowAt(t->viewport()->height() / 2);
  ASSERT_GT(top, 20);
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, rowRect(top).center());
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ControlModifier, rowRect(top + 2).center());
  settle();
  const QSet<QString> chosen = rig.box()->list().selection();
  ASSERT_EQ(chosen.size(), 2);
  const int scroll = t->verticalScrollBar()->value();
  ASSERT_GT(scroll, 0);

  auto* bar = w.findChild<QToolBar*>("toolbar");
  auto tab = [&](const QString& text) -> QToolButton* {
    for (auto* b : bar->findChildren<QToolButton*>()) {
      if (b->text() == text && b->isCheckable()) return b;
    }
    return nullptr;
  };
  for (const char* away : {"Contacts", "Calendar"}) {
    SCOPED_TRACE(away);
    QToolButton* b = tab(away);
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    settle();
    EXPECT_FALSE(rig.box());
    QToolButton* mail = tab("Mail");
    QTest::mouseClick(mail, Qt::LeftButton, {}, mail->rect().center());
    settle();
    ASSERT_TRUE(rig.box());
    EXPECT_EQ(rig.box()->list().selection(), chosen);
    EXPECT_EQ(rig.box()->table()->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(rig.box()->table()->selectionModel()->selectedRows().size(), 2);
  }
  keep(w, "back-to-mail-as-left");
}

// body(locale, size, name) for each locale at the usual and at the least size, the locale the default
// meanwhile and the one before it again after; name, "<locale>-<width>x<height>", traces the case.
template <class F>
void eachLocaleAtTwoSizes(std::initializer_list<QLocale> locales, F body) {
  const QLocale before;
  const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
  for (const QLocale& locale : locales) {
    for (const QSize size : {QSize(1200, 760), QSize(kMinWidth, kMinHeight)}) {
      const std::string name = locale.name().toStdString() + "-" + std::to_string(size.width()) + "x" +
                               std::to_string(size.height());
      SCOPED_TRACE(name);
      QLocale::setDefault(locale);
      body(locale, size, name);
    }
  }
}

// One message's day as a person reads it on the mail list, in the viewer and on the Calendar's
// month, under four locales: the Gregorian day, month and year in the locale's digits and names on
// every screen, never the Persian or Buddhist calendar beside it.
TEST(MainWindow, OneDayReadsAlikeOnTheMailAndCalendarScreensInFourLocales) {
  const QLocale before;
  const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Persian, QLocale::Iran),
                                QLocale(QLocale::Thai, QLocale::Thailand), QLocale(QLocale::Arabic, QLocale::Egypt)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime at = QDateTime(now.date().addDays(-2), QTime(12, 0), QTimeZone::utc());
    Rig rig;
    auto& w = rig.window;
    rig.model.answer("mailboxes", fx::sidebar());
    nlohmann::json r = fx::row("ada@example.com", 1, at.toMSecsSinceEpoch());
    rig.model.answer("search", nlohmann::json{{"rows", {r}}, {"total", 1}});
    rig.model.answer("message", nlohmann::json{{"id", "m1"}, {"thread", "t1"}, {"date", at.toMSecsSinceEpoch()},
                                               {"from", "Sam Lee <sam@example.org>"}, {"to", "ada@example.com"},
                                               {"cc", ""}, {"replyTo", ""}, {"subject", "Minutes"},
                                               {"labels", {"INBOX"}}, {"unread", false}, {"deleted", false},
                                               {"messageId", "<m1@example.com>"}, {"references", ""}, {"html", ""},
                                               {"text", "The minutes."}, {"remote", false}, {"path", "/data/a/m1.eml"},
                                               {"attachmentList", nlohmann::json::array()}});
    rig.model.answer("calendars", nlohmann::json::array({{{"id", "work"}, {"name", "Work"}, {"color", "#3f51b5"},
                                                          {"timeZone", "UTC"}, {"writable", true}}}));
    rig.model.answer("occurrences", nlohmann::json::array());
    w.resize(1100, 680);
    w.show();
    rig.model.publish(fx::status({fx::account("ada@example.com")}));
    mail::MessageViewer* viewer = shownViewer(w);
    ASSERT_TRUE(viewer);
    auto* box = qobject_cast<mail::MailboxView*>(w.screen());
    ASSERT_TRUE(box);
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString day = plain.toString(at.date().day()), year = plain.toString(now.date().year());
    const QString listed = box->list().data(box->list().index(0, mail::MailboxList::dateColumn)).toString();
    EXPECT_EQ(listed, common::shortDate(at, QDateTime::currentDateTime(), locale));
    EXPECT_TRUE(listed.contains(day)) << listed.toStdString();
    // The viewer's date, as its label shows it.
    QStringList labels;
    for (QLabel* l : viewer->findChildren<QLabel*>()) labels << l->text();
    const QString dated = viewer->model().dateText(locale);
    EXPECT_TRUE(labels.contains(dated)) << dated.toStdString();
    EXPECT_TRUE(dated.contains(day)) << dated.toStdString();
    EXPECT_TRUE(dated.contains(plain.toString(at.date().year()))) << dated.toStdString();
    if (locale.language() == QLocale::Persian) keep(w, "fa-mail-list-and-viewer");

    // The Calendar's month, reached by the switch and the Month button.
    auto* bar = w.findChild<QToolBar*>("toolbar");
    QToolButton* calendar = nullptr;
    for (auto* b : bar->findChildren<QToolButton*>()) {
      if (b->text() == "Calendar" && b->isCheckable()) calendar = b;
    }
    ASSERT_TRUE(calendar);
    QTest::mouseClick(calendar, Qt::LeftButton, {}, calendar->rect().center());
    settle();
    auto* month = w.findChild<QPushButton*>("spanMonth");
    ASSERT_TRUE(month);
    QTest::mouseClick(month, Qt::LeftButton, {}, month->rect().center());
    settle();
    auto* title = w.findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->text().contains(year)) << title->text().toStdString();
    EXPECT_TRUE(title->text().contains(locale.standaloneMonthName(now.date().month())) ||
                title->text().contains(locale.monthName(now.date().month())))
        << title->text().toStdString();
    if (locale.language() == QLocale::Persian) keep(w, "fa-calendar-month");
  }
}

// Across runs: far down a large Inbox, the thumb dragged by the mouse, a row clicked and the
// choice moved one down by a key; the window closes, and a new one over the same user defaults and
// worker opens on the same row, chosen and in view, with the list scrolled as it was left. When
// that message is gone by the next start, the list opens on the newest, at the top.
TEST(MainWindow, AcrossRunsTheChosenRowAndTheScrollComeBack) {
  MailRig rig(1000);
  for (int i = 0; i < 50 && !(rig.box() && rig.box()->list().rowCount() == 1000); ++i) settle();
  ASSERT_TRUE(rig.box());
  ASSERT_EQ(rig.box()->list().rowCount(), 1000);
  QTableView* t = rig.box()->table();
  QScrollBar* bar = t->verticalScrollBar();
  ASSERT_TRUE(dragThumbTo(bar, bar->height() * 3 / 5, 6)) << "the press missed the thumb";
  const int middle = t->rowAt(t->viewport()->height() / 2);
  ASSERT_GT(middle, 400);
  for (int i = 0; i < 100 && !rig.box()->list().rowAt(middle); ++i) settle();
  ASSERT_TRUE(rig.box()->list().rowAt(middle));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(rig.box()->list().index(middle, 1)).center());
  QTest::keyClick(t, Qt::Key_Down);
  settle();
  const QString chosen = rig.box()->list().rowAt(middle + 1)->key();
  ASSERT_EQ(chosen, QString("ada@example.com|m%1").arg(middle + 2));  // the row below the one clicked
  ASSERT_EQ(rig.box()->list().selection(), QSet<QString>{chosen});
  const int scroll = bar->value();
  ASSERT_GT(scroll, 400);
  rig.window.close();

  auto nextRun = [&] {
    auto w = std::make_unique<MainWindow>(rig.model, rig.updater, rig.loginItem, [] {},
                                          WindowPorts{&rig.panels, &rig.workspace, &rig.settings});
    w->show();
    return w;
  };
  auto boxOf = [](MainWindow& w) { return qobject_cast<mail::MailboxView*>(w.screen()); };
  {
    auto again = nextRun();
    for (int i = 0; i < 100 && !(boxOf(*again) && boxOf(*again)->list().restores() > 0); ++i) settle();
    mail::MailboxView* box = boxOf(*again);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->list().restores(), 1);
    settle();
    EXPECT_EQ(box->list().selection(), QSet<QString>{chosen});
    EXPECT_EQ(box->table()->verticalScrollBar()->value(), scroll);
    const QModelIndex at = box->list().index(middle + 1, 1);
    EXPECT_TRUE(box->table()->viewport()->rect().contains(box->table()->visualRect(at)));
    ASSERT_EQ(box->table()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(box->table()->selectionModel()->selectedRows()[0].row(), middle + 1);
    for (int i = 0; i < 100 && !qobject_cast<mail::MessageViewer*>(box->detailContent()); ++i) settle();
    EXPECT_TRUE(qobject_cast<mail::MessageViewer*>(box->detailContent()));
    keep(*again, "mail-across-runs-as-left");
    again->close();
  }

  // By the next start the message is gone: the newest, at the top.
  rig.rows.erase(rig.rows.begin() + middle + 1);
  auto third = nextRun();
  for (int i = 0; i < 100 && !(boxOf(*third) && boxOf(*third)->list().restores() > 0); ++i) settle();
  mail::MailboxView* box = boxOf(*third);
  ASSERT_TRUE(box);
  settle();
  EXPECT_EQ(box->list().selection(), QSet<QString>{"ada@example.com|m1"});
  EXPECT_EQ(box->table()->verticalScrollBar()->value(), 0);
  keep(*third, "mail-across-runs-chosen-gone");
}

// At 1200×760 and at the least size, in English and in Persian: the viewer's attachment buttons,
// a long name among them, stay inside the window (wrapped into rows, the long one elided in its
// middle); the list's Date column is as wide as the dates it writes, whole at the pane's edge; a
// long bare sender address keeps its domain.
TEST(MainWindow, TheListAndTheViewerFitAtTheLeastAndAUsualSize) {
  const std::string longName = "Quarterly report for the board of trustees, final revised edition with appendices.pdf";
  eachLocaleAtTwoSizes({QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Persian, QLocale::Iran)},
                       [&](const QLocale& locale, QSize size, const std::string& name) {
    Rig rig;
    auto& w = rig.window;
    const std::string account = "ada@example.com";
    const QDateTime now = QDateTime::currentDateTime();
    // Dates of every form the list writes: today's time, days of this year, a day of another.
    std::vector<QDateTime> dates{now.addSecs(-600), QDateTime(QDate(now.date().year() - 1, 12, 8), QTime(9, 0))};
    for (int m = 1; m < now.date().month(); ++m) dates.emplace_back(QDate(now.date().year(), m, 28), QTime(9, 0));
    rig.model.answer("mailboxes", fx::sidebar());
    nlohmann::json rows = nlohmann::json::array();
    for (size_t i = 0; i < dates.size(); ++i) {
      nlohmann::json r = fx::row(account, static_cast<int>(i) + 1, dates[i].toMSecsSinceEpoch(), i < 2);
      if (i == 0) {
        r["from"] = "jonathan.quincy.longfellow-smythe@correspondence.example.org";
        r["sender"] = "";
      }
      rows.push_back(r);
    }
    rig.model.answer("search", nlohmann::json{{"rows", rows}, {"total", rows.size()}});
    rig.model.answer(
        "message",
        nlohmann::json{{"id", "m1"}, {"thread", "t1"}, {"date", dates[0].toMSecsSinceEpoch()},
                       {"from", "jonathan.quincy.longfellow-smythe@correspondence.example.org"}, {"to", account},
                       {"cc", ""}, {"replyTo", ""}, {"subject", "The figures"}, {"labels", {"INBOX"}},
                       {"unread", false}, {"deleted", false}, {"messageId", "<m1@example.com>"}, {"references", ""},
                       {"html", ""}, {"text", "The figures are attached."}, {"remote", false},
                       {"path", "/data/a/m1.eml"},
                       {"attachmentList",
                        {{{"index", 0}, {"name", longName}, {"type", "application/pdf"}, {"size", 2'348'213}, {"inline", false}},
                         {{"index", 1}, {"name", "chart.png"}, {"type", "image/png"}, {"size", 912}, {"inline", false}},
                         {{"index", 2}, {"name", "minutes.txt"}, {"type", "text/plain"}, {"size", 4012}, {"inline", false}}}}});
    rig.model.answer("act", nullptr);
    w.resize(size);
    w.show();
    rig.model.publish(fx::status({fx::account(QString::fromStdString(account))}));
    mail::MessageViewer* viewer = shownViewer(w);
    ASSERT_TRUE(viewer);
    for (int i = 0; i < 20 && viewer->attachmentButtons().size() < 3; ++i) settle();
    settle();
    EXPECT_EQ(w.size(), size);
    ASSERT_EQ(viewer->attachmentButtons().size(), 3u);
    for (QToolButton* b : viewer->attachmentButtons()) {
      const QRect r(b->mapTo(&w, QPoint(0, 0)), b->size());
      EXPECT_TRUE(b->isVisible());
      EXPECT_TRUE(w.rect().contains(r)) << b->accessibleName().toStdString() << " at " << r.x() << "+" << r.width();
      EXPECT_FALSE(b->accessibleName().isEmpty());
    }
    EXPECT_TRUE(viewer->attachmentButtons()[0]->accessibleName().startsWith(QString::fromStdString(longName)));

    auto* box = qobject_cast<mail::MailboxView*>(w.screen());
    ASSERT_TRUE(box);
    QTableView* t = box->table();
    QHeaderView* header = t->horizontalHeader();
    const int dateColumn = mail::MailboxList::dateColumn;
    // The Date column ends inside the list, and every date fits it whole.
    EXPECT_LE(header->sectionViewportPosition(dateColumn) + header->sectionSize(dateColumn), t->viewport()->width());
    for (int row = 0; row < box->list().rowCount(); ++row) {
      const QString date = box->list().data(box->list().index(row, dateColumn)).toString();
      EXPECT_LE(t->fontMetrics().horizontalAdvance(date) + 12, header->sectionSize(dateColumn)) << date.toStdString();
    }
    keep(w, ("screens-fit-" + name).c_str());
  });
}

// The account page's relative times in German and Persian stand in the page's English words as a
// whole ("up to date 7 seconds ago", "Last snapshot ۲ minutes ago"), never half in the locale's.
TEST(MainWindow, RelativeTimesReadInOneLanguageOnTheAccountPage) {
  eachLocaleAtTwoSizes({QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Persian, QLocale::Iran)},
                       [&](const QLocale& locale, QSize size, const std::string& name) {
    Rig rig;
    auto& w = rig.window;
    rig.model.answer("mailboxes", fx::sidebar());
    rig.model.answer("snapshots", nlohmann::json::array());
    w.resize(size);
    w.show();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    api::Account a = pageAccount("idle");
    a.contactsSync = api::Account::Side{"idle", "", now.addSecs(-7).toString(Qt::ISODate), "", QString("Up to date")};
    a.history = api::Account::History{now.addSecs(-125).toString(Qt::ISODate), ""};
    a.lastSync = now.addSecs(-7).toString(Qt::ISODate);
    rig.model.publish(fx::status({a}));
    settle();
    w.routing().select(mail::Place::status("ada@example.com"));
    settle();
    QStringList texts;
    for (auto* l : w.findChildren<QLabel*>()) {
      if (l->isVisible()) texts << l->text();
    }
    const QString all = texts.join("\n");
    // The figures in the locale's digits, the words English.
    EXPECT_TRUE(all.contains("up to date " + locale.toString(7) + " seconds ago") ||
                all.contains("up to date " + locale.toString(8) + " seconds ago"))
        << all.toStdString();
    EXPECT_TRUE(all.contains("Last snapshot ")) << all.toStdString();
    for (const char* foreign : {"vor ", "Sekunden", "Minuten", "\u067e\u06cc\u0634", "\u062f\u0642\u06cc\u0642\u0647"}) {
      EXPECT_FALSE(all.contains(QString::fromUtf8(foreign))) << foreign;
    }
    if (locale.language() == QLocale::Persian) {
      EXPECT_TRUE(all.contains(QStringLiteral("Last snapshot \u06f2 minutes ago"))) << all.toStdString();
    }
    keep(w, ("screens-relative-" + name).c_str());
  });
}

}  // namespace
}  // namespace ambervale::app
