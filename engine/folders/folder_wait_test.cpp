// An account folder that held its archive and goes away (renamed, its disk unplugged, an empty one
// mounted in its place) is waited for, never made again; an index emptied, garbled or of another
// account is made again from the folder's files. The real engine against the fake Google.
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "archive/readonly.h"
#include "archive/store.h"
#include "base/file.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::kEmail;
using testing::SyncRig;
using testing::TestMessage;
namespace fs = std::filesystem;

std::vector<std::string> seed(SyncRig& rig, int n, int from = 0) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(rig.mail().add(TestMessage(from + i), {"INBOX"}));
  return ids;
}

// Quick rounds, so that a folder's going and coming is seen at once.
void quick(SyncRig& rig) {
  rig.options().MailEvery = 20ms;
  rig.options().WaitEvery = 20ms;
  rig.options().HistoryEvery = 20ms;
}

std::string notThereText(const fs::path& dir) {
  return dir.string() + " is not there: is its disk connected? The sync starts again by itself once it is";
}

// Waits until the account waits for its folder: started again (which logs why) and unavailable.
bool waiting(SyncRig& rig) {
  const std::string want = notThereText(rig.dir());
  const std::string line = fmt::format("{}: {}", kEmail, want);
  if (rig.waitFor([&](const AccountStatus& s) {
        return s.State == "unavailable" && s.Error == want && rig.log().has(line);
      })) {
    return true;
  }
  for (const auto& l : rig.log().lines()) ADD_FAILURE() << l;
  return false;
}

// Local-only mail: synced, then gone from Gmail, so only the archive keeps it (marked deleted).
struct Archived {
  std::vector<std::string> ids;
  std::set<std::string> localOnly;
};
Archived archiveWithLocalMail(SyncRig& rig) {
  Archived a;
  a.ids = seed(rig, 12);
  rig.syncOnce();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(rig.mail().remove(a.ids[i]));
    a.localOnly.insert(a.ids[i]);
  }
  rig.syncOnce();
  rig.expectArchiveIsMailbox(a.localOnly);
  // The budget the rig keeps in the archive stays as set: the rig opens the folder no more.
  rig.paceAsGmail();
  return a;
}

// The folder the settings say held the archive.
std::string held(const fs::path& support) {
  auto text = ReadFile(support / "config.json");
  if (!text) return "?";
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j["accounts"].is_array() || j["accounts"].empty()) return "?";
  return j["accounts"][0].value("held", "");
}

TEST(FolderWait, RenamedAwayWhileRunningIsWaitedForAndTheAccountGoesOnOnceItIsBack) {
  SyncRig rig;
  quick(rig);
  auto a = archiveWithLocalMail(rig);
  EXPECT_EQ(held(rig.root() / "support"), rig.dir().string());
  const Time since = Clock::Real().now();
  rig.start();
  ASSERT_TRUE(rig.waitAllSynced(since));
  const fs::path away = rig.root() / "away";
  fs::rename(rig.dir(), away);
  // New mail meanwhile has nowhere to go: nothing is made at the folder's path.
  auto fresh = seed(rig, 3, 100);
  rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(waiting(rig));
  EXPECT_EQ(rig.status().Words.Line, "Waiting for its folder");
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.dir()))) << "made again";
  // Woken while it waits, it looks again and goes on waiting.
  rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(waiting(rig));
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.dir()))) << "made again";

  const Time back = Clock::Real().now();
  fs::rename(away, rig.dir());
  ASSERT_TRUE(rig.waitSynced(back));
  EXPECT_TRUE(rig.log().has(fmt::format("{}: its folder is back", kEmail)));
  rig.stop();
  rig.expectArchiveIsMailbox(a.localOnly);
  for (const auto& id : fresh) EXPECT_TRUE(fs::exists(rig.messageFile(id))) << id;
  EXPECT_FALSE(fs::exists(away));
}

