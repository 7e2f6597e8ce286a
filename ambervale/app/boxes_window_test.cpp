// The notices, the choose-location page and the account page's two boxes rendered offscreen over a
// scripted worker model; each test writes what it rendered to build/ambervale/app/screens/.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>
#include <QToolButton>

#include "ambervale/app/choose_location_widgets.h"
#include "ambervale/app/room_check.h"
#include "ambervale/contacts/contact_card.h"
#include "ambervale/common/ports_widgets.h"
#include "ambervale/app/history_box_widgets.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/app/takeout_box_widgets.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"
#include "testing/app/sidebar_fixture.h"
#include "testing/app/window_ground.h"

namespace ambervale::app {
namespace {

namespace fx = mail::fixture;

// Renders the widget into a PNG and makes the folder first, so the order of the tests does not
// matter. The pictures are for people to look at; no expectation reads them back.
void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

// Handling one event can post others, such as layout requests and queued calls, so a single pass
// may leave work behind. This does not wait for time to pass: what depends on a running timer
// needs QTest::qWait instead.
void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// Returns the first descendant whose text matches exactly, or null. Hidden widgets match too,
// which is why the tests ask isVisible() separately. Several callers use the result without a null
// check, so a changed label text must be changed in those calls as well.
template <class T>
T* find(QWidget& w, const QString& text) {
  for (T* b : w.findChildren<T*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// A window over scripted ports, alerts among them, and its own user defaults and autostart folder.
struct Rig : WindowGround {
  // Declared before the window, which is given its address: members are made in this order and
  // destroyed in reverse, so the alerts outlive the window. The base class comes before both and
  // supplies the model, ports and settings.
  common::ScriptedAlerts alerts;
  MainWindow window{model, updater, loginItem, [] {}, {&panels, &workspace, &settings, &alerts}};
};

// Takes one status through its stages: waiting with an address, waiting without one, and no longer
// waiting. The strip found at the start is used to the end, so it must change itself rather than
// be replaced.
TEST(Notices, TheWaitingStripOpensAgainAndCancels) {
  Rig rig;
  auto& w = rig.window;
  w.show();
  auto s = fx::status({});
  s.signIn.waiting = true;
  s.signIn.url = "https://accounts.google.com/o/oauth2/v2/auth?client_id=1234.apps&state=x";
  s.log = QStringList{"04:35:10 worker 1.0 started", "04:35:11 sign-in: waiting for the browser"};
  rig.model.publish(s);
  settle();
  WaitingForGoogle* strip = nullptr;
  // Hidden strips would be found as well, so the loop takes one that is on screen.
  for (auto* f : w.findChildren<WaitingForGoogle*>()) {
    if (f->isVisible()) strip = f;
  }
  ASSERT_TRUE(strip);
  EXPECT_TRUE(find<QLabel>(*strip, "Waiting for you to sign in to Google in your browser…"));
  ASSERT_TRUE(strip->openAgainButton()->isVisible());
  strip->openAgainButton()->click();
  strip->openAgainButton()->click();
  // Two clicks must open the address twice: the button stays usable, for a user who closed the
  // browser tab. The parentheses build a vector of two equal strings.
  EXPECT_EQ(rig.workspace.opened, (std::vector<QString>(2, s.signIn.url)));
  keep(w, "notices-waiting-for-google");
  strip->cancelButton()->click();
  ASSERT_EQ(rig.model.sent("cancelSignIn").size(), 1u);
  // The request carries an empty object, not null and not an email: there is no account yet to
  // name.
  EXPECT_EQ(rig.model.sent("cancelSignIn")[0].body, nlohmann::json::object());

  // Without an address there is nothing to open again, but the wait can still be cancelled. No
  // settle() follows the publish, so the strip has to follow the status within that call.
  s.signIn.url = "";
  rig.model.publish(s);
  EXPECT_FALSE(strip->openAgainButton()->isVisible());
  EXPECT_TRUE(strip->cancelButton()->isVisible());
  s.signIn.waiting = false;
  rig.model.publish(s);
  EXPECT_FALSE(strip->isVisible());
}

TEST(Notices, TheBannerTextCanBeSelectedAndTheLoginNoteDismissed) {
  Rig rig;
  auto& w = rig.window;
  w.show();
  rig.model.setProblemText(QString("the settings could not be read; the log says why"));
  auto s = fx::status({fx::account("ada@example.com", "", "choosing")});
  rig.model.publish(s);
  // Set again after the publish, so the checks below hold whether or not a new status clears the
  // problem text.
  rig.model.setProblemText(QString("the settings could not be read; the log says why"));
  settle();
  Banner* banner = nullptr;
  for (auto* b : w.findChildren<Banner*>()) {
    if (b->isVisible()) banner = b;
  }
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->text(), "the settings could not be read; the log says why");
  EXPECT_TRUE(banner->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Twelve characters from position 0 are exactly "the settings": 3 letters, a space and 8
  // letters.
  banner->label()->setSelection(0, 12);
  EXPECT_EQ(banner->label()->selectedText(), "the settings");

  LoginNote* note = nullptr;
  for (auto* n : w.findChildren<LoginNote*>()) {
    if (n->isVisible()) note = n;
  }
  ASSERT_TRUE(note);
  EXPECT_TRUE(find<QLabel>(*note, "ambervale syncs only while it is running. Open it when you log in?"));
  keep(w, "notices-banner-and-login-note");
  find<QPushButton>(*note, "Not Now")->click();
  EXPECT_FALSE(note->isVisible());
  // The dismissal is kept in the settings. Other tests set this same key beforehand, so that the
  // note stays out of their pages.
  EXPECT_TRUE(rig.settings.value("loginNoteDismissed").toBool());
}

TEST(Notices, TheActivityLogShowsItsQuietLineThenFollowsNewLines) {
  ActivityLog log;
  log.resize(600, 60);
  log.show();
  // The log switches between two pages, a label while it is empty and the text rows afterwards.
  // The cast below relies on the current page being a QLabel.
  EXPECT_TRUE(log.showsEmpty());
  EXPECT_EQ(qobject_cast<QLabel*>(log.currentWidget())->text(), "Activity will appear here");
  log.setLines({"first"});
  EXPECT_FALSE(log.showsEmpty());
  EXPECT_EQ(log.rows()->toPlainText(), "first");
  QStringList many;
  // Forty lines cannot fit in a log 60 pixels high, so there is something to scroll. Growing from
  // 1 line to 40 must take the view to the end.
  for (int i = 0; i < 40; ++i) many << QString("line %1").arg(i);
  log.setLines(many);
  QScrollBar* bar = log.rows()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(3);
  many.removeFirst();
  many << "line 40";
  log.setLines(many);  // the same count: the rows change, the view stays
  EXPECT_EQ(bar->value(), 3);
  EXPECT_TRUE(log.rows()->toPlainText().endsWith("line 40"));

  ActivityLog late;
  late.setLines(many);  // lines before it comes on screen: it starts at the top
  late.resize(600, 60);
  late.show();
  EXPECT_EQ(late.rows()->verticalScrollBar()->value(), 0);

  // A line longer than the log is wide wraps inside it: nothing runs past the edge.
  const QString wide = "03:11:19  ada@example.com: sync failed, trying again in 30s: Google can't be reached, "
                       "while reading /tmp/ambervale/a-rather-long-folder-name/ada@example.com/index.nosync";
  ActivityLog narrow;
  narrow.resize(300, 200);
  narrow.show();
  narrow.setLines({wide});
  QCoreApplication::processEvents();
  EXPECT_FALSE(narrow.rows()->horizontalScrollBar()->isVisible());
  const QTextBlock block = narrow.rows()->document()->firstBlock();
  ASSERT_TRUE(block.layout());
  // At a width of 300 the text needs at least three lines, which shows that it wrapped and was not
  // cut off.
  EXPECT_GT(block.layout()->lineCount(), 2);
  for (int i = 0; i < block.layout()->lineCount(); ++i) {
    // naturalTextWidth() is the room the text of a line really takes up. Each line is measured
    // because the long path has no spaces: wrapping between words alone could leave that one line
    // too wide.
    EXPECT_LE(block.layout()->lineAt(i).naturalTextWidth(), narrow.rows()->viewport()->width());
  }
  keep(narrow, "activity-log-wrapped");
}

// Follows one account through the page: counting, measured, folder chosen, and at last removed.
// Each step changes the same status and publishes it again, so the later steps depend on the
// earlier ones.
TEST(ChooseLocationPage, DuringAndAfterTheSurvey) {
  Rig rig;
  auto& w = rig.window;
  w.show();
  auto a = fx::account("ada@example.com", "", "choosing");
  a.phase = "Counting messages";
  a.total = 5000;
  a.done = 1200;
  auto s = fx::status({a});
  s.archive = rig.dir.filePath("Ambervale");
  s.log = QStringList{"04:40:02 ada@example.com: signed in", "04:40:03 ada@example.com: measuring the mailbox"};
  // Set before the first publish, so the login note does not take up room on the page or in its
  // pictures.
  rig.settings.setValue("loginNoteDismissed", true);
  rig.model.publish(s);
  settle();
  auto* page = qobject_cast<ChooseLocation*>(w.screen());
  ASSERT_TRUE(page);
  // While measured is false the size of the mail is not known, so no folder can be chosen yet.
  // Removing the account is possible from the start.
  EXPECT_FALSE(page->chooseButton()->isVisible());
  EXPECT_TRUE(page->removeButton()->isVisible());
  QProgressBar* bar = nullptr;
  for (auto* b : page->findChildren<QProgressBar*>()) {
    if (b->isVisible()) bar = b;
  }
  ASSERT_TRUE(bar);
  // 1,200 of 5,000 is 0.24, and 240 is that share of 1000: the bar counts in thousandths, not in
  // messages.
  EXPECT_EQ(bar->value(), 240);
  EXPECT_TRUE(find<QLabel>(*page, "Counting messages 1,200 of 5,000"));
  keep(w, "choose-location-measuring");

  a.measured = true;
  a.inGmail = 48210;
  // Bytes, shown in decimal units: 12,400,000,000 becomes "12.4 GB", where units of 1024 would
  // give about 11.5.
  a.needed = 12'400'000'000;
  s.accounts = {a};
  rig.model.publish(s);
  settle();
  ASSERT_EQ(w.screen(), page);  // the same account's page follows the status
  EXPECT_TRUE(page->chooseButton()->isVisible());
  EXPECT_TRUE(page->chooseButton()->isDefault());
  EXPECT_TRUE(find<QLabel>(*page, "48,210 messages in Gmail, about 12.4 GB with their attachments."));
  keep(w, "choose-location-measured");

  // With ok true the room check raises no warning, so the chosen folder goes straight to
  // setLocation. The folder panel is scripted as well and answers with the path below.
  rig.model.answer("room", nlohmann::json{{"ok", true}});
  rig.panels.answers = {QStringList{"/media/ada/Disk"}};
  // Return presses "Choose Folder…", the page's default, wherever the focus is in the window.
  w.activateWindow();
  // Focus and the Return key depend on the window being active, so the test stops here if it does
  // not become so.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // The focus is put on the window itself. Were it on the button, the key press would not show
  // that the page's default works from elsewhere.
  w.setFocus();
  QTest::keyClick(&w, Qt::Key_Return);
  settle();
  ASSERT_EQ(rig.panels.asked.size(), 1u);
  ASSERT_EQ(rig.model.sent("setLocation").size(), 1u);
  EXPECT_EQ(rig.model.sent("setLocation")[0].body,
            (nlohmann::json{{"email", "ada@example.com"}, {"path", "/media/ada/Disk"}}));

  rig.alerts.answers = {std::nullopt};  // the dialog's cancel
  QTest::mouseClick(page->removeButton(), Qt::LeftButton);
  EXPECT_TRUE(rig.model.sent("removeAccount").empty());
  // A scripted answer is an index into the choices asked: 0 is "Remove". After the cancel above
  // nothing was sent; now one request must go out.
  rig.alerts.answers = {0};
  QTest::mouseClick(page->removeButton(), Qt::LeftButton);
  // The cancelled question counts too, so the one looked at below is the second, at index 1.
  ASSERT_EQ(rig.alerts.asked.size(), 2u);
  EXPECT_EQ(rig.alerts.asked[1].title, "Remove ada@example.com?");
  EXPECT_EQ(rig.alerts.asked[1].message, "ambervale gives its sign-in back to Google. Nothing has been downloaded.");
  EXPECT_EQ(rig.alerts.asked[1].buttons, (common::Choices{{"Remove", common::Choice::Role::destructive},
                                                             {"Cancel", common::Choice::Role::cancel}}));
  EXPECT_EQ(rig.model.sent("removeAccount").size(), 1u);
}

// Every question the account screens and the contact card ask, put by the real message box and
// answered with real keys: each button's role, the default, and what Return and Escape answer.
TEST(Questions, ReturnNeverDestroysAndEscapeCancels) {
  using R = QMessageBox::ButtonRole;
  struct Case {
    const char* name;
    common::Choices choices;
    std::vector<R> roles;
    QString defaultText;
    // Indexes into choices, as ask() returns them. For the room warning Return gives 0, "Use It
    // Anyway", and Escape gives 1, "Cancel". For both removals the default is "Cancel", so either
    // key gives 1.
    std::optional<int> onReturn, onEscape;
  };
  // The choices come from the functions the program itself uses, so a role or default changed
  // there shows up here.
  const std::vector<Case> cases{
      {"room warning", roomChoices(), {R::AcceptRole, R::RejectRole}, "Use It Anyway", 0, 1},
      {"account removal", removeChoices(), {R::DestructiveRole, R::RejectRole}, "Cancel", 1, 1},
      {"contact delete", contacts::ContactCardModel::deleteChoices(), {R::DestructiveRole, R::RejectRole}, "Cancel", 1,
       1},
  };
  QWidget owner;
  owner.resize(600, 400);
  owner.show();
  common::MessageBoxAlerts alerts(&owner);
  for (const auto& c : cases) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? " Return" : " Escape"));
      std::vector<R> roles;
      QString defaultText;
      // ask() does not return until the box is answered, so the key press has to be arranged
      // beforehand. The timer fires in the event loop that the box runs, when the box is already
      // the active modal widget.
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        for (auto* b : box->buttons()) roles.push_back(box->buttonRole(b));
        // With no default button the text stays empty, and the comparison after the answer fails
        // with a clear difference.
        if (box->defaultButton()) defaultText = box->defaultButton()->text();
        if (key == Qt::Key_Return && std::string(c.name) == "account removal") keep(*box, "question-remove-account");
        QTest::keyClick(box, key);
      });
      const auto answer = alerts.ask("Remove ada@example.com?", "The mail already downloaded stays.", c.choices);
      // The box orders buttons by the desktop's rules; the roles match as a set.
      std::ranges::sort(roles);
      auto want = c.roles;
      std::ranges::sort(want);
      EXPECT_EQ(roles, want);
      EXPECT_EQ(defaultText, c.defaultText);
      EXPECT_EQ(answer, key == Qt::Key_Return ? c.onReturn : c.onEscape);
    }
  }
}

