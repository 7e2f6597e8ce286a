// Short prefixes answered from their kept bits: the same rows and totals as the full-text index
// alone, as the bits are written, merged, replaced and built for an older index; and searches
// beside the writes, ended when their context ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "archive/search/prefixes.h"
#include "archive/store.h"
#include "testing/archive_support.h"
#include "testing/wait.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;
using ambervale::testing::WaitUntil;

// Words of several shapes: shared prefixes, digits, case, marks the index folds away, other
// scripts, and words the tokenizer splits.
const char* const kWords[] = {"apple", "Apricot", "apt", "ap", "a", "banana", "band", "Bandit", "ba", "cab",
                              "über", "Ünder", "éclair", "ecole", "école", "日本語", "日記", "x", "xy", "xyz",
                              "a1b2", "don't", "e-mail", "A.B", "zeta", "Zürich", "naïve", "r2d2", "report"};

std::string pick(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

std::string rawMessage(std::mt19937& rng, int i) {
  std::string from = std::string(kWords[rng() % std::size(kWords)]) + " <p" + std::to_string(i % 37) + "@ex.org>";
  std::string to = pick(rng, 1) + "@to.org";
  // Now and then a list of more words than a column keeps phrases for.
  for (int k = 0; i % 97 == 5 && k < 1400; ++k) to += ", q" + std::to_string(k) + "@many.example.org";
  std::string head = "From: " + from + "\nTo: " + to + "\nSubject: " + pick(rng, 1 + rng() % 3) +
                     "\nContent-Type: text/plain; charset=utf-8\n";
  std::string body = pick(rng, 3 + static_cast<int>(rng() % 25));
  if (i % 9 != 0) return head + "\n" + body + "\n";
  return head.substr(0, head.rfind("Content-Type")) +
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n" + body +
         "\n--b\nContent-Type: application/pdf; name=\"" + pick(rng, 1) + ".pdf\"\n\nPDF\n--b--\n";
}

std::vector<std::string> labelsOf(int i) {
  static const std::vector<std::vector<std::string>> kSets = {
      {"INBOX"}, {"INBOX", "UNREAD"}, {"Label_7"}, {"TRASH"}, {"SPAM", "INBOX"}, {"INBOX", "STARRED"}, {}};
  return kSets[static_cast<size_t>(i) % kSets.size()];
}

std::vector<Query> queries() {
  std::vector<Query> out;
  for (const char* t : {"a", "ap", "apr", "b", "ba", "ban", "band", "banana", "c", "u", "ub", "üb", "über", "é",
                        "e", "ec", "eco", "日", "日本", "日本語", "x", "xy", "xyz", "xyzz", "A1", "don", "e-m",
                        "A.B", "r2", "p1", "ex", "to", "from:a", "from:ba", "from:p", "subject:b", "to:ap",
                        "cc:x", "filename:r", "filename:rep", "a b", "ap ban", "x banana", "label:inbox a",
                        "in:trash b", "in:spam a", "label:spam ap", "is:unread ap", "is:starred b",
                        "has:attachment r", "is:read a", "zz", "q", "from:p1@ex.org", "from:ex.org", "from:p3",
                        "from:ex.or", "from:banana.p2", "from:über", "from:ecole", "to:to.org", "to:apple@to",
                        "cc:e-mail@to.org", "to:q7@many.example", "to:many.example.org", "from:org"}) {
    out.push_back({.Text = t});
  }
  out.push_back({.Text = "a", .Deleted = true});
  out.push_back({.Text = "ba", .Deleted = true});
  out.push_back({.Text = "a", .Offset = 50, .Limit = 30});
  out.push_back({.Text = "b", .Offset = 700, .Limit = 200});
  out.push_back({.Text = "ba", .Ascending = true});
  out.push_back({.Text = "x", .Unread = true});
  out.push_back({.Text = "e", .Starred = true});
  out.push_back({.Text = "r", .Attachments = true});
  out.push_back({.Text = "b", .Label = "Label_7"});
  out.push_back({.Text = "c", .Label = "TRASH"});
  out.push_back({.Text = "c", .Without = {"TRASH", "SPAM"}});
  out.push_back({.Text = "ap", .Without = {"INBOX"}});
  out.push_back({.Text = "a", .Sort = "from"});
  out.push_back({.Text = "b", .Sort = "subject", .Ascending = true});
  return out;
}

// A search's answer as one text: its rows' ids in order, then its total.
std::string answer(Store& s, const Query& q) {
  auto r = s.Search(q);
  if (!r) return "error: " + r.error().text();
  std::string out;
  for (const auto& row : r->Rows) out += row.ID + " ";
  return out + "/" + std::to_string(r->Total);
}

std::vector<std::string> answers(Store& s) {
  std::vector<std::string> out;
  for (const auto& q : queries()) out.push_back(answer(s, q));
  return out;
}

// Runs the build to its end; false on an error.
bool build(Store& s) {
  for (;;) {
    auto done = s.BuildPrefixes(Store::kPrefixBatch);
    if (!done) return false;
    if (*done) return true;
  }
}

int64_t count(const fs::path& db, const std::string& table) {
  return std::stoll(testing::SqlText(db, "SELECT count(*) FROM " + table));
}

class Prefixes : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = *Store::Open(dir_.path());
    ASSERT_TRUE(s_->SetLabelNames({{"INBOX", "INBOX", "system"}, {"Label_7", "work", "user"}}));
  }
  // Saves messages from to to in groups, as an import does (the keys wait until enough do).
  void save(int from, int to, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int at = from; at < to; at += 100) {
      std::vector<std::string> raws;
      std::vector<MessageMeta> metas;
      for (int i = at; i < std::min(to, at + 100); ++i) {
        raws.push_back(rawMessage(rng, i));
        metas.push_back({.ID = "m" + std::to_string(i), .Thread = "t", .Labels = labelsOf(i),
                         .Date = 1000 + (i * 7919) % 5000, .Deleted = i % 11 == 0});
      }
      std::vector<Store::Outgoing> out;
      for (size_t k = 0; k < raws.size(); ++k) out.push_back({raws[k], metas[k]});
      for (const auto& r : s_->SaveMessages(out)) ASSERT_TRUE(r) << r.error().text();
    }
  }
  fs::path db() const { return dir_.path() / "index.nosync/ambervale.db"; }
  // The answers of the full-text index alone: the bits set aside by the state key.
  std::vector<std::string> fullText() {
    EXPECT_TRUE(s_->Set(prefixes::kStateKey, "0"));
    auto a = answers(*s_);
    EXPECT_TRUE(s_->Set(prefixes::kStateKey, "all"));
    return a;
  }
  TempDir dir_;
  std::shared_ptr<Store> s_;
};

