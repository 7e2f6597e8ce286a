// The compose sheet over the real ambervale-worker, through the real bridge, against the fake
// Google: a reply the worker prepared to old CRLF mail from an address with a comment is typed
// into and sent from the sheet, reaches Google in the thread it answers, closes the sheet, and
// shows in "Sent" once the mail sync that sending wakes brings it.
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "testing/app/recording_ports.h"
#include "ambervale/mail/compose.h"
#include "ambervale/mail/compose_widgets.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::mail {
namespace {

using api::testing::ask;
using api::testing::until;

constexpr const char* kEmail = "me@example.com";

TEST(ComposeOverTheWorker, AReplySentFromTheSheetShowsInSent) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  const std::string original = account.mail->add(
      std::string("From: ada@example.org (Ada Lovelace)\r\nTo: ") + kEmail +
          "\r\nSubject: Lunch on Friday\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
          "Message-ID: <lunch@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
          "Shall we?\r\nAt noon, by the river.\r\n",
      {"INBOX"});

  api::testing::WorkerHome home(google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  api::testing::signIn(model, home, kEmail);
  if (HasFatalFailure()) return;

  auto answer = ask(model, api::Answer{.email = kEmail, .id = QString::fromStdString(original), .kind = "reply"});
  ASSERT_TRUE(answer) << answer.error().description().toStdString();
  Composer composer;
  common::ScriptedPanels panels;
  answerInto(composer)(kEmail, *answer);
  ASSERT_TRUE(composer.current());
  ComposeView v(std::make_unique<ComposeModel>(model, composer, *composer.current(), panels));
  v.resize(640, 480);
  v.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
  EXPECT_EQ(v.to()->text(), "ada@example.org (Ada Lovelace)");
  EXPECT_FALSE(v.model().mail().inReplyTo.isEmpty());
  // Each quoted line once, single-spaced: no CR left to make a second line break.
  const QString quoted = "Ada Lovelace wrote:\n> Shall we?\n> At noon, by the river.\n> ";
  EXPECT_TRUE(v.body()->toPlainText().endsWith(quoted)) << v.body()->toPlainText().toStdString();
  EXPECT_FALSE(v.body()->toPlainText().contains('\r'));
  EXPECT_EQ(v.body()->document()->blockCount(), 6) << "two empty lines, the attribution, three quoted";

  // Typed at the top of the body, sent with the mouse.
  QTest::mouseClick(v.body()->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  QTest::keyClicks(v.body(), "Friday it is.");
  EXPECT_TRUE(v.model().mail().text.startsWith("Friday it is.\n\nOn ")) << v.model().mail().text.toStdString();
  QDir().mkpath(AMBERVALE_SCREENS);
  v.grab().save(QString(AMBERVALE_SCREENS) + "/compose-reply-crlf.png");
  ASSERT_TRUE(v.sendButton()->isEnabled());
  QTest::mouseClick(v.sendButton(), Qt::LeftButton, {}, v.sendButton()->rect().center());
  EXPECT_TRUE(v.model().sending());
  ASSERT_TRUE(until([&] { return !composer.current() || v.model().problem(); }, 60000));
  ASSERT_FALSE(v.model().problem()) << v.model().problem()->toStdString();
  EXPECT_FALSE(composer.current()) << "sent: the sheet closed";

  // At Google: one more message, labelled SENT, in the thread it answers.
  ASSERT_EQ(account.mail->size(), 2u);
  std::optional<fakegoogle::MailMessage> sent;
  for (const auto& id : account.mail->ids()) {
    if (id != original) sent = account.mail->message(id);
  }
  ASSERT_TRUE(sent);
  EXPECT_NE(std::ranges::find(sent->labels, "SENT"), sent->labels.end());
  EXPECT_EQ(sent->threadId, account.mail->message(original)->threadId);
  EXPECT_NE(sent->raw.find("In-Reply-To: <lunch@example.org>"), std::string::npos) << sent->raw;
  EXPECT_NE(sent->raw.find("\r\nTo: \"Ada Lovelace\" <ada@example.org>\r\n"), std::string::npos) << sent->raw;
  // In the bytes sent, each quoted line once with one CRLF (a blank before a line end as "=20").
  EXPECT_NE(sent->raw.find("\r\n\r\nFriday it is.\r\n\r\nOn "), std::string::npos) << sent->raw;
  EXPECT_NE(sent->raw.find(" Ada Lovelace wrote:\r\n> Shall we?\r\n> At noon, by the river.\r\n>=20\r\n"),
            std::string::npos)
      << sent->raw;
  EXPECT_EQ(sent->raw.find("=0D"), std::string::npos);
  EXPECT_EQ(sent->raw.find("\r\r"), std::string::npos);

  // In the archive: the Sent mailbox lists it once the sync brought it.
  std::optional<api::MessageRow> listed;
  ASSERT_TRUE(until(
      [&] {
        auto page = ask(model, api::Search{.email = kEmail, .emails = {kEmail}, .label = "SENT", .sort = "date",
                                           .limit = 10});
        if (page && page->rows.size() == 1) listed = page->rows[0];
        return listed.has_value();
      },
      60000))
      << "the sent message never reached Sent";
  EXPECT_EQ(listed->subject, "Re: Lunch on Friday");
  EXPECT_EQ(listed->messageID.toStdString(), sent->id);
}

}  // namespace
}  // namespace ambervale::mail
