// The whole desktop program end to end: the window "main" over the real worker model, which copies
// and starts the real ambervale-worker, against the fake Google, with a real Secret Service. Each
// step is done the way a person does it (toolbar, sidebar, buttons, the search field) and checked
// in what the widgets show. Pictures of the steps land in build/ambervale/app/screens/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "ambervale/api/api.h"
#include "ambervale/api/signed_in_worker.h"
#include "ambervale/app/account_page_view.h"
#include "ambervale/app/choose_location_view.h"
#include "ambervale/app/notices.h"
#include "ambervale/app/main_window.h"
#include "ambervale/app/setup_screens.h"
#include "ambervale/app/texts.h"
#include "ambervale/calendar/calendar_view_widgets.h"
#include "ambervale/calendar/grids_widgets.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/common/fitted_text_widgets.h"
#include "ambervale/common/recording_ports.h"
#include "ambervale/contacts/contacts_widgets.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "testing/fakegoogle/models.h"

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
  return false;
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

TEST(WholeProgram, SignInSyncReadArchiveSearchAContactAndTheCalendarWeek) {
  if (!ground::haveKeyring()) GTEST_SKIP() << "the sign-in needs a Secret Service (run under run_with_keyring.sh)";
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  std::vector<std::string> ids;
  for (const auto& n : kNotes) ids.push_back(account.mail->add(message(n), {"INBOX"}));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  fakegoogle::SeedPeopleAndCalendars(account, kEmail, Clock::Real().now());
  // An event of today, so it is in the week the calendar opens on, whatever the day.
  const QString noon = now.date().toString(Qt::ISODate);
  account.calendars->addEvent(kEmail, {{"summary", "Lunch at the harbour"},
                                       {"start", {{"dateTime", (noon + "T12:00:00Z").toStdString()}}},
                                       {"end", {{"dateTime", (noon + "T13:00:00Z").toStdString()}}}});

  ground::WorkerHome home(google.base());
  ASSERT_TRUE(home.home.isValid());

  // The program's objects as its shell makes them: the worker copied from beside the program into
  // the data folder and started from there.
  QSettings settings(home.home.path() + "/defaults.ini", QSettings::IniFormat);
  XdgAutostart autostart(home.home.path() + "/autostart", "/bin/true");
  LoginItem loginItem(autostart);
  UpdaterViewModel updater(std::make_unique<NoFeedUpdater>());
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  client::ZumbrelWorkerBundle bundle{.bundledName = QString::fromUtf8(kWorkerName),
                                     .directoryName = QString::fromUtf8(kWorkerDirectory),
                                     .bundleDirectory = QFileInfo(QStringLiteral(AMBERVALE_WORKER)).path()};
  client::ZumbrelModel<api::Status> model(std::move(bundle), QStringList{});
  int quits = 0;
  common::ScriptedAlerts alerts;
  MainWindow w(model, updater, loginItem, [&] { ++quits; }, {&panels, &workspace, &settings, &alerts});
  w.show();

  // Set-up: the client file chosen in its panel.
  ASSERT_TRUE(until([&] { return qobject_cast<app::Setup*>(w.screen()) != nullptr; })) << "no set-up screen";
  keep(w, "e2e-1-setup");
  panels.answers = {QStringList{home.secret}};
  qobject_cast<app::Setup*>(w.screen())->button()->click();

  // Sign-in: the first-account screen, then the toolbar's Add Account opens the consent page.
  ASSERT_TRUE(until([&] { return qobject_cast<FirstAccount*>(w.screen()) != nullptr; })) << "no first-account screen";
  keep(w, "e2e-2-first-account");
  QAction* addAccount = nullptr;
  for (QAction* a : w.findChild<QToolBar*>(QStringLiteral("toolbar"))->actions()) {
    if (a->text() == QString::fromUtf8(text::kAddAccount)) addAccount = a;
  }
  ASSERT_TRUE(addAccount);
  ASSERT_TRUE(addAccount->isEnabled());
  addAccount->trigger();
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
  panels.answers = {QStringList{home.archive}};
  // The room check asks only when the machine's disk is nearly full; then the folder is used anyway.
  alerts.answers = {0};
  choose->chooseButton()->click();
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return s && s->accounts[0].state != "choosing" && !s->accounts[0].dir.isEmpty();
  })) << "the account was never placed: " << panels.asked.size() << " panels, "
         << (alerts.asked.empty() ? std::string("no alert") : alerts.asked[0].message.toStdString()) << ", "
         << model.problem().value_or("no problem").toStdString() << ", state "
         << model.state()->accounts[0].state.toStdString() << " in " << model.state()->accounts[0].dir.toStdString();
  EXPECT_EQ(model.state()->accounts[0].dir, home.archive + "/" + kEmail);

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
  sb->setCurrentIndex(sb->indexOf({kEmail, kEmail}));
  ASSERT_TRUE(until([&] { return qobject_cast<AccountDetailView*>(w.screen()) && shows(w.screen(), "Up to date"); }))
      << "the account page does not show the idle line";
  EXPECT_TRUE(shows(w.screen(), kEmail));
  keep(w, "e2e-5-account-page");

  // The Inbox, chosen in the sidebar: its three messages, the newest chosen.
  ASSERT_TRUE(until([&] { return sb->indexOf({kEmail, "inbox"}).isValid(); })) << "no Inbox row";
  sb->setCurrentIndex(sb->indexOf({kEmail, "inbox"}));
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
  archive->click();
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
  QToolButton* contactsTab = toolbarButton(w, mail::rawValue(mail::Tab::contacts));
  ASSERT_TRUE(contactsTab);
  contactsTab->click();
  contacts::ContactsView* people = nullptr;
  auto rowOf = [&](const QString& name) {
    for (int i = 0; people && i < people->list()->count(); ++i) {
      if (people->list()->item(i)->text().contains(name)) return i;
    }
    return -1;
  };
  ASSERT_TRUE(until([&] {
    people = qobject_cast<contacts::ContactsView*>(w.screen());
    return people && people->list()->count() == 4 && rowOf("Grace Hopper") >= 0;
  })) << "the Contacts tab never listed the account's contacts";
  people->list()->setCurrentRow(rowOf("Grace Hopper"));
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
  calendarTab->click();
  calendar::CalendarView* cal = nullptr;
  ASSERT_TRUE(until([&] { return (cal = qobject_cast<calendar::CalendarView*>(w.screen())) != nullptr; }))
      << "the calendar tab shows no calendar";
  auto span = [&](calendar::CalendarSpan s) {
    return cal->findChild<QAbstractButton*>(QStringLiteral("span") + calendar::rawValue(s));
  };
  ASSERT_TRUE(span(calendar::CalendarSpan::month) && span(calendar::CalendarSpan::week));
  span(calendar::CalendarSpan::month)->click();
  EXPECT_TRUE(qobject_cast<calendar::MonthGridView*>(cal->currentGrid()));
  span(calendar::CalendarSpan::week)->click();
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

  EXPECT_EQ(quits, 0);
  model.stop();
}

}  // namespace
}  // namespace ambervale::app
