// A signed-in account against the in-process fake Google, for the mail sync's tests: the engine's
// support folder, settings and token file in a fresh folder, and checks that the archive holds
// exactly the fake mailbox.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/store.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "testing/budget.h"
#include "testing/engine_support.h"
#include "google/hosts.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/models.h"
#include "testing/wait.h"

namespace ambervale::engine::testing {

inline constexpr const char* kEmail = "me@example.com";

// A small message; n makes it unique.
inline std::string TestMessage(int n, size_t body = 40) {
  return fmt::format(
      "From: Sender {0} <s{0}@example.org>\r\nTo: {1}\r\nSubject: Message {0} =?UTF-8?Q?caf=C3=A9?=\r\n"
      "Date: Tue, 01 Dec 2026 10:{2:02}:00 +0000\r\nMessage-ID: <m{0}@example.org>\r\n\r\n{3}\r\n",
      n, kEmail, n % 60, std::string(body, static_cast<char>('a' + n % 26)));
}

// The bytes of the message files (.eml) below dir; what cannot be read counts nothing.
inline int64_t MessageFileBytes(const std::filesystem::path& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    std::error_code sec;
    if (it->path().extension() == ".eml" && it->is_regular_file(sec)) n += static_cast<int64_t>(it->file_size(sec));
  }
  return n;
}

// A disk seam on which *room bytes above the reserve are free less what the message files below
// dir take: the disk fills as messages are written.
inline std::function<Result<Space>(const std::filesystem::path&)> FillingDisk(std::filesystem::path dir,
                                                                             std::shared_ptr<std::atomic<int64_t>> room) {
  return [dir = std::move(dir), room](const std::filesystem::path&) -> Result<Space> {
    const int64_t free = 2'000'000'000 + room->load() - MessageFileBytes(dir);
    return Space{free, int64_t{1} << 40};
  };
}

class SyncRig {
 public:
  // The fake Google's quota window runs on clock (give the engine the same one in options()).
  explicit SyncRig(Clock* clock = &Clock::Real()) : google_(clock), account_(fakegoogle::ServeAccount(google_, kEmail)) {
    ::unsetenv("AMBERVALE_CLIENT_ID");
    EXPECT_TRUE(writePrivate(tmp_ / "support/client_secret.json",
                             R"({"installed":{"client_id":"test.apps.googleusercontent.com","client_secret":"s"}})"));
    EXPECT_TRUE(MakeDirs(tmp_ / "archive", 0700));
    keepSpam(false);
  }
  ~SyncRig() { stop(); }

  fakegoogle::FakeGoogle& google() { return google_; }
  fakegoogle::Mailbox& mail() { return *account_.mail; }
  fakegoogle::Contacts& contacts() { return *account_.contacts; }
  fakegoogle::Calendars& calendars() { return *account_.calendars; }
  LogLines& log() { return log_; }
  std::filesystem::path dir() const { return tmp_ / "archive" / kEmail; }
  // The file the archive keeps a message of the fake mailbox in.
  std::filesystem::path messageFile(const std::string& id) {
    return dir() / archive::MessageFilePath(id, mail().message(id)->internalDate);
  }
  // The folder that holds the engine's support folder and the archive.
  const std::filesystem::path& root() const { return tmp_.path(); }
  // Sets the learned budget the next start restores: far above what the tests use.
  void highBudget() { ambervale::testing::HighBudget(dir()); }
  // The starts from now on leave the archive's budget as it is (none: a fresh account's), for the
  // tests of how a sync paces itself and learns Gmail's pace.
  void paceAsGmail() { paced_ = true; }
  // Changes the options of the next start.
  Options& options() { return opts_; }

  void keepSpam(bool on) {
    spam_ = on;
    EXPECT_TRUE(writeAtomic(tmp_ / "support/config.json",
                            fmt::format(R"({{"archive":"{}","accounts":[{{"email":"{}","dir":"{}","spam":{}}}]}})",
                                        (tmp_ / "archive").string(), kEmail, dir().string(), on)));
  }

  // With withdrawn, the sign-in it saves was withdrawn at Google before it expired: its access
  // token has run out and its refresh is refused.
  void start(bool withdrawn = false) {
    if (!paced_) highBudget();  // so pacing does not slow the tests
    Options o = opts_;
    o.Support = tmp_ / "support";
    o.Exports = tmp_ / "exports";
    o.Log = log_.sink();
    o.Hosts = *google::Hosts::FromBase(google_.base());
    auto e = Engine::New(o);
    ASSERT_TRUE(e) << e.error().text();
    engine_ = std::move(*e);
    auto t = google_.issueToken();
    google::OAuthToken tok;
    tok.accessToken = t.accessToken;
    tok.tokenType = "Bearer";
    tok.refreshToken = t.refreshToken;
    tok.expiry = AddClamped(Clock::Real().now(), std::chrono::hours(withdrawn ? -1 : 1));
    refreshToken_ = t.refreshToken;
    if (withdrawn) withdraw();
    ASSERT_TRUE(engine_->saveToken(kEmail, tok));
    engine_->Start(Context::Unbounded());
  }
  // Google withdraws the sign-in: every access token is refused, the refresh too.
  void withdraw() {
    google_.expireAccessTokens();
    google_.forgetRefreshToken(refreshToken_);
  }
  void stop() {
    if (!engine_) return;
    engine_->Stop();
    engine_.reset();
  }
  Engine& engine() { return *engine_; }

