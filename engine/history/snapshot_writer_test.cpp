/*
 * Runs real backups and history runs against a rigged archive with a clock the tests move by hand,
 * then reads back the snapshots, objects, notes and log lines they leave. A test saves messages,
 * runs a backup, changes the archive and runs again, so that the second run meets what the first
 * left in the tree and in the account's memory. A snapshot is read in two ways: as written, which
 * shows whether it is a delta and on what base, and resolved, which must equal the archive's
 * state. Whether a run gives a delta depends on the number of rows and on the clock, so the
 * message counts and time steps are chosen to fall on a known side of those limits.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "engine/disk/room.h"
#include "testing/account_rig.h"
#include "engine/history/snapshots.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::AccountRig;
using testing::ArchiveState;
using testing::ExpectSameEntries;

// The permission bits alone, without the file type. When stat fails the zeroed struct gives 0, so
// the caller's comparison with a real mode fails too.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The snapshot as written: a delta keeps its base and holds only its own rows, where full() gives
// the resolved messages. A failed read is recorded and yields an empty snapshot, so the calling
// test goes on.
Snapshot stored(const fs::path& tree, Time t) {
  auto s = readSnapshot(tree, t);
  EXPECT_TRUE(s) << s.error().text();
  return s ? *s : Snapshot{};
}

TEST(History, EverySnapshotResolvesToTheArchiveAsItWasThen) {
  AccountRig rig;
  const fs::path tree = rig.dir() / "history";
  rig.labels({{"INBOX", "INBOX", "system"}, {"Label_1", "Work", "user"}});
  // Twenty rows leave space for the small changes below: the relabelled message and the two
  // deleted ones make 3 rows that differ from the first snapshot, and 5 × 3 = 15 is below 20, so
  // those runs still write deltas.
  for (int n = 0; n < 20; ++n) rig.save(n, n % 3 ? std::vector<std::string>{"INBOX"} : std::vector<std::string>{"Label_1"});
  rig.setting("filters.json", R"({"filter":[]})");

  // Each step changes the archive, then moves the clock before the next snapshot.
  struct Step {
    std::string what;
    // How far the clock moves since the step before. Each later step is at least 30 minutes on, so
    // no snapshot's name has to be pushed a second past the one before it.
    std::chrono::microseconds after;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"the first snapshot", 0s, [] {}},
      {"one message relabelled", 1h, [&] { ASSERT_TRUE(rig.store().SetLabels(AccountRig::id(4), {"TRASH"})); }},
      {"two deleted in Gmail", 2h, [&] { ASSERT_TRUE(rig.store().MarkDeleted({AccountRig::id(1), AccountRig::id(2)})); }},
      {"a label renamed", 1h, [&] { rig.labels({{"INBOX", "INBOX", "system"}, {"Label_1", "Jobs", "user"}}); }},
      {"a settings file changed", 30min, [&] { rig.setting("filters.json", R"({"filter":[1]})"); }},
      {"many new messages", 1h, [&] { for (int n = 20; n < 40; ++n) rig.save(n); }},
      {"a day later, one new message", 25h, [&] { rig.save(40); }},
      {"a settings file added", 2h, [&] { rig.setting("vacation.json", "{}"); }},
  };
  std::vector<std::pair<Time, ArchiveState>> history;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The clock moves ahead of the change and stays put during the run, so the time read after the
    // backup is the one the snapshot was named by.
    rig.clock().advance(s.after);
    s.change();
    auto wrote = rig.backUp(tree, true);
    ASSERT_TRUE(wrote) << wrote.error().text();
    EXPECT_TRUE(*wrote);
    // Whole seconds, as backUp cuts its own time; a finer time would not find the snapshot by
    // name.
    history.emplace_back(std::chrono::floor<std::chrono::seconds>(rig.clock().now()), rig.state());
  }
  // Checked only after the last run, so an old snapshot that a later run or its thinning had
  // disturbed would show here.
  int deltas = 0;
  for (const auto& [t, want] : history) {
    SCOPED_TRACE(stampOf(t));
    if (!IsZero(stored(tree, t).base)) ++deltas;
    auto got = full(tree, t);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->time, t);
    EXPECT_EQ(got->account, "Me@Example.com");
    ExpectSameEntries(got->messages, want.entries);
    EXPECT_EQ(got->labels, want.labels);
    EXPECT_EQ(got->files, want.files);
    for (const auto& [path, hash] : got->files) {
      // A file's object is found by its content hash, under a folder of the hash's first two
      // digits.
      EXPECT_TRUE(fs::exists(tree / "files" / hash.substr(0, 2) / (hash + ".gz"))) << path;
    }
  }
  // The small changes within a day of a full snapshot were deltas; the many new messages and the
  // day-old base gave full ones.
  EXPECT_EQ(deltas, 5);
  // By now 23 rows differ from the first snapshot: 20 new ones and the 3 changed before. With 40
  // rows the delta is given up at the eighth, as 5 × 8 = 40 is no longer below 40.
  EXPECT_TRUE(IsZero(stored(tree, history[5].first).base));
  EXPECT_TRUE(IsZero(stored(tree, history[6].first).base));
  // Only a settings file was added, so this delta has no rows of its own; its base is the full
  // snapshot of two hours before.
  EXPECT_EQ(stored(tree, history[7].first).base, history[6].first);
  // History runs copy no messages and log nothing.
  EXPECT_FALSE(fs::exists(tree / "messages"));
  EXPECT_TRUE(rig.log().lines().empty());
}

// The hour in between shows that time alone is no change: the run compares labels, rows and files
// with the newest snapshot, and returns false when they are equal.
TEST(BackUp, NothingChangedWritesNothing) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 3; ++n) rig.save(n);
  ASSERT_TRUE(*rig.backUp(tree, false));
  rig.clock().advance(1h);
  auto again = rig.backUp(tree, false);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(*again);
  EXPECT_EQ(snapshotTimes(tree)->size(), 1u);
}

TEST(BackUp, DeltaOnlyForFewChangesWithinADayOfAFullSnapshot) {
  struct Case {
    std::string what;
    std::chrono::microseconds after;
    std::function<void(AccountRig&)> change;
    bool delta;
    // The rows the snapshot itself holds: those that differ for a delta, every row for a full one.
    size_t entries;
  };
  // Ten messages put the limit between one change (5 × 1 = 5, below 10) and two. A label's name is
  // kept in the snapshot's head and not in the rows, so renaming one gives a delta of no rows. A
  // new message counts among the rows: 5 × 1 is compared with 11.
  const std::vector<Case> cases = {
      {"one of ten changed", 1h, [](AccountRig& r) { ASSERT_TRUE(r.store().SetLabels(AccountRig::id(0), {"TRASH"})); },
       true, 1},
      {"two of ten changed (5 × 2 is not below 10)", 1h,
       [](AccountRig& r) { ASSERT_TRUE(r.store().MarkDeleted({AccountRig::id(0), AccountRig::id(1)})); }, false, 10},
      {"one changed, base older than a day", 25h,
       [](AccountRig& r) { ASSERT_TRUE(r.store().SetLabels(AccountRig::id(0), {"TRASH"})); }, false, 10},
      {"only a label renamed", 1h, [](AccountRig& r) { r.labels({{"L", "new name", "user"}}); }, true, 0},
      {"one new message of eleven", 1h, [](AccountRig& r) { r.save(10); }, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccountRig rig;
    const fs::path tree = rig.dir() / "history";
    rig.labels({{"L", "old name", "user"}});
    for (int n = 0; n < 10; ++n) rig.save(n);
    ASSERT_TRUE(*rig.backUp(tree, true));
    // Taken before the clock moves, as this is the name a delta must give as its base.
    const Time first = std::chrono::floor<std::chrono::seconds>(rig.clock().now());
    rig.clock().advance(c.after);
    c.change(rig);
    ASSERT_TRUE(*rig.backUp(tree, true));
    auto times = *snapshotTimes(tree);
    ASSERT_EQ(times.size(), 2u);
    Snapshot s = stored(tree, times[0]);
    EXPECT_EQ(!IsZero(s.base), c.delta);
    if (c.delta) {
      EXPECT_EQ(s.base, first);
    }
    EXPECT_EQ(s.messages.size(), c.entries);
    // Delta or full, the resolved result must be the same: the choice may change only what is
    // stored.
    auto resolved = full(tree, times[0]);
    ASSERT_TRUE(resolved);
    ExpectSameEntries(resolved->messages, rig.state().entries);
    EXPECT_EQ(resolved->labels, rig.state().labels);
  }
}

// The clock never moves here, so the second and third runs find a name at or after their own time
// and take the newest plus one second: T, T+1s, T+2s.
TEST(BackUp, TwoSnapshotsInOneSecondGetTwoNames) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 10; ++n) rig.save(n);
  ASSERT_TRUE(*rig.backUp(tree, false));
  rig.save(10);
  ASSERT_TRUE(*rig.backUp(tree, false));
  // The third run has 12 rows, 2 of them not in the first snapshot: 5 × 2 = 10 is below 12, so it
  // is still a delta.
  rig.save(11);
  ASSERT_TRUE(*rig.backUp(tree, false));
  auto times = *snapshotTimes(tree);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[0] - times[1], 1s);
  EXPECT_EQ(times[1] - times[2], 1s);
  // Each delta names the full snapshot before it, never itself.
  for (Time t : {times[0], times[1]}) {
    Snapshot s = stored(tree, t);
    EXPECT_EQ(s.time, t);
    // Both build on the full snapshot: a delta is never the base of another, so resolving takes
    // one step.
    EXPECT_EQ(s.base, times[2]);
  }
  auto now = rig.state().entries;
  now.pop_back();  // message 11, the newest, came after the middle snapshot
  auto middle = full(tree, times[1]);
  ASSERT_TRUE(middle) << middle.error().text();
  ExpectSameEntries(middle->messages, now);
}

TEST(BackUp, CopiesEachMessageOncePrivatelyAndLogsTheRun) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 10; ++n) rig.save(n);
  rig.setting("filters.json", "{}");
  std::vector<std::string> phases;
  auto r = rig.backUp(tree, false, Context::Unbounded(), [&](const std::string& p) { phases.push_back(p); });
  ASSERT_TRUE(r) << r.error().text();
  // Progress is told at every hundredth message from 0, so ten messages give a single mail line.
  EXPECT_EQ(phases, (std::vector<std::string>{"Mail: 0 of 10 new messages", "Contacts, calendars and settings",
                                               "Thinning old snapshots"}));
  const Time t = std::chrono::floor<std::chrono::seconds>(rig.clock().now());
  EXPECT_TRUE(rig.log().has("Me@Example.com: backed up to " + tree.string() + ": 10 new messages, snapshot (base) " +
                            localMinute(t)));
  for (const auto& e : rig.state().entries) {
    const fs::path obj = objectPath(tree, e);
    EXPECT_EQ(modeOf(obj), 0600u) << obj;
    EXPECT_EQ(modeOf(obj.parent_path()), 0700u);
    EXPECT_EQ(*readGzip(obj), *ReadFile(rig.dir() / e.Path));
  }
  EXPECT_EQ(modeOf(tree / "snapshots" / (stampOf(t) + ".json.gz")), 0600u);
  EXPECT_EQ(modeOf(tree / "snapshots"), 0700u);
  EXPECT_EQ(modeOf(tree), 0700u);

  rig.clock().advance(1min);
  // One new row of eleven makes a delta, and only the new message is counted as copied.
  rig.save(10);
  ASSERT_TRUE(*rig.backUp(tree, false));
  EXPECT_TRUE(rig.log().has("Me@Example.com: backed up to " + tree.string() + ": 1 new message, snapshot (delta of 1) " +
                            localMinute(t + 1min)));
}

TEST(BackUp, AnInterruptedBackupIsTakenUpWhereItStopped) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 250; ++n) rig.save(n);
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  auto r = rig.backUp(tree, false, ctx, [&](const std::string& p) {
    // The context is checked before each message and ahead of the progress call, so message 100 is
    // still copied after the cancel and the run stops at 101: 101 objects are done, 250 - 101 =
    // 149 are left.
    if (p == "Mail: 100 of 250 new messages") cancel();
  });
  ASSERT_FALSE(r);
  // The snapshot is written after all the copying, so a stopped run leaves objects but no snapshot
  // that names missing ones.
  EXPECT_TRUE(snapshotTimes(tree)->empty());
  // A crash would also leave a half-written object behind.
  ASSERT_TRUE(WriteFileAtomic(tree / "messages/2026/01/.partial-x.eml.gz", "half"));

  std::vector<std::string> phases;
  auto again = rig.backUp(tree, false, Context::Unbounded(), [&](const std::string& p) { phases.push_back(p); });
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(phases.front(), "Mail: 0 of 149 new messages");
  // Each run clears partial files from the tree before it copies.
  EXPECT_FALSE(fs::exists(tree / "messages/2026/01/.partial-x.eml.gz"));
  auto snap = full(tree, snapshotTimes(tree)->front());
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->messages.size(), 250u);
  for (const auto& e : snap->messages) {
    auto raw = readMessage(tree, e);
    ASSERT_TRUE(raw) << raw.error().text();
    // The entry's position in the snapshot picks the archive's entry, which works because both
    // list the messages in the same order.
    EXPECT_EQ(*raw, *ReadFile(rig.dir() / rig.state().entries[&e - snap->messages.data()].Path));
  }
}

TEST(BackUp, TooLittleRoomWritesNothing) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 3; ++n) rig.save(n);
  // Ten bytes above the reserve: the three messages together need more than that, so the run is
  // refused before the first copy.
  rig.setFree(kReserve + 10);
  auto r = rig.backUp(tree, false);
  ASSERT_FALSE(r);
  const std::string text = r.error().text();
  EXPECT_TRUE(text.starts_with("the backup needs about ") && text.ends_with(" bytes and its disk has 2.0 GB free"))
      << text;
  EXPECT_FALSE(fs::exists(tree / "messages"));
  EXPECT_FALSE(fs::exists(tree / "snapshots"));
  // History runs copy nothing, so they need no room.
  EXPECT_TRUE(rig.backUp(rig.dir() / "history", true));
}

// The backup run left bad out and said why: in its note and at the end of its one log line; bad has
// no object in the tree, the message after it has one.
void expectLeftOut(AccountRig& rig, const fs::path& tree, const archive::Entry& bad, const std::string& note,
                   const std::string& why) {
  EXPECT_EQ(note, why);
  const auto lines = rig.log().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Me@Example.com: backed up to ") && lines[0].ends_with("; " + why)) << lines[0];
  EXPECT_FALSE(fs::exists(objectPath(tree, bad)));
  EXPECT_TRUE(fs::exists(objectPath(tree, rig.state().entries[2])));
}

TEST(BackUp, AMessageWhoseFileVanishedIsCopiedNextTime) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 3; ++n) rig.save(n);
  const archive::Entry gone = rig.state().entries[1];
  const std::string raw = *ReadFile(rig.dir() / gone.Path);
  fs::remove(rig.dir() / gone.Path);
  auto r = rig.backUp(tree, false);
  ASSERT_TRUE(r) << r.error().text();
  // A missing file is passed over without a note. The message is not remembered as copied either,
  // so the next run looks for its object again.
  EXPECT_FALSE(fs::exists(objectPath(tree, gone)));
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / gone.Path, raw));
  rig.clock().advance(1min);
  // With the same rows as before the run would write no snapshot and return false, though it would
  // still copy the message; the new one makes it return true.
  rig.save(3);
  ASSERT_TRUE(*rig.backUp(tree, false));
  EXPECT_EQ(*readGzip(objectPath(tree, gone)), raw);
}

// A message file changed since its save is left out of the backup like an unreadable one, and
// named apart: emptied, a link to a file outside, a folder or other bytes of the same size in its
// place.
TEST(BackUp, AChangedMessageFileIsLeftOutAndNamed) {
  // The first three are told by the file's kind or size; the last keeps the size, so only reading
  // the bytes can tell it.
  enum Change { kEmptied, kLink, kFolder, kSameSize };
  for (Change change : {kEmptied, kLink, kFolder, kSameSize}) {
    SCOPED_TRACE(change);
    AccountRig rig;
    const fs::path tree = rig.root() / "backup/me@example.com";
    for (int n = 0; n < 3; ++n) rig.save(n);
    const archive::Entry bad = rig.state().entries[1];
    const fs::path file = rig.dir() / bad.Path;
    const std::string raw = *ReadFile(file);
    std::string how;
    switch (change) {
      case kEmptied:
        fs::resize_file(file, 0);
        how = fmt::format("0 bytes, {} when saved", raw.size());
        break;
      case kLink:
        ASSERT_TRUE(WriteFileAtomic(rig.root() / "outside.eml", "planted"));
        fs::remove(file);
        fs::create_symlink(rig.root() / "outside.eml", file);
        how = "a link in its place";
        break;
      case kFolder:
        fs::remove(file);
        // Making the inner folder also makes one under the message file's own name, and one that
        // is not empty.
        fs::create_directories(file / "x");
        how = "a folder in its place";
        break;
      case kSameSize:
        ASSERT_TRUE(WriteFileAtomic(file, std::string(raw.size(), 'x')));
        how = std::string(archive::kOtherBytes);
        break;
    }
    std::string note;
    auto r = rig.account().backUp(Context::Unbounded(), tree, false, [](const std::string&) {}, &note);
    ASSERT_TRUE(r) << r.error().text();
    const std::string why = fmt::format("1 message file has changed since it was saved and was left out: {} ({})", bad.Path, how);
    // A fatal failure inside the helper leaves only the helper; this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(expectLeftOut(rig, tree, bad, note, why));
    // As saved again (downloaded again), the next run copies it.
    fs::remove_all(file);
    ASSERT_TRUE(WriteFileAtomic(file, raw));
    rig.clock().advance(1min);
    // Only success is asked for, not whether a snapshot was written: the copying comes before the
    // comparison with the newest snapshot, so the message is copied either way.
    r = rig.account().backUp(Context::Unbounded(), tree, false, [](const std::string&) {}, &note);
    ASSERT_TRUE(r) << r.error().text();
    // Each run that gets past the copying overwrites the note, so the text of the first run is
    // gone.
    EXPECT_EQ(note, "");
    EXPECT_EQ(*readGzip(objectPath(tree, bad)), raw);
  }
}

TEST(BackUp, AnUnreadableMessageFileIsLeftOutAndNamed) {
  AccountRig rig;
  const fs::path tree = rig.root() / "backup/me@example.com";
  for (int n = 0; n < 3; ++n) rig.save(n);
  const archive::Entry bad = rig.state().entries[1];
  const std::string raw = *ReadFile(rig.dir() / bad.Path);
  // A pipe where the file was: reading it fails, and not as a missing file (a folder there is a
  // changed file, had again).
  ASSERT_NO_FATAL_FAILURE(testing::PipeInPlaceOf(rig.dir() / bad.Path));
  std::string note;
  auto r = rig.account().backUp(Context::Unbounded(), tree, false, [](const std::string&) {}, &note);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  const std::string why =
      "1 message file could not be read and was left out: " + (rig.dir() / bad.Path).string() + " is not a regular file";
  ASSERT_NO_FATAL_FAILURE(expectLeftOut(rig, tree, bad, note, why));
  // The snapshot still names the message whose file was left out; it lists the index's rows, not
  // the objects copied.
  EXPECT_EQ(full(tree, snapshotTimes(tree)->front())->messages.size(), 3u);
  // Readable again: the next run copies it and has nothing to say.
  fs::remove(rig.dir() / bad.Path);
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / bad.Path, raw));
  rig.clock().advance(1min);
  r = rig.account().backUp(Context::Unbounded(), tree, false, [](const std::string&) {}, &note);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(note, "");
  EXPECT_EQ(*readGzip(objectPath(tree, bad)), raw);
}

}  // namespace
}  // namespace ambervale::engine
