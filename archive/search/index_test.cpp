/*
 * Checks three parts of indexing: what a parse made for the index reads, where a snippet is cut,
 * and how pending messages are written to the full-text index. The parse tests compare the index's
 * reading with the one made for viewing, over corpus files and small built messages. The
 * IndexPending tests turn indexing on save off, so that saved messages wait with indexed = 0, then
 * call IndexPending and look at the result both through Search and by SQL on the database file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include <fmt/format.h>

#include "archive/db.h"
#include "archive/mime/mime.h"
#include "archive/store_impl.h"
#include "testing/archive_support.h"
#include "testing/corpora.h"
#include "base/file.h"

namespace ambervale::archive {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What the index reads of a parse: the text and each attachment's name, kind and placement.
std::string indexed(const Parsed& p) {
  // Entries are appended in the order the parse gives them, so a different order of attachments
  // counts as a difference too.
  std::string out = p.Text;
  for (const auto& a : p.Attachments) out += fmt::format("\n[{}:{}:{}:{}]", a.Index, a.Name, a.Type, a.Inline);
  return out;
}

// A message that neither mode can parse passes as agreement. A failed ASSERT here leaves only this
// helper, and the calling test goes on to its next message.
void expectSameIndexedParts(std::string_view raw) {
  auto view = Parse(raw, ParseFor::View);
  auto index = Parse(raw, ParseFor::Index);
  ASSERT_EQ(view.has_value(), index.has_value());
  if (!view) return;
  EXPECT_EQ(indexed(*index), indexed(*view));
  // The index parse must name the attachments without carrying their bytes.
  for (const auto& a : index->Attachments) EXPECT_TRUE(a.data.empty()) << a.Name;
}

TEST(ParseForIndex, ReadsWhatAViewReadsForEveryCorpusMessage) {
  int n = 0;
  for (const char* folder : {"mime", "mbox"}) {
    AMBERVALE_NEED_CORPUS(ambervale::testing::SharedCorpus(folder));
    // With an error code the iterator of an unreadable folder is simply at its end instead of
    // throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ambervale::testing::SharedCorpus(folder), ec)) {
      if (e.path().extension() != ".eml") continue;
      SCOPED_TRACE(e.path().filename().string());
      auto raw = ReadFile(e.path());
      ASSERT_TRUE(raw);
      expectSameIndexedParts(*raw);
      ++n;
    }
  }
  // Without this the test would pass having compared nothing.
  EXPECT_GT(n, 0);
}

TEST(ParseForIndex, HTMLStandsInOnlyWhenThereIsNoPlainText) {
  struct Case {
    const char* name;
    std::string raw;
    std::string text;
  };
  auto alt = [](std::string first, std::string second) {
    return "Content-Type: multipart/alternative; boundary=b\n\n--b\n" + first + "\n--b\n" + second +
           "\n--b--\n";
  };
  // The two orders of plain and HTML show that the choice does not rest on which part comes first.
  // In the quoted-printable case, =FC is ü in ISO-8859-1 and must come out as UTF-8.
  const Case cases[] = {
      {"plain before HTML", alt("Content-Type: text/plain\n\nplain words", "Content-Type: text/html\n\n<p>html words</p>"),
       "plain words"},
      {"HTML before plain", alt("Content-Type: text/html\n\n<p>html words</p>", "Content-Type: text/plain\n\nplain words"),
       "plain words"},
      {"HTML alone, base64",
       "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\nPGI+Y2Fmw6k8L2I+\n",
       "café"},
      {"an empty HTML part gives way to the next",
       alt("Content-Type: text/html\n\n", "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: "
                                          "quoted-printable\n\n<i>M=FCller</i>"),
       "Müller"},
      {"base64 with blanks inside", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVs bG8=\n",
       "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Parse(c.raw, ParseFor::Index);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Text, c.text);
    expectSameIndexedParts(c.raw);
  }
}

TEST(Snippet, StopsOnceTheCutIsSettled) {
  std::string text = std::string(150, 'a') + "  " + std::string(100, 'b') + "\n" + std::string(5000, 'c');
  // The two blanks count as one: 150 + 1 + 49 = 200 characters, then the ellipsis.
  EXPECT_EQ(snippet(text), std::string(150, 'a') + " " + std::string(49, 'b') + "…");
  // Exactly 200 characters (100 + 1 + 99) stay whole, with no ellipsis.
  EXPECT_EQ(snippet(std::string(100, 'a') + " " + std::string(99, 'b')),
            std::string(100, 'a') + " " + std::string(99, 'b'));
}

// The query must give one number: stoll throws on text that does not start with one.
int64_t count(Store& s, const std::string& sql) {
  return std::stoll(testing::SqlText(s.Dir() / "index.nosync/ambervale.db", sql));
}

TEST(IndexPending, AMessageWhoseEntryCannotBeWrittenStaysPendingAndTheOthersGoOn) {
  TempDir t;
  auto s = *Store::Open(t.path());
  s->SetIndexOnRecord(false);
  for (auto id : {"a", "b", "c"}) {
    ASSERT_TRUE(s->SaveMessage(fmt::format("Subject: {0}\n\nword{0}", id), {.ID = id, .Date = 0}));
  }
  fs::path dbPath = t / "index.nosync/ambervale.db";
  // Runs on a connection of its own. A trigger is part of the database's schema, so it acts on the
  // store's connection as well.
  auto exec = [&](const char* sql) {
    sqlite3* h = nullptr;
    sqlite3_open(dbPath.c_str(), &h);
    EXPECT_TRUE(db::Exec(h, sql));
    sqlite3_close(h);
  };
  // ABORT undoes only the failing UPDATE and leaves the transaction open, so b's full-text row, if
  // already written, has to be taken back by the indexing itself.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF indexed ON messages WHEN NEW.id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto r = s->IndexPending(Context::Unbounded(), 200);
  // The call reports b's failure even though a and c were indexed.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("refused"), std::string::npos) << r.error().text();
  EXPECT_EQ(testing::SqlText(dbPath, "SELECT group_concat(id) FROM messages WHERE indexed = 0"), "b");
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search"), 2);  // b's full-text row went back too
  EXPECT_EQ(s->Search({.Text = "worda"})->Total, 1);
  EXPECT_EQ(s->Search({.Text = "wordc"})->Total, 1);
  EXPECT_EQ(s->Search({.Text = "wordb"})->Total, 0);

  exec("DROP TRIGGER refuse");
  // Only b was still pending, hence 1. The -1 stands for an error, which no count can equal.
  EXPECT_EQ(s->IndexPending(Context::Unbounded(), 200).value_or(-1), 1);
  EXPECT_EQ(s->Search({.Text = "wordb"})->Total, 1);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search"), 3);
}

TEST(IndexPending, BatchesSmallerThanThePendingRowsCatchUpInRowOrder) {
  TempDir t;
  auto s = *Store::Open(t.path());
  s->SetIndexOnRecord(false);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(s->SaveMessage(fmt::format("Subject: s{0}\n\nbody{0} shared", i), {.ID = fmt::format("m{}", i), .Date = 0}));
  }
  std::vector<int> got;
  for (;;) {
    auto n = s->IndexPending(Context::Unbounded(), 3);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    // Pushed before the check, so that got.size() counts this batch. After the first and second
    // batches rows still wait and the comparison gives 1; after the third none do, min(rowid) is
    // NULL and the text is empty.
    got.push_back(*n);
    // The oldest rows go first.
    EXPECT_EQ(testing::SqlText(t / "index.nosync/ambervale.db",
                               "SELECT min(rowid) > (SELECT max(rowid) FROM messages WHERE indexed = 1) "
                               "FROM messages WHERE indexed = 0"),
              got.size() < 3 ? "1" : "");
  }
  // Seven rows in threes; the call that returned 0 ended the loop and is not listed.
  EXPECT_EQ(got, (std::vector<int>{3, 3, 1}));
  EXPECT_EQ(s->Search({.Text = "shared"})->Total, 7);
  EXPECT_EQ(s->Search({.Text = "body4"})->Total, 1);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search WHERE rowid NOT IN (SELECT rowid FROM messages)"), 0);
}

TEST(IndexPending, ACallWhoseTextExceedsOneWriteWritesInSeveral) {
  TempDir t;
  auto s = *Store::Open(t.path());
  s->SetIndexOnRecord(false);
  // 30 bodies of 100 kB: more text than one transaction takes.
  for (int i = 0; i < 30; ++i) {
    std::string body;
    while (body.size() < 102400) body += fmt::format("filler{} ", i % 3);
    ASSERT_TRUE(s->SaveMessage(fmt::format("Subject: marker{0}\n\n{1}", i, body),
                               {.ID = fmt::format("m{}", i), .Date = 0}));
  }
  // The limit of 100 is above the 30 rows, so the row count is not what splits the work, and one
  // call must return the total of all its writes.
  EXPECT_EQ(s->IndexPending(Context::Unbounded(), 100).value_or(-1), 30);
  // Rows from the start, middle and end, so that a lost write would likely show.
  for (int i : {0, 17, 29}) EXPECT_EQ(s->Search({.Text = fmt::format("marker{}", i)})->Total, 1) << i;
  // Every full-text row sits at its own message's rowid.
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search s JOIN messages m ON m.rowid = s.rowid AND m.id = s.id"), 30);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM messages WHERE indexed = 0"), 0);
}

}  // namespace
}  // namespace ambervale::archive
