/*
 * Drives a Store against real temporary folders and checks what it leaves on disk. A typical test
 * opens the store, writes through it and then reads the SQLite file back over a separate
 * connection, through columns() or SqlText. Several tests prepare the folder first (an older
 * table, junk bytes, loose permissions, a database at the old path) to see how opening copes with
 * it. Later ones cover state values, counts, calls from many threads and thread changes. Where a
 * test closes the store first, the later reads depend on the file alone.
 */
#include "archive/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <set>
#include <thread>

#include "archive/db.h"
#include "archive/readonly.h"
#include "testing/spoil_page.h"
#include "testing/archive_support.h"
#include "base/file.h"

namespace ambervale::archive {
namespace {

using testing::SqlText;
using testing::TempDir;
using testing::WriteText;

std::set<std::string> columns(const fs::path& db, const std::string& table) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  std::set<std::string> out;
  {
    auto st = db::Stmt::Prepare(h, "SELECT name FROM pragma_table_info('" + table + "')");
    while (st && st->step().value_or(false)) out.insert(st->text(0));
  }
  // sqlite3_close refuses with SQLITE_BUSY while a statement is unfinalized, so st lives in the
  // inner block and is gone by now.
  sqlite3_close(h);
  return out;
}

TEST(Open, FreshFolderGetsEveryTableAndNineteenColumns) {
  TempDir t;
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE((*s)->Fresh());
  EXPECT_TRUE(fs::is_directory(t / "mail"));
  EXPECT_TRUE(fs::is_directory(t / "index.nosync"));
  fs::path db = t / "index.nosync/ambervale.db";
  EXPECT_TRUE(fs::exists(db));
  ASSERT_TRUE((*s)->Close());
  EXPECT_EQ(columns(db, "messages").size(), 19u);
  for (auto tab : {"state", "messages", "labels", "contacts", "calendars", "events", "search",
                   "contact_photos"}) {
    EXPECT_FALSE(columns(db, tab).empty()) << tab;
  }
  // WAL mode is recorded in the database file itself, so a new connection reports it after the
  // store has closed.
  EXPECT_EQ(SqlText(db, "PRAGMA journal_mode"), "wal");
  // Attributes may be refused by the file system; when they stick, they read "1".
  char v[4] = {};
  // getxattr returns the value's length, or -1 when the attribute is absent or unsupported; only a
  // one-byte value is compared.
  if (::getxattr((t / "index.nosync").c_str(), "user.com.dropbox.ignored", v, sizeof v) == 1) {
    EXPECT_EQ(v[0], '1');
  }

  auto again = Store::Open(t.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->Fresh());
}

TEST(Open, TheIndexIsPrivateToItsUser) {
  TempDir t;
  // A lambda that returns a value can't use ASSERT, which returns void. When stat fails, the
  // zeroed struct gives mode 0, which matches none of the modes expected below.
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // An index left open to others by an older version becomes private too.
  ASSERT_TRUE(MakeDirs(t / "index.nosync", 0755));
  ::chmod((t / "index.nosync").c_str(), 0755);
  {
    // This first open creates the database file, so that its mode can be loosened before the open
    // under test.
    auto s = Store::Open(t.path());
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->Close());
  }
  ::chmod((t / "index.nosync/ambervale.db").c_str(), 0644);
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE((*s)->Set("k", "v"));  // the write-ahead log and its index exist while open
  EXPECT_EQ(modeOf(t / "index.nosync"), 0700u);
  for (auto name : {"ambervale.db", "ambervale.db-wal", "ambervale.db-shm"}) {
    EXPECT_EQ(modeOf(t / "index.nosync" / name), 0600u) << name;
  }
}

