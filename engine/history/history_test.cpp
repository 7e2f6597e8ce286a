/*
 * Tests how history snapshots are made, listed, exported and used to make a lost index again. The
 * task tests run Account::runHistory against a clock they move by hand: nothing is checked until
 * the status says FullSync, and afterwards kicks and elapsed time lead to checks whose results
 * show in the history tree, in Status().History and in the log. The rebuild and export tests then
 * read back what those snapshots hold. The listing tests need no task: ListRig writes snapshots
 * straight into the trees that Engine::Snapshots reads.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "engine/config.h"
#include "testing/account_rig.h"
#include "engine/history/snapshots.h"
#include "engine/internal.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::AccountRig;
using testing::LogLines;
using testing::TempDir;

// The history task on its own thread.
struct HistoryTask : testing::AccountTask {
  // The base class is built before rig_ is set, so it takes the rig from the parameter. rig_ is
  // there for kick.
  explicit HistoryTask(AccountRig& rig) : AccountTask(rig, &Account::runHistory), rig_(rig) {}
  // A kick only ends the loop's sleep; it does not force a check. The loop still goes by FullSync
  // and by the minute since its last check, and may go back to sleep.
  void kick() {
    wake([&] { rig_.account().kickHistory(); });
  }
  // A reference, not a copy: the rig must outlive the task, so the tests declare the rig first.
  AccountRig& rig_;
};

TEST(HistoryTask, WaitsForTheFullSyncThenChecksAtMostOnceAMinute) {
  AccountRig rig;
  const fs::path tree = rig.dir() / "history";
  rig.save(0);
  const Time start = rig.clock().now();
  HistoryTask task(rig);
  // Before the first complete mail sync: nothing, whatever wakes it.
  task.kick();
  task.after(1min);
  // A history folder that does not exist yet reads as an empty list, not as an error.
  EXPECT_TRUE(snapshotTimes(tree)->empty());
  EXPECT_TRUE(IsZero(rig.account().Status().History.Last));
  // The loop claims the folder on each pass before it looks at FullSync, so the claim is in place
  // although no check has run.
  EXPECT_TRUE(fs::exists(rig.dir() / "ambervale-owner.json"));

  // Changing the status does not wake the loop. Without the kick that follows it would sleep out
  // the rest of its minute.
  rig.account().updateStatus([](AccountStatus& s) { s.FullSync = true; });
  task.kick();  // the full sync's kick: a check at once
  // The clock has moved one minute in all since start, so that is the time the snapshot bears.
  const Time first = start + 1min;
  EXPECT_EQ(*snapshotTimes(tree), std::vector<Time>{first});
  EXPECT_EQ(rig.account().Status().History.Last, first);

  // Kicks 20 s and 50 s after it: one further check, a minute after the second kick.
  rig.clock().advance(20s);
  rig.save(1);
  task.kick();
  rig.clock().advance(30s);
  rig.save(2);
  task.kick();
  // Both kicks fall within a minute of the check at first, so each only starts a new one-minute
  // wait and no snapshot is added.
  EXPECT_EQ(snapshotTimes(tree)->size(), 1u);
  task.after(1min);
  // The wait counts from the second kick: 50 s + 60 s = 110 s. Had the first kick's wait stood,
  // the check would have come at 80 s.
  EXPECT_EQ(snapshotTimes(tree)->front(), first + 110s);
  EXPECT_EQ(rig.account().Status().History.Last, first + 110s);
  EXPECT_EQ(rig.account().Status().History.Error, "");

  // Left alone, it looks again after five minutes; with nothing changed it writes nothing.
  task.after(5min);
  // A check ran here, 110 s + 5 min after the first, but the store had not changed, so the count
  // stays at two.
  EXPECT_EQ(snapshotTimes(tree)->size(), 2u);
  rig.save(3);
  task.after(5min);
  // Five minutes after that empty check the loop finds message 3 and writes again, which gives 110
  // s + 10 min.
  EXPECT_EQ(snapshotTimes(tree)->front(), first + 110s + 10min);
}

// A snapshot made before the account started again (a restart, spam turned on) is the line's
// "last snapshot" at once, before the next full sync.
TEST(HistoryTask, TheNewestSnapshotCountsBeforeTheNextFullSync) {
  AccountRig rig;
  const fs::path tree = rig.dir() / "history";
  rig.save(0);
  // Made through the rig before any task exists, as if left over from an earlier run of the
  // account.
  ASSERT_TRUE(*rig.backUp(tree, true));
  const Time made = snapshotTimes(tree)->front();
  // Moves the clock on so that a snapshot or status set by the new task would bear a different
  // time from the old one.
  rig.clock().advance(10min);
  HistoryTask task(rig);
  task.after(1min);
  EXPECT_FALSE(rig.account().Status().FullSync);
  // runHistory reads the newest snapshot's time once before its loop, so this is set although
  // FullSync is still false.
  EXPECT_EQ(rig.account().Status().History.Last, made);
  EXPECT_EQ(snapshotTimes(tree)->size(), 1u) << "nothing new is written before the full sync";
}

TEST(HistoryTask, AFailedCheckIsLoggedAndShown) {
  AccountRig rig;
  rig.save(0);
  // A file where the history folder should be.
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / "history", "in the way"));
  // Set before the task starts, so its first pass goes straight to a check and needs no kick.
  rig.account().updateStatus([](AccountStatus& s) { s.FullSync = true; });
  HistoryTask task(rig);
  const std::string err = rig.account().Status().History.Error;
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(rig.log().has("Me@Example.com: history: " + err));
}

TEST(Rebuild, TakesThreadsLabelsAndMarksFromTheNewestHistorySnapshot) {
  AccountRig rig;
  // The messages differ in labels and one is marked deleted, facts which the rebuild takes from
  // the snapshot. All of this must happen before the backup, or the snapshot would not hold it.
  rig.save(0, {"INBOX", "Label_1"});
  rig.save(1, {"SENT"});
  rig.save(2);
  ASSERT_TRUE(rig.store().MarkDeleted({AccountRig::id(2)}));
  ASSERT_TRUE(*rig.backUp(rig.dir() / "history", true));
  const auto before = rig.state().entries;
  // The store is closed before its index is removed from under it. The message files and the
  // history stay, and the rebuild has just those two to work from.
  ASSERT_TRUE(rig.store().Close());
  fs::remove_all(rig.dir() / "index.nosync");
  auto fresh = archive::Store::Open(rig.dir(), rig.clock());
  ASSERT_TRUE(fresh);
  // The rebuild works on the account's current store, so the account must be given the newly
  // opened one first.
  rig.account().setStore(*fresh);
  auto r = rig.account().rebuild();
  ASSERT_TRUE(r) << r.error().text();
  auto after = (*fresh)->Entries();
  ASSERT_TRUE(after);
  testing::ExpectSameEntries(*after, before);
  EXPECT_TRUE(rig.log().has("Me@Example.com: made the index again from the folder: 3 messages, 3 of them as its history recorded"));
  // Three entries come back but two are counted: the message marked deleted keeps its entry and is
  // left out of the count.
  EXPECT_EQ(rig.account().Status().Counts.Messages, 2);
  (void)(*fresh)->Close();
}

// An engine over a settings file, not started; snapshots written by hand into its trees.
struct ListRig {
  TempDir tmp;
  std::unique_ptr<Engine> e;
  // accounts names the temporary folder as DIR.
  explicit ListRig(std::string accounts, std::function<void(const std::string&)> logTo = {}) {
    // Replaces each DIR in turn until none is left, so one settings text can name several folders.
    for (size_t at; (at = accounts.find("DIR")) != std::string::npos;) accounts.replace(at, 3, tmp.path().string());
    EXPECT_TRUE(writePrivate(tmp / "support/config.json",
                             fmt::format(R"({{"archive":"{}","accounts":{}}})", tmp.path().string(), accounts)));
    Options o;
    o.Support = tmp / "support";
    // Set only when a sink was given, so that an empty function does not replace the default in
    // Options.
    if (logTo) o.Log = std::move(logTo);
    auto made = Engine::New(std::move(o));
    EXPECT_TRUE(made) << made.error().text();
    e = std::move(*made);
  }
  // Writes one snapshot file directly, without an account or a store. The tests tell snapshots
  // apart by their number of messages, so each call is given a different one.
  void put(const fs::path& tree, std::string_view time, int messages) {
    Snapshot s;
    // The result is used unchecked, so the time must be valid RFC 3339.
    s.time = *ParseRFC3339(time);
    for (int i = 0; i < messages; ++i) {
      archive::Entry en;
      // The ids are hexadecimal and count up from 100: the first is 64, the next 65.
      en.ID = fmt::format("{:x}", 100 + i);
      en.Date = i;
      s.messages.push_back(en);
    }
    // The file name comes from the snapshot's time. A fatal failure here ends only put; the
    // calling test goes on.
    ASSERT_TRUE(writeGzip(tree / "snapshots" / (stampOf(s.time) + ".json.gz"), encodeSnapshot(s)));
  }
};

// The list is gathered history first, then sorted by time with a stable sort. So the two snapshots
// of 11:00 keep that order, history (4) before backup (5), followed by 10:00 and 09:00.
TEST(Snapshots, ListsHistoryThenBackupNewestFirst) {
  ListRig rig(R"([{"email":"Me@Example.com","dir":"DIR/acct","backup":{"dir":"DIR/usb","every":0,"keep":0}},
                  {"email":"nofolder@example.com","dir":"","backup":{"dir":"DIR/usb","every":0,"keep":0}},
                  {"email":"nobackup@example.com","dir":"DIR/other"},
                  {"email":"neither@example.com","dir":""}])");
  rig.put(rig.tmp / "acct/history", "2026-03-14T09:00:00Z", 3);
  rig.put(rig.tmp / "acct/history", "2026-03-14T11:00:00Z", 4);
  rig.put(rig.tmp / "usb/me@example.com", "2026-03-14T11:00:00Z", 5);
  rig.put(rig.tmp / "usb/me@example.com", "2026-03-14T10:00:00Z", 6);
  rig.put(rig.tmp / "usb/nofolder@example.com", "2026-03-14T10:00:00Z", 7);
  rig.put(rig.tmp / "other/history", "2026-03-14T10:00:00Z", 8);

  auto rows = rig.e->Snapshots({"ME@example.com"});
  ASSERT_TRUE(rows) << rows.error().text();
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(fmt::format("{} {} {}", FormatRFC3339UTC(r.time), r.source, r.messages));
  EXPECT_EQ(got, (std::vector<std::string>{"2026-03-14T11:00:00Z history 4", "2026-03-14T11:00:00Z backup 5",
                                            "2026-03-14T10:00:00Z backup 6", "2026-03-14T09:00:00Z history 3"}));
  // A source the account does not have is skipped, not reported: this account has no folder, so
  // only its backup is listed.
  EXPECT_EQ(rig.e->Snapshots({"nofolder@example.com"})->size(), 1u);
  EXPECT_EQ(rig.e->Snapshots({"nofolder@example.com"})->front().source, "backup");
  EXPECT_EQ(rig.e->Snapshots({"nobackup@example.com"})->front().source, "history");
  // An account with neither source gives an empty list and no error, unlike an unknown account.
  EXPECT_TRUE(rig.e->Snapshots({"neither@example.com"})->empty());
  // An account the engine does not have is said so, as by every other request; so is none at all.
  for (const auto& [email, want] : {std::pair<std::string, std::string>{"nobody@example.com", "no account nobody@example.com"},
                                    {"", "the request names no account"}}) {
    auto none = rig.e->Snapshots({email});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), want);
  }

  struct Case {
    std::string email, source, want;
  };
  // An empty source stands for the backup, hence the same refusal for "" as for "backup".
  for (const auto& c : {Case{"nobody@example.com", "history", "no account nobody@example.com"},
                        Case{"neither@example.com", "history", "it has no folder yet"},
                        Case{"neither@example.com", "backup", "it is not backed up"},
                        Case{"neither@example.com", "", "it is not backed up"},
                        Case{"me@example.com", "nowhere",
                             "snapshots come from the history or the backup, not from \"nowhere\""}}) {
    auto r = internals(*rig.e).snapshotDir(c.email, c.source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_EQ(*internals(*rig.e).snapshotDir("me@example.com", "backup"), rig.tmp / "usb/me@example.com");
  EXPECT_EQ(*internals(*rig.e).snapshotDir("me@example.com", "history"), rig.tmp / "acct/history");
}


// A message file that cannot be read (a pipe in its place fails for root too; a folder there is a
// changed file, had again).
TEST(HistoryTask, AnUnreadableMessageFileIsNamedAndItsExportSaysTheHistoryLacksIt) {
  AccountRig rig;
  for (int i = 0; i < 3; ++i) rig.save(i);
  const archive::Entry bad = rig.state().entries[1];
  const fs::path file = rig.dir() / bad.Path;
  // A fatal failure inside the helper would return from the helper alone. This wrapper stops the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(testing::PipeInPlaceOf(file));
  rig.account().updateStatus([](AccountStatus& s) { s.FullSync = true; });
  HistoryTask task(rig);
  task.kick();
  const std::string note = "1 message file could not be read, so its history cannot give it back: " +
                           file.string() + " is not a regular file";
  // The check itself succeeded. The status still shows the note in its error field, because
  // runHistory puts it there when there is no error to show.
  EXPECT_EQ(rig.account().Status().History.Error, note);
  EXPECT_TRUE(rig.log().has("Me@Example.com: history: " + note));
  // One unreadable file does not stop the snapshot. The kick came within a minute of the first
  // check, so it adds no second one.
  EXPECT_EQ(snapshotTimes(rig.dir() / "history")->size(), 1u);

  const fs::path out = rig.root() / "out";
  fs::create_directories(out);
  std::string missing;
  auto root = ExportFromBackup(rig.dir(), kZeroTime, out, false, &missing);
  ASSERT_TRUE(root) << root.error().text();
  // A missing message does not make the export fail: it returns its folder and names what is
  // lacking in this string.
  EXPECT_EQ(missing, "1 part is missing from the history: message " + bad.ID);
}

// Message files changed since their save (emptied, other bytes, a link to a file outside): named
// once apart from unreadable ones, and the history's export leaves them out and says so.
TEST(HistoryTask, AChangedMessageFileIsNamedAndItsExportLeavesItOut) {
  AccountRig rig;
  for (int i = 0; i < 4; ++i) rig.save(i);
  const auto entries = rig.state().entries;
  const fs::path outside = rig.root() / "outside.eml";
  ASSERT_TRUE(WriteFileAtomic(outside, "From: x@example.org\r\nSubject: planted\r\n\r\nnot the message\r\n"));
  std::vector<int64_t> sizes;
  // Taken before the files are altered, because the note quotes the size each one had when saved.
  for (const auto& e : entries) sizes.push_back(static_cast<int64_t>(ReadFile(rig.dir() / e.Path)->size()));
  fs::resize_file(rig.dir() / entries[0].Path, 0);
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / entries[1].Path, "garbage"));
  fs::remove(rig.dir() / entries[2].Path);
  // The link points to a readable message file, so following it would bring foreign text into the
  // history. The word "planted" in it would show up in the export.
  fs::create_symlink(outside, rig.dir() / entries[2].Path);
  rig.account().updateStatus([](AccountStatus& s) { s.FullSync = true; });
  HistoryTask task(rig);
  task.kick();
  // In the order of the entries. The 7 bytes are the length of "garbage", and the link is named
  // without sizes.
  const std::string list = fmt::format("{} (0 bytes, {} when saved), {} (7 bytes, {} when saved), {} (a link in its place)",
                                       entries[0].Path, sizes[0], entries[1].Path, sizes[1], entries[2].Path);
  const std::string note = "3 message files have changed since they were saved: " + list;
  EXPECT_EQ(rig.account().Status().History.Error, note);
  // An exact count, because the kick above must not have caused a second line.
  EXPECT_EQ(std::ranges::count(rig.log().lines(), "Me@Example.com: history: " + note), 1);
  // Looked at again (not taken as good), and not said again while nothing else changed.
  rig.clock().advance(2min);
  // Two minutes is past the one-minute minimum, so this kick does lead to a new check. It finds
  // the same note, shows it again in the status and does not log it, since it equals the last one.
  task.kick();
  EXPECT_EQ(rig.account().Status().History.Error, note);
  EXPECT_EQ(std::ranges::count(rig.log().lines(), "Me@Example.com: history: " + note), 1);

  const fs::path out = rig.root() / "out";
  fs::create_directories(out);
  std::string missing;
  auto root = ExportFromBackup(rig.dir(), kZeroTime, out, false, &missing);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(missing, "3 message files have changed since they were saved and were left out: " + list);
  const std::string mbox = *ReadFile(*root / "Takeout/Mail/All mail Including Spam and Trash.mbox");
  // The untouched fourth message must be there, or the absences checked next would hold for an
  // empty file too.
  EXPECT_NE(mbox.find("Subject: note 3\n"), std::string::npos);
  for (const char* gone : {"Subject: note 0\n", "Subject: note 1\n", "Subject: note 2\n", "planted", "garbage"}) {
    EXPECT_EQ(mbox.find(gone), std::string::npos) << gone;
  }
  // Neither the snapshot nor the export may have written through the link.
  EXPECT_EQ(*ReadFile(outside), "From: x@example.org\r\nSubject: planted\r\n\r\nnot the message\r\n");
}

TEST(Snapshots, ASnapshotThatCannotBeReadIsNamedInTheLogOnce) {
  LogLines log;
  ListRig rig(R"([{"email":"me@example.com","dir":"DIR/acct","backup":{"dir":"DIR/usb","every":0,"keep":0}}])",
              log.sink());
  const fs::path tree = rig.tmp / "usb/me@example.com";
  rig.put(tree, "2026-03-14T09:00:00Z", 3);
  const fs::path broken = tree / "snapshots/20260314T100000Z.json.gz";
  // The name is that of a proper snapshot, so the listing takes it for one and fails only on its
  // content.
  ASSERT_TRUE(WriteFileAtomic(broken, "not gzip at all"));
  // Listed twice to show that the log names the snapshot once. The engine remembers each tree and
  // reason it has reported. The good snapshot is listed both times.
  for (int i = 0; i < 2; ++i) {
    auto rows = rig.e->Snapshots({"me@example.com"});
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(rows->size(), 1u);
  }
  std::vector<std::string> said;
  // Picks out just the lines in question, so other things the engine may log do not matter.
  for (const auto& l : log.lines()) {
    if (l.find("is not listed") != std::string::npos) said.push_back(l);
  }
  // Reads the broken file directly to get the reason, so the test does not depend on how that
  // error is worded.
  auto why = readGzip(broken);
  ASSERT_FALSE(why);
  EXPECT_EQ(said, std::vector<std::string>{"me@example.com: a snapshot of the backup is not listed: " +
                                           why.error().text()});
}

}  // namespace
}  // namespace ambervale::engine