TEST(FolderWait, MissingAtTheStartIsWaitedForNotMade) {
  SyncRig rig;
  quick(rig);
  auto a = archiveWithLocalMail(rig);
  const fs::path away = rig.root() / "away";
  fs::rename(rig.dir(), away);
  rig.google().clearLog();
  rig.start();
  ASSERT_TRUE(waiting(rig));
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.dir())));
  // Nor does it start afresh elsewhere: it moves once its disk is back.
  fs::create_directories(rig.root() / "elsewhere");
  auto moved = rig.engine().SetLocation({kEmail, (rig.root() / "elsewhere").string()});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(),
            rig.dir().string() + " is not there: is its disk connected? The archive can be moved once it is");
  EXPECT_TRUE(fs::is_empty(rig.root() / "elsewhere"));
  fs::rename(away, rig.dir());
  ASSERT_TRUE(rig.waitSynced());
  rig.stop();
  rig.expectArchiveIsMailbox(a.localOnly);
  // Nothing was downloaded again: the archive came back whole.
  EXPECT_EQ(rig.google().count("GET", ".*/messages/.+"), 0);
}

// An empty disk mounted at the folder's path (a tmpfs where the test may mount, else an empty
// folder put in its place) is not the archive: waited for, left empty, before a start and while
// the account runs.
TEST(FolderWait, AnEmptyFolderInItsPlaceIsNotTheArchive) {
  SyncRig rig;
  quick(rig);
  auto a = archiveWithLocalMail(rig);
  const fs::path away = rig.root() / "away";
  auto emptyDisk = [&] {
    fs::create_directory(rig.dir());
    return ::mount("tmpfs", rig.dir().c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
  };
  auto takeAway = [&](bool mounted) {
    if (mounted) {
      ASSERT_EQ(::umount2(rig.dir().c_str(), MNT_DETACH), 0);
    }
    ASSERT_TRUE(fs::is_empty(rig.dir())) << "something was written into the empty disk";
    fs::remove(rig.dir());
    fs::rename(away, rig.dir());
  };

  fs::rename(rig.dir(), away);
  bool mounted = emptyDisk();
  rig.start();
  ASSERT_TRUE(waiting(rig));
  ASSERT_TRUE(fs::is_empty(rig.dir()));
  const Time since = Clock::Real().now();
  takeAway(mounted);
  ASSERT_TRUE(rig.waitAllSynced(since));

  // Swapped while it runs.
  fs::rename(rig.dir(), away);
  mounted = emptyDisk();
  rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(waiting(rig));
  const Time back = Clock::Real().now();
  takeAway(mounted);
  ASSERT_TRUE(rig.waitSynced(back));
  rig.stop();
  rig.expectArchiveIsMailbox(a.localOnly);
}

// A folder that never held the archive is made: a new account's.
TEST(FolderWait, ANewAccountsFolderIsMade) {
  SyncRig rig;
  seed(rig, 3);
  ASSERT_FALSE(fs::exists(rig.dir()));
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
  EXPECT_EQ(held(rig.root() / "support"), rig.dir().string());
}

// An index emptied, garbled or of another account: set aside and made again from the folder's
// files, every message kept only here included.
TEST(IndexLost, EmptiedGarbledOrAnotherAccountsIsMadeAgainFromTheFiles) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& index)> spoil;
  };
  const std::vector<Case> cases = {
      {"emptied", [](const fs::path& index) { fs::resize_file(index, 0); }},
      {"garbled",
       [](const fs::path& index) {
         std::ofstream(index, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');
       }},
      {"unreadable: a folder in its place",
       [](const fs::path& index) {
         for (std::string_view s : {"", "-wal", "-shm"}) fs::remove(index.string() + std::string(s));
         fs::create_directories(index / "inside");
       }},
      {"another account's",
       [](const fs::path& index) {
         const fs::path other = index.parent_path().parent_path().parent_path() / "other@example.com";
         auto st = archive::Store::OpenFor(other, "other@example.com");
         ASSERT_TRUE(st) << st.error().text();
         archive::MessageMeta m{"0theirs1", "t", {"INBOX"}, 1764583200000, "", "", false};
         ASSERT_TRUE((*st)->SaveMessage(TestMessage(500), m));
         (void)(*st)->Close();
         for (std::string_view s : {"", "-wal", "-shm"}) fs::remove(index.string() + std::string(s));
         fs::copy_file(archive::IndexPath(other), index);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    auto a = archiveWithLocalMail(rig);
    const fs::path index = archive::IndexPath(rig.dir());
    c.spoil(index);
    rig.syncOnce();
    const std::string rebuilt = fmt::format("{}: made the index again from the folder: 12 messages, ", kEmail);
    EXPECT_TRUE(std::ranges::any_of(rig.log().lines(), [&](const std::string& l) { return l.starts_with(rebuilt); }));
    rig.expectArchiveIsMailbox(a.localOnly);
  }
}

}  // namespace
}  // namespace ambervale::engine
