// What the engine's benchmark programs share: one account's support folder and settings in a
// scratch folder, and the engine over them, signed in at the fake Google.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "archive/store.h"
#include "base/file.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "google/hosts.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/mail_generator.h"
#include "testing/fakegoogle/mailbox.h"

namespace ambervale::bench {

// Writes the OAuth client and a config.json naming one account kept in <root>/archive/<email>;
// with highBudget the account starts from a learned budget far above what the machine can do.
// Answers the account folder.
inline Result<std::filesystem::path> prepareAccount(const std::filesystem::path& root, const std::string& email,
                                                    bool highBudget) {
  const std::filesystem::path dir = root / "archive" / email;
  if (auto w = engine::writePrivate(root / "support/client_secret.json",
                                    R"({"installed":{"client_id":"bench.apps.googleusercontent.com","client_secret":"s"}})");
      !w) {
    return std::unexpected(w.error());
  }
  if (auto m = MakeDirs(root / "archive", 0700); !m) return std::unexpected(m.error());
  if (auto w = engine::writeAtomic(root / "support/config.json",
                                   fmt::format(R"({{"archive":"{}","accounts":[{{"email":"{}","dir":"{}"}}]}})",
                                               (root / "archive").string(), email, dir.string()));
      !w) {
    return std::unexpected(w.error());
  }
  if (highBudget) {
    auto st = archive::Store::Open(dir);
    if (!st) return std::unexpected(st.error());
    (void)(*st)->Set("quotaLimit", "10000000");
    (void)(*st)->Close();
  }
  return dir;
}

// Fills the fake mailbox with count generated messages (without the large ones), written to
// and read back from <tmp>/seed, which goes again afterwards.
inline Result<void> seedMailbox(fakegoogle::Mailbox& mail, const std::filesystem::path& tmp, int count) {
  fakegoogle::GenerateOptions g;
  g.count = count;
  g.large = false;
  if (auto n = fakegoogle::GenerateMailFolder(tmp / "seed", g); !n) return std::unexpected(n.error());
  if (auto n = mail.seedFolder(tmp / "seed"); !n) return std::unexpected(n.error());
  std::error_code ec;
  std::filesystem::remove_all(tmp / "seed", ec);
  return {};
}

// The engine over root's support folder, with a token of the fake Google saved for email. Not
// started.
inline Result<std::unique_ptr<engine::Engine>> signedInEngine(const std::filesystem::path& root,
                                                              const std::string& email,
                                                              fakegoogle::FakeGoogle& google,
                                                              std::function<void(const std::string&)> log) {
  engine::Options o;
  o.Support = root / "support";
  o.Exports = root / "exports";
  o.Hosts = *google::Hosts::FromBase(google.base());
  o.Log = std::move(log);
  auto e = engine::Engine::New(o);
  if (!e) return std::unexpected(e.error());
  auto issued = google.issueToken();
  google::OAuthToken tok{issued.accessToken, "Bearer", issued.refreshToken,
                         AddClamped(Clock::Real().now(), std::chrono::hours(2)), {}};
  if (auto r = (*e)->saveToken(email, tok); !r) return std::unexpected(r.error());
  return e;
}

// prepareAccount, then the engine over it signed in at google. Not started.
inline Result<std::unique_ptr<engine::Engine>> accountEngine(
    const std::filesystem::path& root, const std::string& email, fakegoogle::FakeGoogle& google, bool highBudget,
    std::function<void(const std::string&)> log = [](const std::string&) {}) {
  if (auto dir = prepareAccount(root, email, highBudget); !dir) return std::unexpected(dir.error());
  return signedInEngine(root, email, google, std::move(log));
}

// accountEngine with a high budget, started, once the message id is synced and shows; an error
// when it has not in 5 minutes.
inline Result<std::unique_ptr<engine::Engine>> engineShowing(const std::filesystem::path& root, const std::string& email,
                                                             fakegoogle::FakeGoogle& google, const std::string& id) {
  auto e = accountEngine(root, email, google, true);
  if (!e) return std::unexpected(e.error());
  (*e)->Start(Context::Unbounded());
  for (const auto start = std::chrono::steady_clock::now();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::chrono::steady_clock::now() - start > std::chrono::minutes(5)) {
      return Fail("the message was not synced in 5 minutes");
    }
    if ((*e)->Message({email, id})) return e;
  }
}

}  // namespace ambervale::bench
