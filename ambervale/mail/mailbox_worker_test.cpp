// The mailbox list over the real ambervale-worker, through the real bridge, against the fake
// Google: the account signs in and syncs, the Inbox lists its messages, and archiving one from the
// list takes it out of the Inbox at Google and out of the list.
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/mail/mailbox_list.h"
#include "testing/app/mail_over_the_worker.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::mail {
namespace {

using api::testing::until;

constexpr const char* kEmail = "me@example.com";

std::string message(int n) { return testing::note(n, kEmail, 'n'); }
bool inInbox(const fakegoogle::Account& a, const std::string& id) { return testing::has(a, id, "INBOX"); }

TEST(MailboxOverTheWorker, ArchivingFromTheListTakesTheMessageOutOfTheInbox) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  std::vector<std::string> ids;
  for (int n = 1; n <= 3; ++n) ids.push_back(account.mail->add(message(n), {"INBOX"}));

  testing::WorkerOver worker(google);
  auto& model = worker.model;
  const auto inbox = worker.signedInInbox(kEmail);
  ASSERT_TRUE(inbox);
  ASSERT_TRUE(inbox->leaves.contains("archive"));

  std::vector<QStringList> reloads;
  MailboxList list(model, {kEmail}, *inbox, [&](const QStringList& e) { reloads.push_back(e); });
  list.start();
  ASSERT_TRUE(until([&] { return list.rowCount() == 3 && !list.loading(); }));
  // The newest is chosen by itself; archive it.
  auto chosen = list.chosen();
  ASSERT_EQ(chosen.size(), 1u);
  const std::string gone = chosen[0].messageID.toStdString();
  EXPECT_EQ(chosen[0].subject, "Note 3");
  ASSERT_TRUE(inInbox(account, gone));
  list.perform(chosen, "archive", "");
  ASSERT_TRUE(until([&] { return !reloads.empty(); })) << "the action never finished";
  EXPECT_FALSE(list.problem().has_value()) << list.problem().value_or("").toStdString();
  // Gone at Google, from the list and from the choice, which moved on to the next message; the
  // others stay.
  EXPECT_FALSE(inInbox(account, gone));
  EXPECT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.total(), 2);
  for (const auto& r : list.rows()) EXPECT_NE(r.messageID.toStdString(), gone);
  ASSERT_EQ(list.chosen().size(), 1u);
  EXPECT_EQ(list.chosen()[0].subject, "Note 2");
  EXPECT_EQ(reloads, (std::vector<QStringList>{{kEmail}}));
  for (const auto& id : ids) {
    if (id != gone) {
      EXPECT_TRUE(inInbox(account, id));
    }
  }
  model.stop();
}

}  // namespace
}  // namespace ambervale::mail
