/*
 * Runs Rebuild over small mail folders written by hand, then compares its counts with the rows
 * that reached the index. The rows are read through a separate SQLite connection, so the tests see
 * what was committed and not what the store holds in memory. Between them the cases cover where a
 * message's id, thread and date come from, which files are passed over, counted or named, and when
 * progress is reported.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "archive/db.h"
#include "archive/store.h"
#include "testing/archive_support.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;
using testing::WriteText;

std::vector<std::string> rows(Store& s) {
  sqlite3* h = nullptr;
  sqlite3_open_v2((s.Dir() / "index.nosync/ambervale.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  std::vector<std::string> out;
  {
    // Lives in an inner block so that the statement is gone before sqlite3_close, which refuses to
    // close a connection that still has one.
    auto st = db::Stmt::Prepare(h,
                                "SELECT id || '|' || thread_id || '|' || labels || '|' || "
                                "internal_date || '|' || deleted || '|' || path || '|' || source "
                                "FROM messages ORDER BY id");
    while (st && st->step().value_or(false)) out.push_back(st->text(0));
  }
  sqlite3_close(h);
  return out;
}

int64_t ms(const char* rfc3339) { return UnixMillis(*ParseRFC3339(rfc3339)); }

TEST(Rebuild, WithoutMailFolder) {
  TempDir t;
  auto s = *Store::Open(t.path());
  // Without the folder the walk is left out altogether, and the call still succeeds with its
  // counts at zero.
  fs::remove(t / "mail");
  auto r = s->Rebuild({});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Recorded, 0);
  EXPECT_EQ(r->Found, 0);
}

TEST(Rebuild, IdsThreadsAndDatesFromTheFiles) {
  TempDir t;
  auto s = *Store::Open(t.path());
  // No Date header, so the folders decide: 2019/07 gives midnight UTC on 1 July 2019.
  WriteText(t / "mail/2019/07/x.eml", "Subject: no date\n\nbody");
  WriteText(t / "mail/2020/02/y.eml", "Date: Tue, 4 Feb 2020 10:11:12 +0100\nSubject: y\n\n");
  WriteText(t / "mail/2021/03/z.eml", "Subject: known\n\n");
  // A header that cannot be parsed falls back to the folders too, here to 1 May 2018.
  WriteText(t / "mail/2018/05/q.eml", "Date: not a date at all\nSubject: q\n\n");
  // The three-digit year 101 becomes 1900 + 101 = 2001 before the date is parsed.
  WriteText(t / "mail/2001/04/old.eml", "Date: Tue, 2 Apr 101 10:00:00 +0000\nSubject: old\n\n");
  // This file and the next two are passed over without being counted: a leading dot, another
  // ending, and a folder named index.nosync. Of the eight files written, five are recorded.
  WriteText(t / "mail/2021/03/.hidden.eml", "Subject: skipped\n\n");
  WriteText(t / "mail/2021/03/notes.txt", "skipped");
  WriteText(t / "mail/index.nosync/w.eml", "Subject: skipped\n\n");
  // The entry for z overrides what its file and folders would give: thread tz, date 42, and the
  // deleted mark. The entry "other" has no file, so it makes no row and does not count as found.
  std::map<std::string, Entry> entries{
      {"z", Entry{.ID = "z", .Thread = "tz", .Date = 42, .Labels = "INBOX STARRED", .Deleted = true}},
      {"other", Entry{.ID = "other", .Thread = "to"}}};
  auto r = s->Rebuild(entries);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Recorded, 5);
  EXPECT_EQ(r->Found, 1);
  // Ordered by id. Labels are stored with a space on either side, so a message without labels
  // shows a single space. For y, 10:11:12 at +0100 is 09:11:12 UTC.
  EXPECT_EQ(rows(*s), (std::vector<std::string>{
                          fmt::format("old|old| |{}|0|mail/2001/04/old.eml|gmail", ms("2001-04-02T10:00:00Z")),
                          fmt::format("q|q| |{}|0|mail/2018/05/q.eml|gmail", ms("2018-05-01T00:00:00Z")),
                          fmt::format("x|x| |{}|0|mail/2019/07/x.eml|gmail", ms("2019-07-01T00:00:00Z")),
                          fmt::format("y|y| |{}|0|mail/2020/02/y.eml|gmail", ms("2020-02-04T09:11:12Z")),
                          "z|tz| INBOX STARRED |42|1|mail/2021/03/z.eml|gmail",
                      }));
}

TEST(Rebuild, ProgressEvery200Files) {
  TempDir t;
  auto s = *Store::Open(t.path());
  for (int i = 0; i < 450; ++i) {
    WriteText(t / fmt::format("mail/2022/01/m{:03d}.eml", i), "Subject: s\n\n");
  }
  std::vector<std::pair<int, int>> calls;
  auto r = s->Rebuild({}, [&](int done, int total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Recorded, 450);
  // Progress is told before files 0, 200 and 400; there is no closing call with 450 of 450.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 450}, {200, 450}, {400, 450}}));
}

TEST(Rebuild, TakesOnlyRegularFilesAndCountsTheRest) {
  TempDir t;
  auto s = *Store::Open(t.path());
  WriteText(t / "mail/2021/03/good.eml", "Subject: good\n\n");
  WriteText(t / "elsewhere.eml", "Subject: outside\n\n");
  // A FIFO would block the read for ever; a link may point anywhere.
  ASSERT_EQ(::mkfifo((t / "mail/2021/03/pipe.eml").c_str(), 0600), 0);
  // The walk looks at the link itself and not at its target, so a link to a regular file is still
  // skipped. The target lies outside mail and is not found on its own either.
  fs::create_symlink(t / "elsewhere.eml", t / "mail/2021/03/link.eml");
  auto r = s->Rebuild({});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Recorded, 1);
  EXPECT_EQ(r->Skipped, 2);
  EXPECT_EQ(rows(*s).size(), 1u);
}

TEST(Rebuild, LeavesOutAndNamesFilesWhoseNamesAreNoIds) {
  TempDir t;
  auto s = *Store::Open(t.path());
  WriteText(t / "mail/2021/03/18c2f0a9B.eml", "Subject: good\n\n");
  for (const char* odd : {"a.b.eml", "copy of x.eml", "caf\xc3\xa9.eml", "a-b.eml"}) {
    WriteText(t / "mail/2021/03" / odd, "Subject: odd\n\n");
  }
  auto r = s->Rebuild({});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Recorded, 1);
  EXPECT_EQ(r->Skipped, 0);
  // Paths are relative to the store's folder and in byte order: '-' (0x2D) sorts before '.'
  // (0x2E), and "caf" before "cop". These files are not part of Skipped.
  EXPECT_EQ(r->NotIDs, (std::vector<std::string>{"mail/2021/03/a-b.eml", "mail/2021/03/a.b.eml",
                                                 "mail/2021/03/caf\xc3\xa9.eml", "mail/2021/03/copy of x.eml"}));
  ASSERT_EQ(rows(*s).size(), 1u);
  EXPECT_TRUE(rows(*s)[0].starts_with("18c2f0a9B|"));
}

TEST(ValidMessageID, LettersAndDigitsOnly) {
  for (std::string_view id : {"18c2f0a9b", "abcXYZ09", "z"}) EXPECT_TRUE(ValidMessageID(id)) << id;
  // The empty id is refused as well, and so are bytes beyond ASCII.
  for (std::string_view id : {"", "a.b", "../x", "a b", "a-b", "a_b", "caf\xc3\xa9"}) EXPECT_FALSE(ValidMessageID(id)) << id;
}

}  // namespace
}  // namespace ambervale::archive