// Return presses the button that has the focus (moved there by Tab), unless that one destroys.
TEST(Questions, ReturnPressesTheFocusedButtonButNeverADestructiveOne) {
  QWidget owner;
  owner.resize(600, 400);
  owner.show();
  common::MessageBoxAlerts alerts(&owner);
  struct Case {
    const char* name;
    common::Choices choices;
    QString focused;
    std::optional<int> onReturn;
  };
  // In both cases Tab moves from the default to the other button. On the room warning that is
  // "Cancel", and Return answers 1. On the removal it is "Remove", yet Return still answers 1,
  // "Cancel", because the focused button destroys.
  for (const auto& c : {Case{"room warning, Cancel focused", roomChoices(), "Cancel", 1},
                        Case{"account removal, Remove focused", removeChoices(), "Remove", 1}}) {
    SCOPED_TRACE(c.name);
    QString focused;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      // As a window manager would: the question is the active window.
      QApplication::setActiveWindow(box);
      QWidget* start = QApplication::focusWidget();
      QWidget* now = nullptr;
      if (start) {
        QTest::keyClick(start, Qt::Key_Tab);
        now = QApplication::focusWidget();
      }
      // The focus must have moved to another button. If Tab did nothing, Return would only press
      // the default, and the test would prove nothing about focus.
      if (auto* b = qobject_cast<QPushButton*>(now); b && now != start) {
        focused = b->text();
        QTest::keyClick(b, Qt::Key_Return);
      } else {
        ADD_FAILURE() << "no button took the focus by Tab";
        // Closes the box so that ask() returns; without this the test would hang instead of
        // failing.
        box->reject();
      }
    });
    const auto answer = alerts.ask("A question", "Its message.", c.choices);
    EXPECT_EQ(focused, c.focused);
    EXPECT_EQ(answer, c.onReturn);
  }
}

