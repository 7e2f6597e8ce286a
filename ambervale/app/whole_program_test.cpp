// The whole desktop program end to end: the window "main" over the real worker model, which copies
// and starts the real ambervale-worker, against the fake Google, with a real Secret Service. Each
// step is done the way a person does it (toolbar, sidebar, buttons, the search field) and checked
// in what the widgets show. Pictures of the steps land in build/ambervale/app/screens/.
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QAbstractButton>
#include <QMenu>
#include <QPainter>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "testing/budget.h"
#include "ambervale/app/account_page_widgets.h"
#include "ambervale/app/choose_location_widgets.h"
#include "ambervale/app/notices.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/app/setup_screens_widgets.h"
#include "ambervale/app/texts.h"
#include "ambervale/calendar/calendar_view_widgets.h"
#include "ambervale/calendar/grids_widgets.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/common/fitted_text_widgets.h"
#include "testing/app/recording_ports.h"
#include "ambervale/contacts/contacts_widgets.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::app {
namespace {

namespace ground = api::testing;
using ground::until;

constexpr const char* kEmail = "me@example.com";
// The sidebar's role for an account row's state line.
constexpr int kSubtitleRole = Qt::UserRole + 7;

struct Note {
  const char* subject;
  const char* body;
  int minute;
};
constexpr Note kNotes[] = {{"Harbour tickets", "The ferry leaves at nine from pier four.", 1},
                           {"Garden plans", "Tomatoes along the south wall this year.", 2},
                           {"Quarterly figures", "Revenue rose by a tenth over the autumn.", 3}};

std::string message(const Note& n) {
  return std::string("From: Sender <sender@example.org>\r\nTo: ") + kEmail + "\r\nSubject: " + n.subject +
         "\r\nDate: Tue, 01 Dec 2026 10:0" + std::to_string(n.minute) + ":00 +0000\r\nMessage-ID: <m" +
         std::to_string(n.minute) + "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
         n.body + "\r\n";
}

void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

// A label anywhere below w showing exactly text (or, with contains, holding it).
bool shows(const QWidget* w, const QString& text, bool contains = false) {
  if (!w) return false;
  auto matches = [&](const QWidget* c, const QString& shown) {
    return c->isVisibleTo(w->window()) && (contains ? shown.contains(text) : shown == text);
  };
  for (auto* l : w->findChildren<QLabel*>()) {
    if (matches(l, l->text())) return true;
  }
  // The viewer's header texts, as they show now.
  for (auto* t : w->findChildren<common::FittedText*>()) {
    if (matches(t, t->shown())) return true;
  }
  // A plain body, in its text view.
  for (auto* e : w->findChildren<QPlainTextEdit*>()) {
    if (matches(e, e->toPlainText())) return true;
  }
  return false;
}

// Message i of the journey's mailbox, an hour apart, the newest last; every tenth carries two
// attachments.
std::string journeyMessage(int i) {
  const QDateTime at = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(3600LL * i);
  std::string head = "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@example.org>\r\nTo: " +
                     kEmail + "\r\nSubject: Journey " + std::to_string(i) + "\r\nDate: " +
                     at.toString(Qt::RFC2822Date).toStdString() + "\r\nMessage-ID: <j" + std::to_string(i) +
                     "@example.org>\r\nMIME-Version: 1.0\r\n";
  const std::string text = "Line one of message " + std::to_string(i) + ".\r\nLine two.\r\n";
  if (i % 10 != 0) return head + "Content-Type: text/plain\r\n\r\n" + text;
  return head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + text +
         "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report-" + std::to_string(i) +
         ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfsj6IK\r\n--b\r\nContent-Type: text/csv\r\n"
         "Content-Disposition: attachment; filename=\"figures.csv\"\r\n\r\na,b\r\n1,2\r\n--b--\r\n";
}

bool hasLabel(const fakegoogle::Account& a, const std::string& id, const std::string& label) {
  auto m = a.mail->message(id);
  return m && std::ranges::find(m->labels, label) != m->labels.end();
}

bool inInbox(const fakegoogle::Account& a, const std::string& id) {
  auto m = a.mail->message(id);
  return m && std::ranges::find(m->labels, "INBOX") != m->labels.end();
}

QToolButton* toolbarButton(MainWindow& w, const QString& text) {
  for (auto* b : w.findChild<QToolBar*>(QStringLiteral("toolbar"))->findChildren<QToolButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// A click where a person clicks: the middle of the control, or of a row of an item view.
void click(QWidget* w, Qt::KeyboardModifiers mods = {}) {
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->isVisible()) << w->metaObject()->className();
  QTest::mouseClick(w, Qt::LeftButton, mods, w->rect().center());
}
void clickRow(QAbstractItemView* view, const QModelIndex& at) {
  ASSERT_TRUE(at.isValid());
  view->scrollTo(at);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(at).center());
}
// The context menu a right click opens on w, once it is up.
QMenu* rightClick(QWidget* w) {
  const QPoint at = w->rect().center();
  QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &e);
  QMenu* menu = nullptr;
  until([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000);
  return menu;
}

// The Contacts tab opened from the toolbar, and the contact named clicked in its list once the
// list holds it (and, with count above 0, that many contacts).
void openContact(MainWindow& w, const QString& name, int count, contacts::ContactsView*& people) {
  QToolButton* contactsTab = toolbarButton(w, mail::rawValue(mail::Tab::contacts));
  ASSERT_TRUE(contactsTab);
  ASSERT_NO_FATAL_FAILURE(click(contactsTab));
  auto rowOf = [&] {
    for (int i = 0; people && i < people->list()->count(); ++i) {
      if (people->list()->item(i)->text().contains(name)) return i;
    }
    return -1;
  };
  ASSERT_TRUE(until([&] {
    people = qobject_cast<contacts::ContactsView*>(w.screen());
    return people && (count <= 0 || people->list()->count() == count) && rowOf() >= 0;
  })) << "the Contacts tab never listed " << name.toStdString();
  ASSERT_NO_FATAL_FAILURE(clickRow(people->list(), people->list()->model()->index(rowOf(), 0)));
}

// The program's objects as its shell makes them: the worker copied from beside the program into
// the data folder and started from there, against the fake Google.
struct Program {
  fakegoogle::FakeGoogle google;
  fakegoogle::Account account = fakegoogle::ServeAccount(google, kEmail);
  ground::WorkerHome home{google.base()};
  QSettings settings{home.home.path() + "/defaults.ini", QSettings::IniFormat};
  XdgAutostart autostart{home.home.path() + "/autostart", "/bin/true"};
  LoginItem loginItem{autostart};
  UpdaterViewModel updater{std::make_unique<NoFeedUpdater>()};
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  client::ZumbrelModel<api::Status> model{
      client::ZumbrelWorkerBundle{.bundledName = QString::fromUtf8(kWorkerName),
                                  .directoryName = QString::fromUtf8(kWorkerDirectory),
                                  .bundleDirectory = QFileInfo(QStringLiteral(AMBERVALE_WORKER)).path()},
      QStringList{}};
  int quits = 0;
  common::ScriptedAlerts alerts;
  MainWindow w{model, updater, loginItem, [this] { ++quits; }, {&panels, &workspace, &settings, &alerts}};

