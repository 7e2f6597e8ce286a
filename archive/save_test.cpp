// Durable saves from many callers: files synced in groups, rows written only after their files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "archive/db.h"
#include "archive/store_impl.h"
#include "testing/archive_support.h"
#include "base/file.h"
#include "testing/forgetful_files.h"
#include "testing/wait.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;
using ambervale::testing::WaitUntil;

int64_t rowCount(const fs::path& dir) {
  sqlite3* h = nullptr;
  sqlite3_open_v2((dir / "index.nosync/ambervale.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  int64_t n = -1;
  {
    auto st = db::Stmt::Prepare(h, "SELECT count(*) FROM messages");
    if (st && st->step().value_or(false)) n = st->int64(0);
  }
  sqlite3_close(h);
  return n;
}

// Names of the files below dir whose names start with prefix ("" for every .eml).
int filesNamed(const fs::path& dir, std::string_view prefix) {
  int n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir / "mail", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!it->is_regular_file()) continue;
    if (prefix.empty() ? name.ends_with(".eml") && name[0] != '.' : name.starts_with(prefix)) ++n;
  }
  return n;
}

std::string fdPath(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST(GroupCommit, RowsFollowTheirSyncedFilesAndGroupsForm) {
  TempDir t;
  auto s = *Store::Open(t.path());
  std::mutex mu;
  std::vector<size_t> groups;
  int64_t synced = 0;
  std::string fault;
  s->SetFileSync([&](const std::vector<int>& fds) -> Result<void> {
    // At sync time none of the group is stored or named. The names and rows of earlier groups may
    // still be going in while this group syncs, but never a name or a row ahead of its file.
    std::lock_guard g(mu);
    for (int fd : fds) {
      if (fdPath(fd).find("/.tmp-") == std::string::npos) fault = "synced a file already named";
      if (::fdatasync(fd) != 0) return std::unexpected(SystemError("sync", errno));
    }
    if (rowCount(t.path()) > synced) fault = "rows before their files were synced";
    if (filesNamed(t.path(), "") > synced) fault = "names before their files were synced";
    synced += static_cast<int64_t>(fds.size());
    groups.push_back(fds.size());
    return {};
  });
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kThreads; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          std::string id = "m" + std::to_string(w) + "x" + std::to_string(i);
          if (!s->SaveMessage("Subject: s " + id + "\n\nbody", {.ID = id, .Labels = {"INBOX"}})) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(synced, kThreads * kEach);
  EXPECT_GT(*std::max_element(groups.begin(), groups.end()), 1u) << "no group held two saves";
  EXPECT_EQ(rowCount(t.path()), kThreads * kEach);
  EXPECT_EQ(filesNamed(t.path(), ".tmp-"), 0);
  auto found = s->Search({.Text = "m3x7"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Total, 1);
}

// The group commit's writes, syncs and renames go through the file-system seam: a crash keeps
// every message whose save answered, and a failed step fails the saves and leaves no file.
TEST(GroupCommit, ACrashKeepsEveryMessageWhoseSaveAnswered) {
  struct Case {
    std::string name;
    bool folders;         // the messages spread over several months' folders
    std::string failing;  // the seam's call that fails with EIO, "" for none
  };
  const std::vector<Case> cases = {
      {"one folder", false, ""},
      {"several folders", true, ""},
      {"a write fails", false, "write"},
      {"the disk's sync fails", true, "syncDisk"},
      {"a rename fails", false, "rename"},
      {"the folder's sync fails", false, "syncFolder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto s = *Store::Open(t.path());
    ambervale::testing::ForgetfulFiles files;
    files.fault = [&](std::string_view call, const fs::path&) { return call == c.failing ? EIO : 0; };
    constexpr int kThreads = 4, kEach = 10;
    std::mutex mu;
    std::map<std::string, std::string> saved;  // path → bytes, of every save that answered
    int failed = 0;
    {
      std::vector<std::jthread> threads;
      for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&, w] {
          for (int i = 0; i < kEach; ++i) {
            const std::string id = "m" + std::to_string(w) + "x" + std::to_string(i);
            const std::string raw = "Subject: s " + id + "\n\nbody " + id;
            const int64_t date = c.folders ? int64_t{86400000} * 40 * i : 0;
            auto r = s->SaveMessage(raw, {.ID = id, .Labels = {"INBOX"}, .Date = date});
            std::lock_guard g(mu);
            if (r) {
              saved[MessageFilePath(id, date)] = raw;
            } else {
              EXPECT_TRUE(r.error().text().ends_with("Input/output error")) << r.error().text();
              ++failed;
            }
          }
        });
      }
    }
    files.forgetUnsynced();
    if (c.failing.empty()) {
      EXPECT_EQ(saved.size(), size_t{kThreads * kEach});
      for (const auto& [rel, raw] : saved) EXPECT_EQ(ReadFile(t / rel).value_or("(gone)"), raw) << rel;
    } else {
      EXPECT_EQ(failed, kThreads * kEach);
      EXPECT_EQ(filesNamed(t.path(), ""), 0);
      EXPECT_EQ(rowCount(t.path()), 0);
    }
    EXPECT_EQ(filesNamed(t.path(), ".tmp-"), 0);
  }
}