// The real folder panel: its message stands inside it above the file list, and the folder typed
// into it is the one answered.
TEST(FilePanel, TheMessageStandsAboveTheListAndTheTypedFolderIsTheOne) {
  QTemporaryDir dir;
  const QString disk = dir.filePath("Disk");
  ASSERT_TRUE(QDir().mkpath(disk));
  QWidget owner;
  owner.resize(900, 600);
  owner.show();
  common::DialogPanels panels(&owner);
  const QString message =
      "Choose where to keep ada@example.com's mail: about 12.4 GB. A folder named ada@example.com is made inside the "
      "one you choose.";
  // An ASSERT inside the lambda leaves only the lambda. This flag tells the test body that the
  // steps ran to their end.
  bool checked = false;
  QTimer::singleShot(0, [&] {
    auto* panel = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(panel);
    // Found by object name, so the name given to the message label in the panel has to match this
    // one.
    auto* text = panel->findChild<QLabel*>("PanelMessage");
    auto* files = panel->findChild<QFileDialog*>();
    ASSERT_TRUE(text && files);
    EXPECT_EQ(text->text(), message);
    EXPECT_TRUE(text->isVisible());
    // Both geometries are in their parent's coordinates, so the comparison means something only
    // while label and file list share a parent.
    EXPECT_LT(text->geometry().bottom(), files->geometry().top());
    // The name Qt gives the line edit in its own file dialog. The desktop's native dialog has no
    // such child, so the panel must use Qt's.
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    keep(*panel, "folder-panel");
    name->setFocus();
    QTest::keyClicks(name, disk);
    QTest::keyClick(name, Qt::Key_Return);
    checked = true;
  });
  // The panel starts in dir, the parent of the folder typed in. The answer can therefore equal
  // disk only if the typed path was taken, not the starting folder.
  const auto chosen = panels.folder(message, "Keep It Here", dir.path());
  EXPECT_TRUE(checked);
  EXPECT_EQ(chosen, disk);
}

