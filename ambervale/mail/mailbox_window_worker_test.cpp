// The mailbox screen over the real ambervale-worker against the fake Google, with real keys and
// clicks: after Delete the list shows the next message, and Gmail keeps it unread, as the person
// never opened it; a message the person chooses is marked read there.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTimeZone>
#include <QTest>
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "testing/app/recording_ports.h"
#include "testing/app/scroll_bar.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "testing/app/mail_over_the_worker.h"
#include "testing/fakegoogle/models.h"

namespace ambervale::mail {
namespace {

using api::testing::ask;
using api::testing::until;
using testing::has;

constexpr const char* kEmail = "me@example.com";

std::string message(int n) { return testing::note(n, kEmail, 'w'); }

void stay(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(MailboxWindowOverTheWorker, AfterDeleteTheNextMessageStaysUnreadAtGmail) {
  if (!api::testing::haveKeyring()) {
    GTEST_SKIP() << "the sign-in needs a Secret Service (run under run_with_keyring.sh)";
  }
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  // The newest is read; the two before it are not.
  const std::string oldest = account.mail->add(message(1), {"INBOX", "UNREAD"});
  const std::string next = account.mail->add(message(2), {"INBOX", "UNREAD"});
  const std::string read = account.mail->add(message(3), {"INBOX"});

  api::testing::WorkerHome home(google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  api::testing::signIn(model, home, kEmail);
  if (HasFatalFailure()) return;
  auto inbox = testing::inboxOf(model, kEmail);
  ASSERT_TRUE(inbox);

  LabelStore labels;
  common::RecordingWorkspace workspace;
  MailboxView view(model, labels, {kEmail}, *inbox, 0);
  view.setMakeViewer([&](const ViewerArgs& a) -> QWidget* {
    return new MessageViewer(model, a.row, a.mailbox, a.perform, a.marksRead,
                             [&labels](const QString& e) { return labels.folders(e); }, {&workspace, nullptr, nullptr, {}});
  });
  view.resize(1100, 640);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  ASSERT_TRUE(until([&] { return view.list().rowCount() == 3 && !view.list().loading(); }));
  auto rowOf = [&](const std::string& id) {
    for (int i = 0; i < view.list().rowCount(); ++i) {
      if (const auto* r = view.list().rowAt(i); r && r->messageID.toStdString() == id) return i;
    }
    return -1;
  };
  auto clickRow = [&](const std::string& id) {
    const QRect r = view.table()->visualRect(view.list().index(rowOf(id), 1));
    QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, r.center());
  };

  // The person clicks the read message and presses Delete.
  clickRow(read);
  ASSERT_TRUE(until([&] { return view.list().chosen().size() == 1; }));
  ASSERT_EQ(view.list().chosen()[0].messageID.toStdString(), read);
  QTest::keyClick(view.table(), Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return has(account, read, "TRASH"); })) << "the delete never reached Gmail";
  ASSERT_TRUE(until([&] { return view.list().rowCount() == 2 && view.list().chosen().size() == 1; }));
  EXPECT_EQ(view.list().chosen()[0].messageID.toStdString(), next);
  ASSERT_TRUE(until([&] { return qobject_cast<MessageViewer*>(view.detailContent()) &&
                                 qobject_cast<MessageViewer*>(view.detailContent())->model().message(); }));
  // Well past the second after which a chosen message is marked read.
  stay(3000);
  EXPECT_TRUE(has(account, next, "UNREAD")) << "the row the list moved to was marked read at Gmail";
  EXPECT_TRUE(has(account, oldest, "UNREAD"));

