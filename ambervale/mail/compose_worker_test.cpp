// The compose sheet over the real ambervale-worker, through the real bridge, against the fake
// Google: a reply the worker prepared is sent from the sheet, reaches Google in the thread it
// answers, closes the sheet, and shows in "Sent" once the mail sync that sending wakes brings it.
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "ambervale/api/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/common/recording_ports.h"
#include "ambervale/mail/compose.h"
#include "testing/fakegoogle/models.h"

namespace ambervale::mail {
namespace {

using api::testing::ask;
using api::testing::until;

constexpr const char* kEmail = "me@example.com";

TEST(ComposeOverTheWorker, AReplySentFromTheSheetShowsInSent) {
  if (!api::testing::haveKeyring()) {
    GTEST_SKIP() << "the sign-in needs a Secret Service (run under run_with_keyring.sh)";
  }
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  const std::string original = account.mail->add(
      std::string("From: Ada <ada@example.org>\r\nTo: ") + kEmail +
          "\r\nSubject: Lunch on Friday\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
          "Message-ID: <lunch@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nShall we?\r\n",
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
  ComposeModel sheet(model, composer, *composer.current(), panels);
  EXPECT_EQ(sheet.mail().to.contains("ada@example.org"), true) << sheet.mail().to.toStdString();
  EXPECT_FALSE(sheet.mail().inReplyTo.isEmpty());
  sheet.setText("Friday it is.\n\n" + sheet.mail().text);
  ASSERT_TRUE(sheet.canSend());
  sheet.send();
  EXPECT_TRUE(sheet.sending());
  ASSERT_TRUE(until([&] { return !composer.current() || sheet.problem(); }, 60000));
  ASSERT_FALSE(sheet.problem()) << sheet.problem()->toStdString();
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
  EXPECT_NE(sent->raw.find("Friday it is."), std::string::npos);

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
