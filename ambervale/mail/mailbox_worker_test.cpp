// The mailbox list over the real ambervale-worker, through the real bridge, against the fake
// Google: the account signs in and syncs, the Inbox lists its messages, and archiving one from the
// list takes it out of the Inbox at Google and out of the list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <httplib.h>

#include "ambervale/api/api.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/mail/mailbox_list.h"
#include "testing/fakegoogle/models.h"

namespace ambervale::mail {
namespace {

constexpr const char* kEmail = "me@example.com";

std::string message(int n) {
  return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) + "@example.org>\r\nTo: " + kEmail +
         "\r\nSubject: Note " + std::to_string(n) + "\r\nDate: Tue, 01 Dec 2026 10:0" + std::to_string(n) +
         ":00 +0000\r\nMessage-ID: <n" + std::to_string(n) + "@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain\r\n\r\nNote " + std::to_string(n) + ".\r\n";
}

// Runs the event loop until done() holds, at most limit ms.
template <class F>
bool until(F done, int limit = 120000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Awaits one request through the model.
template <api::NamedRequest R>
std::expected<typename R::Reply, client::ZumbrelError> ask(client::WorkerModel<api::Status>& m, const R& r) {
  std::optional<std::expected<typename R::Reply, client::ZumbrelError>> out;
  m.call(r, false, nullptr, [&](std::expected<typename R::Reply, client::ZumbrelError> v) { out = std::move(v); });
  if (!until([&] { return out.has_value(); })) return std::unexpected(client::ZumbrelError::Failed("no reply"));
  return std::move(*out);
}

// The browser's part of a sign-in: the consent page, then its redirect to the worker's listener.
void consent(const QString& url) {
  QUrl u(url);
  httplib::Client google(u.host().toStdString(), u.port());
  auto r = google.Get(u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << r->body;
  QUrl back(QString::fromStdString(r->get_header_value("Location")));
  httplib::Client loopback(back.host().toStdString(), back.port());
  auto done = loopback.Get(back.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
}

bool inInbox(const fakegoogle::Account& a, const std::string& id) {
  auto m = a.mail->message(id);
  return m && std::ranges::find(m->labels, "INBOX") != m->labels.end();
}

TEST(MailboxOverTheWorker, ArchivingFromTheListTakesTheMessageOutOfTheInbox) {
  const char* keyring = std::getenv("AMBERVALE_KEYCHAIN_TEST");
  if (!keyring || std::string(keyring) != "session") {
    GTEST_SKIP() << "the sign-in needs a Secret Service (run under run_with_keyring.sh)";
  }
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  std::vector<std::string> ids;
  for (int n = 1; n <= 3; ++n) ids.push_back(account.mail->add(message(n), {"INBOX"}));

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    QDir().mkpath(home.path() + "/" + v);
    qputenv(v, (home.path() + "/" + v).toUtf8());
  }
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("ZUMBREL_HOST");
  qunsetenv("AMBERVALE_CLIENT_ID");
  qputenv("AMBERVALE_GOOGLE_BASE", QByteArray::fromStdString(google.base()));
  const QString archive = home.path() + "/Ambervale";
  QDir().mkpath(archive);
  QFile secret(home.path() + "/client_secret.json");
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write(R"({"installed":{"client_id":"test.apps.googleusercontent.com","client_secret":"s"}})");
  secret.close();

  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  ASSERT_TRUE(ask(model, api::SetClient{.path = secret.fileName()}));
  ASSERT_TRUE(ask(model, api::SetArchive{.path = archive}));
  auto signIn = ask(model, api::SignIn{.hint = kEmail, .dir = archive});
  ASSERT_TRUE(signIn) << signIn.error().description().toStdString();
  consent(signIn->url);
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return s && !s->accounts.empty() && s->accounts[0].fullSync && s->accounts[0].state == "idle";
  })) << "the account never finished its first sync";

  auto sidebar = ask(model, api::Mailboxes{.emails = {kEmail}});
  ASSERT_TRUE(sidebar);
  std::optional<api::Mailbox> inbox;
  for (const auto& m : sidebar->mailboxes) {
    if (m.label == "INBOX") inbox = m;
  }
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
  // Gone at Google, from the list and from the choice; the others stay.
  EXPECT_FALSE(inInbox(account, gone));
  EXPECT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.total(), 2);
  for (const auto& r : list.rows()) EXPECT_NE(r.messageID.toStdString(), gone);
  EXPECT_TRUE(list.selection().isEmpty());
  EXPECT_EQ(reloads, (std::vector<QStringList>{{kEmail}}));
  for (const auto& id : ids) {
    if (id != gone) EXPECT_TRUE(inInbox(account, id));
  }
  model.stop();
}

}  // namespace
}  // namespace ambervale::mail
