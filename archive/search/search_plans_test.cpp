// Every plan a search can take gives the rows and total of the plain plan (one SQL statement of
// all its conditions), over a table of the searches a person can type or click: each box, order,
// filter and operator, words and prefixes of every length; as messages are written, relabelled,
// trashed, read and deleted, and while an older index gains its sort keys.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "archive/db.h"
#include "archive/store.h"
#include "base/text.h"
#include "testing/archive_support.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

const char* const kWords[] = {"alpha", "alps", "beta", "plan", "plans", "report", "w17", "zz", "zebra", "Über",
                              "meeting", "al", "a"};
// Senders as headers write them: quoted names, comments, bare addresses, encoded words, case.
const char* const kSenders[] = {"\"Sender 0\" <s0@x.org>", "Aaron Allen <aaron@x.org>", "ann@x.org",
                                "bob@y.org (Bob Brown)", "\"brown, carl\" <carl@y.org>", "Zoe <zoe@z.org>",
                                "=?utf-8?q?=C3=89mile?= <emile@z.org>", "zed (the) <zed@z.org>", "ANN LEE <lee@x.org>",
                                ""};

class PlanTable : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = *Store::Open(dir_.path());
    s_->SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
    ASSERT_TRUE(s_->SetLabelNames({{"INBOX", "INBOX", "system"}, {"Label_7", "work", "user"}, {"SENT", "SENT", "system"}}));
  }
  // Messages from to to (their dates spread, or all of one date when given).
  void save(int from, int to, int64_t date = 0) {
    std::vector<Store::Outgoing> out;
    std::vector<std::string> raws;
    for (int i = from; i < to; ++i) {
      std::mt19937 rng(static_cast<uint32_t>(i));
      std::string words;
      // Common words in most messages, "w17" in few.
      for (int k = 0; k < 4; ++k) words += std::string(kWords[rng() % (std::size(kWords) - (k ? 0 : 7))]) + " ";
      if (i % 97 == 3) words += "w17 ";
      // Recipients of one address or of several, named as senders are.
      std::string to = i % 3 ? "bob@y.org" : "ann@x.org";
      if (i % 5 == 0) to = std::string(kSenders[(i / 5) % std::size(kSenders)]) + ", " + to;
      if (i % 211 == 9) {
        // Now and then a list of more words than a column keeps phrases for.
        to = i % 5 ? "p0@list.example.org" : "Zoe <zoe@z.org>, p0@list.example.org";
        for (int k = 1; k < 1500; ++k) to += fmt::format(", p{}@list.example.org", k);
      }
      std::string head = fmt::format("From: {}\nTo: {}\nSubject: {}{}\n", kSenders[rng() % std::size(kSenders)], to,
                                     i % 4 ? "Re: " : "", kWords[rng() % std::size(kWords)]);
      if (i % 7 == 0) {
        head += "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n" + words +
                "\n--b\nContent-Type: application/pdf; name=\"plan.pdf\"\n\nPDF\n--b--\n";
      } else {
        head += "\n" + words + "\n";
      }
      raws.push_back(head);
    }
    std::vector<MessageMeta> metas;
    for (int i = from; i < to; ++i) {
      std::vector<std::string> labels;
      if (i % 3 != 0) labels.push_back("INBOX");
      if (i % 5 == 1) labels.push_back("UNREAD");
      if (i % 11 == 2) labels.push_back("STARRED");
      if (i % 4 == 0) labels.push_back("Label_7");
      if (i % 6 == 5) labels.push_back("SENT");
      if (i % 17 == 4) labels.push_back("TRASH");
      if (i % 19 == 6) labels.push_back("SPAM");
      metas.push_back({.ID = fmt::format("m{}", i), .Thread = "t", .Labels = labels,
                       .Date = date ? date : 1000 + (i * 7919) % 3000, .Deleted = i % 23 == 7});
    }
    for (size_t k = 0; k < metas.size(); ++k) out.push_back({raws[k], metas[k]});
    for (const auto& r : s_->SaveMessages(out)) ASSERT_TRUE(r) << r.error().text();
  }
  static std::vector<Query> queries() {
    std::vector<Query> out;
    const std::vector<Query> boxes = {{.Label = "INBOX"}, {.Without = {"TRASH", "SPAM"}}, {.Label = "SENT"},
                                      {.Label = "Label_7"}, {.Label = "TRASH"},          {.Deleted = true},
                                      {}};
    const char* texts[] = {"", "alpha", "w17", "a", "al", "alp", "Über", "ub", "from:ann", "from:sender",
                           "to:bob", "subject:plan", "subject:re", "label:work", "in:inbox", "is:read", "is:unread",
                           "is:starred", "has:attachment", "alpha beta", "zz plan", "filename:plan", "nothing",
                           "is:read has:attachment a", "in:spam", "-", "plan", "repo", "meet", "alph",
                           "from:ann@x.org", "from:x.org", "to:bob@y.org", "from:aaron", "to:me", "from:me",
                           "cc:me alpha", "to:me is:unread", "from:ann@x", "from:x.or", "to:y.org", "to:org",
                           "from:lee@x.org", "from:ann.lee", "from:allen.aaron", "to:org.bob", "to:p7@list",
                           "to:list.example.org", "to:p1499@list.example.org", "from:emile", "from:\"ann lee\"",
                           "cc:me to:list.example"};
    const std::pair<const char*, bool> sorts[] = {{"", false}, {"", true}, {"from", true}, {"from", false},
                                                  {"subject", true}, {"to", false}, {"to", true}};
    int n = 0;
    for (const auto& box : boxes) {
      for (const char* text : texts) {
        Query q = box;
        q.Text = text;
        q.Sort = sorts[n % std::size(sorts)].first;
        q.Ascending = sorts[n % std::size(sorts)].second;
        q.Unread = n % 7 == 1;
        q.Starred = n % 11 == 2;
        q.Attachments = n % 5 == 3;
        // The account's own addresses, one a send-as address.
        q.Me = {"ann@x.org", "Carl@Y.org"};
        if (n % 9 == 4) {
          q.Offset = 30;
          q.Limit = 20;
        }
        out.push_back(q);
        ++n;
      }
    }
    // Each order and filter over a box, a word and a prefix.
    for (const char* text : {"", "a", "plan", "from:ann@x.org", "to:me", "from:x.org"}) {
      for (const auto& [sort, up] : sorts) {
        for (int f = 0; f < 4; ++f) {
          out.push_back({.Text = text, .Label = "INBOX", .Unread = f == 1, .Starred = f == 2, .Attachments = f == 3,
                         .Sort = sort, .Ascending = up, .Limit = 50, .Me = {"bob@y.org"}});
        }
      }
    }
    return out;
  }
  static std::string text(const Query& q) {
    return fmt::format("text={:?} label={} without={} deleted={} sort={}{} u{} s{} a{} offset={}", q.Text, q.Label,
                       q.Without.size(), q.Deleted, q.Sort, q.Ascending ? "+" : "-", q.Unread, q.Starred,
                       q.Attachments, q.Offset);
  }
  static std::string answer(Store& s, const Query& q) {
    auto r = s.Search(q);
    if (!r) return "error: " + r.error().text();
    std::string out;
    for (const auto& row : r->Rows) out += row.ID + " ";
    return out + "/" + std::to_string(r->Total);
  }
  // Every query of the table, answered by the plans (twice: the second from the kept matches)
  // and by the plain plan.
  void expectPlainAnswers(const char* when) {
    SCOPED_TRACE(when);
    int nonEmpty = 0;
    for (const auto& q : queries()) {
      s_->SetPlainSearches(true);
      const std::string want = answer(*s_, q);
      s_->SetPlainSearches(false);
      s_->ForgetSearches();
      EXPECT_EQ(answer(*s_, q), want) << text(q);
      EXPECT_EQ(answer(*s_, q), want) << text(q) << " (repeated)";
      nonEmpty += !want.starts_with("/");
    }
    EXPECT_GT(nonEmpty, 100);
  }
  // The index of 600 messages, closed, and a copy of it.
  fs::path madeAndClosed() {
    save(0, 600);
    (void)s_->Close();
    s_.reset();
    const fs::path made = dir_.path() / "made.db";
    fs::copy_file(dir_.path() / "index.nosync/ambervale.db", made);
    return made;
  }
  // Calls step (one batch of a build in the background) until it is done.
  template <class F>
  void buildToEnd(F step) {
    for (;;) {
      auto done = step();
      ASSERT_TRUE(done) << done.error().text();
      if (*done) return;
    }
  }
  // Opens the index made (closed) as an older one: sql run on a copy of it first.
  void openOlder(const fs::path& made, const char* sql) {
    const fs::path db = dir_.path() / "index.nosync/ambervale.db";
    fs::copy_file(made, db, fs::copy_options::overwrite_existing);
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_TRUE(db::Exec(h, sql));
    sqlite3_close(h);
    s_ = *Store::Open(dir_.path());
  }
  std::vector<std::string> ids(int from, int to, int every) {
    std::vector<std::string> out;
    for (int i = from; i < to; i += every) out.push_back(fmt::format("m{}", i));
    return out;
  }
  TempDir dir_;
  std::shared_ptr<Store> s_;
};

