// The window over the real worker and the fake Google, by mouse. Two accounts: a person chooses the
// second account's Inbox, goes to Contacts, comes back to Mail and archives from the list's bar;
// the archive reaches that account's message at Google, not the other account's top message. One
// account while Google can't be reached: its page says so in words, and says nothing once Google
// answers again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/app/account_page_widgets.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/client/zumbrel_model.h"
#include "testing/app/recording_ports.h"
#include "ambervale/contacts/contacts_widgets.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::app {
namespace {

namespace ground = api::testing;
using ground::until;

constexpr const char* kAda = "ada@example.com";
constexpr const char* kBob = "bob@example.org";

std::string message(const std::string& to, const std::string& subject, int minute) {
  return "From: Sender <sender@example.net>\r\nTo: " + to + "\r\nSubject: " + subject +
         "\r\nDate: Tue, 01 Dec 2026 10:" + (minute < 10 ? "0" : "") + std::to_string(minute) +
         ":00 +0000\r\nMessage-ID: <" + subject + "@example.net>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain\r\n\r\nHello.\r\n";
}

bool inInbox(const fakegoogle::Account& a, const std::string& id) {
  auto m = a.mail->message(id);
  return m && std::ranges::find(m->labels, "INBOX") != m->labels.end();
}

// One fake Google serving two mailboxes: each bearer token belongs to the account whose sign-in
// first used it.
struct TwoAccounts {
  fakegoogle::FakeGoogle google;
  fakegoogle::Account ada = fakegoogle::ServeAccount(google, kAda);
  fakegoogle::Account bob = fakegoogle::ServeAccount(google, kBob);
  std::mutex mu;
  std::map<std::string, fakegoogle::Mailbox*> owner;  // guarded by mu
  fakegoogle::Mailbox* signingIn = ada.mail.get();    // guarded by mu
  TwoAccounts() {
    google.route("*", "/gmail/v1/users/me/.*", 5, [this](const fakegoogle::Request& req, fakegoogle::Call&) {
      fakegoogle::Mailbox* box;
      {
        std::lock_guard l(mu);
        auto [it, fresh] = owner.try_emplace(req.bearer, signingIn);
        box = it->second;
      }
      return fakegoogle::ToResponse(box->serve(fakegoogle::ToApi(req, "/gmail/v1/users/me")));
    });
  }
};

void signIn(client::WorkerModel<api::Status>& model, const ground::WorkerHome& home, const QString& email,
            size_t count) {
  auto in = ground::ask(model, api::SignIn{.hint = email, .dir = home.archive});
  ASSERT_TRUE(in) << in.error().description().toStdString();
  ground::consent(in->url);
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    if (!s || s->accounts.size() != count) return false;
    for (const auto& a : s->accounts) {
      if (!a.fullSync || a.state != "idle") return false;
    }
    return true;
  })) << email.toStdString() << " never finished its first sync";
}

// The main window over the worker's model, on scripted ports and the user defaults and autostart
// folder in the worker's home.
struct WindowOver {
  WindowOver(StatusModel& model, const ground::WorkerHome& home)
      : settings(home.home.path() + "/defaults.ini", QSettings::IniFormat),
        autostart(home.home.path() + "/autostart", "/bin/true"),
        window(model, updater, loginItem, [] {}, {&panels, &workspace, &settings, &alerts}) {}

  QSettings settings;
  XdgAutostart autostart;
  LoginItem loginItem{autostart};
  UpdaterViewModel updater{std::make_unique<NoFeedUpdater>()};
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  common::ScriptedAlerts alerts;
  MainWindow window;
};

QAbstractButton* tabButton(MainWindow& w, const QString& text) {
  auto* bar = w.findChild<QToolBar*>(QStringLiteral("toolbar"));
  for (auto* b : bar->findChildren<QAbstractButton*>()) {
    if (b->text() == text && b->isVisible()) return b;
  }
  return nullptr;
}