// The hand-made table has 13 columns, so opening has to add six to reach 19. The row is inserted
// before the open, which shows that the defaults reach existing rows and not just new ones.
TEST(Open, OldDatabaseGainsTheAddedColumnsWithDefaults) {
  TempDir t;
  fs::create_directories(t / "index.nosync");
  fs::path db = t / "index.nosync/ambervale.db";
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_TRUE(db::Exec(h,
                         "CREATE TABLE messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, "
                         "labels TEXT NOT NULL, internal_date INTEGER NOT NULL, size INTEGER NOT "
                         "NULL, path TEXT NOT NULL, message_id TEXT NOT NULL, subject TEXT NOT "
                         "NULL, sender TEXT NOT NULL, recipients TEXT NOT NULL, snippet TEXT NOT "
                         "NULL, deleted INTEGER NOT NULL DEFAULT 0, fetched_at INTEGER NOT NULL);"
                         "INSERT INTO messages VALUES ('a','a',' ',0,1,'mail/a.eml','','','','',"
                         "'',0,0);"));
    sqlite3_close(h);
  }
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE((*s)->Fresh());
  ASSERT_TRUE((*s)->Close());
  EXPECT_EQ(columns(db, "messages").size(), 19u);
  // In SQL, joining with NULL gives NULL, so one added column left without a value would spoil the
  // whole string.
  EXPECT_EQ(SqlText(db, "SELECT indexed || ',' || attachments || ',' || source FROM messages"),
            "0,0,gmail");
  // Its rows gain their sort keys in the background (BuildSortKeys), from the first row.
  EXPECT_EQ(SqlText(db, "SELECT group_concat(key || '=' || value) FROM state WHERE key LIKE '%keys'"),
            "sort_keys=0,recipients_keys=0");
}

TEST(Open, JunkAtTheDatabasePathIsSetAside) {
  TempDir t;
  fs::path db = t / "index.nosync/ambervale.db";
  WriteText(db, std::string(8192, 'x'));
  // The name for the damaged copy is already taken. The open must still succeed, and afterwards
  // that name holds the 8192 bytes of junk, not this text.
  WriteText(fs::path(db.string() + ".damaged"), "an older damaged one");
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE((*s)->Fresh());
  EXPECT_EQ(ReadFile(db.string() + ".damaged").value_or(""), std::string(8192, 'x'));
  ASSERT_TRUE((*s)->Set("k", "v"));
  EXPECT_EQ((*s)->Get("k").value_or(""), "v");
}

// The open reads no page it does not need; the quick check after it finds a damaged page inside
// an otherwise sound database, and the full check sets that file aside; a sound one stays in use.
TEST(Open, ADamagedPageInsideTheIndexIsFoundByTheQuickCheckAndSetAside) {
  TempDir t;
  fs::path db = t / "index.nosync/ambervale.db";
  // Both rounds use one folder, so the second starts from the sound database of the first and
  // saves the same 200 ids again before the damage is done.
  for (bool damage : {false, true}) {
    SCOPED_TRACE(damage);
    {
      auto s = Store::Open(t.path());
      ASSERT_TRUE(s) << s.error().text();
      (*s)->SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE((*s)->SaveMessage(fmt::format("Subject: s{0}\n\nword{0}x\n", i),
                                      {.ID = fmt::format("m{}", i), .Date = i}));
      }
      ASSERT_TRUE((*s)->Close());
    }
    // The page is spoiled between the two opens, after the writing store has closed.
    if (damage) testing::SpoilRootPage(db, "messages_date");
    auto s = Store::Open(t.path());
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_FALSE((*s)->Fresh());
    auto checked = QuickCheck(db, [] { return false; });
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(*checked, !damage);
    if (damage) {
      auto aside = (*s)->CheckDamage();
      ASSERT_TRUE(aside) << aside.error().text();
      // The outer result says whether the check could run; the inner optional holds the path of
      // the file set aside, if there was one.
      ASSERT_TRUE(aside->has_value());
      EXPECT_TRUE(fs::exists(**aside));
    }
    // Once the damaged file is set aside the store counts as fresh again, and the search below
    // finds nothing because the new index is empty.
    EXPECT_EQ((*s)->Fresh(), damage);
    // The closing x keeps the words apart: word7x is not the beginning of word70x, so even a
    // prefix match finds one message.
    auto r = (*s)->Search({.Text = "word7x"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Total, damage ? 0 : 1);
  }
}