TEST_F(PlanTable, AnswerAsThePlainPlanThroughWritesRelabelsTrashReadsAndDeletions) {
  save(0, 600);
  expectPlainAnswers("written");
  // The rows' dates read into memory in steps, and kept through the writes below.
  ASSERT_TRUE(s_->WarmSearches(100));
  expectPlainAnswers("dates kept");
  save(600, 660);
  expectPlainAnswers("more written");
  // Dates changed, many rows of one date: the kept dates are read again.
  save(0, 660, 2500);
  expectPlainAnswers("dates changed");
  ASSERT_TRUE(s_->WarmSearches(100));
  expectPlainAnswers("dates kept again");
  ASSERT_TRUE(s_->AdjustLabels(ids(0, 660, 13), {"Label_7", "STARRED"}, {"INBOX"}));
  expectPlainAnswers("relabelled");
  ASSERT_TRUE(s_->AdjustLabels(ids(5, 660, 9), {"TRASH"}, {"INBOX"}));
  ASSERT_TRUE(s_->AdjustLabels(ids(8, 660, 31), {}, {"TRASH", "SPAM"}));
  expectPlainAnswers("trashed and back");
  ASSERT_TRUE(s_->AdjustLabels(ids(1, 660, 10), {}, {"UNREAD"}));
  ASSERT_TRUE(s_->AdjustLabels(ids(2, 660, 3), {"UNREAD"}, {}));
  expectPlainAnswers("read and unread");
  ASSERT_TRUE(s_->MarkDeleted(ids(3, 660, 29)));
  expectPlainAnswers("deleted");
}