TEST_F(Prefixes, AnswerAsTheFullTextIndexAloneAsRowsAreWrittenMergedAndReplaced) {
  // Indexed in batches (merged at once), then one at a time (pending until enough wait).
  s_->SetIndexOnRecord(false);
  save(0, 600, 1);
  s_->SetIndexOnRecord(true);
  ASSERT_TRUE(s_->IndexPending(Context::Unbounded(), 5000));
  save(600, 750, 2);
  EXPECT_GT(count(db(), "search_prefixes"), 0);
  EXPECT_GT(count(db(), "search_prefixes_pending"), 0);
  const auto fresh = answers(*s_);
  EXPECT_EQ(fresh, fullText());

  // New texts for old rows: enough to be merged, where the old words' bits must go, and a few
  // that stay pending.
  save(0, 560, 3);
  save(560, 580, 4);
  EXPECT_GT(count(db(), "search_prefixes_pending"), 0);
  const auto replaced = answers(*s_);
  EXPECT_NE(replaced, fresh);  // the new texts changed what matches
  EXPECT_EQ(replaced, fullText());

  // Built again from nothing, as for an index from before the bits: the same bits.
  ASSERT_TRUE(s_->Close());
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &h), SQLITE_OK);
    ASSERT_TRUE(db::Exec(h, "DELETE FROM search_prefixes; DELETE FROM search_prefixes_pending; "
                            "UPDATE state SET value = '0' WHERE key = 'search_prefixes'"));
    sqlite3_close(h);
  }
  s_ = *Store::Open(dir_.path());
  EXPECT_EQ(answers(*s_), replaced);  // the full-text index alone meanwhile
  ASSERT_TRUE(build(*s_));
  EXPECT_EQ(testing::SqlText(db(), "SELECT value FROM state WHERE key = 'search_prefixes'"), "all");
  EXPECT_EQ(answers(*s_), replaced);
}

