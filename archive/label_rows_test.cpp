// The message-label table kept with the label sets, and searches over many matches: the rows and
// totals of the fast paths equal those of the label-set test and of a plain sort.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <thread>

#include "archive/db.h"
#include "archive/store.h"
#include "testing/archive_support.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

// Runs sql on a read-only handle of the store's index and gives each row to check until it says
// what is wrong; "" when nothing is.
std::string firstFault(const fs::path& dir, const char* sql, const std::function<std::string(db::Stmt&)>& check) {
  sqlite3* h = nullptr;
  sqlite3_open_v2((dir / "index.nosync/ambervale.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  {
    auto st = db::Stmt::Prepare(h, sql);
    if (!st) out = st.error().text();
    while (out.empty() && st->step().value_or(false)) out = check(*st);
  }
  sqlite3_close(h);
  return out;
}

// The first message whose table rows differ from its label set (or deleted flag); "" when none.
std::string disagreement(const fs::path& dir) {
  return firstFault(dir,
                    "SELECT m.id, m.labels, m.deleted, (SELECT group_concat(label || ':' || deleted, ' ') FROM "
                    "(SELECT label, deleted FROM message_labels WHERE message = m.rowid ORDER BY label)) "
                    "FROM messages AS m ORDER BY m.id",
                    [](db::Stmt& st) {
                      auto ids = SplitLabels(st.text(1));
                      std::sort(ids.begin(), ids.end());
                      std::string want;
                      for (const auto& id : ids) {
                        want += (want.empty() ? "" : " ") + id + ":" + std::to_string(st.int64(2));
                      }
                      return want == st.text(3) ? "" : st.text(0) + ": set " + want + ", table " + st.text(3);
                    });
}

// The first (label, deleted) pair whose kept total differs from its rows in the table; "" when none.
std::string totalsDisagreement(const fs::path& dir) {
  return firstFault(
      dir,
      "SELECT label, deleted, n FROM (SELECT label, deleted, count(*) AS n FROM message_labels "
      "GROUP BY label, deleted EXCEPT SELECT label, deleted, n FROM label_totals WHERE n > 0) "
      "UNION ALL SELECT label, deleted, -n FROM (SELECT label, deleted, n FROM label_totals WHERE n > 0 "
      "EXCEPT SELECT label, deleted, count(*) FROM message_labels GROUP BY label, deleted)",
      [](db::Stmt& st) { return fmt::format("{}:{} {}", st.text(0), st.int64(1), st.int64(2)); });
}

TEST(LabelRows, FollowEveryChangeOfTheLabelSets) {
  TempDir t;
  auto s = *Store::Open(t.path());
  ASSERT_TRUE(s->SaveMessage("Subject: a\n\n", {.ID = "a", .Labels = {"INBOX", "UNREAD"}}));
  ASSERT_TRUE(s->SaveMessage("Subject: b\n\n", {.ID = "b", .Labels = {"Label_7"}}));
  ASSERT_TRUE(s->SaveMessage("Subject: c\n\n", {.ID = "c", .Deleted = true}));
  EXPECT_EQ(disagreement(t.path()), "");
  struct Step {
    const char* what;
    std::function<bool()> run;
  };
  const Step steps[] = {
      {"SetLabels", [&] { return s->SetLabels("a", {"STARRED", "INBOX"}).value_or(false); }},
      {"AdjustLabels", [&] { return s->AdjustLabels({"a", "b", "zz"}, {"INBOX"}, {"STARRED"}).has_value(); }},
      {"MarkDeleted", [&] { return s->MarkDeleted({"b"}).has_value(); }},
      {"AdjustLabels of a deleted one", [&] { return s->AdjustLabels({"b"}, {"X"}, {}).has_value(); }},
      {"SetThread", [&] { return s->SetThread("a", "t", {"P", "Q"}).has_value(); }},
      {"SetLabels clears deleted", [&] { return s->SetLabels("b", {"Label_7"}).value_or(false); }},
      {"resave", [&] { return s->SaveMessage("Subject: a\n\n", {.ID = "a", .Labels = {"R"}, .Deleted = true}).has_value(); }},
      {"Rebuild", [&] { return s->Rebuild({}).has_value(); }},
      {"SetLabels after Rebuild", [&] { return s->SetLabels("b", {"Label_7"}).value_or(false); }},
  };
  // The totals of a lone label come from the kept totals; they must equal the sets' count.
  auto inbox = [&](bool deleted) {
    auto known = s->Known();
    auto labels = s->WithLabel("INBOX");
    int64_t n = 0;
    for (const auto& [id, live] : *known) {
      if (live != deleted && labels->contains(id)) ++n;
    }
    return n;
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.run()) << step.what;
    EXPECT_EQ(disagreement(t.path()), "") << step.what;
    EXPECT_EQ(totalsDisagreement(t.path()), "") << step.what;
    for (bool deleted : {false, true}) {
      EXPECT_EQ(s->Search({.Text = "in:inbox", .Deleted = deleted})->Total, inbox(deleted)) << step.what;
    }
  }
  // An index from before the table and its totals: both filled once when opened.
  ASSERT_TRUE(s->Close());
  {
    sqlite3* h = nullptr;
    sqlite3_open((t / "index.nosync/ambervale.db").c_str(), &h);
    ASSERT_TRUE(db::Exec(h, "DROP TABLE label_totals; DROP TRIGGER label_totals_insert; "
                            "DROP TRIGGER label_totals_delete; DROP TRIGGER label_totals_update; "
                            "DELETE FROM message_labels; PRAGMA user_version = 1"));
    sqlite3_close(h);
  }
  s = *Store::Open(t.path());
  EXPECT_EQ(disagreement(t.path()), "");
  EXPECT_EQ(totalsDisagreement(t.path()), "");
  auto found = s->Search({.Label = "label_7"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Total, 1);
  ASSERT_TRUE(s->SetLabels("a", {"INBOX", "Label_7"}));
  EXPECT_EQ(totalsDisagreement(t.path()), "");
  EXPECT_EQ(s->Search({.Label = "label_7"})->Total, 2);

  // Totals from before their count of changes gain it, and every change of a label's rows counts,
  // one in and one out alike; the other labels' counts stay.
  ASSERT_TRUE(s->Close());
  const fs::path db = t / "index.nosync/ambervale.db";
  {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    ASSERT_TRUE(db::Exec(h, "DROP TRIGGER label_totals_insert; DROP TRIGGER label_totals_delete; "
                            "DROP TRIGGER label_totals_update; ALTER TABLE label_totals DROP COLUMN changes"));
    sqlite3_close(h);
  }
  s = *Store::Open(t.path());
  auto changes = [&](const char* label) {
    return testing::SqlText(db, fmt::format("SELECT changes FROM label_totals WHERE label = '{}' AND deleted = 0", label));
  };
  EXPECT_EQ(changes("INBOX"), "0");
  ASSERT_TRUE(s->AdjustLabels({"a"}, {"STARRED"}, {"Label_7"}));
  EXPECT_EQ(changes("STARRED"), "1");
  EXPECT_EQ(changes("Label_7"), "1");
  EXPECT_EQ(changes("INBOX"), "0");
  EXPECT_EQ(totalsDisagreement(t.path()), "");
}

// Search by label answers what the label-set test (WithLabel) answers, quirks of LIKE included:
// case folded, "_" standing for any one character, even the blank between two labels.
TEST(LabelRows, SearchKeepsTheRowsOfTheLabelSetTest) {
  TempDir t;
  auto s = *Store::Open(t.path());
  const std::pair<const char*, std::vector<std::string>> msgs[] = {
      {"a", {"Label_7"}}, {"b", {"LabelX7"}}, {"c", {"inbox", "Label_77"}},
      {"d", {"label_7", "INBOX"}}, {"e", {"Work", "7"}}, {"f", {"Work_7"}}, {"g", {"a%b"}},
      {"h", {"Label", "7"}}};
  int64_t date = 0;
  for (const auto& [id, labels] : msgs) {
    ASSERT_TRUE(s->SaveMessage("Subject: x\n\n", {.ID = id, .Labels = labels, .Date = date += 1000}));
  }
  for (const char* label : {"Label_7", "label_7", "INBOX", "Inbox", "Work_7", "Work", "a%b", "%",
                            "Label 7", "_", "7", "none"}) {
    auto want = s->WithLabel(label);
    ASSERT_TRUE(want);
    auto got = s->Search({.Label = label});
    ASSERT_TRUE(got) << label;
    std::set<std::string> ids;
    for (const auto& r : got->Rows) ids.insert(r.ID);
    EXPECT_EQ(ids, *want) << label;
    EXPECT_EQ(got->Total, static_cast<int64_t>(want->size())) << label;
  }
}

// A label's total leaves out its messages in Trash or Spam; the number left out is kept between
// searches, and every move into or out of those two (or a star, which changes neither) is followed.
TEST(LabelRows, ALabelsTotalLessItsTrashAndSpamFollowsEachMove) {
  TempDir t;
  auto s = *Store::Open(t.path());
  s->SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
  // Enough of them that a window of one row takes its total from the kept counts.
  constexpr int64_t kOthers = 96;
  for (int64_t i = 0; i < kOthers; ++i) {
    ASSERT_TRUE(s->SaveMessage("Subject: o\n\n", {.ID = "o" + std::to_string(i), .Labels = {"INBOX"}}));
  }
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(s->SaveMessage(std::string("Subject: ") + id + "\n\n", {.ID = id, .Labels = {"INBOX"}}));
  }
  struct Step {
    const char* what;
    std::function<bool()> run;
    int64_t inbox;
  };
  const Step steps[] = {
      {"none yet", [] { return true; }, 4},
      {"a to Trash", [&] { return s->AdjustLabels({"a"}, {"TRASH"}, {}).has_value(); }, 3},
      {"a star on b", [&] { return s->AdjustLabels({"b"}, {"STARRED"}, {}).has_value(); }, 3},
      {"b to Spam", [&] { return s->AdjustLabels({"b"}, {"SPAM"}, {}).has_value(); }, 2},
      {"a out of Trash", [&] { return s->AdjustLabels({"a"}, {}, {"TRASH"}).has_value(); }, 3},
      {"c to Trash by its labels", [&] { return s->SetLabels("c", {"INBOX", "TRASH"}).value_or(false); }, 2},
      {"c deleted in Gmail", [&] { return s->MarkDeleted({"c"}).has_value(); }, 2},
      {"d leaves the Inbox", [&] { return s->AdjustLabels({"d"}, {}, {"INBOX"}).has_value(); }, 1},
      {"a new one in the Inbox and Trash", [&] { return s->SaveMessage("Subject: e\n\n", {.ID = "e", .Labels = {"INBOX", "TRASH"}}).has_value(); }, 1},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.run()) << step.what;
    for (int again = 0; again < 2; ++again) {
      for (int64_t limit : {1, 200}) {
        auto found = s->Search({.Label = "INBOX", .Limit = limit});
        ASSERT_TRUE(found) << step.what;
        EXPECT_EQ(found->Total, kOthers + step.inbox) << step.what << ", window " << limit;
      }
    }
  }
}