// Asked where messages stand, a search says each match's place in the whole order and none for a
// message it does not match; and how many matches come before another's key and date.
TEST_F(PlanTable, AFoundMessageStandsWhereTheWholeOrderPutsIt) {
  save(0, 600);
  int placed = 0;
  const auto queries = PlanTable::queries();
  for (size_t n = 0; n < queries.size(); n += 3) {
    Query q = queries[n];
    SCOPED_TRACE(text(q));
    q.Offset = 0;
    q.Limit = 20000;
    auto all = s_->Search(q);
    ASSERT_TRUE(all) << all.error().text();
    if (all->Rows.empty()) continue;
    const auto& rows = all->Rows;
    const size_t last = rows.size() - 1;
    Query find = q;
    find.Limit = 1;
    find.Find = {rows[last].ID, rows[last / 2].ID, rows[0].ID, "m-none"};
    auto r = s_->Search(find);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->Places.size(), 3u);
    EXPECT_EQ(r->Places[0].At, static_cast<int64_t>(last));
    EXPECT_EQ(r->Places[1].At, static_cast<int64_t>(last / 2));
    EXPECT_EQ(r->Places[2].At, 0);
    EXPECT_EQ(r->Places[1].ID, rows[last / 2].ID);
    // Before the middle one's key and date: those strictly before, and with ties those equal too.
    const auto keyOf = [&](const Row& row) {
      return q.Sort == "from" ? SenderKey(row.From) : q.Sort == "subject" ? SubjectKey(row.Subject)
                            : q.Sort == "to"    ? RecipientsKey(row.To)
                                                : std::string();
    };
    const Row& mid = rows[last / 2];
    int64_t before = 0, ties = 0;
    for (const auto& row : rows) {
      const auto a = std::pair(keyOf(row), row.Date), b = std::pair(keyOf(mid), mid.Date);
      if (a == b) ++ties;
      else if (q.Ascending ? a < b : a > b) ++before;
    }
    Query count = q;
    count.Limit = 1;
    count.Count = {{r->Places[1].Where, false}, {r->Places[1].Where, true}};
    auto c = s_->Search(count);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->Before, (std::vector<int64_t>{before, before + ties}));
    ++placed;
  }
  EXPECT_GT(placed, 30);
}

