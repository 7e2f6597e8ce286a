// The figures kept as rows change (the status's counts and sizes, the sidebar's label figures)
// equal a full recount of the message rows after every kind of change, and an index from before
// they were kept gets them once when opened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <random>

#include "archive/db.h"
#include "archive/store.h"
#include "testing/archive_support.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

// Checks the store's running figures against an independent count. One helper reads the message
// rows through its own read-only SQLite handle and adds them up in this struct; another compares
// that with what the store reports and returns the first difference as text, so an empty string
// means agreement. The tests drive the store through a fixed list of steps, then through random
// changes, comparing after each. The last one closes the store, edits its database by hand and
// opens it again, to tell figures that are made from figures that are read.
struct Recount {
  Counts counts;
  std::map<std::string, std::pair<int64_t, int64_t>> labels;  // id → total, unread
};

// Counts every message row of the index, as the status and the sidebar define their figures:
// mail in Trash or Spam counts only under TRASH and SPAM.
Recount recount(const fs::path& dir) {
  Recount out;
  sqlite3* h = nullptr;
  sqlite3_open_v2((dir / "index.nosync/ambervale.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  {
    // The block ends st before sqlite3_close, which refuses a handle that still has an unfinalized
    // statement.
    auto st = db::Stmt::Prepare(h, "SELECT labels, deleted, size FROM messages");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) {
      const bool deleted = st->int64(1) != 0;
      (deleted ? out.counts.Deleted : out.counts.Messages)++;
      // Bytes takes in deleted rows too, so it is added before they are skipped; the label figures
      // below are for live rows only.
      out.counts.Bytes += st->int64(2);
      if (deleted) continue;
      const std::string set = st->text(0);
      const bool unread = HasLabel(set, "UNREAD");
      const bool hidden = HasLabel(set, "TRASH") || HasLabel(set, "SPAM");
      for (const auto& id : SplitLabels(set)) {
        // A message with INBOX, UNREAD and TRASH adds to TRASH alone, 1 total and 1 unread.
        // Without TRASH it would add 1 and 1 to both INBOX and UNREAD. One in both TRASH and SPAM
        // counts under each.
        if (hidden && id != "TRASH" && id != "SPAM") continue;
        out.labels[id].first++;
        if (unread) out.labels[id].second++;
      }
    }
  }
  sqlite3_close(h);
  return out;
}

// "" when the store's kept figures equal the recount, else the first that does not.
std::string mismatch(Store& s, const fs::path& dir) {
  Recount want = recount(dir);
  auto c = s.Counts();
  if (!c) return c.error().text();
  if (c->Messages != want.counts.Messages || c->Deleted != want.counts.Deleted || c->Bytes != want.counts.Bytes) {
    return fmt::format("counts {} {} {}, recount {} {} {}", c->Messages, c->Deleted, c->Bytes,
                       want.counts.Messages, want.counts.Deleted, want.counts.Bytes);
  }
  auto labels = s.LabelCounts();
  if (!labels) return labels.error().text();
  for (const auto& l : *labels) {
    // The map makes a missing label here as 0/0, so a label that no live message holds must be
    // reported by the store as 0 and 0.
    auto w = want.labels[l.ID];
    if (l.Total != w.first || l.Unread != w.second) {
      return fmt::format("{}: kept {}/{}, recount {}/{}", l.ID, l.Total, l.Unread, w.first, w.second);
    }
  }
  return "";
}

// The files' durability is not what these tests look at: a sync that does nothing keeps them quick.
void quickSaves(Store& s) {
  s.SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
}

const std::vector<LabelName> kLabels = {{"INBOX", "INBOX", "system"},     {"UNREAD", "UNREAD", "system"},
                                        {"STARRED", "STARRED", "system"}, {"TRASH", "TRASH", "system"},
                                        {"SPAM", "SPAM", "system"},       {"SENT", "SENT", "system"},
                                        {"Label_1", "Work", "user"},      {"Label_2", "Home", "user"}};