// A folder that cannot hold the archive is refused with its reason before anything is sent;
// Escape closes the refusal.
TEST(ChooseLocationPage, AnUnusableFolderIsRefusedBeforeAnythingIsSent) {
  client::FakeWorkerModel<api::Status> model;
  // The worker would accept any folder here, so a refusal can come only from the program's own
  // check.
  model.answer("room", nlohmann::json{{"ok", true}});
  common::ScriptedPanels panels;
  // The real message box, so that its texts can be read and Escape tried; only the folder panel is
  // scripted.
  common::MessageBoxAlerts alerts;
  QObject lifetime;
  QTemporaryDir dir;
  ChooseLocation page(model, panels, alerts, &lifetime);
  auto a = fx::account("ada@example.com", "", "choosing");
  a.measured = true;
  a.inGmail = 4000;
  a.needed = 149'000'000;
  page.resize(800, 500);
  page.setAccount(a, dir.filePath("Ambervale"));
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  // Linux mounts /proc without the test having to prepare a disk, and it cannot hold an archive.
  panels.answers = {QStringList{"/proc"}};
  QString title, reason;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    title = box->text();
    reason = box->informativeText();
    keep(*box, "choose-location-refused");
    QTest::keyClick(box, Qt::Key_Escape);
  });
  QTest::keyClick(&page, Qt::Key_Return);
  settle();
  EXPECT_EQ(title, "Choose another folder");
  EXPECT_EQ(reason, "/proc is on the system's proc file system, which holds no files.");
  // Looks at requests of every kind: not even "room" may have been sent, as the folder is ruled
  // out before the worker is asked.
  EXPECT_TRUE(model.sent().empty());
}

