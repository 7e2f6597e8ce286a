// The check of the message files, end to end: a real engine and store against the fake Google.
// Files changed in place are found, named, set aside and downloaded again while Gmail has them;
// an archive from before the digests gains them at its start; a check cut short goes on.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::SyncRig;
using testing::TestMessage;

std::vector<std::string> seed(SyncRig& rig, int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(rig.mail().add(TestMessage(i, 300 + 40 * i), {"INBOX"}));
  return ids;
}

void execSql(const fs::path& dir, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "index.nosync/ambervale.db").c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

std::vector<fs::path> setAside(const fs::path& file) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().starts_with(file.filename().string() + ".set-aside-")) out.push_back(e.path());
  }
  return out;
}

std::string relOf(SyncRig& rig, const std::string& id) {
  return rig.messageFile(id).lexically_relative(rig.dir()).generic_string();
}

// Other bytes of the same size pass every check of the size: the check of the files finds them
// and names them once, the file goes beside its place and the message is had again; the file of
// one Gmail no longer has stays as it is. A folder in a file's place is mended the same way.
TEST(FileCheck, ChangedFilesAreNamedSetAsideAndDownloadedAgain) {
  SyncRig rig;
  auto ids = seed(rig, 4);
  rig.syncOnce();
  const fs::path goneFile = rig.messageFile(ids[3]);  // its path, while Gmail still has it
  const std::string goneRel = relOf(rig, ids[3]);
  ASSERT_TRUE(rig.mail().remove(ids[3]));
  rig.syncOnce();
  for (const fs::path& f : {rig.messageFile(ids[0]), goneFile}) {
    const std::string raw = *ReadFile(f);
    ASSERT_TRUE(WriteFileAtomic(f, std::string(raw.size(), 'x')));
  }
  fs::remove(rig.messageFile(ids[1]));
  fs::create_directories(rig.messageFile(ids[1]));
  ASSERT_TRUE(WriteFileAtomic(rig.messageFile(ids[1]) / "kept.txt", "someone's own file"));

  rig.google().clearLog();
  rig.options().FilesCheckAfter = 1ms;
  rig.start();
  // Whichever looks first names a file: the check of the files, or the history's look at each
  // file's size and kind before its snapshot (which finds the folder too).
  auto named = [&](const std::string& rel, std::string_view how) {
    const std::string said = fmt::format("{} ({})", rel, how);
    return std::ranges::any_of(rig.log().lines(), [&](const std::string& l) { return l.find(said) != std::string::npos; });
  };
  auto checkLines = [&] {
    return std::ranges::count_if(rig.log().lines(),
                                 [](const std::string& l) { return l.find("checking the message files: ") != std::string::npos; });
  };
  auto mended = [&] {
    for (int i : {0, 1}) {
      if (fs::is_directory(rig.messageFile(ids[i])) ||
          ReadFile(rig.messageFile(ids[i])).value_or("") != rig.mail().message(ids[i])->raw) {
        return false;
      }
    }
    return named(relOf(rig, ids[0]), archive::kOtherBytes) && named(relOf(rig, ids[1]), "a folder in its place") &&
           named(goneRel, archive::kOtherBytes);
  };
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) { return s.State == "idle" && mended(); }))
      << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
  rig.stop();
  EXPECT_EQ(checkLines(), 1);
  // Had again once; the history and the check may both find the same file before it is.
  for (int i : {0, 1}) {
    EXPECT_GE(rig.google().count("GET", ".*/messages/" + ids[i]), 1) << i;
    EXPECT_LE(rig.google().count("GET", ".*/messages/" + ids[i]), 2) << i;
  }
  EXPECT_EQ(rig.google().count("GET", ".*/messages/" + ids[3]), 0);
  for (int i : {0, 1}) EXPECT_EQ(setAside(rig.messageFile(ids[i])).size(), 1u) << i;
  EXPECT_EQ(*ReadFile(setAside(rig.messageFile(ids[1]))[0] / "kept.txt"), "someone's own file");
  EXPECT_TRUE(setAside(goneFile).empty());  // Gmail has it no more: left as it is
  rig.expectArchiveIsMailbox({ids[3]});

  // The next start finds the check done this week: it reads nothing again.
  const size_t before = rig.log().lines().size();
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  std::this_thread::sleep_for(200ms);
  rig.stop();
  const auto lines = rig.log().lines();
  for (size_t i = before; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("checking the message files"), std::string::npos) << lines[i];
  for (int i : {0, 1}) EXPECT_EQ(setAside(rig.messageFile(ids[i])).size(), 1u) << i;
}

// An archive from before the digests gains them at its start, each file read once; a check that
// did not finish goes on at the next start from where it was, though the last one was this week.
TEST(FileCheck, AnOlderArchiveGainsTheDigestsAndAnUnfinishedCheckGoesOn) {
  SyncRig rig;
  seed(rig, 3);
  rig.syncOnce();
  execSql(rig.dir(), "DROP TRIGGER message_digests_gone; DROP TABLE message_digests");
  rig.options().FilesCheckAfter = 1ms;
  rig.start();
  const std::string all = "me@example.com: checked 3 message files and recorded the digests of 3";
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return rig.log().has(all); }))
      << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
  rig.stop();
  for (const auto& e : rig.entries()) EXPECT_TRUE(e.Digest) << e.ID;

  // Cut short at the second row, and the digest of the third lost meanwhile.
  execSql(rig.dir(), "UPDATE state SET value = '2' WHERE key = 'filesCheckAt'; "
                     "INSERT INTO state (key, value) VALUES ('filesCheckAt', '2') ON CONFLICT (key) DO NOTHING; "
                     "DELETE FROM message_digests WHERE message = 3");
  rig.start();
  const std::string rest = "me@example.com: checked 2 message files and recorded the digests of 1";
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return rig.log().has(rest); }))
      << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
  rig.stop();
  for (const auto& e : rig.entries()) EXPECT_TRUE(e.Digest) << e.ID;
}

// The mbox export of a label leaves out what it cannot read or what changed, names each, and has
// the changed one downloaded again.
TEST(FileCheck, TheMboxExportLeavesOutAndNamesWhatItCannotRead) {
  SyncRig rig;
  auto ids = seed(rig, 4);
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  const fs::path folder = rig.messageFile(ids[1]);
  const fs::path pipe = rig.messageFile(ids[2]);
  fs::remove(folder);
  fs::create_directories(folder / "x");
  ASSERT_NO_FATAL_FAILURE(testing::PipeInPlaceOf(pipe));
  auto r = rig.engine().ExportMbox({testing::kEmail, "INBOX"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->second, 2);
  const std::string line = fmt::format(
      "me@example.com: exported {}; 1 message file could not be read and was left out: {} is not a regular file; "
      "1 message file has changed since it was saved and was left out: {} (a folder in its place)",
      r->first.string(), pipe.string(), relOf(rig, ids[1]));
  EXPECT_TRUE(rig.log().has(line)) << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) {
    return fs::is_regular_file(folder) && ReadFile(folder).value_or("") == rig.mail().message(ids[1])->raw;
  }));
  rig.stop();
  EXPECT_EQ(setAside(folder).size(), 1u);
}

}  // namespace
}  // namespace ambervale::engine