TEST(GroupCommit, RequestsBesideASaveDoNotWaitForItsFilesToSync) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->SetLabelNames({{"INBOX", "INBOX", "system"}}));
  ASSERT_TRUE(s->SaveMessage("Subject: old\n\nbody", {.ID = "old", .Labels = {"INBOX"}}));
  // The next sync stands still until released, as a slow disk's does.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  s->SetFileSync([&](const std::vector<int>&) -> Result<void> {
    std::unique_lock g(mu);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return released; });
    return {};
  });
  std::jthread first([&] { EXPECT_TRUE(s->SaveMessage("Subject: a\n\nbody", {.ID = "a", .Labels = {"INBOX"}})); });
  {
    std::unique_lock g(mu);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return entered; }));
  }
  // A second caller joins while the first group syncs: it takes over that group's rows.
  std::jthread second([&] { EXPECT_TRUE(s->SaveMessage("Subject: b\n\nbody", {.ID = "b", .Labels = {"INBOX"}})); });
  // Its temporary written, it queues behind the syncing group at once.
  EXPECT_TRUE(WaitUntil([&] { return filesNamed(t.path(), ".tmp-") == 2; }));
  std::atomic<bool> answered{false};
  std::jthread reader([&] {
    EXPECT_EQ(s->Counts()->Messages, 1);
    EXPECT_TRUE(s->AdjustLabels({"old"}, {"STARRED"}, {}));
    EXPECT_EQ(s->LabelCounts()->size(), 1u);
    answered = true;
  });
  // Generous: the requests need only the lock, which no one may hold while the sync waits.
  EXPECT_TRUE(WaitUntil([&] { return answered.load(); })) << "a request waited for the files of a save to sync";
  {
    std::lock_guard g(mu);
    released = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  reader.join();
  EXPECT_EQ(s->Counts()->Messages, 3);
}

TEST(GroupCommit, FailedSyncFailsItsWholeGroupAndLeavesNoRowOrFile) {
  TempDir t;
  auto s = *Store::Open(t.path());
  constexpr int kFollowers = 4;
  std::atomic<int> calls{0};
  std::atomic<bool> leaderSyncing{false};
  std::atomic<size_t> failedGroup{0};
  s->SetFileSync([&](const std::vector<int>& fds) -> Result<void> {
    int call = ++calls;
    if (call == 1) {
      // Holds the first group until every follower has written its temporary and queued behind.
      leaderSyncing = true;
      EXPECT_TRUE(WaitUntil([&] { return filesNamed(t.path(), ".tmp-") == 1 + kFollowers; }));
      return {};
    }
    if (call == 2) {
      failedGroup = fds.size();
      return std::unexpected(SystemError("sync", EIO));
    }
    return {};
  });
  Result<void> first;
  std::jthread leader([&] { first = s->SaveMessage("Subject: lead\n\n", {.ID = "lead"}); });
  ASSERT_TRUE(WaitUntil([&] { return leaderSyncing.load(); }));
  std::vector<Result<void>> results(kFollowers);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kFollowers; ++i) {
      threads.emplace_back([&, i] {
        results[i] = s->SaveMessage("Subject: f\n\n", {.ID = "f" + std::to_string(i)});
      });
    }
  }
  leader.join();
  EXPECT_TRUE(first);
  ASSERT_GE(failedGroup.load(), 1u);
  size_t failed = 0;
  for (int i = 0; i < kFollowers; ++i) {
    std::string id = "f" + std::to_string(i);
    auto has = s->Has(id);
    ASSERT_TRUE(has);
    if (results[i]) {
      EXPECT_TRUE(*has) << id;
      continue;
    }
    ++failed;
    EXPECT_EQ(results[i].error().text(), "writing " + (t / ("mail/1970/01/" + id + ".eml")).string() +
                                             ": sync: Input/output error");
    EXPECT_FALSE(*has) << id;
    EXPECT_FALSE(fs::exists(t / ("mail/1970/01/" + id + ".eml"))) << id;
  }
  EXPECT_EQ(failed, failedGroup.load());
  EXPECT_EQ(rowCount(t.path()), 1 + kFollowers - static_cast<int64_t>(failed));
  EXPECT_EQ(filesNamed(t.path(), ".tmp-"), 0);
}