// The boxes as the account page holds them: in a column of the page's width.
struct Page {
  // The order of the members matters. ports refers to the ones above it, so it stays last; page is
  // destroyed before the model and the scripted ports, and takes the boxes that are its children
  // with it.
  client::FakeWorkerModel<api::Status> model;
  common::ScriptedPanels panels;
  common::ScriptedAlerts alerts;
  common::RecordingWorkspace workspace;
  QObject lifetime;
  QWidget page;
  BoxPorts ports{panels, alerts, workspace, &lifetime};
};

// An account whose first download is complete and whose backup is running. The times are counted
// back from now, 4 minutes for the history and 6 hours for the backup, so texts that tell an age
// do not depend on the day of the run.
api::Account backingUp() {
  auto a = fx::account("ada@example.com", "/home/ada/Ambervale/ada@example.com");
  a.fullSync = true;
  a.history = api::Account::History{QDateTime::currentDateTimeUtc().addSecs(-240).toString(Qt::ISODate), ""};
  api::Account::Backup b;
  b.dir = "/media/ada/Backup Disk/ada@example.com";
  b.every = 6;
  b.state = "backing-up";
  b.phase = "Copying messages 12,000 of 48,210";
  b.last = QDateTime::currentDateTimeUtc().addSecs(-6 * 3600).toString(Qt::ISODate);
  a.backup = b;
  return a;
}

TEST(BackupBoxWidget, DuringABackupAndWithItsPastSnapshots) {
  Page p;
  // Newest first, with three shapes: deleted messages, none deleted, and an entry without
  // "source", which the box must accept too.
  p.model.answer("snapshots",
                 nlohmann::json::array({{{"time", "2026-12-16T04:31:00Z"}, {"messages", 48210}, {"deleted", 3},
                                         {"source", "history"}},
                                        {{"time", "2026-12-15T22:00:00Z"}, {"messages", 48190}, {"deleted", 0},
                                         {"source", "backup"}},
                                        {{"time", "2026-12-14T09:12:00Z"}, {"messages", 1}, {"deleted", 0}}}));
  auto* box = new BackupBox(p.model, p.ports, backingUp(), &p.page);
  auto* v = new QVBoxLayout(&p.page);
  v->addWidget(box);
  v->addStretch();
  p.page.resize(720, 560);
  p.page.show();
  settle();
  auto* now = find<QPushButton>(*box, "Back Up Now");
  ASSERT_TRUE(now);
  // A running backup cannot be started a second time, and the offer of another disk is hidden
  // because one is already in use.
  EXPECT_FALSE(now->isEnabled());
  EXPECT_TRUE(find<QLabel>(*box, "Backing up: Copying messages 12,000 of 48,210"));
  EXPECT_FALSE(find<QPushButton>(*box, "Back Up to Another Disk…")->isVisible());
  auto* picker = box->findChild<QComboBox*>();
  EXPECT_EQ(picker->currentText(), "Every 6 hours");
  EXPECT_EQ(picker->width(), 150);
  keep(p.page, "history-and-backups-backing-up");

  find<QToolButton>(*box, "Past snapshots")->click();
  settle();
  // Opening the section has led to one request for the list, not one for each snapshot.
  EXPECT_EQ(p.model.sent("snapshots").size(), 1u);
  EXPECT_TRUE(find<QLabel>(*box, "48,210 messages, 3 deleted in Gmail"));
  // With 0 deleted the text ends after the count; the entry with 3 deleted above has the second
  // part as well.
  EXPECT_TRUE(find<QLabel>(*box, "1 messages"));
  p.page.resize(720, 760);
  keep(p.page, "history-and-backups-past-snapshots");

  picker->setCurrentIndex(4);
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the test
  // emits it itself.
  emit picker->activated(4);
  EXPECT_EQ(p.model.sent("setBackup").back().body,
            (nlohmann::json{{"email", "ada@example.com"}, {"path", "/media/ada/Backup Disk"}, {"every", 168}, {"keep", 30}}));
  EXPECT_EQ(picker->currentText(), "Every 6 hours");  // the status, not the click, moves it

  auto idle = backingUp();
  idle.backup = std::nullopt;
  // A time in the year 1 counts as no time at all: together with fullSync false the box says that
  // the history has yet to begin, rather than showing an age.
  idle.history->last = "0001-01-01T00:00:00Z";
  idle.fullSync = false;
  box->setAccount(idle);
  EXPECT_TRUE(find<QPushButton>(*box, "Back Up to Another Disk…")->isVisible());
  EXPECT_TRUE(find<QLabel>(*box, "Begins once the first download is done"));
}

