// The mailbox screen over the real ambervale-worker against the fake Google, with real keys and
// clicks: after Delete the list shows the next message, and Gmail keeps it unread, as the person
// never opened it; a message the person chooses is marked read there.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "ambervale/api/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/common/recording_ports.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "testing/fakegoogle/models.h"

namespace ambervale::mail {
namespace {

using api::testing::ask;

constexpr const char* kEmail = "me@example.com";

std::string message(int n) {
  return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) + "@example.org>\r\nTo: " + kEmail +
         "\r\nSubject: Note " + std::to_string(n) + "\r\nDate: Tue, 01 Dec 2026 10:0" + std::to_string(n) +
         ":00 +0000\r\nMessage-ID: <w" + std::to_string(n) + "@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain\r\n\r\nNote " + std::to_string(n) + ".\r\n";
}

bool has(const fakegoogle::Account& a, const std::string& id, const std::string& label) {
  auto m = a.mail->message(id);
  return m && std::ranges::find(m->labels, label) != m->labels.end();
}

template <class F>
bool until(F done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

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
  auto sidebar = ask(model, api::Mailboxes{.emails = {kEmail}});
  ASSERT_TRUE(sidebar);
  std::optional<api::Mailbox> inbox;
  for (const auto& m : sidebar->mailboxes) {
    if (m.label == "INBOX") inbox = m;
  }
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
      if (view.list().rows()[static_cast<size_t>(i)].messageID.toStdString() == id) return i;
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
}

}  // namespace
}  // namespace ambervale::mail
