/*
 * Tests the loop that backs an account up on a schedule, and the engine's requests that set, run
 * and export backups. The loop tests save messages in an AccountRig, set a BackupConfig and start
 * Account::runBackups as a Task; then they move the rig's clock or wake the loop and compare
 * Status().Backup with the snapshots found on disk. The settings tests use an engine that is built
 * from a settings file but not started, check refusals word for word, and read the file back to
 * see what was kept. Order matters in both: folders and settings must exist before the task or
 * engine that reads them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "engine/config.h"
#include "engine/internal.h"
#include "testing/account_rig.h"
#include "engine/history/snapshots.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::AccountRig;
using testing::TempDir;

using Task = testing::AccountTask;

Time now(AccountRig& rig) { return rig.clock().now(); }

TEST(BackupInterval, HoursClampedAndFiveMinutesForNone) {
  EXPECT_EQ(backupInterval(0), 5min);
  EXPECT_EQ(backupInterval(-3), 5min);
  EXPECT_EQ(backupInterval(24), 24h);
  // The ceiling of 87600 hours is ten years of 365 days. Without it, 2^40 hours would be about
  // 4e21 microseconds, far past the 9.2e18 or so that a signed 64-bit count can hold.
  EXPECT_EQ(backupInterval(int64_t{1} << 40), 87600h);
  EXPECT_EQ(backupInterval(std::numeric_limits<int64_t>::max()), 87600h);
}

TEST(BackupLoop, BacksUpWhenDueAndLooksHourlyMeanwhile) {
  AccountRig rig;
  // The loop does not create the configured folder. If it were absent, the status would be
  // "waiting" and nothing would be written.
  fs::create_directories(rig.root() / "backups");
  const fs::path tree = rig.root() / "backups/me@example.com";
  for (int n = 0; n < 3; ++n) rig.save(n);
  // A backup made directly, before any task exists, so that the loop starts with an earlier
  // snapshot to measure its interval from.
  ASSERT_TRUE(*rig.backUp(tree, false));
  const Time first = now(rig);
  rig.clock().advance(30h);
  rig.save(3);
  // The fields are the folder, the hours between backups and the number to keep. The folder is the
  // shared parent: the status and the snapshots use the account's own folder below it, named by
  // the email address in lower case.
  rig.account().setBackup(BackupConfig{(rig.root() / "backups").string(), 24, 7});
  EXPECT_EQ(rig.account().Status().Backup.Dir, tree.string());
  EXPECT_EQ(rig.account().Status().Backup.Every, 24);

  // The checks below read the status and the tree without moving the clock, so they count on the
  // loop's first pass being finished once the task is constructed.
  Task task(rig, &Account::runBackups);
  // The newest snapshot is 30 hours old: a backup at once.
  auto s = rig.account().Status();
  EXPECT_EQ(s.Backup.State, "idle");
  EXPECT_EQ(s.Backup.Last, now(rig));
  EXPECT_EQ(s.Backup.Next, now(rig) + 24h);
  EXPECT_TRUE(s.Backup.Error.empty() && s.Backup.Phase.empty());
  auto times = *snapshotTimes(tree);
  // Times come newest first: index 0 is the snapshot the loop just made, index 1 the one from 30
  // hours ago.
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[1], first);
  const Time second = times[0];

  // Two hours later it is not due: it looks again every hour and writes nothing.
  task.after(1h);
  task.after(1h);
  s = rig.account().Status();
  EXPECT_EQ(s.Backup.Last, second);
  // While nothing runs, the next time stays tied to the last snapshot. The two hourly looks do not
  // push it back.
  EXPECT_EQ(s.Backup.Next, second + 24h);
  EXPECT_EQ(snapshotTimes(tree)->size(), 2u);

  // Asked for, it runs even when not due; nothing changed, so no snapshot, and next moves on.
  rig.clock().advance(10min);
  task.wake([&] { rig.account().backUpNow(); });
  s = rig.account().Status();
  EXPECT_EQ(s.Backup.State, "idle");
  EXPECT_EQ(s.Backup.Last, second);
  // Last and Next part ways here. Last is still the time of the newest snapshot, but Next counts
  // from this run: it is 2 h 10 min after the second snapshot, so Next becomes that snapshot's
  // time plus 26 h 10 min.
  EXPECT_EQ(s.Backup.Next, now(rig) + 24h);
  EXPECT_EQ(snapshotTimes(tree)->size(), 2u);

  // Turned off: the status forgets the folder and no further runs happen.
  task.wake([&] { rig.account().setBackup(std::nullopt); });
  // A new message gives a further run something to write. Without it the snapshot count would stay
  // at two even if the loop still ran during the 31 hours that follow, which exceed the old
  // 24-hour interval.
  rig.save(4);
  task.after(1h);
  task.after(30h);
  EXPECT_EQ(rig.account().Status().Backup.Dir, "");
  EXPECT_EQ(rig.account().Status().Backup.Every, 0);
  EXPECT_EQ(snapshotTimes(tree)->size(), 2u);
}

}  // namespace
}  // namespace ambervale::engine

namespace ambervale::engine {
namespace {

// An interval of 0 does not mean off: backupInterval turns it into five minutes. Turning backups
// off takes an absent setting, as the test above does with nullopt.
TEST(BackupLoop, EveryZeroLooksFiveMinutesAfterEachRun) {
  AccountRig rig;
  fs::create_directories(rig.root() / "backups");
  const fs::path tree = rig.root() / "backups/me@example.com";
  rig.save(0);
  rig.account().setBackup(BackupConfig{(rig.root() / "backups").string(), 0, 0});
  const Time start = now(rig);
  Task task(rig, &Account::runBackups);
  // With no snapshot in the tree a backup is due at once, so the first one carries the start time.
  EXPECT_EQ(*snapshotTimes(tree), std::vector<Time>{start});
  EXPECT_EQ(rig.account().Status().Backup.Next, start + 5min);
  rig.save(1);
  rig.clock().advance(4min);  // the pause is five minutes: still asleep
  EXPECT_EQ(snapshotTimes(tree)->size(), 1u);
  // Four minutes plus this one make up the five-minute pause. The message saved meanwhile makes
  // the tree differ from the last snapshot, so this run writes one stamped start + 5min.
  task.after(1min);
  EXPECT_EQ(snapshotTimes(tree)->front(), start + 5min);
}

TEST(BackupLoop, WaitsWhileTheDiskIsAwayAndBacksUpOnceItIsBack) {
  AccountRig rig;
  // Only the path is made here, not the folder: it plays a disk that is not connected.
  const fs::path disk = rig.root() / "disk";
  rig.save(0);
  rig.account().setBackup(BackupConfig{disk.string(), 24, 0});
  Task task(rig, &Account::runBackups);
  auto s = rig.account().Status();
  EXPECT_EQ(s.Backup.State, "waiting");
  EXPECT_EQ(s.Backup.Error, "the backup folder is not there: is its disk connected? It backs up by itself once it is");
  // The loop must not create the missing folder itself, or it would write backups into the place
  // where the disk is expected.
  EXPECT_FALSE(fs::exists(disk));
  fs::create_directories(disk);
  // Ten minutes is far less than the 24-hour interval, so a waiting loop has to look again on a
  // shorter pause than the one between backups.
  task.after(10min);
  s = rig.account().Status();
  EXPECT_EQ(s.Backup.State, "idle");
  EXPECT_EQ(s.Backup.Error, "");
  EXPECT_EQ(snapshotTimes(disk / "me@example.com")->size(), 1u);
  // Removed again while due: waiting again, the snapshots on it untouched.
  fs::rename(disk, rig.root() / "elsewhere");
  // The last backup was just made and the next is a day away, so the request is what makes the
  // loop look at the folder now.
  task.wake([&] { rig.account().backUpNow(); });
  EXPECT_EQ(rig.account().Status().Backup.State, "waiting");
  EXPECT_EQ(snapshotTimes(rig.root() / "elsewhere/me@example.com")->size(), 1u);
}

TEST(BackupLoop, AFailedBackupIsLoggedAndShown) {
  AccountRig rig;
  fs::create_directories(rig.root() / "backups");
  rig.save(0);
  // The backup needs about 100 bytes and 1000 are free, yet it is expected to fail: the space
  // check asks for more than the bare need.
  rig.setFree(1000);
  rig.account().setBackup(BackupConfig{(rig.root() / "backups").string(), 1, 0});
  Task task(rig, &Account::runBackups);
  auto s = rig.account().Status();
  EXPECT_EQ(s.Backup.State, "failed");
  EXPECT_EQ(s.Backup.Error, "the backup needs about 100 bytes and its disk has 1.0 kB free");
  // The log line carries the same words as the status, with the account's address and the task's
  // name in front, since one log serves more than one account.
  EXPECT_TRUE(rig.log().has("Me@Example.com: backup: the backup needs about 100 bytes and its disk has 1.0 kB free"));
}

// An engine over a settings file with accounts, not started.
struct ConfigRig {
  // Declared before the engine so that it is destroyed after it: members go in reverse order, and
  // the folder outlives the engine that uses it.
  TempDir tmp;
  std::unique_ptr<Engine> e;
  // The argument is a JSON array pasted unchanged into the settings. The archive folder it names
  // is not created here, so a test that needs it on disk must make it.
  explicit ConfigRig(const std::string& accounts) {
    EXPECT_TRUE(writePrivate(tmp / "support/config.json",
                             fmt::format(R"({{"archive":"{}","accounts":{}}})", (tmp / "archive").string(), accounts)));
    Options o;
    o.Support = tmp / "support";
    auto made = Engine::New(std::move(o));
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
    // does not allow that in a constructor.
    EXPECT_TRUE(made) << made.error().text();
    e = std::move(*made);
  }
};

TEST(SetBackup, ChecksTheFolderAndKeepsTheSetting) {
  ConfigRig rig(R"([{"email":"Me@Example.com","dir":""}])");
  fs::create_directories(rig.tmp / "usb");
  const std::string usb = (rig.tmp / "usb").string();
  struct Case {
    std::string email, path;
    std::string err;
  };
  // Each case passes the checks that the earlier ones fail: known account, full path, existing, a
  // folder. The last two are real folders on Linux and are refused for the kind of file system
  // they are on.
  for (const auto& c : {Case{"nobody@example.com", usb, "no account nobody@example.com"},
                        Case{"me@example.com", "usb", "usb is not a full path"},
                        Case{"me@example.com", usb + "/missing", usb + "/missing is not there"},
                        Case{"me@example.com", (rig.tmp / "support/config.json").string(),
                             (rig.tmp / "support/config.json").string() + " is not a folder"},
                        Case{"me@example.com", "/proc/self", "/proc/self is on the system's proc file system, which holds no files"},
                        Case{"me@example.com", "/sys/kernel", "/sys/kernel is on the system's sysfs file system, which holds no files"}}) {
    SCOPED_TRACE(c.path);
    auto r = rig.e->SetBackup({.email = c.email, .path = c.path, .every = 24, .keep = 3});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
  }
  // An interval past a year is refused in words, and nothing is kept.
  for (int64_t every : {int64_t{8761}, std::numeric_limits<int64_t>::max()}) {
    // 8761 is one hour past the limit, and the largest int64 shows that the check happens on the
    // plain number, before any conversion could overflow.
    auto r = rig.e->SetBackup({.email = "me@example.com", .path = usb, .every = every, .keep = 3});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fmt::format("a backup every {} hours is too seldom: back up at least once a year (8760 hours)", every));
    // Read back from disk rather than from the engine. No call has succeeded so far, so this also
    // shows that the refusals above left no setting behind.
    EXPECT_FALSE(ParseConfig(*ReadFile(rig.tmp / "support/config.json"))->Accounts[0].Backup);
  }
  ASSERT_TRUE(rig.e->SetBackup({.email = "me@example.com", .path = usb, .every = 8760, .keep = 3}));
  // A negative interval is stored as 0, not refused, and the new values replace the 8760-hour
  // setting from the line before.
  ASSERT_TRUE(rig.e->SetBackup({.email = "me@example.com", .path = usb, .every = -3, .keep = 5}));
  auto cfg = ParseConfig(*ReadFile(rig.tmp / "support/config.json"));
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->Accounts[0].Backup);
  EXPECT_EQ(*cfg->Accounts[0].Backup, (BackupConfig{usb, 0, 5}));
  ASSERT_TRUE(rig.e->SetBackup({.email = "ME@example.com", .path = "", .every = 0, .keep = 0}));
  cfg = ParseConfig(*ReadFile(rig.tmp / "support/config.json"));
  EXPECT_FALSE(cfg->Accounts[0].Backup);

  // The account exists, but the engine was never started, so there is no running task to ask.
  auto now = rig.e->BackupNow({"me@example.com"});
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error().text(), "me@example.com is not syncing");
}

TEST(SetBackup, RefusesTheArchiveItselfAndWhereTheArchivesLive) {
  TempDir t;
  const fs::path archive = t / "archive";
  const fs::path mine = archive / "me@example.com";
  const fs::path theirs = t / "elsewhere/you@example.com";
  for (const auto& p : {mine / "mail", theirs, t / "usb", t / "link-target"}) fs::create_directories(p);
  // The link's own path lies outside the archive. Only a check that follows links can tell that it
  // leads into it.
  fs::create_directory_symlink(mine / "mail", t / "link");
  ConfigRig rig(fmt::format(R"([{{"email":"Me@Example.com","dir":"{}"}},{{"email":"you@example.com","dir":"{}"}}])",
                            mine.string(), theirs.string()));
  {
    // The rig's archive setting names its own folder: the same refusal holds there.
    auto cfg = ParseConfig(*ReadFile(rig.tmp / "support/config.json"));
    // Without the folder on disk the request would be refused as "not there", and the refusal
    // meant to be tested would not be reached.
    fs::create_directories(cfg->Archive);
  }
  struct Case {
    fs::path path;
    std::string err;  // empty: accepted
  };
  const std::string inMine = "a backup cannot go inside Me@Example.com's archive (" + mine.string() + ")";
  for (const auto& c : {Case{mine, inMine}, Case{mine / "mail", inMine}, Case{fs::path(mine.string() + "/"), inMine},
                        Case{t / "link", inMine},
                        Case{theirs, "a backup cannot go inside you@example.com's archive (" + theirs.string() + ")"},
                        Case{archive, "a backup cannot go into " + archive.string() + ", where the archives live"},
                        Case{t / "elsewhere", "a backup cannot go into " + (t / "elsewhere").string() +
                                                  ", where the archives live"},
                        Case{rig.tmp / "archive", "a backup cannot go into " + (rig.tmp / "archive").string() +
                                                      ", where the archives live"},
                        Case{t / "usb", ""}, Case{t.path(), ""}}) {
    SCOPED_TRACE(c.path.string());
    auto r = rig.e->SetBackup({.email = "me@example.com", .path = c.path.string(), .every = 1, .keep = 0});
    EXPECT_EQ(r ? "" : r.error().text(), c.err);
  }
  // Exports are refused there as backups are, also through a link to the folder of the archives.
  fs::create_directory_symlink(archive, t / "to-archives");
  fs::create_directories(t / "exports");
  // The last case shows acceptance by a later failure: the exports folder passes the folder
  // checks, and the export then stops because the account has no history snapshots.
  for (const auto& c : {Case{mine / "mail", "an export cannot go inside Me@Example.com's archive (" + mine.string() + ")"},
                        Case{archive, "an export cannot go into " + archive.string() + ", where the archives live"},
                        Case{t / "to-archives", "an export cannot go into " + (t / "to-archives").string() +
                                                    ", where the archives live"},
                        Case{rig.tmp / "archive", "an export cannot go into " + (rig.tmp / "archive").string() +
                                                      ", where the archives live"},
                        Case{t / "exports", "no snapshot in " + (mine / "history").string() + " from then"}}) {
    SCOPED_TRACE(c.path.string());
    auto r = rig.e->ExportSnapshot(
        {.email = "me@example.com", .source = "history", .time = kZeroTime, .path = c.path.string(), .zipped = false});
    EXPECT_EQ(r ? "" : r.error().text(), c.err);
  }
  // Snapshots come from the history or the backup (set above), from nowhere else.
  auto nowhere = rig.e->ExportSnapshot({.email = "me@example.com",
                                        .source = "nowhere",
                                        .time = kZeroTime,
                                        .path = (t / "exports").string(),
                                        .zipped = false});
  // The target is the exports folder that the loop above got accepted, so the source is the one
  // thing left to refuse.
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), "snapshots come from the history or the backup, not from \"nowhere\"");
}

}  // namespace
}  // namespace ambervale::engine