  AccountStatus status() {
    auto s = engine_->Status();
    return s.Accounts.empty() ? AccountStatus{} : s.Accounts[0];
  }
  // Waits (bounded, for a stuck sync to fail the test rather than hang it) until pred holds.
  bool waitFor(const std::function<bool(const AccountStatus&)>& pred) {
    const auto holds = [&] { return pred(status()); };
    if (ambervale::testing::WaitUntil(holds, std::chrono::seconds(90), std::chrono::milliseconds(20))) return true;
    ADD_FAILURE() << "the account never got there; it is " << status().State << ": " << status().Error;
    return false;
  }
  // Waits for the end of a round that succeeded after since.
  bool waitSynced(Time since = kZeroTime) {
    return waitFor([&](const AccountStatus& s) { return s.State == "idle" && s.LastSync > since; });
  }
  // Starts, waits until the mail loop and the three side loops each ended one round, and stops.
  void syncAll() {
    const Time since = Clock::Real().now();
    start();
    waitAllSynced(since);
    stop();
  }
  // Waits until mail is idle and each side (contacts, calendars, settings) has ended a round after
  // since; a side that cannot run counts as ended. Until then a side may still be writing its files.
  bool waitAllSynced(Time since) {
    auto settled = [&](const SideStatus& s) {
      return s.State == "retrying" || s.State == "needs-sign-in" || s.State == "signed-out" ||
             (s.State == "idle" && s.LastSync >= since);
    };
    return waitFor([&](const AccountStatus& s) {
      return s.State == "idle" && settled(s.Contacts) && settled(s.Calendars) &&
             settled(s.Settings);
    });
  }
  // Starts, waits for one good round, and stops.
  void syncOnce() {
    start();
    waitSynced();
    stop();
  }

  // The store's rows, read with the engine stopped.
  std::vector<archive::Entry> entries() {
    auto st = archive::Store::Open(dir());
    EXPECT_TRUE(st) << st.error().text();
    if (!st) return {};
    auto e = (*st)->Entries();
    EXPECT_TRUE(e);
    (void)(*st)->Close();
    return e ? *e : std::vector<archive::Entry>{};
  }
  std::string state(std::string_view key) {
    auto st = archive::Store::Open(dir());
    if (!st) return "?";
    auto v = (*st)->Get(key);
    (void)(*st)->Close();
    return v ? *v : "?";
  }

  // The archive holds every message of the mailbox (spam only when kept) exactly once, with its
  // thread, labels and bytes; every other row is marked deleted and keeps its file. While spam is
  // not kept, only the spam in storedSpam (stored before it became spam, or while spam was kept)
  // may be in the archive. With the engine stopped.
  void expectArchiveIsMailbox(const std::set<std::string>& alsoDeleted = {},
                              const std::set<std::string>& storedSpam = {}) {
    std::map<std::string, archive::Entry> rows;
    for (auto& e : entries()) {
      EXPECT_TRUE(rows.emplace(e.ID, e).second) << "twice: " << e.ID;
    }
    size_t live = 0;
    for (const std::string& id : mail().ids()) {
      auto m = *mail().message(id);
      const bool spam = std::ranges::find(m.labels, "SPAM") != m.labels.end();
      auto it = rows.find(id);
      if (spam && !spam_) {
        if (storedSpam.contains(id)) {
          EXPECT_TRUE(it != rows.end() && !it->second.Deleted) << "stored spam lost or marked deleted: " << id;
        } else {
          EXPECT_EQ(it, rows.end()) << "spam downloaded while spam is not kept: " << id;
        }
        continue;
      }
      ++live;
      if (it == rows.end()) {
        ADD_FAILURE() << "missing from the archive: " << id;
        continue;
      }
      const archive::Entry& e = it->second;
      EXPECT_FALSE(e.Deleted) << id;
      EXPECT_EQ(e.Thread, m.threadId) << id;
      auto want = m.labels;
      auto got = archive::SplitLabels(e.Labels);
      std::ranges::sort(want);
      std::ranges::sort(got);
      EXPECT_EQ(got, want) << id;
      auto bytes = ReadFile(dir() / e.Path);
      EXPECT_TRUE(bytes && *bytes == m.raw) << id << " at " << e.Path;
    }
    size_t deleted = 0;
    for (const auto& [id, e] : rows) {
      if (mail().message(id)) continue;
      EXPECT_TRUE(e.Deleted) << "gone from Gmail but not marked: " << id;
      EXPECT_TRUE(std::filesystem::exists(dir() / e.Path)) << "the file of a deleted message went: " << id;
      ++deleted;
    }
    for (const auto& id : alsoDeleted) EXPECT_TRUE(rows.contains(id) && rows[id].Deleted) << id;
    size_t spamStored = 0;
    for (const auto& id : storedSpam) spamStored += rows.contains(id) && mail().message(id) ? 1 : 0;
    EXPECT_EQ(rows.size(), live + deleted + (spam_ ? 0 : spamStored)) << "rows of messages the mailbox never had";
  }

 private:
  TempDir tmp_;
  LogLines log_;
  fakegoogle::FakeGoogle google_;
  fakegoogle::Account account_;
  Options opts_;
  bool spam_ = false;
  bool paced_ = false;
  std::string refreshToken_;
  std::unique_ptr<Engine> engine_;
};

// Message files below an account folder: what a save or an import has written so far.
inline int64_t filesWritten(const std::filesystem::path& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir / "mail", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".eml") ++n;
  }
  return n;
}

}  // namespace ambervale::engine::testing