// An index from before the sort keys (of all three orders, or of the recipients alone): searches
// sort by the fields until every row has its keys, then by the kept orders, with the same answers
// throughout.
TEST_F(PlanTable, AnOlderIndexGainsTheSortKeysWhileSearchesAnswer) {
  const char* const older[] = {
      "DROP INDEX messages_by_sender; DROP INDEX messages_by_subject; DROP INDEX messages_attached; "
      "DROP INDEX messages_by_recipients; "
      "UPDATE messages SET sender_key = NULL, subject_key = NULL, recipients_key = NULL; "
      "DELETE FROM state WHERE key IN ('sort_keys', 'recipients_keys')",
      "DROP INDEX messages_by_recipients; UPDATE messages SET recipients_key = NULL; "
      "DELETE FROM state WHERE key = 'recipients_keys'",
  };
  const fs::path db = dir_.path() / "index.nosync/ambervale.db";
  const fs::path made = madeAndClosed();
  for (const char* sql : older) {
    SCOPED_TRACE(sql);
    ASSERT_NO_FATAL_FAILURE(openOlder(made, sql));
    EXPECT_EQ(testing::SqlText(db, "SELECT value FROM state WHERE key = 'recipients_keys'"), "0");
    expectPlainAnswers("no keys yet");
    auto step = s_->BuildSortKeys(250);
    ASSERT_TRUE(step && !*step);
    save(600, 630);
    expectPlainAnswers("some keys");
    ASSERT_NO_FATAL_FAILURE(buildToEnd([&] { return s_->BuildSortKeys(250); }));
    EXPECT_EQ(testing::SqlText(db, "SELECT count(*) FROM messages WHERE sender_key IS NULL OR subject_key IS NULL "
                                   "OR recipients_key IS NULL"),
              "0");
    EXPECT_EQ(testing::SqlText(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('messages_by_sender', "
                                   "'messages_by_subject', 'messages_attached', 'messages_by_recipients')"),
              "4");
    expectPlainAnswers("every key");
    (void)s_->Close();
    s_.reset();
  }
}

// An index from before the address columns' words: a prefix of an address's word is spelt out
// from all the index's words until every row's are in, then from the column's own, with the same
// answers throughout.
TEST_F(PlanTable, AnOlderIndexGainsTheAddressWordsWhileSearchesAnswer) {
  const fs::path db = dir_.path() / "index.nosync/ambervale.db";
  const fs::path made = madeAndClosed();
  ASSERT_NO_FATAL_FAILURE(
      openOlder(made, "DROP TABLE search_column_words; DELETE FROM state WHERE key = 'search_address_words'"));
  EXPECT_EQ(testing::SqlText(db, "SELECT value FROM state WHERE key = 'search_address_words'"), "0");
  expectPlainAnswers("no words yet");
  auto step = s_->BuildPrefixes(100);
  ASSERT_TRUE(step && !*step);
  save(600, 630);
  expectPlainAnswers("some words");
  ASSERT_NO_FATAL_FAILURE(buildToEnd([&] { return s_->BuildPrefixes(100); }));
  EXPECT_EQ(testing::SqlText(db, "SELECT value FROM state WHERE key = 'search_address_words'"), "all");
  EXPECT_EQ(testing::SqlText(db, "SELECT count(*) FROM search_column_words WHERE col = 2 AND word IN ('aaron', "
                                 "'aaron allen', 'allen aaron', 'x org')"),
            "4");
  expectPlainAnswers("every word");
}

// An index from before the address columns' phrases, some of its rows waiting to be merged with
// the keys of that time: a term of an address column is asked of the full text until every row's
// phrases are in, then of the kept phrases, with the same answers throughout; mail that came
// meanwhile has its phrases at once.
TEST_F(PlanTable, AnOlderIndexGainsTheAddressPhrasesWhileSearchesAnswer) {
  const fs::path db = dir_.path() / "index.nosync/ambervale.db";
  save(0, 560);
  save(560, 600);  // fewer than a merge waits for
  (void)s_->Close();
  s_.reset();
  const fs::path made = dir_.path() / "made.db";
  fs::copy_file(db, made);
  ASSERT_NO_FATAL_FAILURE(openOlder(made, "DELETE FROM search_prefixes WHERE substr(key, 1, 1) IN (char(6), char(7)); "
                                          "DELETE FROM state WHERE key = 'search_address_phrases'"));
  {
    // The waiting rows' keys as they were written then, without phrases.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    std::vector<std::pair<int64_t, std::string>> older;
    {
      auto rows = db::Stmt::Prepare(h, "SELECT message, keys FROM search_prefixes_pending");
      ASSERT_TRUE(rows);
      ASSERT_TRUE(rows->rows([&] {
        std::string keys = rows->text(1), kept = "\n";
        for (size_t at = 1, end; (end = keys.find('\n', at)) != std::string::npos; at = end + 1) {
          if (keys[at] != '\x06' && keys[at] != '\x07') kept += keys.substr(at, end - at + 1);
        }
        EXPECT_NE(kept, keys);
        older.emplace_back(rows->int64(0), kept);
      }));
    }
    EXPECT_GT(older.size(), 0u);
    {
      auto put = db::Stmt::Prepare(h, "UPDATE search_prefixes_pending SET keys = ? WHERE message = ?");
      ASSERT_TRUE(put);
      for (const auto& [rowid, keys] : older) {
        put->reset();
        put->bindBlob(1, keys);
        put->bind(2, rowid);
        ASSERT_TRUE(put->run());
      }
    }
    sqlite3_close(h);
  }
  s_ = *Store::Open(dir_.path());
  EXPECT_EQ(testing::SqlText(db, "SELECT value FROM state WHERE key = 'search_address_phrases'"), "0");
  expectPlainAnswers("no phrases yet");
  auto step = s_->BuildPrefixes(100);
  ASSERT_TRUE(step && !*step);
  save(600, 630);
  expectPlainAnswers("some phrases");
  ASSERT_NO_FATAL_FAILURE(buildToEnd([&] { return s_->BuildPrefixes(100); }));
  EXPECT_EQ(testing::SqlText(db, "SELECT value FROM state WHERE key = 'search_address_phrases'"), "all");
  EXPECT_EQ(testing::SqlText(db, "SELECT count(DISTINCT key) FROM search_prefixes WHERE key IN (char(6) || 'x org', "
                                 "char(6) || 'ann lee lee x org', char(7) || 'bob y org', char(7) || char(1))"),
            "4");
  expectPlainAnswers("every phrase");
  save(0, 40);  // new texts for old rows: their old phrases go
  expectPlainAnswers("replaced");
}

// Sorted by From, the names go as shown, without the quotes, comments and encodings of the header.
TEST(SortBySender, OrdersByTheNameAsShown) {
  TempDir dir;
  auto s = *Store::Open(dir.path());
  const char* const senders[] = {"\"Sender 0\" <s0@x.org>", "Aaron Allen <aaron@x.org>", "bob@y.org (Bob Brown)",
                                 "\"brown, carl\" <carl@y.org>", "=?utf-8?q?=C3=89mile?= <emile@z.org>",
                                 "zed@z.org", "'Quoted' <q@x.org>"};
  for (int i = 0; i < static_cast<int>(std::size(senders)); ++i) {
    ASSERT_TRUE(s->SaveMessage(fmt::format("From: {}\nSubject: s\n\nx\n", senders[i]),
                               {.ID = fmt::format("m{}", i), .Labels = {"INBOX"}, .Date = 1000 + i}));
  }
  auto r = s->Search({.Label = "INBOX", .Sort = "from", .Ascending = true});
  ASSERT_TRUE(r);
  std::string got;
  for (const auto& row : r->Rows) got += row.Sender + "|";
  EXPECT_EQ(got, "'Quoted'|Aaron Allen|Bob Brown|brown, carl|Sender 0|zed@z.org|Émile|");
}

// Sorted by To (Sent's column), the recipients go by their names as the column shows them.
TEST(SortByRecipients, OrdersByTheNamesAsShown) {
  TempDir dir;
  auto s = *Store::Open(dir.path());
  const char* const to[] = {"\"Zoe Quinn\" <zoe@x.org>", "adam@x.org", "\"Lee, Ann\" <ann@x.org>, Bob <b@x.org>",
                            "Bob Marsh <bob@example.org>", "\"\" <carl@x.org>"};
  for (int i = 0; i < static_cast<int>(std::size(to)); ++i) {
    ASSERT_TRUE(s->SaveMessage(fmt::format("From: me@x.org\nTo: {}\nSubject: s\n\nx\n", to[i]),
                               {.ID = fmt::format("m{}", i), .Labels = {"SENT"}, .Date = 1000 + i}));
  }
  for (bool plain : {false, true}) {
    s->SetPlainSearches(plain);
    auto r = s->Search({.Label = "SENT", .Sort = "to", .Ascending = true});
    ASSERT_TRUE(r) << r.error().text();
    std::string got;
    for (const auto& row : r->Rows) got += row.ID + "|";
    EXPECT_EQ(got, "m1|m3|m4|m2|m0|") << "plain " << plain;
  }
  EXPECT_EQ(RecipientsKey("\"Lee, Ann\" <ann@x.org>, Bob <b@x.org>"), "lee, ann, bob");
}

}  // namespace
}  // namespace ambervale::archive