// Takes one box through an export that runs, is done, and has failed. Only the account handed to
// setAccount() changes, so the box must take its texts and buttons from that.
TEST(ExportBoxWidget, WhileExportingAndAfterAnExport) {
  Page p;
  auto a = fx::account("ada@example.com");
  a.exportState = api::Account::Export{"exporting", "Writing Mail", "", ""};
  auto* box = new ExportBox(p.model, p.ports, a, &p.page);
  auto* v = new QVBoxLayout(&p.page);
  v->addWidget(box);
  v->addStretch();
  p.page.resize(720, 200);
  p.page.show();
  settle();
  // The worker's phase "Writing Mail" is put in lower case, since it follows a colon in the middle
  // of a line.
  EXPECT_TRUE(find<QLabel>(*box, "Exporting: writing mail"));
  EXPECT_FALSE(box->exportButton()->isEnabled());
  // Only the button waits for the running export; the choice of format can already be made for the
  // next one.
  EXPECT_TRUE(box->zipToggle()->isEnabled());
  EXPECT_TRUE(box->zipToggle()->isChecked());
  EXPECT_EQ(box->zipToggle()->text(), "As a .zip");
  keep(p.page, "takeout-export-exporting");

  box->zipToggle()->click();
  a.exportState = api::Account::Export{"done", "", "/home/ada/Downloads/takeout-ada@example.com-20261216T0450.zip", ""};
  box->setAccount(a);
  EXPECT_TRUE(box->exportButton()->isEnabled());
  EXPECT_FALSE(box->zipToggle()->isChecked());  // kept through the status
  auto* reveal = find<QPushButton>(*box, "Show in File Manager");
  ASSERT_TRUE(reveal && reveal->isVisible());
  reveal->click();
  // The path goes to the file manager just as the status gave it.
  EXPECT_EQ(p.workspace.revealed, std::vector<QString>{a.exportState->path});
  keep(p.page, "takeout-export-done");

  a.exportState = api::Account::Export{"failed", "", "", "exporting: no room left on the disk"};
  box->setAccount(a);
  EXPECT_TRUE(find<QLabel>(*box, "exporting: no room left on the disk")->isVisible());
  // A failure must not block another attempt: the reason is shown and the button works again.
  EXPECT_TRUE(box->exportButton()->isEnabled());
}

// The account page in Persian during a download: its figures in one digit system, the worker's
// line among them, and what "On disk" counts said.
TEST(AccountPageBoxes, ThePageInPersianWritesOneDigitSystem) {
  // The default locale belongs to the whole process, so it is put back however the test ends, an
  // early return from an ASSERT included. Declared before the rig, it does so after the window is
  // gone.
  struct Restore {
    QLocale was = QLocale();
    ~Restore() { QLocale::setDefault(was); }
  } restore;
  // Set before the window is made, because widgets take the default locale when they are created.
  QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran));
  Rig rig;
  auto& w = rig.window;
  rig.settings.setValue("loginNoteDismissed", true);
  rig.model.answer("mailboxes", fx::sidebar());
  w.resize(1100, 760);
  w.show();
  auto a = fx::account("ada@example.com", "/home/ada/Ambervale/ada@example.com");
  a.state = "syncing";
  a.line = "Downloading messages 1,234 of 20,000 (6%), about 3 h left";
  a.counts = {1234, 0, 21'400'000, 310, 1204, 3, 1800};
  // These agree with the worker's line: 1,234 of 20,000 is 6.17%, written there as 6%.
  std::tie(a.done, a.total, a.perMinute) = std::tuple{1234, 20000, 118.0};
  rig.model.publish(fx::status({a}));
  settle();
  w.routing().select(mail::Place::status("ada@example.com"));
  settle();
  // The digits become Persian ones and the comma inside a number the Arabic thousands separator,
  // so 1,234 turns into four Persian digits with that mark after the first. The words stay, and so
  // does the comma after the bracket, which is not part of a number.
  const QString line = QString::fromUtf8("Downloading messages \u06f1\u066c\u06f2\u06f3\u06f4 of "
                                         "\u06f2\u06f0\u066c\u06f0\u06f0\u06f0 (\u06f6%), about \u06f3 h left");
  EXPECT_TRUE(find<QLabel>(w, line)) << "the worker's line in Persian digits";
  bool onDisk = false;
  // Only the end of the text is compared, as the figure before it depends on the locale. Once one
  // label has matched, the result stays true.
  for (auto* l : w.findChildren<QLabel*>()) onDisk = onDisk || l->text().endsWith(" of mail, without the index and history");
  EXPECT_TRUE(onDisk);
  keep(w, "account-page-fa-IR");
}

