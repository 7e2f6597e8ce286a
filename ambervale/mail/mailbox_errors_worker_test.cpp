// The mailbox screen over the real ambervale-worker while Google cannot be reached, with real keys
// and clicks: what the list and the account say is in words and goes once Google is back. In a
// process of its own (one bridge per process).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "testing/app/mail_over_the_worker.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::mail {
namespace {

using api::testing::until;
using testing::has;

constexpr const char* kEmail = "me@example.com";

std::string message(int n) { return testing::note(n, kEmail, 'u'); }

// Google unreachable: Delete on a row answers, over the list, with what failed in words and what
// was not done (never a method and an address), the message stays; the account's error says the
// same, and both are gone once Gmail answers again, before anything else is pressed.
TEST(MailboxWindowOverTheWorker, WhileGoogleIsUnreachableTheErrorsAreWordsAndGoAfterIt) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  const std::string first = account.mail->add(message(1), {"INBOX"});
  const std::string second = account.mail->add(message(2), {"INBOX"});

  testing::WorkerOver worker(google);
  auto& model = worker.model;
  const auto inbox = worker.signedInInbox(kEmail);
  ASSERT_TRUE(inbox);
  LabelStore labels;
  MailboxView view(model, labels, {kEmail}, *inbox, 0);
  view.resize(1100, 640);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  ASSERT_TRUE(until([&] { return view.list().rowCount() == 2 && !view.list().loading(); }));
  auto clickRow = [&](const std::string& id) {
    for (int i = 0; i < view.list().rowCount(); ++i) {
      if (view.list().rows()[static_cast<size_t>(i)].messageID.toStdString() != id) continue;
      const QRect r = view.table()->visualRect(view.list().index(i, 1));
      QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, r.center());
    }
  };
  auto accountError = [&] {
    const auto& s = model.state();
    return s && !s->accounts.empty() ? s->accounts[0].error.toStdString() : std::string("(no status)");
  };
  auto shownProblem = [&] {
    for (QLabel* l : view.findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == view.list().problem().value_or(QString())) return l->text().toStdString();
    }
    return std::string();
  };
  auto shows = [&](const std::string& text) {
    for (QLabel* l : view.findChildren<QLabel*>()) {
      if (l->isVisible() && l->text().toStdString() == text) return true;
    }
    return false;
  };

  google.refuseConnections(true);
  clickRow(first);
  ASSERT_TRUE(until([&] { return view.list().chosen().size() == 1; }));
  QTest::keyClick(view.table(), Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return view.list().problem().has_value(); })) << "the delete never answered";
  const std::string words = "Google can't be reached; the move to the Trash was not sent";
  EXPECT_EQ(view.list().problem()->toStdString(), words);
  ASSERT_TRUE(until([&] { return shownProblem() == words; })) << "the list does not show the problem";
  QDir().mkpath(QStringLiteral(AMBERVALE_SCREENS));
  view.grab().save(QStringLiteral(AMBERVALE_SCREENS) + "/mailbox-google-unreachable.png");
  EXPECT_EQ(view.list().rowCount(), 2);
  EXPECT_FALSE(has(account, first, "TRASH"));

  // The sync finds Google unreachable too; the account says so in the same words.
  ASSERT_TRUE(until([&] { return accountError() == "Google can't be reached"; }, 60000)) << accountError();

  // The star's key: refused in the same words, for the star.
  QTest::keyClick(view.table(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  const std::string star = "Google can't be reached; the star was not sent";
  ASSERT_TRUE(until([&] { return shownProblem() == star; })) << "shown: " << shownProblem();

  // Google is back. With no key pressed, the list's error goes as the account's does, once the
  // worker's calls answer again (its pass woken, as Sync Now does, rather than waiting out its pause).
  google.refuseConnections(false);
  ASSERT_TRUE(api::testing::ask(model, api::SyncNow{.email = kEmail}));
  ASSERT_TRUE(until([&] { return accountError().empty(); })) << accountError();
  ASSERT_TRUE(until([&] { return !view.list().problem().has_value() && !shows(star); }))
      << "still shown: " << shownProblem();
  EXPECT_FALSE(has(account, first, "TRASH"));

  // The same key press goes through.
  QTest::keyClick(view.table(), Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return has(account, first, "TRASH"); })) << "the delete never reached Gmail";
  EXPECT_FALSE(view.list().problem().has_value());
  EXPECT_TRUE(has(account, second, "INBOX"));
  model.stop();
}

}  // namespace
}  // namespace ambervale::mail