TEST(GroupCommit, BatchGivesEachMessageItsOwnResult) {
  TempDir t;
  auto s = *Store::Open(t.path());
  {
    // A row the index refuses, through a trigger put in by another connection.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((t / "index.nosync/ambervale.db").c_str(), &h), SQLITE_OK);
    ASSERT_TRUE(db::Exec(h, "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'refused' "
                            "BEGIN SELECT RAISE(ABORT, 'no room for this one'); END"));
    sqlite3_close(h);
  }
  std::vector<MessageMeta> metas = {{.ID = "a1"}, {.ID = "bad/id"}, {.ID = "refused"}, {.ID = "a2"}};
  std::vector<std::string> raws;
  for (const auto& m : metas) raws.push_back("Subject: batch " + m.ID + "\n\nbody");
  std::vector<Store::Outgoing> out;
  for (size_t i = 0; i < metas.size(); ++i) out.push_back({raws[i], metas[i]});
  auto rs = s->SaveMessages(out);
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_TRUE(rs[0]);
  ASSERT_FALSE(rs[1]);
  EXPECT_EQ(rs[1].error().text(), "message id \"bad/id\" is not valid");
  ASSERT_FALSE(rs[2]);
  EXPECT_NE(rs[2].error().text().find("no room for this one"), std::string::npos) << rs[2].error().text();
  EXPECT_TRUE(rs[3]);
  EXPECT_TRUE(*s->Has("a1"));
  EXPECT_TRUE(*s->Has("a2"));
  EXPECT_FALSE(*s->Has("refused"));
  // The refused row's file stays, as with a single save whose row cannot be written.
  EXPECT_TRUE(fs::exists(t / "mail/1970/01/refused.eml"));
  EXPECT_EQ(rowCount(t.path()), 2);
  EXPECT_EQ(filesNamed(t.path(), ".tmp-"), 0);
  auto found = s->Search({.Text = "batch"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Total, 2);
}

TEST(GroupCommit, BatchWhoseSyncFailsLeavesNothing) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->SaveMessage("Subject: before\n\n", {.ID = "before"}));
  std::vector<size_t> groups;
  s->SetFileSync([&](const std::vector<int>& fds) -> Result<void> {
    groups.push_back(fds.size());
    return std::unexpected(SystemError("sync", EIO));
  });
  std::vector<MessageMeta> metas;
  for (int i = 0; i < 5; ++i) metas.push_back({.ID = "b" + std::to_string(i)});
  std::string raw = "Subject: doomed\n\n";
  std::vector<Store::Outgoing> out;
  for (const auto& m : metas) out.push_back({raw, m});
  auto rs = s->SaveMessages(out);
  ASSERT_EQ(groups, std::vector<size_t>{5}) << "one caller's batch is one group";
  for (size_t i = 0; i < rs.size(); ++i) {
    ASSERT_FALSE(rs[i]);
    EXPECT_EQ(rs[i].error().text(), "writing " + (t / ("mail/1970/01/b" + std::to_string(i) + ".eml")).string() +
                                        ": sync: Input/output error");
  }
  EXPECT_EQ(rowCount(t.path()), 1);
  EXPECT_EQ(filesNamed(t.path(), ""), 1);
  EXPECT_EQ(filesNamed(t.path(), ".tmp-"), 0);
  auto found = s->Search({.Text = "doomed"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Total, 0);
}

TEST(GroupCommit, ClosedStoreRefusesBeforeWritingAFile) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->Close());
  auto r = s->SaveMessage("Subject: late\n\n", {.ID = "late"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kArchiveClosed.text());
  EXPECT_EQ(filesNamed(t.path(), ".tmp-"), 0);
  EXPECT_EQ(filesNamed(t.path(), ""), 0);
}

}  // namespace
}  // namespace ambervale::archive

namespace ambervale::archive {
namespace {

// Every failed write names the whole path of the file once, and the cause.
TEST(WriteErrors, NameTheWholePathAndTheCause) {
  TempDir t;
  auto s = *Store::Open(t.path());
  const fs::path message = t / "mail/1970/01/18c0a1b2c3d4e5f6.eml";
  // Folders in the files' places make the last step, the rename, fail; a message's temporary
  // gone before its rename does so too (a folder in its place is set aside instead).
  fs::create_directories(t / "contacts.vcf/x");
  fs::create_directories(t / "box/x.eml/x");
  struct Case {
    std::string what;
    Result<void> got;
    std::string want;
  };
  const Case cases[] = {
      {"a message", [&]() -> Result<void> {
         s->SetFileSync([](const std::vector<int>& fds) -> Result<void> {
           for (int fd : fds) ::unlink(fdPath(fd).c_str());
           return {};
         });
         auto r = s->SaveMessage("Subject: x\n\n", {.ID = "18c0a1b2c3d4e5f6"});
         s->SetFileSync({});
         return r;
       }(),
       "writing " + message.string() + ": rename: No such file or directory"},
      {"the contacts", [&]() -> Result<void> {
         if (auto r = s->SaveContact("contact", R"({"resourceName":"people/1","etag":"e1"})"); !r) return r;
         auto n = s->WriteVCards("contact", {});
         if (!n) return std::unexpected(n.error());
         return {};
       }(),
       "writing " + (t / "contacts.vcf").string() + ": rename: Is a directory"},
      {"a file", writeFile(t / "box/x.eml", "x"), "writing " + (t / "box/x.eml").string() + ": rename: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  // A full disk while the batch's files are made durable.
  s->SetFileSync([](const std::vector<int>&) -> Result<void> { return std::unexpected(SystemError("write", ENOSPC)); });
  auto r = s->SaveMessage("Subject: y\n\n", {.ID = "18c0a1b2c3d4e5f7"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "writing " + (t / "mail/1970/01/18c0a1b2c3d4e5f7.eml").string() + ": write: No space left on device");
}

}  // namespace
}  // namespace ambervale::archive