TEST(Open, OldLocation) {
  struct Case {
    const char* name;
    bool newExists;
  };
  for (auto c : {Case{"old only: moved", false}, Case{"both: old deleted", true}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    {
      // OpenAt puts the database directly in the archive folder, while Store::Open uses
      // index.nosync.
      auto old = Store::OpenAt(t.path(), t / "ambervale.db");
      ASSERT_TRUE(old);
      ASSERT_TRUE((*old)->Set("where", "old"));
    }
    // An empty leftover beside the old database; the open must clear it away along with the main
    // file.
    WriteText(t / "ambervale.db-shm", "");
    if (c.newExists) {
      auto now = Store::Open(t.path());
      ASSERT_TRUE(now);
      ASSERT_TRUE((*now)->Set("where", "new"));
      ASSERT_TRUE((*now)->Close());
    }
    auto s = Store::Open(t.path());
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ((*s)->Get("where").value_or("?"), c.newExists ? "new" : "old");
    EXPECT_FALSE(fs::exists(t / "ambervale.db"));
    EXPECT_FALSE(fs::exists(t / "ambervale.db-wal"));
    EXPECT_FALSE(fs::exists(t / "ambervale.db-shm"));
  }
}

// A regular file stands where the archive folder should be, so no directory can be created beneath
// it.
TEST(Open, FolderThatCannotBeMadeIsAnError) {
  TempDir t;
  WriteText(t / "file", "x");
  EXPECT_FALSE(Store::Open(t / "file"));
}

TEST(State, SetGetAndEmptyRemoves) {
  TempDir t;
  auto s = *Store::Open(t.path());
  // A key that was never set reads as an empty string, not as an error; the "?" fallback would
  // expose an error here.
  EXPECT_EQ(s->Get("historyId").value_or("?"), "");
  ASSERT_TRUE(s->Set("historyId", "12"));
  ASSERT_TRUE(s->Set("historyId", "13"));
  EXPECT_EQ(s->Get("historyId").value_or(""), "13");
  ASSERT_TRUE(s->Set("historyId", ""));
  auto g = s->Get("historyId");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, "");
}

TEST(State, ClosedStoreAnswersAnError) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->Close());
  auto g = s->Get("k");
  ASSERT_FALSE(g);
  EXPECT_TRUE(Is(g.error(), kArchiveClosed));
  EXPECT_TRUE(Is(s->SaveMessage("x", {.ID = "a"}).error(), kArchiveClosed));
}

// One entry is enough, and its content doesn't matter: an empty history folder or a zero-length
// ambervale.db will do. The second folder lets the file be judged on its own.
TEST(IsArchive, AnyOfItsEntries) {
  TempDir t;
  EXPECT_FALSE(IsArchive(t.path()));
  fs::create_directory(t / "history");
  EXPECT_TRUE(IsArchive(t.path()));
  TempDir u;
  WriteText(u / "ambervale.db", "");
  EXPECT_TRUE(IsArchive(u.path()));
}

