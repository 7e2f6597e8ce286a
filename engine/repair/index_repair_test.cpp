// An index damaged in ways its open does not look at: the engine finds it through the quick check
// after the start or the contradicting lookup, sets it aside and makes it again from the folder and its
// history, leaving every message file as it was.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "testing/spoil_page.h"
#include "testing/archive_support.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/history/snapshots.h"
#include "engine/internal.h"
#include "testing/engine_support.h"
#include "testing/wait.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::LogLines;
using testing::TempDir;
using ambervale::testing::WaitUntil;

std::string id(int i) { return fmt::format("f{:05d}abc", i); }

struct RepairRig {
  TempDir tmp;
  LogLines log;
  FakeClock clock;
  fs::path dir = tmp / "Ambervale/a@example.com";
  std::unique_ptr<Engine> e;

  // An archive of n messages made by the store, with a history snapshot of them.
  void archive(int n) {
    auto st = archive::Store::Open(dir, clock);
    ASSERT_TRUE(st);
    for (int i = 0; i < n; ++i) {
      archive::MessageMeta m;
      m.ID = id(i);
      m.Thread = id(i % 10);
      m.Labels = {"INBOX", i % 2 ? "Label_1" : "STARRED"};
      m.Date = 1796119200000 + i;
      ASSERT_TRUE((*st)->SaveMessage(fmt::format("From: Ann <ann@example.org>\r\nSubject: note {}\r\n"
                                                 "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n\r\nbody {}\r\n",
                                                 i, i),
                                     m));
    }
    auto entries = (*st)->Entries();
    ASSERT_TRUE(entries);
    Snapshot s;
    s.time = clock.now() - 1h;
    s.account = "a@example.com";
    s.messages = *entries;
    ASSERT_TRUE(writeGzip(dir / "history/snapshots" / (stampOf(s.time) + std::string(kSnapshotSuffix)),
                          encodeSnapshot(s)));
    ASSERT_TRUE((*st)->Close());
  }
  // A started engine whose one account keeps its archive in dir; signed out, so no sync runs.
  void start() {
    ASSERT_TRUE(writePrivate(tmp / "support/config.json",
                             fmt::format(R"({{"archive":"{}","accounts":[{{"email":"a@example.com","dir":"{}"}}]}})",
                                         (tmp / "Ambervale").string(), dir.string())));
    Options o;
    o.Support = tmp / "support";
    o.Log = log.sink();
    o.Clk = &clock;
    auto made = Engine::New(o);
    ASSERT_TRUE(made) << made.error().text();
    e = std::move(*made);
    e->Start(Context::Unbounded());
  }
  ~RepairRig() {
    if (e) e->Stop();
  }
};

TEST(IndexRepair, LostIdKeysAreSetAsideAndTheIndexMadeAgainFromFolderAndHistory) {
  RepairRig rig;
  constexpr int kMessages = 294;
  rig.archive(kMessages);
  const auto files = archive::testing::EmlFiles(rig.dir);
  const fs::path db = rig.dir / "index.nosync/ambervale.db";
  archive::testing::FlipIdKeys(db);
  rig.start();
  ASSERT_TRUE(rig.e);
  auto a = internals(*rig.e).running("a@example.com");
  ASSERT_TRUE(a && a->store());
  EXPECT_FALSE(a->store()->Fresh());  // the open's check passed it

  archive::Query all;
  all.Limit = 1000;
  auto listed = rig.e->SearchAll({{"a@example.com"}, all});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->Rows.size(), size_t{kMessages});
  int lost = 0;
  for (const auto& row : listed->Rows) {
    auto v = rig.e->Message({"a@example.com", row.ID});
    if (v) continue;
    EXPECT_EQ(v.error().text(), "no message " + row.ID);
    ++lost;
    break;  // one is enough to set the check going
  }
  ASSERT_EQ(lost, 1);

  const std::string made = fmt::format(
      "a@example.com: made the index again from the folder: {} messages, {} of them as its history recorded",
      kMessages, kMessages);
  ASSERT_TRUE(WaitUntil([&] { return rig.log.has(made); }));
  bool setAside = false;
  for (const auto& line : rig.log.lines()) {
    if (line.starts_with("a@example.com: the index failed its full check and was set aside as " + db.string() +
                         ".damaged-")) {
      setAside = true;
    }
  }
  EXPECT_TRUE(setAside);

  for (int i = 0; i < kMessages; ++i) {
    auto v = rig.e->Message({"a@example.com", id(i)});
    ASSERT_TRUE(v) << id(i) << ": " << v.error().text();
    EXPECT_EQ(v->row.Thread, id(i % 10));  // from the history snapshot, not the file
    EXPECT_EQ(v->row.Labels, (std::vector<std::string>{"INBOX", i % 2 ? "Label_1" : "STARRED"}));
  }
  EXPECT_EQ(a->Status().Counts.Messages, kMessages);
  EXPECT_EQ(*a->store()->Get("rebuild"), "0");
  EXPECT_EQ(archive::testing::EmlFiles(rig.dir), files);  // not one message file changed
  int damaged = 0;
  for (const auto& f : fs::directory_iterator(rig.dir / "index.nosync")) {
    if (f.path().filename().string().starts_with("ambervale.db.damaged-")) ++damaged;
  }
  EXPECT_GE(damaged, 1);
}

