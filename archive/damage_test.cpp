// Damage that the open's quick check misses: a real index whose id index lost keys to flipped
// bits, found by a lookup that contradicts the table, checked in full, set aside and made again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <regex>
#include <vector>

#include "archive/db.h"
#include "archive/store.h"
#include "testing/archive_support.h"
#include "base/file.h"

namespace ambervale::archive {
namespace {

using testing::EmlFiles;
using testing::FlipIdKeys;
using testing::SqlText;
using testing::TempDir;

// Subject and body both hold the word "note", so one word search must find every message, and the
// number in the subject shows later that each id leads to its own message.
std::string raw(int i) {
  return fmt::format(
      "From: Ann <ann@example.org>\r\nTo: me@example.com\r\nSubject: note {}\r\n"
      "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n\r\nbody of note {}\r\n",
      i, i);
}

// Zero padding keeps the ids equally long, so they sort in the order of their numbers: 7 gives
// f00007abc.
std::string id(int i) { return fmt::format("f{:05d}abc", i); }

TEST(Damage, LostIdKeysAreFoundSetAsideAndMadeAgainFromTheFiles) {
  TempDir tmp;
  const fs::path db = tmp / "index.nosync/ambervale.db";
  constexpr int kMessages = 294;
  {
    auto st = Store::Open(tmp.path());
    ASSERT_TRUE(st);
    for (int i = 0; i < kMessages; ++i) {
      MessageMeta m;
      m.ID = id(i);
      m.Thread = id(i);
      m.Labels = {"INBOX"};
      // The instant of the Date header in milliseconds, plus i, so that no two messages share a
      // date.
      m.Date = 1796119200000 + i;
      ASSERT_TRUE((*st)->SaveMessage(raw(i), m));
    }
    ASSERT_TRUE((*st)->Close());  // the last connection folds the log into the file
  }
  const auto files = EmlFiles(tmp.path());
  ASSERT_EQ(files.size(), size_t{kMessages});
  // The store is closed by now, so the bits are changed in a file that no connection has open.
  FlipIdKeys(db);
  // SQLite's quick check does not compare an index with its table, which the integrity check does;
  // the test needs damage that falls between the two.
  EXPECT_EQ(SqlText(db, "PRAGMA quick_check"), "ok");
  EXPECT_NE(SqlText(db, "PRAGMA integrity_check"), "ok");

  auto st = Store::Open(tmp.path());
  ASSERT_TRUE(st);
  Store& s = **st;
  EXPECT_FALSE(s.Fresh());  // the open's check saw nothing
  Query all;
  // Above the 294 messages, so one page holds them all.
  all.Limit = 1000;
  auto listed = s.Search(all);
  ASSERT_TRUE(listed);
  // The listing still returns every row: the table is whole, and only the way to it by id has
  // suffered. That gives the loop below ids that are known to exist.
  ASSERT_EQ(listed->Rows.size(), size_t{kMessages});
  int lost = 0;
  for (const auto& row : listed->Rows) {
    auto v = s.Message(row.ID);
    // Some ids may still be found; the test only requires that at least one is lost.
    if (v) continue;
    ++lost;
    EXPECT_EQ(v.error().text(), "no message " + row.ID);
    // The text is the same as for an id that never existed. Only `Damaged` tells the two apart, so
    // callers must not judge by the message.
    EXPECT_TRUE(Damaged(v.error())) << row.ID;
    auto att = s.AttachmentFile(row.ID, 0, tmp / "out");
    ASSERT_FALSE(att);
    EXPECT_TRUE(Damaged(att.error()));
  }
  EXPECT_GT(lost, 0);
  // A word search before the index is made again: what it finds must not outlive that index.
  auto word = s.Search({.Text = "note"});
  ASSERT_TRUE(word) << word.error().text();
  EXPECT_EQ(word->Total, kMessages);
  auto plain = s.Message("nosuchid");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "no message nosuchid");
  EXPECT_FALSE(Damaged(plain.error()));  // a true miss is no damage

  // The result has two layers: the outer one is an error when the check itself fails, the inner
  // one holds the path of the file set aside and is empty when the index is intact.
  auto aside = s.CheckDamage();
  ASSERT_TRUE(aside) << aside.error().text();
  ASSERT_TRUE(aside->has_value());
  const fs::path damaged = **aside;
  EXPECT_EQ(damaged.parent_path(), db.parent_path());
  EXPECT_TRUE(std::regex_match(damaged.filename().string(),
                               std::regex(R"(ambervale\.db\.damaged-\d{8}T\d{6}Z)")))
      << damaged;
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_NE(SqlText(damaged, "PRAGMA integrity_check"), "ok");  // kept as it was found
  // The same `Store` object now works on the new file, with no reopening in between, and reports
  // itself fresh so that the caller knows to rebuild.
  EXPECT_TRUE(s.Fresh());
  EXPECT_EQ(SqlText(db, "PRAGMA integrity_check"), "ok");
  auto empty = s.Search(all);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Total, 0);
  // The same word found 294 messages before the swap and must find none now; anything still tied
  // to the old index would show here.
  auto wordInEmpty = s.Search({.Text = "note"});
  ASSERT_TRUE(wordInEmpty) << wordInEmpty.error().text();
  EXPECT_EQ(wordInEmpty->Total, 0);
  EXPECT_TRUE(wordInEmpty->Rows.empty());