TEST(Counts, MessagesContactsAndEvents) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->SaveMessage("Subject: a\n\nhello", {.ID = "a1", .Date = 0}));
  ASSERT_TRUE(s->SaveMessage("Subject: b\n\nworld!", {.ID = "b2", .Date = 0}));
  ASSERT_TRUE(s->MarkDeleted({"b2"}));
  sqlite3* h = nullptr;
  // Contacts and events are seeded over a second connection while the store stays open; their
  // changes are committed before Counts reads.
  ASSERT_EQ(sqlite3_open((t / "index.nosync/ambervale.db").c_str(), &h), SQLITE_OK);
  ASSERT_TRUE(db::Exec(h,
                       "INSERT INTO contacts VALUES ('people/1','contact','e','{}','n','',0);"
                       "INSERT INTO contacts VALUES ('otherContacts/1','other','e','{}','n','',0);"
                       "INSERT INTO contacts VALUES ('people/2','contact','e','{}','n','',0);"
                       "INSERT INTO calendars VALUES ('c','C','{}');"
                       "INSERT INTO events VALUES ('c','1','{\"status\":\"confirmed\"}','','',0);"
                       "INSERT INTO events VALUES ('c','2','{\"status\":\"cancelled\"}','','',0);"
                       "INSERT INTO events VALUES ('c','3','{}','','',0);"
                       "INSERT INTO events VALUES ('c','4','not json {','','',0);"))
      << "seed";
  sqlite3_close(h);
  auto c = s->Counts();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Messages, 1);
  EXPECT_EQ(c->Deleted, 1);
  // Deleted messages still take up space: 17 bytes for a1 plus 18 for b2 makes 35, although
  // Messages counts only a1.
  EXPECT_EQ(c->Bytes, int64_t(std::string("Subject: a\n\nhello").size() +
                              std::string("Subject: b\n\nworld!").size()));
  EXPECT_EQ(c->Contacts, 2);
  EXPECT_EQ(c->OtherContacts, 1);
  EXPECT_EQ(c->Calendars, 1);
  EXPECT_EQ(c->Events, 3);  // the cancelled one is left out; unreadable JSON counts
}

// SQLite rejects a BEGIN inside an open transaction, so calls on the shared store that overlapped
// on one connection would show up as errors here.
TEST(Store, ManyThreadsAtOnceNeverNestTransactions) {
  TempDir t;
  auto s = *Store::Open(t.path());
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex mu;
  {
    // The jthreads join when the vector leaves this block, so the checks after it see finished
    // work.
    std::vector<std::jthread> threads;
    for (int w = 0; w < 8; ++w) {
      // The worker number is captured by value, since the loop changes w while the threads run.
      threads.emplace_back([&, w] {
        for (int i = 0; i < 40; ++i) {
          std::vector<Result<void>> rs;
          std::string id = "m" + std::to_string(w) + "x" + std::to_string(i);
          rs.push_back(s->SaveMessage("Subject: s\n\nbody", {.ID = id, .Labels = {"INBOX"}}));
          rs.push_back(s->SetLabelNames({{"INBOX", "Inbox", "system"}, {"L" + id, id, "user"}}));
          rs.push_back(s->AdjustLabels({id}, {"STARRED"}, {}));
          rs.push_back(s->Set("k" + std::to_string(w), id));
          // These calls return values rather than Result<void>, so only their errors are added to
          // the list.
          if (auto c = s->LabelCounts(); !c) rs.push_back(std::unexpected(c.error()));
          if (auto c = s->Counts(); !c) rs.push_back(std::unexpected(c.error()));
          for (auto& r : rs) {
            if (!r) {
              ++failures;
              // The counter is atomic, but the shared string needs the mutex; keeping just the
              // first message gives the failed check a cause to print.
              std::lock_guard l(mu);
              if (firstError.empty()) firstError = r.error().text();
            }
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0) << firstError;
  // 8 workers times 40 rounds gives 320 distinct ids, so a lost save would lower the number.
  EXPECT_EQ(s->Known()->size(), 320u);
}

TEST(SetThread, UpdatesThreadAndLabelsOnly) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->SaveMessage("Subject: a\n\n", {.ID = "a", .Thread = "t0", .Deleted = true}));
  ASSERT_TRUE(s->SetThread("a", "t1", {"INBOX", "UNREAD"}));
  // An id with no row is not an error.
  ASSERT_TRUE(s->SetThread("missing", "t", {}));
  fs::path db = t / "index.nosync/ambervale.db";
  ASSERT_TRUE(s->Close());
  // The labels column holds a space before and after each name, hence the gaps around INBOX
  // UNREAD. The 1 shows that the deleted mark survived.
  EXPECT_EQ(SqlText(db, "SELECT thread_id || '|' || labels || '|' || deleted FROM messages"),
            "t1| INBOX UNREAD |1");
}

}  // namespace
}  // namespace ambervale::archive