  mail::MailboxView* box() const { return qobject_cast<mail::MailboxView*>(w.screen()); }
  // The sidebar row of this account's mailbox (by its key), or of the account itself.
  QModelIndex row(const QString& key) const { return w.sidebar()->indexOf({kEmail, key}); }
};

// From the set-up screen to an account placed in its folder, each step by mouse: the client
// file, Add Account, the consent page, the folder chosen on the choose-location page (measured
// runs once the page has measured the mailbox, before the folder is chosen).
void signIn(Program& p, const std::function<void()>& measured = {}) {
  MainWindow& w = p.w;
  auto& model = p.model;
  w.show();
  QApplication::setActiveWindow(&w);

  // Set-up: the client file chosen in its panel.
  ASSERT_TRUE(until([&] { return qobject_cast<app::Setup*>(w.screen()) != nullptr; })) << "no set-up screen";
  keep(w, "e2e-1-setup");
  p.panels.answers = {QStringList{p.home.secret}};
  ASSERT_NO_FATAL_FAILURE(click(qobject_cast<app::Setup*>(w.screen())->button()));

  // Sign-in: the first-account screen, then the toolbar's Add Account opens the consent page.
  ASSERT_TRUE(until([&] { return qobject_cast<FirstAccount*>(w.screen()) != nullptr; })) << "no first-account screen";
  keep(w, "e2e-2-first-account");
  QAction* addAccount = nullptr;
  auto* toolbar = w.findChild<QToolBar*>(QStringLiteral("toolbar"));
  for (QAction* a : toolbar->actions()) {
    if (a->text() == QString::fromUtf8(text::kAddAccount)) addAccount = a;
  }
  ASSERT_TRUE(addAccount);
  ASSERT_TRUE(until([&] { return addAccount->isEnabled(); }));
  ASSERT_NO_FATAL_FAILURE(click(toolbar->widgetForAction(addAccount)));
  auto& workspace = p.workspace;
  auto& google = p.google;
  ASSERT_TRUE(until([&] { return !workspace.opened.empty(); })) << "the consent page was never opened";
  ASSERT_TRUE(workspace.opened.back().startsWith(QString::fromStdString(google.base())));
  // While Google waits for the browser, the window shows the waiting strip.
  auto waitingStrip = [&] {
    // The frame around the outer screens and the one around the account pages each have one.
    for (auto* strip : w.findChildren<QWidget*>(QStringLiteral("WaitingForGoogle"))) {
      if (strip->isVisible() && shows(strip, QString::fromUtf8(kWaitingForGoogle))) return strip;
    }
    return static_cast<QWidget*>(nullptr);
  };
  ASSERT_TRUE(until([&] { return waitingStrip() != nullptr; })) << "no waiting strip during the sign-in";
  keep(w, "e2e-3-waiting");
  ASSERT_NO_FATAL_FAILURE(ground::consent(workspace.opened.back()));

  // The account comes without a folder: its page asks where to keep it; the folder is chosen in
  // the panel and, after the room check, the account is placed there.
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return s && !s->accounts.empty() && s->accounts[0].state == "choosing" && !s->signIn.waiting;
  })) << "the account never arrived";
  EXPECT_TRUE(model.state()->signIn.error.isEmpty()) << model.state()->signIn.error.toStdString();
  ASSERT_TRUE(until([&] { return waitingStrip() == nullptr; })) << "the waiting strip stayed";
  ChooseLocation* choose = nullptr;
  ASSERT_TRUE(until([&] {
    choose = qobject_cast<ChooseLocation*>(w.screen());
    return choose && choose->account().measured.value_or(false) && choose->chooseButton()->isVisible() &&
           choose->chooseButton()->isEnabled();
  })) << "no choose-location page for the new account";
  EXPECT_TRUE(shows(choose, kEmail));
  keep(w, "e2e-4-choose-location");
  if (measured) measured();
  p.panels.answers = {QStringList{p.home.archive}};
  // The room check asks only when the machine's disk is nearly full; then the folder is used anyway.
  p.alerts.answers = {0};
  ASSERT_NO_FATAL_FAILURE(click(choose->chooseButton()));
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return s && s->accounts[0].state != "choosing" && !s->accounts[0].dir.isEmpty();
  })) << "the account was never placed: " << p.panels.asked.size() << " panels, "
         << (p.alerts.asked.empty() ? std::string("no alert") : p.alerts.asked[0].message.toStdString()) << ", "
         << model.problem().value_or("no problem").toStdString() << ", state "
         << model.state()->accounts[0].state.toStdString() << " in " << model.state()->accounts[0].dir.toStdString();
  EXPECT_EQ(model.state()->accounts[0].dir, p.home.archive + "/" + kEmail);
}