TEST(RoundTrip, BackFromContactsTheArchiveReachesTheMailboxLeft) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  TwoAccounts g;
  // Ada's mail is the newer: her message tops the Inbox of all accounts.
  const std::string adaTop = g.ada.mail->add(message(kAda, "ada-top", 50), {"INBOX"});
  const std::string adaNext = g.ada.mail->add(message(kAda, "ada-next", 40), {"INBOX"});
  const std::string bobTop = g.bob.mail->add(message(kBob, "bob-top", 20), {"INBOX"});
  const std::string bobNext = g.bob.mail->add(message(kBob, "bob-next", 10), {"INBOX"});

  ground::WorkerHome home(g.google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  ASSERT_TRUE(ground::ask(model, api::SetClient{.path = home.secret}));
  ASSERT_TRUE(ground::ask(model, api::SetArchive{.path = home.archive}));
  ASSERT_NO_FATAL_FAILURE(signIn(model, home, kAda, 1));
  {
    std::lock_guard l(g.mu);
    g.signingIn = g.bob.mail.get();
  }
  ASSERT_NO_FATAL_FAILURE(signIn(model, home, kBob, 2));

  WindowOver over(model, home);
  MainWindow& w = over.window;
  w.show();
  QApplication::setActiveWindow(&w);
  auto box = [&] { return qobject_cast<mail::MailboxView*>(w.screen()); };
  SidebarView* sb = w.sidebar();
  ASSERT_TRUE(until([&] { return sb->indexOf({kBob, "inbox"}).isValid(); })) << "no Inbox row for " << kBob;

  // Bob's Inbox, by mouse; its newest message opens by itself.
  const QModelIndex bobInbox = sb->indexOf({kBob, "inbox"});
  sb->scrollTo(bobInbox);
  QTest::mouseClick(sb->viewport(), Qt::LeftButton, {}, sb->visualRect(bobInbox).center());
  ASSERT_TRUE(until([&] {
    return box() && box()->list().emails() == QStringList{kBob} && !box()->list().selection().isEmpty();
  })) << "Bob's Inbox never listed";
  ASSERT_EQ(box()->list().chosen().size(), 1u);
  EXPECT_EQ(box()->list().chosen()[0].messageID.toStdString(), bobTop);

  // To Contacts and back to Mail with the toolbar's switch.
  QAbstractButton* contacts = tabButton(w, QStringLiteral("Contacts"));
  ASSERT_TRUE(contacts);
  QTest::mouseClick(contacts, Qt::LeftButton, {}, contacts->rect().center());
  ASSERT_TRUE(until([&] { return qobject_cast<contacts::ContactsView*>(w.screen()) != nullptr; }));
  QAbstractButton* mailTab = tabButton(w, QStringLiteral("Mail"));
  ASSERT_TRUE(mailTab);
  QTest::mouseClick(mailTab, Qt::LeftButton, {}, mailTab->rect().center());
  ASSERT_TRUE(until([&] { return box() && box()->isVisible() && !box()->list().chosen().empty(); }));

  // The sidebar, the list and its choice are Bob's Inbox as left.
  ASSERT_TRUE(w.routing().place());
  EXPECT_EQ(w.routing().place()->email(), std::optional<QString>(kBob));
  EXPECT_EQ(sb->selectedPlace(), w.routing().place());
  EXPECT_EQ(box()->list().emails(), QStringList{kBob});
  ASSERT_EQ(box()->list().chosen().size(), 1u);
  EXPECT_EQ(box()->list().chosen()[0].messageID.toStdString(), bobTop);
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/round-trip-back-to-mail.png");

  // Archive from the list's bar: Bob's message leaves his Inbox at Google, Ada's stay.
  ASSERT_TRUE(until([&] { return box()->listBar()->isVisible() && box()->listBar()->button(QStringLiteral("archive")); }))
      << "no Archive in the list's bar: " << box()->list().mailbox().actions.join(",").toStdString();
  QToolButton* archive = box()->listBar()->button(QStringLiteral("archive"));
  ASSERT_TRUE(archive->isVisible());
  QTest::mouseClick(archive, Qt::LeftButton, {}, archive->rect().center());
  ASSERT_TRUE(until([&] { return !inInbox(g.bob, bobTop); }, 30000)) << "the archive never reached Bob's message";
  EXPECT_TRUE(inInbox(g.bob, bobNext));
  EXPECT_TRUE(inInbox(g.ada, adaTop));
  EXPECT_TRUE(inInbox(g.ada, adaNext));
}

// Google refuses connections: Sync Now on the account page ends in words, never a method and an
// address; with Google back, the next Sync Now leaves no error on the page.
TEST(RoundTrip, TheAccountPagesErrorIsWordsAndGoesWhenGoogleAnswersAgain) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto ada = fakegoogle::ServeAccount(google, kAda);
  ada.mail->add(message(kAda, "ada-top", 50), {"INBOX"});
  ground::WorkerHome home(google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  ground::signIn(model, home, kAda);
  if (HasFatalFailure()) return;

  WindowOver over(model, home);
  MainWindow& w = over.window;
  w.resize(kMinWidth + 180, kMinHeight + 160);
  w.show();
  QApplication::setActiveWindow(&w);
  SidebarView* sb = w.sidebar();
  ASSERT_TRUE(until([&] { return sb->indexOf({kAda, kAda}).isValid(); })) << "no account row";
  const QModelIndex row = sb->indexOf({kAda, kAda});
  sb->scrollTo(row);
  QTest::mouseClick(sb->viewport(), Qt::LeftButton, {}, sb->visualRect(row).center());
  auto page = [&] { return qobject_cast<AccountDetailView*>(w.screen()); };
  ASSERT_TRUE(until([&] { return page() && page()->isVisible(); })) << "the account page never showed";
  // The texts the page shows a person.
  auto shown = [&] {
    QStringList out;
    for (QLabel* l : page()->findChildren<QLabel*>()) {
      if (l->isVisibleTo(page()) && !l->text().isEmpty()) out << l->text();
    }
    return out;
  };
  auto clickSyncNow = [&] {
    QPushButton* b = page()->syncNowButton();
    ASSERT_TRUE(b->isVisible() && b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  };

  google.refuseConnections(true);
  ASSERT_NO_FATAL_FAILURE(clickSyncNow());
  const QString words = QStringLiteral("Google can't be reached");
  ASSERT_TRUE(until([&] { return shown().contains(words); }, 60000)) << shown().join(" | ").toStdString();
  for (const QString& t : shown()) {
    EXPECT_FALSE(t.contains("http://") || t.contains("GET ") || t.contains("POST ")) << t.toStdString();
  }
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/account-page-google-unreachable.png");

  google.refuseConnections(false);
  ASSERT_TRUE(until([&] { return page() && page()->syncNowButton()->isEnabled(); }));
  ASSERT_NO_FATAL_FAILURE(clickSyncNow());
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return !shown().contains(words) && s && s->accounts[0].error.isEmpty() && s->accounts[0].state == "idle";
  }, 60000)) << shown().join(" | ").toStdString();
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  w.grab().save(QString(AMBERVALE_SCREENS) + "/account-page-after-recovery.png");
  model.stop();
}

}  // namespace
}  // namespace ambervale::app