TEST(KeptCounts, EqualARecountAfterEveryKindOfChange) {
  TempDir t;
  auto s = *Store::Open(t.path());
  quickSaves(*s);
  ASSERT_TRUE(s->SetLabelNames(kLabels));
  EXPECT_EQ(mismatch(*s, t.path()), "");
  struct Step {
    const char* what;
    std::function<bool()> run;
  };
  // The order matters, as each step starts from the rows the last one left. Message a, for
  // example, gets TRASH and then SPAM; taking TRASH off leaves it hidden under SPAM, and only
  // "notspam" brings it back to INBOX, UNREAD, STARRED and Label_1, so each of those must gain it
  // again. The id zz is never saved and must not disturb the figures.
  const Step steps[] = {
      {"download", [&] { return s->SaveMessage("Subject: a\n\nhello\n", {.ID = "a", .Labels = {"INBOX", "UNREAD", "Label_1"}}).has_value(); }},
      {"download more", [&] { return s->SaveMessage("Subject: b\n\nhi there\n", {.ID = "b", .Labels = {"INBOX", "Label_1"}}).has_value(); }},
      {"download of one deleted", [&] { return s->SaveMessage("Subject: c\n\nx\n", {.ID = "c", .Labels = {"Label_2"}, .Deleted = true}).has_value(); }},
      {"import", [&] {
         MessageMeta m1{.ID = "d", .Labels = {"INBOX", "UNREAD", "Label_2"}, .Source = "takeout"};
         MessageMeta m2{.ID = "e", .Labels = {"SENT"}, .Source = "takeout", .Deleted = true};
         MessageMeta m3{.ID = "f", .Labels = {"SPAM", "UNREAD"}, .Source = "takeout"};
         auto r = s->SaveMessages({{"Subject: d\n\nd\n", m1}, {"Subject: e\n\neee\n", m2}, {"Subject: f\n\nff\n", m3}});
         return r[0] && r[1] && r[2];
       }},
      {"read", [&] { return s->AdjustLabels({"a"}, {}, {"UNREAD"}).has_value(); }},
      {"unread", [&] { return s->AdjustLabels({"a", "b"}, {"UNREAD"}, {}).has_value(); }},
      {"star", [&] { return s->AdjustLabels({"a"}, {"STARRED"}, {}).has_value(); }},
      {"trash", [&] { return s->AdjustLabels({"a", "d"}, {"TRASH"}, {"INBOX"}).has_value(); }},
      {"spam of one in Trash", [&] { return s->AdjustLabels({"a"}, {"SPAM"}, {}).has_value(); }},
      {"untrash", [&] { return s->AdjustLabels({"a"}, {}, {"TRASH"}).has_value(); }},
      {"notspam", [&] { return s->AdjustLabels({"a", "f"}, {"INBOX"}, {"SPAM"}).has_value(); }},
      {"move", [&] { return s->AdjustLabels({"b"}, {"Label_2"}, {"INBOX"}).has_value(); }},
      {"label and unlabel", [&] { return s->AdjustLabels({"b", "d", "zz"}, {"Label_1"}, {"Label_2"}).has_value(); }},
      {"deletion mark", [&] { return s->MarkDeleted({"b", "d"}).has_value(); }},
      {"label change of a deleted one", [&] { return s->AdjustLabels({"b"}, {"STARRED"}, {}).has_value(); }},
      {"labels listed again", [&] { return s->SetThread("a", "t", {"INBOX", "UNREAD", "TRASH"}).has_value(); }},
      {"labels set, deletion cleared", [&] { return s->SetLabels("b", {"INBOX", "UNREAD"}).value_or(false); }},
      {"saved again, larger and deleted", [&] { return s->SaveMessage("Subject: a\n\nhello again, longer\n", {.ID = "a", .Labels = {"INBOX"}, .Deleted = true}).has_value(); }},
      {"saved again, not deleted", [&] { return s->SaveMessage("Subject: c\n\nx\n", {.ID = "c", .Labels = {"INBOX", "SPAM"}}).has_value(); }},
      {"rebuild", [&] { return s->Rebuild({}).has_value(); }},
      {"label names replaced", [&] { return s->SetLabelNames({{"INBOX", "INBOX", "system"}, {"Label_3", "New", "user"}}).has_value(); }},
  };
  // A failed step ends the test, since later ones build on its rows, while a wrong figure is
  // reported and the steps go on.
  for (const auto& step : steps) {
    ASSERT_TRUE(step.run()) << step.what;
    EXPECT_EQ(mismatch(*s, t.path()), "") << step.what;
  }
  // The six are a to f: saving a and c again replaced their rows, and the unknown zz added none.
  EXPECT_EQ(s->Counts()->Messages + s->Counts()->Deleted, 6);
}

TEST(KeptCounts, FollowManyChangesInAnyOrder) {
  TempDir t;
  auto s = *Store::Open(t.path());
  quickSaves(*s);
  ASSERT_TRUE(s->SetLabelNames(kLabels));
  // A fixed seed lets a failing round be met again on the next run of the same build.
  std::mt19937 rng(47);
  const std::vector<std::string> all = {"INBOX", "UNREAD", "STARRED", "TRASH", "SPAM", "Label_1", "Label_2"};
  auto someLabels = [&] {
    std::vector<std::string> out;
    // Each label is taken one time in three, so a set may be empty. Two draws may share a label,
    // so AdjustLabels can be asked to add and remove the same one.
    for (const auto& l : all) {
      if (rng() % 3 == 0) out.push_back(l);
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  };
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(s->SaveMessage(fmt::format("Subject: m{}\n\n{}\n", i, std::string(i, 'x')),
                               {.ID = fmt::format("m{}", i), .Labels = someLabels(), .Deleted = rng() % 5 == 0}));
  }
  ASSERT_EQ(mismatch(*s, t.path()), "");
  for (int round = 0; round < 150; ++round) {
    const std::string id = fmt::format("m{}", rng() % 40);
    switch (rng() % 5) {
      case 0: ASSERT_TRUE(s->AdjustLabels({id}, someLabels(), someLabels())); break;
      case 1: ASSERT_TRUE(s->SetLabels(id, someLabels())); break;
      case 2: ASSERT_TRUE(s->SetThread(id, "t", someLabels())); break;
      case 3: ASSERT_TRUE(s->MarkDeleted({id})); break;
      default:
        // Saves an existing id again with a body of 0 to 49 letters, so Bytes has to move by the
        // difference between the old size and the new.
        ASSERT_TRUE(s->SaveMessage(fmt::format("Subject: {}\n\n{}\n", id, std::string(rng() % 50, 'y')),
                                   {.ID = id, .Labels = someLabels(), .Deleted = rng() % 4 == 0}));
    }
    // The figures carry over from round to round, so the test ends at the first wrong one, before
    // its error shows up in later rounds.
    ASSERT_EQ(mismatch(*s, t.path()), "") << "round " << round;
  }
}