// The boxes must be there when the account's page is opened and must take in a later status
// themselves. The pointers found first are compared again after the second publish.
TEST(AccountPageBoxes, ThePageHoldsBothBoxesAndTheyFollowTheStatus) {
  Rig rig;
  auto& w = rig.window;
  rig.settings.setValue("loginNoteDismissed", true);
  rig.model.answer("mailboxes", fx::sidebar());
  w.show();
  auto a = backingUp();
  a.line = "Up to date";
  a.exportState = api::Account::Export{"done", "", "/home/ada/Downloads/takeout-ada@example.com-20261216T0450.zip", ""};
  rig.model.publish(fx::status({a}));
  settle();
  w.routing().select(mail::Place::status("ada@example.com"));
  settle();
  auto* backups = w.findChild<BackupBox*>();
  auto* exports = w.findChild<ExportBox*>();
  ASSERT_TRUE(backups && exports);
  EXPECT_TRUE(backups->isVisible());
  EXPECT_TRUE(find<QLabel>(*backups, "Backing up: Copying messages 12,000 of 48,210"));
  // Scroll the page down to the two boxes for the picture.
  if (auto* area = qobject_cast<QScrollArea*>(w.screen())) area->ensureWidgetVisible(exports);
  settle();
  keep(w, "account-page-boxes");

  a.backup->state = "idle";
  a.backup->last = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  rig.model.publish(fx::status({a}));
  settle();
  // Boxes made anew would lose what the user had set in them, such as the .zip choice or an opened
  // list.
  EXPECT_EQ(w.findChild<BackupBox*>(), backups);  // the same boxes, new texts
  EXPECT_TRUE(find<QPushButton>(*backups, "Back Up Now")->isEnabled());
}

// Runs act on the next message box once it is up, from the event loop the box itself runs.
void onNextBox(std::function<void(QMessageBox&)> act) {
  auto* poll = new QTimer;
  // Polls instead of firing once, because the box may come up only after further events, such as
  // the worker's answer to a request.
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before act runs: act may enter an event loop of its own, where the timer would
    // otherwise fire again and call act twice.
    poll->stop();
    poll->deleteLater();
    act(*box);
  });
  poll->start();
}

// Sorted, because the desktop decides the order of the buttons. Lists compared with this one must
// be in alphabetical order too.
QStringList buttonTexts(QMessageBox& box) {
  QStringList out;
  for (auto* b : box.buttons()) out << b->text();
  out.sort();
  return out;
}

