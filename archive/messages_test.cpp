/*
 * Exercises how the archive stores mail: raw bytes go to a file under mail/year/month and facts
 * about them to a SQLite row. The fixture opens a new Store over a temporary folder and a fake
 * clock, and the tests save messages through it, then look at the file on disk, at the Store's own
 * answers, or at the row. Row checks go through a separate read-only connection, so they see what
 * reached the database and not what the Store reports. Header parsing and label matching are pure
 * functions, tested without the fixture.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "archive/db.h"
#include "archive/store_impl.h"
#include "testing/archive_support.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

// Reads one text column of one row straight from the database file.
std::string column(Store& s, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2((s.Dir() / "index.nosync/ambervale.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  // A query that fails or finds nothing leaves this marker, so a missing row can't pass for a
  // column holding empty text.
  std::string out = "<no row>";
  {
    // The inner block ends the statement's life before sqlite3_close, which refuses to close a
    // connection that still has unfinalized statements.
    auto st = db::Stmt::Prepare(h, sql);
    if (st && st->step().value_or(false)) out = st->text(0);
  }
  sqlite3_close(h);
  return out;
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.path(), clock_);
    ASSERT_TRUE(s) << s.error().text();
    s_ = *s;
  }
  TempDir dir_;
  // This instant is 2023-11-14 22:13:20 UTC. It shows up again as fetched_at and as the stamp in
  // set-aside names, so changing it breaks those expectations.
  FakeClock clock_{Time{std::chrono::seconds(1700000000)}};
  std::shared_ptr<Store> s_;
};

TEST_F(Messages, FileGoesUnderTheUTCMonth) {
  // 2023-12-31 23:30 at UTC-5 is 2024-01-01 04:30 UTC.
  auto t = ParseRFC3339("2023-12-31T23:30:00-05:00");
  ASSERT_TRUE(t);
  std::string raw = "Subject: new year\r\n\r\nbody\r\n";
  ASSERT_TRUE(s_->SaveMessage(raw, {.ID = "18c0ffee", .Date = UnixMillis(*t)}));
  // The CRLF line ends must come back unchanged: the file holds the message byte for byte.
  EXPECT_EQ(ReadFile(dir_ / "mail/2024/01/18c0ffee.eml").value_or(""), raw);
  EXPECT_EQ(column(*s_, "SELECT path FROM messages"), "mail/2024/01/18c0ffee.eml");
  EXPECT_EQ(column(*s_, "SELECT fetched_at FROM messages"), "1700000000");
}

TEST_F(Messages, RowColumnsAsStored) {
  struct Case {
    MessageMeta meta;
    std::string labels, snippet, source;
  };
  // The first case sets nothing but the ID, so it pins the defaults: no labels is stored as a
  // single space and the source is gmail. The second shows HTML entities in a given snippet being
  // decoded before storage.
  const Case cases[] = {
      {{.ID = "a1"}, " ", "body", "gmail"},  // an empty snippet comes from the text
      {{.ID = "a2", .Labels = {"INBOX", "UNREAD"}, .Snippet = "it&#39;s &amp; more",
        .Source = "takeout"},
       " INBOX UNREAD ", "it's & more", "takeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta.ID);
    ASSERT_TRUE(s_->SaveMessage("Subject: x\n\nbody", c.meta));
    std::string where = " FROM messages WHERE id = '" + c.meta.ID + "'";
    EXPECT_EQ(column(*s_, "SELECT labels" + where), c.labels);
    EXPECT_EQ(column(*s_, "SELECT snippet" + where), c.snippet);
    EXPECT_EQ(column(*s_, "SELECT source" + where), c.source);
  }
}

TEST_F(Messages, ResavingReplacesAllButIndexState) {
  s_->SetIndexOnRecord(false);
  ASSERT_TRUE(s_->SaveMessage("Subject: one\n\n1", {.ID = "a", .Thread = "t1", .Deleted = true}));
  std::string where = " FROM messages WHERE id = 'a'";
  // Pretend the indexer ran with its own findings.
  sqlite3* h = nullptr;
  // This second connection writes behind the Store's back and is closed before the next save, so
  // it can't hold a lock against it.
  sqlite3_open((dir_ / "index.nosync/ambervale.db").c_str(), &h);
  ASSERT_TRUE(db::Exec(h, "UPDATE messages SET indexed = 1, attachments = 7"));
  sqlite3_close(h);
  ASSERT_TRUE(s_->SaveMessage("Subject: two\n\n22", {.ID = "a", .Thread = "t2", .Labels = {"X"}}));
  // The columns run together as t2, two, " X ", 0, 16, 1, 7. The second save cleared the deleted
  // flag and set the size to 16 bytes (12 for the subject line, 2 newlines, 2 of body), while
  // indexed 1 and attachments 7 survive from the UPDATE.
  EXPECT_EQ(column(*s_, "SELECT thread_id || subject || labels || deleted || size || indexed || "
                        "attachments" + where),
            "t2two X 01617");
}

TEST_F(Messages, AFolderInTheFilesPlaceIsSetAsideBesideIt) {
  std::vector<std::string> notes;
  s_->SetNotes([&](const std::string& line) { notes.push_back(line); });
  const fs::path place = dir_ / "mail/1970/01/f1.eml";
  const std::string aside = "f1.eml.set-aside-20231114T221320Z";
  // The inner folder makes the obstacle non-empty, so finding it later proves the folder was moved
  // whole and not deleted. The save below gives no date, which files the message under 1970/01.
  ASSERT_TRUE(MakeDirs(place / "inner", 0755));
  ASSERT_TRUE(s_->SaveMessage("Subject: one\n\n1", {.ID = "f1"}));
  EXPECT_EQ(ReadFile(place).value_or(""), "Subject: one\n\n1");
  EXPECT_TRUE(fs::is_directory(place.parent_path() / aside / "inner"));
  // Again within the same second: the name of the first stays its own.
  ASSERT_TRUE(fs::remove(place));
  ASSERT_TRUE(MakeDirs(place, 0755));
  ASSERT_TRUE(s_->SaveMessage("Subject: two\n\n2", {.ID = "f1"}));
  EXPECT_EQ(ReadFile(place).value_or(""), "Subject: two\n\n2");
  EXPECT_TRUE(fs::is_directory(place.parent_path() / aside / "inner"));
  EXPECT_TRUE(fs::is_directory(place.parent_path() / (aside + "-2")));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "a folder stood in the place of the message file mail/1970/01/f1.eml: set aside as " + aside,
                       "a folder stood in the place of the message file mail/1970/01/f1.eml: set aside as " + aside + "-2"}));
  // Both saves used the id f1, so the second replaced the row and added none.
  EXPECT_EQ(s_->Counts()->Messages, 1);
}

TEST_F(Messages, RefusesIdsThatAreNotLettersAndDigits) {
  // The explicit length 3 keeps the NUL byte inside the string; without it the id would end at
  // "a", which is valid.
  for (std::string id : std::vector<std::string>{"", "../x", "a/b", std::string("a\0b", 3), "a.b", "ä"}) {
    SCOPED_TRACE(id);
    auto r = s_->SaveMessage("x", {.ID = id});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "message id " + Quote(id) + " is not valid");
  }
  EXPECT_TRUE(s_->Known()->empty());
}

TEST_F(Messages, BytesThatAreNoMessageAreStillStored) {
  ASSERT_TRUE(s_->SaveMessage(" leading blank is no header\n", {.ID = "z"}));
  // Empty text here still proves that a row exists, since column would otherwise give its marker.
  EXPECT_EQ(column(*s_, "SELECT message_id || subject || sender || recipients FROM messages"), "");
  EXPECT_EQ(s_->Known()->at("z"), true);
}

TEST(Headers, SummaryOfAMessage) {
  std::string raw =
      "Message-ID:   <x@y>  \r\n"
      "From: =?utf-8?q?J=C3=B6rg?= <j@x>\r\n"
      "To: a@x\r\n"
      "Cc: c@x\r\n"
      "To: b@x,\r\n"
      " d@x\r\n"
      "Subject: =?x-unknown?Q?hi?= there\r\n"
      "\r\n"
      "body";
  HeaderSummary h = headers(raw);
  EXPECT_EQ(h.MessageID, "<x@y>");
  EXPECT_EQ(h.Sender, "Jörg <j@x>");
  // Both To fields come first, in order, and Cc last, although Cc stands between them in the
  // message. The folded line is joined to the one before it.
  EXPECT_EQ(h.Recipients, "a@x, b@x, d@x, c@x");
  // A word of a charset no table knows gives its bytes, as mature readers show them.
  EXPECT_EQ(h.Subject, "hi there");
}

TEST_F(Messages, KnownHasAndSetLabels) {
  EXPECT_TRUE(s_->Known()->empty());
  ASSERT_TRUE(s_->SaveMessage("Subject: a\n\n", {.ID = "a", .Date = 0}));
  ASSERT_TRUE(s_->SaveMessage("Subject: b\n\n", {.ID = "b", .Date = 0}));
  // An unknown id in the list is no error and creates no entry.
  ASSERT_TRUE(s_->MarkDeleted({"b", "nope"}));
  auto k = s_->Known();
  ASSERT_TRUE(k);
  // The mapped value is false for a message marked deleted, which stays in the map.
  EXPECT_EQ(*k, (std::map<std::string, bool>{{"a", true}, {"b", false}}));

  EXPECT_TRUE(s_->Has("a").value_or(false));
  EXPECT_FALSE(s_->Has("nope").value_or(true));
  fs::remove(dir_ / "mail/1970/01/a.eml");
  // The fallback is the opposite of the expected answer, so an error fails the check too. Has
  // needs the file itself: with it gone the answer is false, though nothing removed the row.
  EXPECT_FALSE(s_->Has("a").value_or(true));

  EXPECT_FALSE(s_->SetLabels("nope", {"INBOX"}).value_or(true));
  EXPECT_TRUE(s_->SetLabels("b", {"INBOX"}).value_or(false));
  // Setting labels on a message marked deleted brings it back: b was false above.
  EXPECT_TRUE(s_->Known()->at("b"));
}

TEST_F(Messages, AdjustLabelsKeepsOrder) {
  struct Case {
    std::vector<std::string> add, remove;
    std::string want;
  };
  // Added labels go at the end, once each in order of first appearance, so B, A, B gives B A. A
  // label both added and removed stays, and in its old place: removing first and adding after
  // would give UNREAD INBOX.
  const Case cases[] = {
      {{"STARRED"}, {"UNREAD"}, " INBOX STARRED "},
      {{"INBOX"}, {"INBOX"}, " INBOX UNREAD "},
      {{}, {"INBOX", "UNREAD"}, " "},
      {{"B", "A", "B"}, {}, " INBOX UNREAD B A "},
  };
  for (const auto& c : cases) {
    // Saving under the same id resets the labels, so no case inherits the result of the one
    // before.
    ASSERT_TRUE(s_->SaveMessage("Subject: a\n\n", {.ID = "a", .Labels = {"INBOX", "UNREAD"}}));
    ASSERT_TRUE(s_->AdjustLabels({"missing", "a"}, c.add, c.remove));
    EXPECT_EQ(column(*s_, "SELECT labels FROM messages WHERE id = 'a'"), c.want);
  }
}

TEST_F(Messages, WithLabelMatchesWholeIds) {
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "a", .Labels = {"INBOX", "SPAM"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "b", .Labels = {"SPAMMY"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "c", .Labels = {"spam"}, .Deleted = true}));
  // SPAMMY doesn't match because the whole id must, spam does because case is folded, and being
  // deleted doesn't exclude c.
  EXPECT_EQ(*s_->WithLabel("SPAM"), (std::set<std::string>{"a", "c"}));
}

TEST(LabelSet, TextAndMembership) {
  EXPECT_EQ(LabelSet({}), " ");
  EXPECT_EQ(LabelSet({"INBOX", "UNREAD"}), " INBOX UNREAD ");
  EXPECT_EQ(SplitLabels(" INBOX  UNREAD "), (std::vector<std::string>{"INBOX", "UNREAD"}));
  struct Case {
    const char* set;
    const char* id;
    bool want;
  };
  // The same rules as SQL LIKE: ASCII case folded, % and _ as wildcards.
  for (auto c : {Case{" INBOX SPAM ", "SPAM", true}, Case{" SPAMMY ", "SPAM", false},
                 Case{" inbox ", "INBOX", true}, Case{" Label_1 ", "Label_1", true},
                 Case{" LabelX1 ", "Label_1", true}, Case{" A B ", "A%B", true},
                 Case{" ", "", false}, Case{" Ä ", "ä", false}}) {
    SCOPED_TRACE(std::string(c.set) + "|" + c.id);
    // The spaces around each id keep SPAM from matching inside SPAMMY. The wildcard in A%B can
    // span two neighbouring labels, and an empty id matches nothing in an empty set.
    EXPECT_EQ(HasLabel(c.set, c.id), c.want);
  }
}

TEST_F(Messages, LabelCountsAndOrder) {
  ASSERT_TRUE(s_->SetLabelNames({{"INBOX", "inbox", "system"},
                                 {"Label_2", "Archive", "user"},
                                 {"UNREAD", "UNREAD", "system"},
                                 {"Label_9", "unused", "user"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "a", .Labels = {"INBOX", "UNREAD", "Label_2"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "b", .Labels = {"INBOX", "NOROW"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "c", .Labels = {"INBOX", "UNREAD"}, .Deleted = true}));
  auto c = s_->LabelCounts();
  ASSERT_TRUE(c);
  std::vector<std::string> got;
  for (const auto& l : *c) got.push_back(fmt::format("{}:{}/{}", l.Name, l.Total, l.Unread));
  // Deleted c is not counted, which leaves inbox with a and b, and a alone unread. NOROW has no
  // name row and is left out, while a named label without mail appears with zeros. Names sort
  // without regard to case; by bytes, UNREAD would come before inbox.
  EXPECT_EQ(got, (std::vector<std::string>{"Archive:1/1", "inbox:2/1", "UNREAD:1/1", "unused:0/0"}));
}

// Mail in Trash or Spam counts there only, whatever other labels it keeps.
TEST_F(Messages, TrashAndSpamCountOnlyThere) {
  ASSERT_TRUE(s_->SetLabelNames({{"INBOX", "INBOX", "system"},
                                 {"TRASH", "TRASH", "system"},
                                 {"SPAM", "SPAM", "system"},
                                 {"UNREAD", "UNREAD", "system"},
                                 {"Label_2", "work", "user"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "a", .Labels = {"INBOX", "UNREAD", "Label_2"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "b", .Labels = {"INBOX", "UNREAD", "TRASH", "Label_2"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "c", .Labels = {"INBOX", "SPAM"}}));
  ASSERT_TRUE(s_->SaveMessage("x", {.ID = "d", .Labels = {"UNREAD", "SPAM", "TRASH"}}));
  auto c = s_->LabelCounts();
  ASSERT_TRUE(c);
  std::vector<std::string> got;
  for (const auto& l : *c) got.push_back(fmt::format("{}:{}/{}", l.Name, l.Total, l.Unread));
  // Message d carries both SPAM and TRASH and counts under each, so TRASH has b and d, and SPAM
  // has c and d. Only a is left for INBOX, UNREAD and work.
  EXPECT_EQ(got, (std::vector<std::string>{"INBOX:1/1", "SPAM:2/1", "TRASH:2/2", "UNREAD:1/1", "work:1/1"}));
}

TEST_F(Messages, SetLabelNamesReplacesTheTable) {
  ASSERT_TRUE(s_->SetLabelNames({{"A", "a", "user"}, {"B", "b", "user"}}));
  ASSERT_TRUE(s_->SetLabelNames({{"C", "c", "user"}}));
  EXPECT_EQ(*s_->LabelNames(), (std::map<std::string, std::string>{{"C", "c"}}));
  // A duplicate id fails the insert; the old table stays.
  EXPECT_FALSE(s_->SetLabelNames({{"D", "d", "user"}, {"D", "d", "user"}}));
  // No D row remains either, so a failed call changes nothing at all.
  EXPECT_EQ(*s_->LabelNames(), (std::map<std::string, std::string>{{"C", "c"}}));
}

}  // namespace
}  // namespace ambervale::archive