  // A message the person chooses is marked read there.
  clickRow(oldest);
  ASSERT_TRUE(until([&] { return !has(account, oldest, "UNREAD"); })) << "a chosen message is marked read";
  EXPECT_TRUE(has(account, next, "UNREAD"));
  model.stop();
  // A while for it to go before the next test starts its own, which would otherwise reach this one.
  until([&] { return model.workerState() == client::WorkerState::stopped; });
}

// n messages a minute apart, "Note 0" the oldest.
std::string dated(int n) {
  const QDateTime at = QDateTime(QDate(2014, 3, 1), QTime(8, 0), QTimeZone::utc()).addSecs(60LL * n);
  return "From: Sender <s@example.org>\r\nTo: " + std::string(kEmail) + "\r\nSubject: Note " + std::to_string(n) +
         "\r\nDate: " + at.toString(Qt::RFC2822Date).toStdString() + "\r\nMessage-ID: <d" + std::to_string(n) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nNote.\r\n";
}

// Over thousands of messages, with the mouse and the keys: the thumb dragged to the end shows the
// oldest message; Home and End choose the newest and the oldest, fetched where they are.
TEST(MailboxWindowOverTheWorker, TheScrollBarSpansTheMailboxAndHomeAndEndReachItsEnds) {
  if (!api::testing::haveKeyring()) {
    GTEST_SKIP() << "the sign-in needs a Secret Service (run under run_with_keyring.sh)";
  }
  constexpr int kMessages = 2000;
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  for (int i = 0; i < kMessages; ++i) account.mail->add(dated(i), {"INBOX"});
  api::testing::WorkerHome home(google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  ASSERT_TRUE(ask(model, api::SetClient{.path = home.secret}));
  ASSERT_TRUE(ask(model, api::SetArchive{.path = home.archive}));
  auto in = ask(model, api::SignIn{.hint = kEmail, .dir = home.archive});
  ASSERT_TRUE(in) << in.error().description().toStdString();
  api::testing::consent(in->url);
  // Thousands of messages take a while in a sanitized build on a busy machine.
  ASSERT_TRUE(api::testing::until([&] {
    const auto& s = model.state();
    return s && !s->accounts.empty() && s->accounts[0].fullSync && s->accounts[0].state == "idle";
  }, 900000)) << "the account never finished its first sync";
  auto sidebar = ask(model, api::Mailboxes{.emails = {kEmail}});
  ASSERT_TRUE(sidebar) << sidebar.error().description().toStdString();
  std::optional<api::Mailbox> inbox;
  for (const auto& m : sidebar->mailboxes) {
    if (m.label == "INBOX") inbox = m;
  }
  ASSERT_TRUE(inbox);

  LabelStore labels;
  MailboxView view(model, labels, {kEmail}, *inbox, 0);
  view.resize(1100, 640);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  ASSERT_TRUE(until([&] { return view.list().rowCount() == kMessages && !view.list().loading(); }));
  QTableView* table = view.table();
  auto subjectAt = [&](int y) {
    const int row = table->rowAt(y);
    return row < 0 ? QString() : view.list().data(view.list().index(row, MailboxList::subjectColumn)).toString();
  };
  auto top = [&] { return subjectAt(1); };
  auto bottom = [&] { return subjectAt(table->viewport()->height() - 2); };
  EXPECT_EQ(top(), QString("Note %1").arg(kMessages - 1));

  // The thumb taken and pulled to the bottom of its bar, once the bar is on screen: the table
  // lays it out on the turn after its rows came.
  QScrollBar* bar = table->verticalScrollBar();
  ASSERT_TRUE(until([&] { return bar->isVisible() && bar->height() > table->viewport()->height() / 2; }))
      << "the bar is " << bar->width() << "x" << bar->height();
  ASSERT_TRUE(dragThumbTo(bar, bar->height() - 1, 8)) << "the press missed the thumb";
  // What the table shows, for a failure's message.
  auto shown = [&] {
    std::string pages;
    for (int p : view.list().pagesHeld()) pages += " " + std::to_string(p);
    return "the bottom row " + std::to_string(table->rowAt(table->viewport()->height() - 2)) + " shows " +
           bottom().toStdString() + "; bar " + std::to_string(bar->value()) + " of " + std::to_string(bar->maximum()) +
           ", " + std::to_string(view.list().rowCount()) + " rows, pages held at" + pages + ", problem " +
           view.list().problem().value_or("none").toStdString();
  };
  ASSERT_TRUE(until([&] { return bottom() == "Note 0"; })) << shown();
  EXPECT_EQ(bar->value(), bar->maximum());
  const QString firstShown = top();
  EXPECT_TRUE(firstShown.startsWith("Note ")) << firstShown.toStdString();
  EXPECT_LT(firstShown.mid(5).toInt(), 60);
  EXPECT_LE(view.list().loadedCount(), kKeptPages * kPage);
  QDir().mkpath(AMBERVALE_SCREENS);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-dragged-to-the-end.png");

  // Home: the newest, chosen and in view.
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Home);
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].subject == QString("Note %1").arg(kMessages - 1) && top() == c[0].subject;
  })) << "Home did not reach the newest: " << top().toStdString();
  // End: the oldest, fetched where it is.
  QTest::keyClick(table, Qt::Key_End);
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].subject == "Note 0" && bottom() == "Note 0";
  })) << "End did not reach the oldest: " << bottom().toStdString();
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-end.png");
  model.stop();
  // A while for it to go before the next test starts its own, which would otherwise reach this one.
  until([&] { return model.workerState() == client::WorkerState::stopped; });
}

}  // namespace
}  // namespace ambervale::mail
