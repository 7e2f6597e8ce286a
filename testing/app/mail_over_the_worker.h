// For the mail tests over the real worker: short notes for the fake Google's mailbox, a look at a
// message's labels there, the Inbox as the worker's sidebar lists it, and the worker itself over a
// private home (the test's target names it in AMBERVALE_WORKER).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "ambervale/api/api.h"
#include "ambervale/client/zumbrel_model.h"
#include "testing/app/signed_in_worker.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/models.h"

namespace ambervale::mail::testing {

// Plain note n to the address, from Sender n, dated 1 December 2026 at 10:0n (UTC), with the
// Message-ID <tag n@example.org>.
inline std::string note(int n, std::string_view to, char tag) {
  const std::string i = std::to_string(n);
  return "From: Sender " + i + " <s" + i + "@example.org>\r\nTo: " + std::string(to) + "\r\nSubject: Note " + i +
         "\r\nDate: Tue, 01 Dec 2026 10:0" + i + ":00 +0000\r\nMessage-ID: <" + tag + i +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nNote " + i + ".\r\n";
}

// Whether Gmail's copy of the message carries the label.
inline bool has(const fakegoogle::Account& a, const std::string& id, const std::string& label) {
  auto m = a.mail->message(id);
  return m && std::ranges::find(m->labels, label) != m->labels.end();
}

// The mailbox of that key ("inbox", "archived", …) among those the worker's sidebar lists for the
// address; nothing when the sidebar fails or lists none such.
inline std::optional<api::Mailbox> mailboxOf(client::WorkerModel<api::Status>& model, const QString& email,
                                             const QString& key) {
  auto sidebar = api::testing::ask(model, api::Mailboxes{.emails = {email}});
  if (!sidebar) return std::nullopt;
  for (const auto& m : sidebar->mailboxes) {
    if (m.key == key) return m;
  }
  return std::nullopt;
}

// The Inbox among the mailboxes the worker's sidebar lists for the address.
inline std::optional<api::Mailbox> inboxOf(client::WorkerModel<api::Status>& model, const QString& email) {
  return mailboxOf(model, email, QStringLiteral("inbox"));
}

// The real worker over a private home pointed at google.
struct WorkerOver {
  explicit WorkerOver(const fakegoogle::FakeGoogle& google) : home(google.base()) {}

  api::testing::WorkerHome home;
  client::ZumbrelModel<api::Status> model{QStringLiteral(AMBERVALE_WORKER), {"-quiet"}};

  // Signs email in, waits at most limit ms for its first sync and answers its Inbox; nothing when
  // a step fails (a failed sign-in is a test failure of its own).
  std::optional<api::Mailbox> signedInInbox(const QString& email, int limit = 120000) {
    api::testing::signInWithin(model, home, email, limit);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    return inboxOf(model, email);
  }
};

}  // namespace ambervale::mail::testing