TEST(WholeProgram, SignInSyncReadArchiveSearchAContactAndTheCalendarWeek) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Program p;
  ASSERT_TRUE(p.home.home.isValid());
  auto& account = p.account;
  auto& model = p.model;
  MainWindow& w = p.w;
  std::vector<std::string> ids;
  for (const auto& n : kNotes) ids.push_back(account.mail->add(message(n), {"INBOX"}));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  fakegoogle::SeedPeopleAndCalendars(account, kEmail, Clock::Real().now());
  // An event of today, so it is in the week the calendar opens on, whatever the day.
  const QString noon = now.date().toString(Qt::ISODate);
  account.calendars->addEvent(kEmail, {{"summary", "Lunch at the harbour"},
                                       {"start", {{"dateTime", (noon + "T12:00:00Z").toStdString()}}},
                                       {"end", {{"dateTime", (noon + "T13:00:00Z").toStdString()}}}});
  ASSERT_NO_FATAL_FAILURE(signIn(p));

  // The first sync, to the idle line on the account's row and page.
  SidebarView* sb = w.sidebar();
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return s && s->accounts[0].fullSync && s->accounts[0].state == "idle" && s->accounts[0].calendarsSync &&
           s->accounts[0].calendarsSync->state == "idle" && s->accounts[0].contactsSync &&
           s->accounts[0].contactsSync->state == "idle";
  })) << "the account never finished its first sync";
  ASSERT_TRUE(until([&] { return sb->indexOf({kEmail, kEmail}).data(kSubtitleRole).toString() == "Up to date"; }))
      << sb->indexOf({kEmail, kEmail}).data(kSubtitleRole).toString().toStdString();
  ASSERT_NO_FATAL_FAILURE(clickRow(sb, sb->indexOf({kEmail, kEmail})));
  ASSERT_TRUE(until([&] { return qobject_cast<AccountDetailView*>(w.screen()) && shows(w.screen(), "Up to date"); }))
      << "the account page does not show the idle line";
  EXPECT_TRUE(shows(w.screen(), kEmail));
  keep(w, "e2e-5-account-page");

  // The Inbox, chosen in the sidebar: its three messages, the newest chosen.
  ASSERT_TRUE(until([&] { return sb->indexOf({kEmail, "inbox"}).isValid(); })) << "no Inbox row";
  ASSERT_NO_FATAL_FAILURE(clickRow(sb, sb->indexOf({kEmail, "inbox"})));
  // The mailbox screen now shown (the window makes it afresh when the place moves).
  auto box = [&] { return qobject_cast<mail::MailboxView*>(w.screen()); };
  auto listed = [&](int rows) {
    return box() && box()->list().rowCount() == rows && !box()->list().loading() &&
           box()->table()->model()->rowCount() == rows;
  };
  ASSERT_TRUE(until([&] { return listed(3) && box()->countLabel()->text() == "3 messages"; }))
      << "the Inbox never listed its messages";

  // Reading: the viewer shows the chosen message's subject and body.
  const Note& newest = kNotes[2];
  mail::MessageViewer* viewer = nullptr;
  ASSERT_TRUE(until([&] {
    viewer = box() ? qobject_cast<mail::MessageViewer*>(box()->detailContent()) : nullptr;
    return viewer && shows(viewer, newest.subject) && shows(viewer, newest.body, true);
  })) << "the viewer never showed the newest message";
  keep(w, "e2e-6-reading");

  // Archiving from the viewer's bar: gone from the list and from the Inbox at Google.
  const std::string gone = ids[2];
  ASSERT_TRUE(inInbox(account, gone));
  QToolButton* archive = viewer->actionBar()->button(QStringLiteral("archive"));
  ASSERT_TRUE(archive);
  ASSERT_NO_FATAL_FAILURE(click(archive));
  ASSERT_TRUE(until([&] { return listed(2) && box()->countLabel()->text() == "2 messages"; }))
      << "the archived message stayed in the list";
  EXPECT_FALSE(inInbox(account, gone));
  EXPECT_TRUE(inInbox(account, ids[0]));
  EXPECT_TRUE(inInbox(account, ids[1]));
  for (const auto& r : box()->list().rows()) EXPECT_NE(r.subject, newest.subject);

  // Searching from the toolbar's field: only the message whose body holds the word.
  QLineEdit* search = box()->searchField();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->parentWidget(), w.findChild<QToolBar*>(QStringLiteral("toolbar")));
  EXPECT_TRUE(search->isVisible());
  QTest::keyClicks(search, "tomatoes");
  ASSERT_TRUE(until([&] {
    return box() && box()->list().search() == "tomatoes" && listed(1) &&
           box()->list().rows()[0].subject == kNotes[1].subject;
  })) << "the search never showed its one result";
  keep(w, "e2e-7-search");

  // A contact: the Contacts tab lists the account's contacts; the one chosen shows its card.
  contacts::ContactsView* people = nullptr;
  ASSERT_NO_FATAL_FAILURE(openContact(w, "Grace Hopper", 4, people));
  ASSERT_TRUE(until([&] {
    auto* card = qobject_cast<contacts::ContactCardView*>(people->detail());
    auto* name = card ? card->findChild<QLabel*>(QStringLiteral("name")) : nullptr;
    return name && name->isVisible() && name->text() == "Grace Hopper";
  })) << "the card never showed the contact's name";
  EXPECT_TRUE(shows(people->detail(), "grace@example.org", true));
  keep(w, "e2e-8-contact");

  // The calendar's week: today's event has its block in today's column.
  QToolButton* calendarTab = toolbarButton(w, mail::rawValue(mail::Tab::calendar));
  ASSERT_TRUE(calendarTab);
  ASSERT_NO_FATAL_FAILURE(click(calendarTab));
  calendar::CalendarView* cal = nullptr;
  ASSERT_TRUE(until([&] { return (cal = qobject_cast<calendar::CalendarView*>(w.screen())) != nullptr; }))
      << "the calendar tab shows no calendar";
  auto span = [&](calendar::CalendarSpan s) {
    return cal->findChild<QAbstractButton*>(QStringLiteral("span") + calendar::rawValue(s));
  };
  ASSERT_TRUE(span(calendar::CalendarSpan::month) && span(calendar::CalendarSpan::week));
  ASSERT_NO_FATAL_FAILURE(click(span(calendar::CalendarSpan::month)));
  EXPECT_TRUE(qobject_cast<calendar::MonthGridView*>(cal->currentGrid()));
  ASSERT_NO_FATAL_FAILURE(click(span(calendar::CalendarSpan::week)));
  EXPECT_EQ(cal->screen().span(), calendar::CalendarSpan::week);
  auto blockToday = [&]() -> std::optional<calendar::TimeGrid::Placed> {
    auto* grid = qobject_cast<calendar::TimeGridView*>(cal->currentGrid());
    if (!grid || !grid->grid() || grid->grid()->days().size() != 7) return std::nullopt;
    for (const QDateTime& d : grid->grid()->days()) {
      if (d.date() != now.toLocalTime().date()) continue;
      for (const auto& p : grid->grid()->timed(d)) {
        if (p.item.title() == "Lunch at the harbour") return p;
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(until([&] { return blockToday().has_value(); })) << "the week has no block for today's event";
  EXPECT_EQ(blockToday()->item.start(), QDateTime(now.date(), QTime(12, 0), Qt::UTC));
  keep(w, "e2e-9-calendar-week");

  EXPECT_EQ(p.quits, 0);
  model.stop();
}

// A person's first minutes while the first download of a few thousand messages runs: opening
// messages with attachments and their menus, starring, deleting and going from mailbox to mailbox,
// all by mouse and keys. The program lives through it, stays where it was last clicked, and each
// action is at Gmail and in the archive.
TEST(WholeProgram, ActsByMouseAndKeysWhileTheFirstSyncRuns) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Program p;
  ASSERT_TRUE(p.home.home.isValid());
  constexpr int kMessages = 2500;
  // The choose-location page's measuring (the other journey's subject) samples up to 200
  // messages at a fresh account's pace, 40 s for a mailbox of thousands: here Gmail holds a few
  // when it is measured, and the rest arrive before the folder is chosen. That folder keeps a
  // learned budget of 3,000 messages a minute (a fresh account's is 300): the Inbox's first
  // hundred come in seconds, not 20 s, and the first sync of all of them still takes most of a
  // minute, longer than the journey.
  constexpr int kMeasured = 20;
  for (int i = 0; i < kMeasured; ++i) p.account.mail->add(journeyMessage(i), {"INBOX"});
  fakegoogle::SeedPeopleAndCalendars(p.account, kEmail, Clock::Real().now());
  ASSERT_NO_FATAL_FAILURE(signIn(p, [&] {
    for (int i = kMeasured; i < kMessages; ++i) p.account.mail->add(journeyMessage(i), {"INBOX"});
    ::ambervale::testing::Budget(std::filesystem::path(p.home.archive.toStdString()) / kEmail, 3000 * 20);
  }));
  MainWindow& w = p.w;
  auto syncing = [&] {
    const auto& s = p.model.state();
    return s && !s->accounts.empty() && !s->accounts[0].fullSync;
  };

  // The Inbox, clicked as soon as it is listed, with the first messages in.
  ASSERT_TRUE(until([&] { return p.row("inbox").isValid(); })) << "no Inbox row";
  ASSERT_NO_FATAL_FAILURE(clickRow(w.sidebar(), p.row("inbox")));
  ASSERT_TRUE(until([&] { return p.box() && p.box()->list().rowCount() >= 20; })) << "the Inbox never filled";
  const bool duringSync = syncing();
  // The newest message with attachments, clicked in the list.
  auto rowWithFiles = [&](int from, const QString& other = {}) {
    const auto rows = p.box()->list().rows();
    for (int r = from; r < static_cast<int>(rows.size()); ++r) {
      if (rows[static_cast<size_t>(r)].attachments > 0 && rows[static_cast<size_t>(r)].messageID != other) return r;
    }
    return -1;
  };
  auto viewerOf = [&](const QString& id) -> mail::MessageViewer* {
    auto* v = p.box() ? qobject_cast<mail::MessageViewer*>(p.box()->detailContent()) : nullptr;
    return v && v->model().row().messageID == id && v->model().message() ? v : nullptr;
  };
  int at = rowWithFiles(0);
  ASSERT_GE(at, 0);
  const QString withFiles = p.box()->list().rows()[static_cast<size_t>(at)].messageID;
  ASSERT_NO_FATAL_FAILURE(clickRow(p.box()->table(), p.box()->list().index(at, 1)));
  ASSERT_TRUE(until([&] { return viewerOf(withFiles) && viewerOf(withFiles)->attachmentButtons().size() == 2; }))
      << "the message with attachments never showed them";
  // Its attachment's menu, closed with Escape, opened again and left open while the sync goes on.
  for (int round = 0; round < 3; ++round) {
    QMenu* menu = rightClick(viewerOf(withFiles)->attachmentButtons()[0]);
    ASSERT_TRUE(menu) << "no attachment menu";
    if (round == 0) {
      QImage shot = w.grab().toImage();
      QPainter painter(&shot);
      QToolButton* b = viewerOf(withFiles)->attachmentButtons()[0];
      const QPixmap m = menu->grab();
      QPoint spot = b->mapTo(&w, b->rect().center());
      spot.setY(std::min(spot.y(), shot.height() - m.height()));
      painter.drawPixmap(spot, m);
      painter.end();
      QDir().mkpath(AMBERVALE_SCREENS);
      shot.save(QString(AMBERVALE_SCREENS) + "/e2e-10-attachment-menu.png");
    }
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
  }
  QMenu* left = rightClick(viewerOf(withFiles)->attachmentButtons()[1]);
  ASSERT_TRUE(left);
  until([] { return false; }, 1500);  // statuses and list refreshes arrive under the open menu
  if (QApplication::activePopupWidget()) QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);

  // Star it with the viewer's bar.
  mail::MessageViewer* v = nullptr;
  ASSERT_TRUE(until([&] { return (v = viewerOf(withFiles)) != nullptr; }));
  ASSERT_TRUE(v->actionBar()->button("star"));
  ASSERT_NO_FATAL_FAILURE(click(v->actionBar()->button("star")));
  ASSERT_TRUE(until([&] { return hasLabel(p.account, withFiles.toStdString(), "STARRED"); })) << "never starred at Gmail";

  // Delete another by the Delete key: the choice goes on to the next row. The sync puts new rows
  // above meanwhile, so the message deleted is the one the click chose, never the starred one.
  QString deleted;
  for (int tries = 0; tries < 5 && deleted.isEmpty(); ++tries) {
    at = rowWithFiles(0, withFiles);
    ASSERT_GE(at, 0);
    ASSERT_NO_FATAL_FAILURE(clickRow(p.box()->table(), p.box()->list().index(at, 1)));
    const auto chosen = p.box()->list().chosen();
    if (chosen.size() == 1 && chosen[0].messageID != withFiles) deleted = chosen[0].messageID;
  }
  ASSERT_FALSE(deleted.isEmpty()) << "every click chose the starred message";
  ASSERT_TRUE(until([&] { return viewerOf(deleted) != nullptr; }));
  // The offscreen platform has no window manager to give the window back its activation once
  // the popups are gone; a desktop does.
  QApplication::setActiveWindow(&w);
  ASSERT_EQ(QApplication::focusWidget(), p.box()->table());
  QTest::keyClick(p.box()->table(), Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return hasLabel(p.account, deleted.toStdString(), "TRASH"); })) << "never trashed at Gmail";
  ASSERT_TRUE(until([&] {
    const auto chosen = p.box()->list().chosen();
    return chosen.size() == 1 && chosen[0].messageID != deleted;
  })) << "the choice did not move on after the delete";

  // From mailbox to mailbox by mouse: the Trash holds the deleted message, Starred the starred one.
  auto lists = [&](const QString& key, const QString& id) {
    int tries = 0;
    return until([&] {
      if (!p.box() || p.box()->list().mailbox().key != key || p.box()->list().loading()) return false;
      for (const auto& r : p.box()->list().rows()) {
        if (r.messageID == id) return true;
      }
      // The archive catches up with the action by a later refresh.
      if (++tries % 50 == 0) p.box()->list().arrivedChanged();
      return false;
    });
  };
  ASSERT_NO_FATAL_FAILURE(clickRow(w.sidebar(), p.row("trash")));
  EXPECT_TRUE(lists("trash", deleted)) << "the Trash never listed the deleted message";
  // Its one message opens there, read from the archive.
  ASSERT_NO_FATAL_FAILURE(clickRow(p.box()->table(), p.box()->list().index(0, 1)));
  EXPECT_TRUE(until([&] { return viewerOf(deleted) != nullptr; })) << "the deleted message does not open in the Trash";
  keep(w, "e2e-11-trash-by-click");

  // A contact edited while the mail sync goes on: its job title typed into the editor and saved.
  contacts::ContactsView* people = nullptr;
  ASSERT_NO_FATAL_FAILURE(openContact(w, "Grace Hopper", -1, people));
  QPushButton* edit = nullptr;
  ASSERT_TRUE(until([&] {
    auto* card = qobject_cast<contacts::ContactCardView*>(people->detail());
    edit = nullptr;
    for (auto* b : card ? card->findChildren<QPushButton*>() : QList<QPushButton*>{}) {
      if (b->text() == "Edit" && b->isVisible()) edit = b;
    }
    return edit != nullptr;
  })) << "the card never offered Edit";
  ASSERT_NO_FATAL_FAILURE(click(edit));
  contacts::ContactEditorView* editor = nullptr;
  ASSERT_TRUE(until([&] {
    editor = qobject_cast<contacts::ContactEditorView*>(people->detail());
    return editor && editor->isVisible();
  })) << "the editor never opened";
  QLineEdit* jobTitle = nullptr;
  for (auto* e : editor->findChildren<QLineEdit*>()) {
    if (e->accessibleName() == "Job title") jobTitle = e;
  }
  ASSERT_TRUE(jobTitle);
  // Scrolled down to it, as a person would.
  auto* form = editor->findChild<QScrollArea*>();
  ASSERT_TRUE(form);
  form->ensureWidgetVisible(jobTitle);
  QApplication::setActiveWindow(&w);
  ASSERT_NO_FATAL_FAILURE(click(jobTitle));
  QTest::keyClick(jobTitle, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(jobTitle, "Rear Admiral");
  ASSERT_NO_FATAL_FAILURE(click(editor->saveButton()));
  auto titledAtGoogle = [&] {
    for (int n = 1; n <= 20; ++n) {
      const auto person = p.account.contacts->person("people/c" + std::to_string(n));
      if (person.is_null() || !person.contains("names") || person["names"].empty() ||
          person["names"][0].value("givenName", "") != "Grace") {
        continue;
      }
      return person.contains("organizations") && !person["organizations"].empty() &&
             person["organizations"][0].value("title", "") == "Rear Admiral";
    }
    return false;
  };
  ASSERT_TRUE(until(titledAtGoogle)) << "the job title never reached Google";
  ASSERT_TRUE(until([&] {
    auto* card = qobject_cast<contacts::ContactCardView*>(people->detail());
    return card && shows(card, "Rear Admiral", true);
  })) << "the card never showed the saved job title";
  keep(w, "e2e-12-contact-edited");

  // Back to the mail, and from mailbox to mailbox.
  ASSERT_NO_FATAL_FAILURE(click(toolbarButton(w, mail::rawValue(mail::Tab::mail))));
  ASSERT_TRUE(until([&] { return p.row("inbox").isValid(); }));
  SidebarView* sb = w.sidebar();
  ASSERT_NO_FATAL_FAILURE(clickRow(sb, p.row("inbox")));
  ASSERT_TRUE(until([&] { return p.box() && p.box()->list().mailbox().key == "inbox"; }));
  ASSERT_NO_FATAL_FAILURE(clickRow(sb, p.row("starred")));
  EXPECT_TRUE(lists("starred", withFiles)) << "Starred never listed the starred message";
  EXPECT_TRUE(duringSync) << "the first sync was over before the journey began";

  // The sync goes on; the program is alive and still where it was last clicked.
  until([] { return false; }, 3000);
  EXPECT_TRUE(syncing()) << "the first sync was over before the journey ended";
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(w.routing().place());
  EXPECT_EQ(w.routing().place()->box.key, "starred");
  EXPECT_EQ(sb->selectedPlace(), w.routing().place());
  ASSERT_TRUE(p.box());
  EXPECT_EQ(p.box()->list().mailbox().key, "starred");
  EXPECT_TRUE(hasLabel(p.account, withFiles.toStdString(), "STARRED"));
  EXPECT_TRUE(hasLabel(p.account, deleted.toStdString(), "TRASH"));
  EXPECT_EQ(p.quits, 0);
  p.model.stop();
}

}  // namespace
}  // namespace ambervale::app
