/*
 * Checks the removal of a killed run's files at two levels: the free removal functions called with
 * a chosen cut-off, and an engine started over prepared folders. The tests of names and ages list
 * paths in a table, write them through leaveAll, run one removal, then compare both its returned
 * count and what is still on disk. Ages are set by hand rather than waited for. The engine start
 * is watched through its log, which gets a line once a removal has taken something.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::LogLines;
using testing::TempDir;

// Writes a file (or a folder holding one) last changed at `at`.
void leave(const fs::path& p, fs::file_time_type at, bool folder = false) {
  fs::create_directories(folder ? p : p.parent_path());
  // The nested file makes the folder non-empty, so a case passes only if the whole tree is
  // removed; a plain fs::remove would fail on it.
  const fs::path file = folder ? p / "Takeout/x" : p;
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(WriteFileAtomic(file, "x"));
  fs::last_write_time(file, at);
  // This has to come last: creating entries inside p renews the folder's own time, and removeIn
  // compares that time, not the times of what p holds.
  fs::last_write_time(p, at);
}

// A file or folder left behind, and whether the clean-up is to remove it.
struct Leftover {
  fs::path path;
  fs::file_time_type at;
  // folder picks the shape leave builds; gone is the expected outcome and is read by expectGone
  // alone.
  bool folder, gone;
};

void leaveAll(const std::vector<Leftover>& cases) {
  for (const auto& c : cases) leave(c.path, c.at, c.folder);
}

// The engine over t's support and exports folders, logging to log; started once made.
Result<std::unique_ptr<Engine>> startedEngine(const TempDir& t, LogLines& log) {
  Options o;
  o.Support = t / "support";
  o.Exports = t / "exports";
  o.Log = log.sink();
  auto e = Engine::New(std::move(o));
  // A failed New is handed back unstarted, so a caller checks the result before using the engine.
  if (e) (*e)->Start(Context::Unbounded());
  return e;
}

// Each case gone exactly when it is to be.
void expectGone(const std::vector<Leftover>& cases) {
  // symlink_status looks at the entry itself, so a link would count as present even with its
  // target gone.
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.gone) << c.path;
}

TEST(Leftovers, OnlyOwnNamesOlderThanTheStartGo) {
  TempDir t;
  const auto start = fs::file_time_type::clock::now();
  // An hour before start passes the age check and a second after fails it; a time equal to start
  // would be kept as well.
  const auto old = start - 1h, fresh = start + 1s;
  const fs::path acct = t / "acct", out = t / "out";
  // Each kept entry misses by one condition: upper-case hex, extra text after the digits, a folder
  // that is not a year, or too recent a time. With the date 2026031 the fixed-width stamp starts
  // one character early, so the place where partialExport wants a dash holds the "m" of ".com".
  const std::vector<Leftover> cases = {
      {acct / ".tmp-0123456789ab", old, false, true},
      {acct / "mail/2024/05/.tmp-0123456789ab", old, false, true},
      {acct / "mail/2024/05/.tmp-0123456789ab-not-ours", old, false, false},
      {acct / "mail/2024/05/.tmp-0123456789AB", old, false, false},
      {acct / "mail/2024/05/.tmp-ba9876543210", fresh, false, false},  // this run's own
      {acct / "mail/2024/05/18c2f0a9b.eml", old, false, false},
      {acct / "mail/misc/.tmp-0123456789ab", old, false, false},
      {acct / "settings/.tmp-0123456789ab", old, false, false},
      {out / ".partial-takeout-me@example.com-20260314-101500.zip-0a1b2c3d", old, false, true},
      {out / ".partial-takeout-me@example.com-20260314-101500-0a1b2c3d", old, true, true},
      {out / ".partial-takeout-me@example.com-20260314-101500-0a1b2c3d-old", old, true, true},
      {out / ".partial-takeout-me@example.com-20260314-101500-0a1b2c3e", fresh, true, false},
      {out / ".partial-takeout-notes.txt", old, false, false},
      {out / ".partial-takeout-me@example.com-2026031-101500-0a1b2c3d", old, false, false},
      {out / "takeout-me@example.com-20260314-101500.zip", old, false, false},
  };
  leaveAll(cases);
  // A link by a matching name is never followed nor removed.
  fs::create_directory_symlink(acct / "mail", out / ".partial-takeout-me@example.com-20260314-101500-0a1b2c3f");
  // The two are the old temporaries in the account folder itself and in 2024/05; mail/misc and
  // settings are not visited.
  EXPECT_EQ(removeTemporaries(acct, start), 2);
  // One zip file and two folders, the second ending in "-old". The link's name matches too, but
  // its own status is neither file nor folder, so it is not counted.
  EXPECT_EQ(removePartialExports(out, start), 3);
  expectGone(cases);
  EXPECT_TRUE(fs::exists(acct / "mail/2024/05/18c2f0a9b.eml"));
}

// The half files of mbox exports: only their own names, only files, only older than the start.
TEST(Leftovers, HalfMboxExportsOlderThanTheStartGo) {
  TempDir t;
  const auto start = fs::file_time_type::clock::now();
  const auto old = start - 1h, fresh = start + 1s;
  const fs::path out = t / "Downloads";
  // The text before ".mbox-" is free, spaces included. With eleven digits the last 18 characters
  // begin "X.mbox", so the fixed-position comparison with ".mbox-" fails.
  const std::vector<Leftover> cases = {
      {out / ".partial-me@example.com - INBOX.mbox-0123456789ab", old, false, true},
      {out / ".partial-me@example.com - All mail.mbox-ba9876543210", old, false, true},
      {out / ".partial-me@example.com - INBOX.mbox-0123456789ac", fresh, false, false},  // this run's own
      {out / ".partial-me@example.com - INBOX.mbox-0123456789AB", old, false, false},
      {out / ".partial-me@example.com - INBOX.mbox-0123456789a", old, false, false},
      {out / ".partial-me@example.com - INBOX.mbox-0123456789ad", old, true, false},  // a folder
      {out / ".partial-notes.txt-0123456789ab", old, false, false},
      {out / "me@example.com - INBOX.mbox", old, false, false},
  };
  leaveAll(cases);
  // Unlike exports, mbox removal does not accept folders, so the old folder with a fully matching
  // name stays.
  EXPECT_EQ(removePartialMboxes(out, start), 2);
  expectGone(cases);
}

// The links carry names the walk accepts, such as 2031 for a year and 06 for a month, so what
// keeps it out is opening each folder without following links.
TEST(Leftovers, NoLinkIsFollowedAtAnyDepth) {
  TempDir t;
  const auto start = fs::file_time_type::clock::now();
  const fs::path acct = t / "acct", elsewhere = t / "elsewhere";
  // Folders elsewhere holding what would be temporaries of ours, an hour old.
  const std::vector<fs::path> theirs = {elsewhere / "year/05/.tmp-0123456789ab", elsewhere / "month/.tmp-0123456789ab",
                                        elsewhere / "mail/2024/05/.tmp-0123456789ab"};
  // The targets are old enough to be removed, so their age cannot be what saves them.
  for (const auto& p : theirs) leave(p, start - 1h);
  fs::create_directories(acct / "mail/2024");
  fs::create_directory_symlink(elsewhere / "year", acct / "mail/2031");
  fs::create_directory_symlink(elsewhere / "month", acct / "mail/2024/06");
  const fs::path other = t / "other";
  fs::create_directories(other);
  // Here the link is at the top level: mail itself cannot be opened, and the walk ends with
  // nothing removed.
  fs::create_directory_symlink(elsewhere / "mail", other / "mail");
  fs::create_symlink(elsewhere / "month/.tmp-0123456789ab", acct / "mail/2024/.tmp-0123456789ab");
  leave(acct / "mail/2024/05/.tmp-ba9876543210", start - 1h);
  // Only the temporary in the real folder 2024/05 counts.
  EXPECT_EQ(removeTemporaries(acct, start), 1);
  EXPECT_EQ(removeTemporaries(other, start), 0);
  for (const auto& p : theirs) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(acct / "mail/2024/05/.tmp-ba9876543210"));
}

TEST(Leftovers, TheStartRemovesWhatAKilledRunLeft) {
  TempDir t;
  LogLines log;
  const fs::path acct = t / "archive/me@example.com";
  const auto old = fs::file_time_type::clock::now() - 1h;
  leave(acct / "mail/2024/05/.tmp-0123456789ab", old);
  leave(acct / ".tmp-0123456789ab", old);
  leave(t / "exports/.partial-takeout-me@example.com-20260314-101500.zip-0a1b2c3d", old);
  // The address is spelled with capitals while its folder is lower case; the log line awaited
  // below uses the configured spelling.
  ASSERT_TRUE(writePrivate(t / "support/config.json",
                           fmt::format(R"({{"archive":"{}","accounts":[{{"email":"Me@Example.com","dir":"{}"}}]}})",
                                       (t / "archive").string(), acct.string())));
  auto e = startedEngine(t, log);
  ASSERT_TRUE(e) << e.error().text();
  bool both = false;
  // The account folder and the exports folder are cleared separately, so their lines may come in
  // either order. The wait lasts up to 3000 rounds of 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !both; ++i) {
    both = log.has("Me@Example.com: removed 2 temporary files an earlier run left") &&
           log.has("removed 1 unfinished exports an earlier run left in " + (t / "exports").string());
    if (!both) std::this_thread::sleep_for(10ms);
  }
  (*e)->Stop();
  // Checked after Stop, so a timeout still shuts the engine down before the test reports it.
  EXPECT_TRUE(both);
  EXPECT_FALSE(fs::exists(acct / "mail/2024/05/.tmp-0123456789ab"));
  EXPECT_FALSE(fs::exists(acct / ".tmp-0123456789ab"));
}

// A fresh start has no list of unfinished work and nothing to put in one: it makes none and
// logs nothing of it.
TEST(Leftovers, AFreshStartMakesNoListOfUnfinishedWork) {
  TempDir t;
  LogLines log;
  auto e = startedEngine(t, log);
  ASSERT_TRUE(e) << e.error().text();
  (*e)->Stop();
  // The phrase is part of what saveWork logs when it cannot write its list.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("unfinished work"), std::string::npos) << line;
  // saveWork returns before writing when both lists are empty and no file exists yet.
  EXPECT_FALSE(fs::exists(t / "support/unfinished.json"));
}

}  // namespace
}  // namespace ambervale::engine