  auto made = s.Rebuild({});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Recorded, kMessages);
  // Every id is looked up, not just those that were lost, since the whole index was replaced.
  for (int i = 0; i < kMessages; ++i) {
    auto v = s.Message(id(i));
    ASSERT_TRUE(v) << id(i) << ": " << v.error().text();
    EXPECT_EQ(v->row.Subject, fmt::format("note {}", i));
  }
  auto again = s.Search(all);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Total, kMessages);
  auto wordAgain = s.Search({.Text = "note"});
  ASSERT_TRUE(wordAgain) << wordAgain.error().text();
  EXPECT_EQ(wordAgain->Total, kMessages);
  EXPECT_EQ(EmlFiles(tmp.path()), files);  // not one message file changed
  auto second = s.CheckDamage();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());  // the new index is intact and stays in place
}

TEST(Damage, FullTextBlocksThatBothPragmasMissAreFoundByTheFullCheck) {
  TempDir tmp;
  const fs::path db = tmp / "index.nosync/ambervale.db";
  {
    auto st = Store::Open(tmp.path());
    ASSERT_TRUE(st);
    for (int i = 0; i < 300; ++i) {
      MessageMeta m;
      m.ID = id(i);
      m.Thread = id(i);
      ASSERT_TRUE((*st)->SaveMessage(raw(i), m));
    }
    ASSERT_TRUE((*st)->Close());
  }
  {
    // Bits flipped inside the largest block of the full-text index.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    {
      auto st = db::Stmt::Prepare(h, "SELECT id, block FROM search_data ORDER BY length(block) DESC LIMIT 1");
      ASSERT_TRUE(st && st->step().value_or(false));
      const int64_t block = st->int64(0);
      std::string bytes = st->blob(1);
      ASSERT_GT(bytes.size(), 200u);
      // Changes every 53rd byte from 40 on and keeps the length. The size check above guarantees
      // at least four hits: at 201 bytes they are 40, 93, 146 and 199.
      for (size_t k = 40; k < bytes.size(); k += 53) bytes[k] ^= 0x55;
      auto up = db::Stmt::Prepare(h, "UPDATE search_data SET block = ? WHERE id = ?");
      ASSERT_TRUE(up);
      up->bindBlob(1, bytes).bind(2, block);
      ASSERT_TRUE(up->run());
    }
    // `sqlite3_close` refuses with SQLITE_BUSY while statements exist, so the inner block has to
    // end, finalising both, before this line.
    ASSERT_EQ(sqlite3_close(h), SQLITE_OK);
  }
  EXPECT_EQ(SqlText(db, "PRAGMA quick_check"), "ok");
  EXPECT_EQ(SqlText(db, "PRAGMA integrity_check"), "ok");
  auto st = Store::Open(tmp.path());
  ASSERT_TRUE(st);
  EXPECT_FALSE((*st)->Fresh());
  auto aside = (*st)->CheckDamage();
  ASSERT_TRUE(aside) << aside.error().text();
  ASSERT_TRUE(aside->has_value());
  auto made = (*st)->Rebuild({});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Recorded, 300);
  Query q;
  q.Text = "note";
  // A word search goes through the part that was damaged, so a full count shows that it was
  // rebuilt too.
  auto found = (*st)->Search(q);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->Total, 300);
}

TEST(Damage, AnIntactIndexStaysInPlace) {
  TempDir tmp;
  {
    auto first = Store::Open(tmp.path());
    ASSERT_TRUE(first);
    MessageMeta m;
    m.ID = "a1";
    m.Thread = "a1";
    ASSERT_TRUE((*first)->SaveMessage(raw(1), m));
  }
  auto st = Store::Open(tmp.path());
  ASSERT_TRUE(st);
  auto r = (*st)->CheckDamage();
  ASSERT_TRUE(r);
  // Intact is a success with an empty path, not an error.
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE((*st)->Fresh());
  EXPECT_TRUE((*st)->Message("a1"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "index.nosync")) ++entries;
  EXPECT_LE(entries, 3u);  // the file and its two companions, nothing set aside
}

TEST(Damage, ClosedStoreAnswersAnError) {
  TempDir tmp;
  auto st = Store::Open(tmp.path());
  ASSERT_TRUE(st);
  ASSERT_TRUE((*st)->Close());
  // A closed store must answer with an error: an empty path would read as a check that found the
  // index intact.
  auto r = (*st)->CheckDamage();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kArchiveClosed));
}

TEST(Damage, WhichErrorsSayTheFileIsDamaged) {
  // The verdict rests on the SQLite code carried by the error, not on its text. The index and vtab
  // codes are extended forms of SQLITE_CORRUPT, which is their low byte, and the code must still
  // be found after `Errorf` has wrapped the error. A lock or an I/O error says nothing about the
  // file's content and must not get an index set aside.
  struct Case {
    Error err;
    bool damaged;
  } cases[] = {
      {Error::WithPayload("database disk image is malformed", db::SqliteCode{SQLITE_CORRUPT}), true},
      {Error::WithPayload("malformed index", db::SqliteCode{SQLITE_CORRUPT_INDEX}), true},
      {Error::WithPayload("malformed vtab", db::SqliteCode{SQLITE_CORRUPT_VTAB}), true},
      {Error::WithPayload("file is not a database", db::SqliteCode{SQLITE_NOTADB}), true},
      {Errorf("saving x: {}", Error::WithPayload("malformed", db::SqliteCode{SQLITE_CORRUPT})), true},
      {Error::WithPayload("database is locked", db::SqliteCode{SQLITE_BUSY}), false},
      {Error::WithPayload("disk I/O error", db::SqliteCode{SQLITE_IOERR}), false},
      {Error("no message x"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Damaged(c.err), c.damaged) << c.err.text();
}

}  // namespace
}  // namespace ambervale::archive