// Many matches: the page walks the date order; its rows and the totals equal a plain sort's.
TEST(ManyMatches, PagesAndTotalsEqualAPlainSort) {
  TempDir t;
  auto s = *Store::Open(t.path());
  s->SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
  struct M {
    std::string id;
    int64_t date;
    bool half, rare, inbox, unread, deleted;
  };
  std::mt19937 rng(3);
  std::vector<M> all;
  for (int i = 0; i < 1500; ++i) {
    all.push_back({"m" + std::to_string(i), static_cast<int64_t>(rng() % 400) * 1000, rng() % 2 == 0,
                   rng() % 100 == 0, rng() % 3 != 0, rng() % 4 == 0, rng() % 10 == 0});
  }
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < 8; ++w) {
      threads.emplace_back([&, w] {
        for (size_t i = w; i < all.size(); i += 8) {
          const M& m = all[i];
          std::string body = std::string("common") + (m.half ? " half" : "") + (m.rare ? " rare" : "");
          std::vector<std::string> labels;
          if (m.inbox) labels.push_back("INBOX");
          if (m.unread) labels.push_back("UNREAD");
          ASSERT_TRUE(s->SaveMessage("Subject: s\n\n" + body + "\n",
                                     {.ID = m.id, .Labels = labels, .Date = m.date, .Deleted = m.deleted}));
        }
      });
    }
  }
  struct Case {
    Query q;
    std::function<bool(const M&)> match;
  };
  const Case cases[] = {
      {{.Text = "common"}, [](const M& m) { return !m.deleted; }},
      {{.Text = "half"}, [](const M& m) { return !m.deleted && m.half; }},
      {{.Text = "rare"}, [](const M& m) { return !m.deleted && m.rare; }},
      {{.Text = "common half"}, [](const M& m) { return !m.deleted && m.half; }},
      // A prefix of four letters that most rows hold, alone and beside a word.
      {{.Text = "comm"}, [](const M& m) { return !m.deleted; }},
      {{.Text = "comm half", .Offset = 100}, [](const M& m) { return !m.deleted && m.half; }},
      {{.Text = "in:inbox comm"}, [](const M& m) { return !m.deleted && m.inbox; }},
      {{.Text = "in:inbox"}, [](const M& m) { return !m.deleted && m.inbox; }},
      {{.Text = "in:inbox common", .Offset = 150}, [](const M& m) { return !m.deleted && m.inbox; }},
      {{.Label = "INBOX", .Unread = true}, [](const M& m) { return !m.deleted && m.inbox && m.unread; }},
      {{.Text = "common", .Ascending = true, .Offset = 700, .Limit = 50}, [](const M& m) { return !m.deleted; }},
      {{.Text = "common", .Deleted = true}, [](const M& m) { return m.deleted; }},
      {{.Label = "INBOX", .Deleted = true}, [](const M& m) { return m.deleted && m.inbox; }},
      {{}, [](const M& m) { return !m.deleted; }},
  };
  for (const auto& c : cases) {
    std::vector<const M*> want;
    for (const auto& m : all) {
      if (c.match(m)) want.push_back(&m);
    }
    std::sort(want.begin(), want.end(), [&](const M* a, const M* b) {
      bool less = a->date != b->date ? a->date < b->date : a->id < b->id;
      return c.q.Ascending ? less : !less && a != b;
    });
    int64_t limit = c.q.Limit >= 1 ? c.q.Limit : 200;
    std::vector<std::string> page;
    for (size_t i = c.q.Offset; i < want.size() && i < static_cast<size_t>(c.q.Offset + limit); ++i) {
      page.push_back(want[i]->id);
    }
    auto got = s->Search(c.q);
    ASSERT_TRUE(got) << c.q.Text;
    std::vector<std::string> ids;
    for (const auto& r : got->Rows) ids.push_back(r.ID);
    EXPECT_EQ(got->Total, static_cast<int64_t>(want.size())) << c.q.Text << " " << c.q.Label;
    EXPECT_EQ(ids, page) << c.q.Text << " " << c.q.Label;
  }
}

}  // namespace
}  // namespace ambervale::archive