// The open reads none of the index's pages, and neither does anything else at the start: the
// quick check runs once the start is over, finds a damaged page, and the index is set aside and
// made again from the folder and its history.
TEST(IndexRepair, ADamagedPageIsFoundByTheCheckAfterTheStart) {
  RepairRig rig;
  constexpr int kMessages = 120;
  rig.archive(kMessages);
  const auto files = archive::testing::EmlFiles(rig.dir);
  const fs::path db = rig.dir / "index.nosync/ambervale.db";
  archive::testing::SpoilRootPage(db, "messages_date");
  rig.start();
  ASSERT_TRUE(rig.e);
  auto a = internals(*rig.e).running("a@example.com");
  ASSERT_TRUE(a && a->store());
  // At the start, with the clock still: no check has read the index (over 120 messages it
  // would be done well within this while).
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(rig.log.has("a@example.com: the index failed its quick check"));
  // Later, the check finds the damage.
  for (int i = 0; i < 3000 && !rig.log.has("a@example.com: the index failed its quick check"); ++i) {
    rig.clock.advance(5s);
    std::this_thread::sleep_for(10ms);
  }
  const std::string remade = fmt::format(
      "a@example.com: made the index again from the folder: {} messages, {} of them as its history recorded",
      kMessages, kMessages);
  ASSERT_TRUE(WaitUntil([&] { return rig.log.has(remade); }));
  EXPECT_TRUE(rig.log.has("a@example.com: the index failed its quick check"));
  bool setAside = false;
  for (const auto& line : rig.log.lines()) {
    setAside = setAside || line.starts_with("a@example.com: the index failed its full check and was set aside as " +
                                            db.string() + ".damaged-");
  }
  EXPECT_TRUE(setAside);
  archive::Query all;
  all.Limit = 1000;
  auto listed = rig.e->SearchAll({{"a@example.com"}, all});
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->Rows.size(), size_t{kMessages});
  auto v = rig.e->Message({"a@example.com", id(7)});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->row.Labels, (std::vector<std::string>{"INBOX", "Label_1"}));
  EXPECT_EQ(archive::testing::EmlFiles(rig.dir), files);
}

TEST(IndexRepair, AnIntactIndexIsLeftAloneAndNotCheckedAgainAtOnce) {
  RepairRig rig;
  rig.archive(3);
  rig.start();
  ASSERT_TRUE(rig.e);
  auto a = internals(*rig.e).running("a@example.com");
  ASSERT_TRUE(a && a->store());
  const Error damaged = Error::WithPayload("database disk image is malformed", archive::db::SqliteCode{SQLITE_CORRUPT});
  a->noteStoreError(damaged);
  ASSERT_TRUE(WaitUntil([&] { return rig.log.has("a@example.com: the index passed its full check"); }));
  a->noteStoreError(damaged);  // within 10 minutes: no second check
  rig.clock.advance(11min);
  a->noteStoreError(Error("a plain failure"));  // not a damaged-file error: nothing to check
  std::this_thread::sleep_for(50ms);
  int checks = 0;
  for (const auto& line : rig.log.lines()) checks += line == "a@example.com: the index passed its full check";
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(rig.e->Message({"a@example.com", id(0)}));
  a->noteStoreError(damaged);  // later, a damaged-file error is checked again
  for (int i = 0; i < 3000 && checks < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    checks = 0;
    for (const auto& line : rig.log.lines()) checks += line == "a@example.com: the index passed its full check";
  }
  EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace ambervale::engine