TEST_F(Prefixes, AnOlderIndexGainsThemWhileSearchesAnswer) {
  save(0, 600, 5);
  ASSERT_TRUE(s_->Close());
  {
    // The index as the version before the bits left it.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &h), SQLITE_OK);
    ASSERT_TRUE(db::Exec(h, "DROP TABLE search_prefixes; DROP TABLE search_prefixes_pending; "
                            "DELETE FROM state WHERE key = 'search_prefixes'"));
    sqlite3_close(h);
  }
  s_ = *Store::Open(dir_.path());
  EXPECT_EQ(testing::SqlText(db(), "SELECT value FROM state WHERE key = 'search_prefixes'"), "0");
  const auto want = answers(*s_);
  // The build runs on a thread of its own, as the indexer runs it, and mail keeps coming; the
  // searches meanwhile answer as the full-text index does.
  std::atomic<bool> built{false}, failed{false};
  std::thread builder([&] {
    failed = !build(*s_);
    built = true;
  });
  int rounds = 0;
  while (!built.load()) {
    EXPECT_EQ(answer(*s_, {.Text = "ba"}), want[4]);
    EXPECT_EQ(answer(*s_, {.Text = "label:inbox a"}), want[43]);
    ++rounds;
  }
  builder.join();
  ASSERT_FALSE(failed.load());
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(answers(*s_), want);
  EXPECT_GT(count(db(), "search_prefixes"), 0);
}

// An archive whose short prefix spells out into hundreds of words, each in many messages, as
// the full-text index alone reads them: written straight into the index, as a quick fill.
class LongSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    { ASSERT_TRUE((*Store::Open(dir_.path()))->Close()); }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &h), SQLITE_OK);
    fill(h);
    sqlite3_close(h);
    s_ = *Store::Open(dir_.path());
  }
  static void fill(sqlite3* h) {
    ASSERT_TRUE(db::Exec(h, "BEGIN"));
    auto msg = db::Stmt::Prepare(h, "INSERT INTO messages (id, thread_id, labels, internal_date, size, path, "
                                    "message_id, subject, sender, recipients, snippet, deleted, fetched_at, "
                                    "indexed) VALUES (?1, ?1, ' INBOX ', ?2, 1, 'x', '', '', '', '', '', 0, 0, 1)");
    auto fts = db::Stmt::Prepare(h, "INSERT INTO search (rowid, id, subject, sender, recipients, body, "
                                    "attachments) VALUES (?, ?, '', '', '', ?, '')");
    ASSERT_TRUE(msg && fts);
    std::mt19937 rng(3);
    for (int i = 1; i <= kRows; ++i) {
      std::string body;
      for (int k = 0; k < 40; ++k) body += "a1" + std::to_string(rng() % 1500) + "x ";
      msg->reset();
      msg->bindAll("r" + std::to_string(i), int64_t{i});
      ASSERT_TRUE(msg->run());
      fts->reset();
      fts->bindAll(int64_t{i}, "r" + std::to_string(i), body);
      ASSERT_TRUE(fts->run());
    }
    ASSERT_TRUE(db::Exec(h, "UPDATE state SET value = '0' WHERE key = 'search_prefixes'; COMMIT"));
  }
  fs::path db() const { return dir_.path() / "index.nosync/ambervale.db"; }
  // The descriptors this process holds on the index, one per connection: the search's own shows
  // once a search has opened it, the step before it reads.
  int connections() const {
    int n = 0;
    std::error_code ec;
    const fs::path file = fs::canonical(db(), ec);
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link;
      if (fs::read_symlink(it->path(), link) == file) ++n;
    }
    return n;
  }
  static constexpr int kRows = 6000;
  TempDir dir_;
  std::shared_ptr<Store> s_;
};

TEST_F(LongSearch, OtherRequestsGoOnWhileASearchRuns) {
  std::atomic<bool> searched{false};
  Result<Results> r;
  const int before = connections();
  std::thread search([&] {
    r = s_->Search({.Text = "a1"});
    searched = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return connections() > before; }));
  // The writer's requests while the search reads: each done before the search is.
  ASSERT_TRUE(s_->Set("note", "1"));
  EXPECT_EQ(*s_->Get("note"), "1");
  EXPECT_TRUE(*s_->SetLabels("r5", {"INBOX", "STARRED"}));
  EXPECT_TRUE(s_->Counts());
  const bool during = !searched.load();
  search.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_GT(r->Total, kRows / 2);
  EXPECT_TRUE(during) << "the requests waited for the search";
}

TEST_F(LongSearch, EndsWhenItsContextEnds) {
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  Result<Results> r;
  const int before = connections();
  std::thread search([&, c = ctx] { r = s_->Search({.Text = "a1"}, c); });
  EXPECT_TRUE(WaitUntil([&] { return connections() > before; }));
  cancel();
  search.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kCancelled)) << r.error().text();
  // What the ended search had read is not kept as an answer.
  auto again = s_->Search({.Text = "a1"});
  ASSERT_TRUE(again);
  EXPECT_GT(again->Total, kRows / 2);
}

}  // namespace
}  // namespace ambervale::archive