// Clicks the first button with this text and returns. If there is none, the test fails and the box
// is closed, so that the event loop waiting on it can end.
void clickButton(QMessageBox& box, const QString& text) {
  for (auto* b : box.buttons()) {
    if (b->text() == text) return QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  box.reject();
}

// Location → Change… through the real warning boxes: each button offered does what it says, a
// disk below the reserve offers only Cancel, and a move the worker refuses is told in its words.
TEST(AccountPageMove, EveryButtonOfTheRoomWarningHasItsEffect) {
  WindowGround g;
  g.settings.setValue("loginNoteDismissed", true);
  client::FakeWorkerModel<api::Status>& model = g.model;
  common::ScriptedPanels& panels = g.panels;
  // Real message boxes, where Rig has scripted ones, since this test is about the buttons they
  // offer. They are declared before the window, which keeps their address.
  common::MessageBoxAlerts alerts;
  MainWindow w{model, g.updater, g.loginItem, [] {}, {&panels, &g.workspace, &g.settings, &alerts}};
  model.answer("mailboxes", fx::sidebar());
  w.show();
  const auto a = fx::account("ada@example.com", "/home/ada/Ambervale/ada@example.com");
  model.publish(fx::status({a}));
  settle();
  w.routing().select(mail::Place::status("ada@example.com"));
  settle();
  const QString refusal =
      "ada@example.com's archive is 1.0 GB, and that disk has 2.1 GB free; ambervale leaves 2.0 GB free on a disk";
  // 2.1 GB free less 1.0 GB needed leaves 1.1 GB, under the reserve of 2.0 GB, so the user is
  // warned. The free space itself is still above the reserve, so going on is offered.
  const nlohmann::json tight{{"ok", false},
                             {"free", 2'100'000'000LL},
                             {"needed", 1'000'000'000LL},
                             {"reserve", 2000000000LL},
                             {"title", "The disk at /media/small may not have room"},
                             {"message", "Moving this mailbox there needs about 1.0 GB, and that disk has 2.1 GB free."}};
  // 72.8 MB to move and 2.012 GB free: the move would stop before it begins, and the worker says so.
  nlohmann::json cannot{{"ok", false},
                        {"free", 2'012'000'000LL},
                        {"needed", 72'800'000LL},
                        {"reserve", 2000000000LL},
                        {"begins", false},
                        {"title", "The disk at /media/small has too little room"},
                        {"message", "Moving this mailbox there needs about 72.8 MB, and that disk has 2.01 GB free. "
                                    "ambervale leaves 2.00 GB free on a disk, so the move cannot begin there. Free some "
                                    "space there, or choose a disk with more room."}};
  // Differs from tight in its free space and texts: 30 MB is already below the reserve, so going
  // on is not offered.
  nlohmann::json full = tight;
  full["free"] = 30'000'000;
  full["title"] = "The disk at /media/small has no room";
  full["message"] = "That disk has only 30 MB free, less than the 2.0 GB ambervale always leaves free, so nothing can be "
                    "saved there until more space is freed. Choose a disk with more room.";
  struct Case {
    const char* name;
    nlohmann::json room;
    QStringList offered;
    QString click;
    std::optional<QString> refused;  // the worker's answer to setLocation: refused with this text
    size_t moves;                    // setLocation requests sent
    bool told;                       // the "not moved" warning came up
  };
  const std::vector<Case> cases{
      {"Use It Anyway, the move runs", tight, {"Cancel", "Use It Anyway"}, "Use It Anyway", std::nullopt, 1, false},
      {"Use It Anyway, the worker refuses", tight, {"Cancel", "Use It Anyway"}, "Use It Anyway", refusal, 1, true},
      {"Cancel", tight, {"Cancel", "Use It Anyway"}, "Cancel", std::nullopt, 0, false},
      {"below the reserve: only Cancel", full, {"Cancel"}, "Cancel", std::nullopt, 0, false},
      {"a move that cannot begin: only Cancel", cannot, {"Cancel"}, "Cancel", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One window and one model serve all the cases, so requests left from the case before would
    // spoil the counts below.
    model.clearSent();
    model.answer("room", c.room);
    if (c.refused) {
      // Given once only, so the refusal cannot reach a later case; std::unexpected makes it a
      // failed answer instead of a value.
      model.answerOnce("setLocation", std::unexpected(client::ZumbrelError::Refused(*c.refused)));
    } else {
      model.answer("setLocation", nullptr);
    }
    panels.answers = {QStringList{"/media/small"}};
    auto* page = qobject_cast<QScrollArea*>(w.screen());
    ASSERT_TRUE(page);
    auto* change = find<QPushButton>(*page, "Change…");
    ASSERT_TRUE(change && change->isVisible());
    QStringList offered;
    QString warningTitle, warningMessage, toldTitle, toldMessage;
    // Set up before the click, which can lead straight into the warning's own event loop and not
    // return until the box is answered.
    onNextBox([&](QMessageBox& box) {
      offered = buttonTexts(box);
      warningTitle = box.text();
      warningMessage = box.informativeText();
      if (c.room == full) keep(box, "room-warning-below-reserve");
      if (c.room == cannot) keep(box, "room-warning-move-cannot-begin");
      if (c.refused) keep(box, "room-warning");
      if (c.refused) {
        // The watcher for the second box is started before the first is answered, as the refusal
        // may arrive while that click is still being handled.
        onNextBox([&](QMessageBox& told) {
          toldTitle = told.text();
          toldMessage = told.informativeText();
          keep(told, "move-refused");
          clickButton(told, "OK");
        });
      }
      clickButton(box, c.click);
    });
    QTest::mouseClick(change, Qt::LeftButton, {}, change->rect().center());
    // Waits up to 20 times 20 ms, and only where a second box is expected; the other cases go on
    // at once.
    for (int i = 0; i < 20 && (c.told && toldTitle.isEmpty()); ++i) {
      QTest::qWait(20);
    }
    settle();
    EXPECT_EQ(offered, c.offered);
    // Title and message must be the worker's own, word for word: the program adds only the
    // buttons.
    EXPECT_EQ(warningTitle, QString::fromStdString(c.room["title"].get<std::string>()));
    EXPECT_EQ(warningMessage, QString::fromStdString(c.room["message"].get<std::string>()));
    EXPECT_EQ(model.sent("setLocation").size(), c.moves);
    // Only a case that sent a request has an element 0 to look at.
    if (c.moves) {
      EXPECT_EQ(model.sent("setLocation")[0].body,
                (nlohmann::json{{"email", "ada@example.com"}, {"path", "/media/small"}}));
    }
    EXPECT_EQ(!toldTitle.isEmpty(), c.told);
    if (c.told) {
      EXPECT_EQ(toldTitle, "ada@example.com's mail was not moved");
      // The worker's refusal has no full stop at its end; the box adds one.
      EXPECT_EQ(toldMessage, refusal + ".");
    }
  }
}

}  // namespace
}  // namespace ambervale::app