TEST(KeptCounts, AreMadeOnceWhenAnOlderIndexOpens) {
  TempDir t;
  {
    auto s = *Store::Open(t.path());
    ASSERT_TRUE(s->SetLabelNames(kLabels));
    ASSERT_TRUE(s->SaveMessage("Subject: a\n\naaa\n", {.ID = "a", .Labels = {"INBOX", "UNREAD"}}));
    ASSERT_TRUE(s->SaveMessage("Subject: b\n\nb\n", {.ID = "b", .Labels = {"TRASH", "UNREAD", "Label_1"}}));
    ASSERT_TRUE(s->SaveMessage("Subject: c\n\ncc\n", {.ID = "c", .Labels = {"Label_1"}, .Deleted = true}));
    ASSERT_TRUE(s->Close());
  }
  {
    sqlite3* h = nullptr;
    sqlite3_open((t / "index.nosync/ambervale.db").c_str(), &h);
    // The triggers go along with the tables: one that still wrote to a dropped table would make
    // the UPDATE below fail.
    ASSERT_TRUE(db::Exec(h, "DROP TABLE message_totals; DROP TABLE label_counts; DROP TRIGGER message_totals_insert; "
                            "DROP TRIGGER message_totals_delete; DROP TRIGGER message_totals_update; "
                            "DROP TRIGGER label_counts_insert; DROP TRIGGER label_counts_delete; "
                            "DROP TRIGGER label_counts_update"));
    // What an older version wrote while the figures were not kept.
    ASSERT_TRUE(db::Exec(h, "UPDATE messages SET deleted = 1 WHERE id = 'a'; "
                            "UPDATE message_labels SET deleted = 1 WHERE message = (SELECT rowid FROM messages WHERE id = 'a')"));
    sqlite3_close(h);
  }
  auto s = *Store::Open(t.path());
  EXPECT_EQ(mismatch(*s, t.path()), "");
  // Message a was marked by hand while nothing was kept, and c was saved as deleted.
  EXPECT_EQ(s->Counts()->Deleted, 2);
  auto labels = *s->LabelCounts();
  auto trash = std::ranges::find(labels, "TRASH", &LabelCount::ID);
  ASSERT_NE(trash, labels.end());
  // Only b is in Trash, and it is unread. Its Label_1 does not count until TRASH is taken off
  // below, when Label_1 goes from 0/0 to 1/1.
  EXPECT_EQ(trash->Total, 1);
  EXPECT_EQ(trash->Unread, 1);
  // Kept from now on.
  ASSERT_TRUE(s->AdjustLabels({"b"}, {}, {"TRASH"}));
  EXPECT_EQ(mismatch(*s, t.path()), "");
  // And read from what is kept, not counted again: figures set by hand are what comes back.
  ASSERT_TRUE(s->Close());
  {
    sqlite3* h = nullptr;
    sqlite3_open((t / "index.nosync/ambervale.db").c_str(), &h);
    // The rows hold one live message and none of the live ones in INBOX, so a recount on opening
    // could not give these figures. The totals row with deleted = 1 stays as it was.
    ASSERT_TRUE(db::Exec(h, "UPDATE message_totals SET n = 1000, bytes = 5000 WHERE deleted = 0; "
                            "INSERT OR REPLACE INTO label_counts (label, total, unread) VALUES ('INBOX', 77, 7)"));
    sqlite3_close(h);
  }
  s = *Store::Open(t.path());
  EXPECT_EQ(s->Counts()->Messages, 1000);
  // Bytes adds live and deleted sizes: the 5000 set by hand, plus 15 for c and 16 for a, gives
  // 5031.
  EXPECT_EQ(s->Counts()->Bytes, 5000 + static_cast<int64_t>(std::string("Subject: c\n\ncc\n").size()) +
                                    static_cast<int64_t>(std::string("Subject: a\n\naaa\n").size()));
  labels = *s->LabelCounts();
  auto inbox = std::ranges::find(labels, "INBOX", &LabelCount::ID);
  ASSERT_NE(inbox, labels.end());
  EXPECT_EQ(inbox->Total, 77);
  EXPECT_EQ(inbox->Unread, 7);
}

}  // namespace
}  // namespace ambervale::archive
