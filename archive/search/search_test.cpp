/*
 * Checks searching and indexing from outside: messages are saved into a store in a temporary
 * directory, then queried, and the ids, order and totals are compared with written or computed
 * answers. The fixture's six small messages serve the tables of query words; larger sets built in
 * the tests reach the different search plans, the kept matches and the size caps. Where a test
 * must look at or disturb what Search does not show, it opens the database file with a SQLite
 * connection of its own, beside the store or after it is closed. The word, label and snippet
 * helpers are tested directly, without a store.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include <fmt/ranges.h>

#include "archive/db.h"
#include "archive/search/query.h"
#include "archive/row.h"
#include "archive/store_impl.h"
#include "testing/archive_support.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

// The messages are written positionally, so the order of the fields matters: in "3000, false,
// true" the date is followed by deleted, then attachment. A field left out at the end keeps its
// default, and an empty snippet leaves the store to take one from the body.
struct Msg {
  std::string id, from, to, subject, body;
  std::vector<std::string> labels;
  int64_t date;
  bool deleted = false;
  bool attachment = false;
  std::string snippet;
};

// Builds the message text that SaveMessage parses. With an attachment the body becomes the first
// part of a multipart message and a PDF part follows, whose name is what filename:report finds;
// the boundary "x" must therefore not appear as a line "--x" in a body.
std::string raw(const Msg& m) {
  std::string head = "From: " + m.from + "\nTo: " + m.to + "\nSubject: " + m.subject + "\n";
  if (!m.attachment) return head + "\n" + m.body + "\n";
  return head +
         "Content-Type: multipart/mixed; boundary=\"x\"\n\n--x\nContent-Type: text/plain\n\n" +
         m.body + "\n--x\nContent-Type: application/pdf; name=\"report-q3.pdf\"\n\nPDF\n--x--\n";
}

// Each test gets a new directory and store with the same six messages, so a test may add messages
// or change modes without touching the next. Dates rise with the number in the id, which makes the
// default order the ids backwards, without the deleted m4 and m6 in Spam.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = *Store::Open(dir_.path());
    // The names let label:Work and in:familie find Label_7 and Label_8. STARRED and SPAM are given
    // no name here, yet is:starred and in:spam still work, since a label without a name is looked
    // up by its upper-cased id.
    ASSERT_TRUE(s_->SetLabelNames({{"INBOX", "INBOX", "system"},
                                   {"Label_7", "work", "user"},
                                   {"Label_8", "Familie", "user"},
                                   {"UNREAD", "UNREAD", "system"}}));
    const Msg msgs[] = {
        {"m1", "Ann Lee <ann@x.org>", "bob@y.org", "Lunch plans", "shall we meet at noon",
         {"INBOX", "UNREAD", "Label_7"}, 1000},
        {"m2", "bob@y.org", "ann@x.org", "Re: plans for lunch", "yes, noon works",
         {"INBOX"}, 2000},
        {"m3", "Jürgen Müller <jm@z.de>", "ann@x.org", "Quarterly report", "see the attached file",
         {"INBOX", "STARRED", "Label_8"}, 3000, false, true},
        {"m4", "carol@q.org", "ann@x.org", "Old news", "nothing here", {"Label_7"}, 4000, true},
        {"m5", "dave@q.org", "cc@x.org", "colon:word test", "foo bar baz",
         {"INBOX", "UNREAD"}, 5000, false, false, "a &amp;amp; b"},
        {"m6", "Ann Other <ann2@x.org>", "bob@y.org", "lunch", "more lunch", {"SPAM"}, 6000},
    };
    // Each thread id is "t" before the message id, so m5 is in thread tm5.
    for (const auto& m : msgs) {
      ASSERT_TRUE(s_->SaveMessage(raw(m), {.ID = m.id, .Thread = "t" + m.id, .Labels = m.labels,
                                           .Date = m.date, .Snippet = m.snippet,
                                           .Deleted = m.deleted}));
    }
  }
  // Writes the page's ids in their order, then " /" and the number of all matches, which a page
  // does not shorten: offset 1 and limit 2 of four matches give "m2 m3 /4". No match gives " /0"
  // with its leading space. A failed search becomes text too, so the comparison fails with the
  // error in view.
  std::string ids(const Query& q) {
    auto r = s_->Search(q);
    if (!r) return "error: " + r.error().text();
    std::string out;
    for (const auto& row : r->Rows) out += (out.empty() ? "" : " ") + row.ID;
    return out + " /" + std::to_string(r->Total);
  }
  TempDir dir_;
  std::shared_ptr<Store> s_;
};

TEST_F(Search, QueryTable) {
  struct Case {
    Query q;
    std::string want;
  };
  // Terms that name nothing known, such as is:important and has:pdf, narrow nothing, while an
  // unknown field such as foo:bar becomes two words. LabelName must match in case, unlike label:
  // in the text. Subjects are ordered with their "Re:" kept: descending gives "re: plans",
  // "quarterly", "lunch plans", "colon", so m2 m3 m1 m5. A negative offset counts as 0.
  const Case cases[] = {
      {{}, "m5 m3 m2 m1 /4"},  // m6 is in Spam: it shows there only
      {{.Deleted = true}, "m4 /1"},
      {{.Text = "lunch", .Deleted = true}, " /0"},
      {{.Text = "is:unread"}, "m5 m1 /2"},
      {{.Unread = true}, "m5 m1 /2"},
      {{.Text = "is:read"}, "m3 m2 /2"},
      {{.Text = "is:important"}, "m5 m3 m2 m1 /4"},
      {{.Text = "is:Starred"}, "m3 /1"},
      {{.Text = "has:attachments"}, "m3 /1"},
      {{.Text = "has:Attachment"}, "m3 /1"},
      {{.Text = "has:pdf"}, "m5 m3 m2 m1 /4"},
      {{.Text = "from:ann"}, "m1 /1"},
      {{.Text = "from:ann in:spam"}, "m6 /1"},
      {{.Label = "SPAM"}, "m6 /1"},
      {{.Text = "lunch"}, "m2 m1 /2"},
      {{.Text = "lunch", .Label = "spam"}, "m6 /1"},
      {{.Text = "to:ann@x.org"}, "m3 m2 /2"},
      {{.Text = "subject:\"plans lunch\""}, "m2 m1 /2"},
      {{.Text = "filename:report"}, "m3 /1"},
      {{.Text = "in:inbox"}, "m5 m3 m2 m1 /4"},
      {{.Text = "label:Work"}, "m1 /1"},
      {{.Text = "in:familie lunch"}, " /0"},
      {{.Text = "foo:bar"}, "m5 /1"},
      {{.Text = "colon:word"}, "m5 /1"},
      {{.Text = "!!!"}, " /0"},
      {{.Text = "Muller"}, "m3 /1"},
      {{.Text = "müller"}, "m3 /1"},
      {{.Text = "noon works"}, "m2 /1"},
      {{.Text = "noon"}, "m2 m1 /2"},
      {{.Label = "Label_7"}, "m1 /1"},
      {{.Label = "NOPE"}, " /0"},
      {{.LabelName = "work"}, "m1 /1"},
      {{.LabelName = "Work"}, " /0"},
      {{.Without = {"UNREAD", "SPAM"}}, "m3 m2 /2"},
      {{.Text = "from:\"ann lee\" subject:lunch is:unread in:work"}, "m1 /1"},
      {{.Sort = "from", .Ascending = true}, "m1 m2 m5 m3 /4"},
      {{.Sort = "subject"}, "m2 m3 m1 m5 /4"},
      {{.Sort = "to", .Ascending = true}, "m2 m3 m1 m5 /4"},  // ann (by date), bob, cc
      {{.Sort = "to"}, "m5 m1 m3 m2 /4"},
      {{.Ascending = true, .Offset = 1, .Limit = 2}, "m2 m3 /4"},
      {{.Offset = -5, .Limit = 1}, "m5 /4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("text={} label={} labelName={}", c.q.Text, c.q.Label, c.q.LabelName));
    EXPECT_EQ(ids(c.q), c.want);
  }
}

// "me" of to:, cc: and from: is any of the account's own addresses (its send-as ones too): the
// mail sent to any of them, and what it sent from any of them.
TEST_F(Search, MeIsAnyOfTheAccountsAddresses) {
  const std::vector<std::string> ann = {"ann@x.org"}, annAndAlias = {"ann@x.org", "CC@x.org"},
                                 senders = {"ann@x.org", "jm@z.de"};
  struct Case {
    Query q;
    std::string want;
  };
  const Case cases[] = {
      {{.Text = "to:me", .Me = ann}, "m3 m2 /2"},
      {{.Text = "to:me", .Me = annAndAlias}, "m5 m3 m2 /3"},
      {{.Text = "cc:me", .Me = annAndAlias}, "m5 m3 m2 /3"},
      {{.Text = "to:me noon", .Me = annAndAlias}, "m2 /1"},
      {{.Text = "to:me", .Deleted = true, .Me = ann}, "m4 /1"},
      {{.Text = "from:me", .Me = senders}, "m3 m1 /2"},
      {{.Text = "from:me", .Sort = "from", .Ascending = true, .Me = senders}, "m1 m3 /2"},
      // ann2@x.org is no address of the account.
      {{.Text = "from:me", .Label = "SPAM", .Me = senders}, " /0"},
      {{.Text = "from:me to:me", .Me = senders}, "m3 /1"},
      // Without the account's addresses "me" is a word of the field.
      {{.Text = "to:me"}, " /0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("text={} me={}", c.q.Text, fmt::join(c.q.Me, ",")));
    EXPECT_EQ(ids(c.q), c.want);
    // The same query runs again as one SQL statement, which must give the same rows and total as
    // the usual plans. The mode belongs to the store, so it is switched back before the next case;
    // otherwise later cases would compare the plain search with itself.
    s_->SetPlainSearches(true);
    EXPECT_EQ(ids(c.q), c.want) << "plain";
    s_->SetPlainSearches(false);
  }
}

// One sender's or one subject's messages stay in date order, in the chosen direction, whatever
// order they were saved in.
TEST_F(Search, EqualSendersAndSubjectsGoByDate) {
  // By date the messages rank s2, s4, s0, s3, s1, unlike the order they are saved in, so an answer
  // in row order would be seen.
  const int64_t dates[] = {7300, 7100, 7500, 7200, 7400};
  for (int i = 0; i < 5; ++i) {
    // The senders differ only in the case of the Z. Sorting folds case, so all five tie and the
    // date decides; an order by the raw text would put the capital ones, s0, s2 and s4, in a group
    // of their own.
    const Msg m{"s" + std::to_string(i), i % 2 ? "zed@q.org" : "Zed@q.org", "ann@x.org", "zzz same", "x",
                {"Label_8"}, dates[i]};
    ASSERT_TRUE(s_->SaveMessage(raw(m), {.ID = m.id, .Thread = "t" + m.id, .Labels = m.labels, .Date = m.date}));
  }
  // Descending turns the dates around as well as the senders. m3 also has Label_8; its sender
  // "jürgen müller" and subject "quarterly report" both come before those of the five, so it is
  // last here and first when ascending.
  EXPECT_EQ(ids({.Label = "Label_8", .Sort = "from"}), "s2 s4 s0 s3 s1 m3 /6");
  EXPECT_EQ(ids({.Label = "Label_8", .Sort = "from", .Ascending = true}), "m3 s1 s3 s0 s4 s2 /6");
  EXPECT_EQ(ids({.Label = "Label_8", .Sort = "subject"}), "s2 s4 s0 s3 s1 m3 /6");
  EXPECT_EQ(ids({.Label = "Label_8", .Sort = "subject", .Ascending = true}), "m3 s1 s3 s0 s4 s2 /6");
}

TEST_F(Search, RowFields) {
  auto r = s_->Search({.Text = "colon"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Rows.size(), 1u);
  const Row& row = r->Rows[0];
  EXPECT_EQ(row.Snippet, "a &amp; b");  // stored unescaped once; returned as stored
  EXPECT_TRUE(row.Unread);
  EXPECT_FALSE(row.Starred);
  EXPECT_EQ(row.Labels, (std::vector<std::string>{"INBOX", "UNREAD"}));
  EXPECT_EQ(row.Thread, "tm5");
  auto m3 = s_->Search({.Text = "quarterly"});
  ASSERT_TRUE(m3);
  ASSERT_EQ(m3->Rows.size(), 1u);
  EXPECT_EQ(m3->Rows[0].Sender, "Jürgen Müller");
  EXPECT_EQ(m3->Rows[0].Attachments, 1);
  // m3 was saved without a snippet, so this one is made from the text of its body.
  EXPECT_EQ(m3->Rows[0].Snippet, "see the attached file");
}

// A row of a result carries the start of a huge subject, sender and recipient list; the view has
// them whole.
TEST_F(Search, RowsCarryTheStartOfHugeTexts) {
  // A word here has a two-byte character, so a cut at a byte count may fall in its middle; the
  // checks below ask for valid UTF-8 and a closing ellipsis within kListedText bytes.
  std::string subject = "huge";
  while (subject.size() < 1'000'000) subject += " wörd";
  std::string to;
  for (int i = 0; i < 20'000; ++i) to += (i ? ", " : "") + fmt::format("P{} <p{}@x.org>", i, i);
  // The name is in quotes so that it is read as one display name. It is long enough that Sender,
  // which is derived from From, has to be held to the limit as well.
  const std::string from = "\"" + std::string(10'000, 'n') + "\" <n@x.org>";
  ASSERT_TRUE(s_->SaveMessage("From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\n\nbody\n",
                              {.ID = "h1", .Labels = {"INBOX"}, .Date = 9000}));
  auto r = s_->Search({.Text = "huge"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Rows.size(), 1u);
  const Row& row = r->Rows[0];
  EXPECT_LE(row.Subject.size(), kListedText);
  EXPECT_TRUE(row.Subject.starts_with("huge wörd wörd"));
  EXPECT_TRUE(row.Subject.ends_with("…"));
  EXPECT_TRUE(IsValidUTF8(row.Subject));
  EXPECT_LE(row.From.size(), kListedText);
  EXPECT_LE(row.Sender.size(), kListedText);
  EXPECT_TRUE(row.Sender.starts_with("nnnn"));
  EXPECT_LE(row.To.size(), kListedText);
  EXPECT_TRUE(row.To.starts_with("P0 <p0@x.org>, P1 <p1@x.org>"));
  // The list is cut between recipients: the last one shown is whole, followed by a comma and the
  // ellipsis, so no half address appears.
  EXPECT_TRUE(row.To.ends_with("@x.org>, …")) << row.To.substr(row.To.size() - 40);
  auto view = s_->Message("h1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->row.Subject, subject);
  EXPECT_EQ(view->row.To, to);
}

TEST_F(Search, Limits) {
  for (int i = 0; i < 210; ++i) {
    ASSERT_TRUE(s_->SaveMessage("Subject: bulk\n\nbulk", {.ID = fmt::format("b{}", i), .Date = i}));
  }
  // With a limit of 0 the default of 200 rows applies, while Total still counts all 210.
  auto d = s_->Search({.Text = "bulk", .Limit = 0});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Rows.size(), 200u);
  EXPECT_EQ(d->Total, 210);
  // A limit above the highest allowed is brought down to it, not replaced by the default, so all
  // 210 rows come back rather than 200.
  auto big = s_->Search({.Text = "bulk", .Limit = 50000});
  EXPECT_EQ(big->Rows.size(), 210u);
}

// Many messages, so that each plan serves some query: the date walk over bits, the walk that
// tests rows by SQL, and the sorted matches. Each result is checked against the rows worked out
// from the messages themselves. Dates are not in rowid order.
TEST(SearchPlans, EveryPlanGivesTheRowsOfTheQuery) {
  TempDir dir;
  auto s = *Store::Open(dir.path());
  // Replaces the syncing of message files with a call that does nothing, so saving 1200 messages
  // need not wait for the disk.
  s->SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
  ASSERT_TRUE(s->SetLabelNames({{"INBOX", "INBOX", "system"}, {"Label_7", "work", "user"}}));
  constexpr int kN = 1200;
  // What the test knows of each message, kept apart from the store: the expected rows are worked
  // out from these fields alone. The flags are filled positionally below, so their order must stay
  // as the initializer has it.
  struct M {
    std::string id;
    int64_t date;
    std::string words;
    bool work, inbox, unread, deleted;
    int from;
    bool trash = false, spam = false;
  };
  std::vector<M> ms;
  for (int i = 0; i < kN; ++i) {
    // 7919 shares no factor with 1200, so the remainders are all different and each message has
    // its own date: message 1 gets 719000, message 2 gets 238000. The moduli differ so that flags
    // and words overlap in many ways; message 1, for instance, is in the Inbox, unread, and has
    // the words "alpha meeting zz1".
    M m{fmt::format("m{}", i), (i * 7919) % kN * 1000LL, "", i % 4 == 0, i % 3 != 0, i % 6 == 1,
        i % 5 == 4, i % 20, i % 9 == 2, i % 13 == 5};
    // Each word ends with a space and none begins with one; the matcher below puts a space before
    // the whole text, so that the first word is found as the others are.
    auto add = [&](bool on, const char* w) {
      if (on) m.words += std::string(w) + " ";
    };
    add(i % 2 == 1, "alpha");
    add(i % 3 == 0, "beta");
    add(i % 50 == 0, "gamma");
    add(i % 5 == 0, "meet");
    add(i % 5 == 1, "meeting");
    add(i % 5 == 2, "Meetings");
    add(i % 7 == 0, "Café");
    m.words += fmt::format("zz{} ", i % 40);  // more words under "zz" than are spelt out
    ms.push_back(m);
    std::vector<std::string> labels;
    if (m.work) labels.push_back("Label_7");
    if (m.inbox) labels.push_back("INBOX");
    if (m.unread) labels.push_back("UNREAD");
    if (m.trash) labels.push_back("TRASH");
    if (m.spam) labels.push_back("SPAM");
    std::string raw = fmt::format("From: Person {0} <p{0}@example.com>\nSubject: s\n\n{1}\n", m.from, m.words);
    ASSERT_TRUE(s->SaveMessage(raw, {.ID = m.id, .Labels = labels, .Date = m.date, .Deleted = m.deleted}));
  }
  // Finds w at the start of a word, as a search does with its prefixes: "zz1" is met by zz1 and by
  // zz10 to zz19. It compares bytes, so case and accents count, and the cases must spell the words
  // as they were stored ("Meetings", "Café").
  auto has = [](const M& m, std::string_view w) { return (" " + m.words).find(" " + std::string(w)) != std::string::npos; };
  struct Case {
    Query q;
    std::function<bool(const M&)> want;
    bool trashToo = false;  // the query asks for Trash or Spam: their mail is not left out
  };
  // The conditions of want leave out deletion, Trash and Spam, which the loop applies to all cases
  // alike. from:p1 takes senders 1 and 10 to 19. Some offsets lie beyond the matches, as 900 does
  // with at most 800 Inbox messages: the page must be empty and the total still right.
  std::vector<Case> cases = {
      {{.Text = "alpha"}, [&](const M& m) { return has(m, "alpha"); }},
      {{.Text = "alph", .Ascending = true}, [&](const M& m) { return has(m, "alpha"); }},
      {{.Text = "ALPHA", .Offset = 300, .Limit = 50}, [&](const M& m) { return has(m, "alpha"); }},
      {{.Text = "alpha", .Deleted = true}, [&](const M& m) { return has(m, "alpha"); }},
      {{.Text = "meet"}, [&](const M& m) { return has(m, "meet") || has(m, "Meet"); }},
      {{.Text = "meetings"}, [&](const M& m) { return has(m, "Meetings"); }},
      {{.Text = "cafe"}, [&](const M& m) { return has(m, "Café"); }},
      {{.Text = "CAFÉ", .Limit = 20}, [&](const M& m) { return has(m, "Café"); }},
      {{.Text = "zz"}, [&](const M& m) { return has(m, "zz"); }},
      {{.Text = "zz1"}, [&](const M& m) { return has(m, "zz1"); }},
      {{.Text = "zz1 alpha"}, [&](const M& m) { return has(m, "zz1") && has(m, "alpha"); }},
      {{.Text = "zz alpha"}, [&](const M& m) { return has(m, "zz") && has(m, "alpha"); }},
      {{.Text = "zz", .Deleted = true}, [&](const M& m) { return has(m, "zz"); }},
      {{.Text = "beta zz in:work", .Offset = 10}, [&](const M& m) { return has(m, "beta") && has(m, "zz") && m.work; }},
      {{.Text = "zz is:read", .Limit = 30}, [&](const M& m) { return has(m, "zz") && !m.unread; }},
      {{.Text = "alpha beta"}, [&](const M& m) { return has(m, "alpha") && has(m, "beta"); }},
      {{.Text = "gamma"}, [&](const M& m) { return has(m, "gamma"); }},
      {{.Text = "gamma", .Sort = "from"}, [&](const M& m) { return has(m, "gamma"); }},
      {{.Text = "in:work"}, [&](const M& m) { return m.work; }},
      {{.Text = "label:inbox", .Offset = 900}, [&](const M& m) { return m.inbox; }},
      {{.Text = "in:work", .Deleted = true}, [&](const M& m) { return m.work; }},
      {{.Text = "alpha in:work"}, [&](const M& m) { return has(m, "alpha") && m.work; }},
      {{.Text = "is:unread alpha"}, [&](const M& m) { return m.unread && has(m, "alpha"); }},
      {{.Text = "from:p1"}, [&](const M& m) { return fmt::format("{}", m.from).starts_with("1"); }},
      {{.Text = "from:p1 gamma"}, [&](const M& m) { return fmt::format("{}", m.from).starts_with("1") && has(m, "gamma"); }},
      {{.Text = "is:read alpha"}, [&](const M& m) { return !m.unread && has(m, "alpha"); }},
      {{.Text = "is:read zz"}, [&](const M& m) { return !m.unread && has(m, "zz"); }},
      {{.Text = "is:read"}, [&](const M& m) { return !m.unread; }},
      {{.Text = "is:read alpha", .Limit = 5}, [&](const M& m) { return !m.unread && has(m, "alpha"); }},
      {{.Text = "is:read alpha", .Offset = 20, .Limit = 5}, [&](const M& m) { return !m.unread && has(m, "alpha"); }},
      {{.Text = "nothing"}, [&](const M&) { return false; }},
      {{.Label = "INBOX"}, [&](const M& m) { return m.inbox; }},
      {{.Label = "INBOX", .Offset = 700}, [&](const M& m) { return m.inbox; }},
      {{.Label = "INBOX", .Ascending = true, .Limit = 30}, [&](const M& m) { return m.inbox; }},
      {{.Label = "INBOX", .Unread = true}, [&](const M& m) { return m.inbox && m.unread; }},
      {{.Text = "in:trash"}, [&](const M& m) { return m.trash; }, true},
      {{.Text = "in:trash alpha"}, [&](const M& m) { return m.trash && has(m, "alpha"); }, true},
      {{.Label = "TRASH", .Unread = true}, [&](const M& m) { return m.trash && m.unread; }, true},
      {{.Text = "beta", .Label = "SPAM"}, [&](const M& m) { return m.spam && has(m, "beta"); }, true},
      {{.Text = "is:read", .Label = "SPAM"}, [&](const M& m) { return m.spam && !m.unread; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q.Text + (c.q.Deleted ? " (deleted)" : "") + " " + c.q.Sort);
    std::vector<const M*> rows;
    for (const auto& m : ms) {
      // Trash and Spam are hidden from ordinary queries, but a query of deleted mail shows them,
      // as does one that names either label.
      const bool hidden = (m.trash || m.spam) && !c.q.Deleted && !c.trashToo;
      if (m.deleted == c.q.Deleted && c.want(m) && !hidden) rows.push_back(&m);
    }
    // Gives the order the store must keep: sender first if asked for, then date, then id, all in
    // one direction. The sender case has messages at multiples of 50, which come from Person 0 and
    // Person 10 only, so most of its order is decided by date within one sender.
    std::sort(rows.begin(), rows.end(), [&](const M* a, const M* b) {
      if (c.q.Sort == "from") {
        std::string fa = fmt::format("Person {0} <p{0}@example.com>", a->from);
        std::string fb = fmt::format("Person {0} <p{0}@example.com>", b->from);
        if (fa != fb) return c.q.Ascending ? fa < fb : fa > fb;
      }
      if (a->date != b->date) {
        return c.q.Ascending ? a->date < b->date : a->date > b->date;
      }
      return c.q.Ascending ? a->id < b->id : a->id > b->id;
    });
    std::string want;
    int64_t limit = c.q.Limit > 0 ? c.q.Limit : 200;
    // Cuts the page from the sorted rows as the store should; the total below is compared with all
    // rows, not with the page.
    for (size_t i = c.q.Offset; i < rows.size() && i < static_cast<size_t>(c.q.Offset + limit); ++i) {
      want += rows[i]->id + " ";
    }
    // Twice: the second search is answered from the matches kept by the first.
    for (int run = 0; run < 2; ++run) {
      auto r = s->Search(c.q);
      ASSERT_TRUE(r) << r.error().text();
      std::string got;
      for (const auto& row : r->Rows) got += row.ID + " ";
      EXPECT_EQ(r->Total, static_cast<int64_t>(rows.size())) << run;
      EXPECT_EQ(got, want) << run;
    }
  }
}

// The matches kept between searches never outlive a change: one by this store, or a commit of
// another connection to the same file.
TEST(SearchCache, EveryChangeIsSeen) {
  TempDir dir;
  auto s = *Store::Open(dir.path());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(s->SaveMessage("Subject: s\n\nalpha beta\n", {.ID = fmt::format("m{}", i), .Labels = {"INBOX"},
                                                              .Date = i * 1000}));
  }
  // Asks for a word, a label, both, two words, and a word among read mail, so one string shows
  // whether any of these kinds of match was answered from before a change.
  auto totals = [&] {
    std::string out;
    for (const char* text : {"alpha", "in:inbox", "alpha in:inbox", "alpha beta", "is:read alpha"}) {
      auto r = s->Search({.Text = text});
      out += (out.empty() ? "" : " ") + (r ? std::to_string(r->Total) : r.error().text());
    }
    return out;
  };
  EXPECT_EQ(totals(), "4 4 4 4 4");
  // Nothing changed in between, so this round may be answered from the kept matches and must agree
  // with the first.
  EXPECT_EQ(totals(), "4 4 4 4 4");
  ASSERT_TRUE(s->MarkDeleted({"m0"}));
  EXPECT_EQ(totals(), "3 3 3 3 3");
  // The new labels replace the old: m1 leaves the Inbox and becomes unread. The word totals stay
  // at 3, while the label totals and the one of read mail fall to 2.
  ASSERT_TRUE(s->SetLabels("m1", {"UNREAD"}));
  EXPECT_EQ(totals(), "3 2 2 3 2");
  // A write of another connection to the index.
  auto written = [&](const char* sql) {
    // The store is not told of this write, so it has to notice the commit by itself. The timeout
    // waits up to five seconds for a lock held by the store, and the handle is closed even when
    // opening failed, as SQLite requires.
    sqlite3* h = nullptr;
    bool done = sqlite3_open((dir / "index.nosync/ambervale.db").c_str(), &h) == SQLITE_OK;
    sqlite3_busy_timeout(h, 5000);
    done = done && db::Exec(h, sql).has_value();
    sqlite3_close(h);
    return done;
  };
  // Deletion is held in both the message's row and its label rows, so a write from outside has to
  // change both, or word and label searches would disagree.
  ASSERT_TRUE(written("UPDATE messages SET deleted = 1 WHERE id = 'm2';"
                      "UPDATE message_labels SET deleted = 1 WHERE message = "
                      "(SELECT rowid FROM messages WHERE id = 'm2')"));
  EXPECT_EQ(totals(), "2 1 1 2 1");
  ASSERT_TRUE(s->SaveMessage("Subject: s\n\nalpha\n", {.ID = "m9", .Labels = {"INBOX"}, .Date = 9000}));
  EXPECT_EQ(totals(), "3 2 2 2 2");
  // Pages of one query, the later ones answered from the kept matches.
  std::string pages;
  // Three messages match, so the fourth page, at offset 3, is empty and adds nothing.
  for (int64_t offset = 0; offset < 4; ++offset) {
    auto r = s->Search({.Text = "alpha", .Offset = offset, .Limit = 1});
    ASSERT_TRUE(r);
    for (const auto& row : r->Rows) pages += row.ID + " ";
  }
  EXPECT_EQ(pages, "m9 m3 m1 ");
  s->ForgetSearches();
  EXPECT_EQ(totals(), "3 2 2 2 2");
  // One message deleted and another back in one write: the same totals, other rows.
  ASSERT_TRUE(written("UPDATE messages SET deleted = (id = 'm3') WHERE id IN ('m2', 'm3');"
                      "UPDATE message_labels SET deleted = 1 - deleted WHERE message IN "
                      "(SELECT rowid FROM messages WHERE id IN ('m2', 'm3'))"));
  // Of the messages with the word, m9 and m1 stay and m2 takes the place of m3. The total is 3
  // before and after, so only the ids can show that old matches were not used.
  auto r = s->Search({.Text = "alpha"});
  ASSERT_TRUE(r);
  std::string rows;
  for (const auto& row : r->Rows) rows += row.ID + " ";
  EXPECT_EQ(rows, "m9 m2 m1 ");
  EXPECT_EQ(r->Total, 3);
  // The dates kept for sorting see another connection's change of a date; the words' rows kept
  // across changes see a message written again without the word.
  ASSERT_TRUE(s->WarmSearches(2));
  // Gives the ids with the total after them, so a wrong order and a wrong count both show.
  auto order = [&] {
    auto r = s->Search({.Text = "alpha"});
    std::string out;
    if (!r) return r.error().text();
    for (const auto& row : r->Rows) out += row.ID + " ";
    return out + std::to_string(r->Total);
  };
  // Warming read two dates a statement and there are five rows, so the dates were gathered over
  // several statements before this order relied on them.
  EXPECT_EQ(order(), "m9 m2 m1 3");
  ASSERT_TRUE(written("UPDATE messages SET internal_date = 1 WHERE id = 'm9'"));
  // m9 falls from first to last because its date is now 1, below the 1000 of m1; with the dates
  // read earlier it would still be first.
  EXPECT_EQ(order(), "m2 m1 m9 3");
  ASSERT_TRUE(s->SaveMessage("Subject: s\n\nbeta\n", {.ID = "m1", .Labels = {"INBOX"}, .Date = 1000}));
  EXPECT_EQ(order(), "m2 m9 2");
}

TEST(FtsWords, Terms) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {Case{"", "\"\""}, Case{"!!!", "\"\""}, Case{"ann", "\"ann\"*"},
                 Case{"a@b.c it's", "(\"a@b.c\"* AND \"it's\"*)"},
                 Case{"foo:bar", "(\"foo\"* AND \"bar\"*)"}, Case{"Müller", "\"Müller\"*"},
                 Case{"x\"y", "(\"x\"* AND \"y\"*)"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ftsWords(c.in), c.want);
  }
}

TEST(LabelID, NamesIdsAndFallback) {
  // The map goes from id to name. Both are compared without regard to case, and what matches
  // neither is upper-cased as an id, also beyond ASCII as the last check shows.
  std::map<std::string, std::string> names{{"Label_1", "Work"}, {"INBOX", "INBOX"}};
  EXPECT_EQ(labelID("work", names), "Label_1");
  EXPECT_EQ(labelID("label_1", names), "Label_1");
  EXPECT_EQ(labelID("inbox", names), "INBOX");
  EXPECT_EQ(labelID("starred", names), "STARRED");
  EXPECT_EQ(labelID("müller", {}), "MÜLLER");
}

TEST(Snippet, WordsAndCap) {
  EXPECT_EQ(snippet("  a \n\t b  "), "a b");
  // The text is 201 bytes long and the two-byte character lies across the limit of 200. It is
  // dropped whole, and the ellipsis comes on top of the 199 bytes kept; a text of exactly 200
  // bytes is left as it is.
  std::string longText(199, 'x');
  longText += "é";  // bytes 199 and 200
  EXPECT_EQ(snippet(longText), std::string(199, 'x') + "…");
  EXPECT_EQ(snippet(std::string(200, 'y')), std::string(200, 'y'));
}

// Reads one number from the store's file through a read-only connection, so it sees what has been
// committed. It returns -1 when the statement cannot be prepared or gives no row, which no
// expected count equals. The inner block ends the statement's life before the close, because
// SQLite does not close a connection that still has statements.
int64_t count(Store& s, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2((s.Dir() / "index.nosync/ambervale.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  int64_t n = -1;
  {
    auto st = db::Stmt::Prepare(h, sql);
    if (st && st->step().value_or(false)) n = st->int64(0);
  }
  sqlite3_close(h);
  return n;
}

TEST(Index, BodyCappedOnACharacterBoundary) {
  TempDir t;
  auto s = *Store::Open(t.path());
  // The two-byte character takes bytes 102400 and 102401, counted from 1, so a plain cut at 102400
  // would split it. The index keeps the 102399 bytes before it.
  std::string body(102399, 'a');
  body += "é";  // crosses byte 102400
  body += std::string(150000 - body.size(), 'b');
  ASSERT_TRUE(s->SaveMessage("Subject: big\n\n" + body, {.ID = "big"}));
  // The cast makes length count bytes; of a text SQLite counts characters.
  EXPECT_EQ(count(*s, "SELECT length(CAST(body AS BLOB)) FROM search"), 102399);
  EXPECT_EQ(count(*s, "SELECT indexed FROM messages"), 1);
}

// The full text takes the start of a huge subject, recipient list and list of attachments, as of
// the body; the message's row keeps them whole, and every attachment is counted.
TEST(Index, HugeHeadersAndNamesCappedAsTheBody) {
  TempDir t;
  auto s = *Store::Open(t.path());
  std::string subject = "huge";
  while (subject.size() < 1'000'000) subject += " word";
  std::string to;
  for (int i = 0; i < 30'000; ++i) to += (i ? ", " : "") + fmt::format("p{}@x.org", i);
  std::string raw = "To: " + to + "\nSubject: " + subject +
                    "\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nparts\n";
  // Every part has a file name of its own; together the names come to over 200000 bytes, about
  // twice what the index takes.
  for (int i = 0; i < 20'000; ++i) raw += fmt::format("--B\nContent-Disposition: attachment; filename=\"name{}.txt\"\n\nx\n", i);
  raw += "--B--\n";
  ASSERT_TRUE(s->SaveMessage(raw, {.ID = "big"}));
  EXPECT_LE(count(*s, "SELECT length(CAST(subject AS BLOB)) FROM search"), 102400);
  EXPECT_LE(count(*s, "SELECT length(CAST(recipients AS BLOB)) FROM search"), 102400);
  EXPECT_LE(count(*s, "SELECT length(CAST(attachments AS BLOB)) FROM search"), 102400);
  // The lower bound shows that the list is filled up to near the cap rather than left out for
  // being too long.
  EXPECT_GT(count(*s, "SELECT length(CAST(attachments AS BLOB)) FROM search"), 100000);
  EXPECT_EQ(count(*s, "SELECT attachments FROM messages"), 20'000);
  // Counted in characters here, which equal bytes because the subject is ASCII.
  EXPECT_EQ(count(*s, "SELECT length(subject) FROM messages"), static_cast<int64_t>(subject.size()));
  // The start is found.
  auto r = s->Search({.Text = "p1@x.org"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Total, 1);
}

TEST(IndexPending, CatchesUpAndNeverRetriesUnreadableFiles) {
  TempDir t;
  auto s = *Store::Open(t.path());
  // Recording now leaves the rows unindexed, so IndexPending has work to do.
  s->SetIndexOnRecord(false);
  for (auto id : {"a", "b", "c"}) {
    ASSERT_TRUE(s->SaveMessage(fmt::format("Subject: {}\n\nword{}", id, id), {.ID = id, .Date = 0}));
  }
  // Date 0 puts the files in the folder of January 1970. Without its file, b has a row in the
  // database but no text to index.
  fs::remove(t / "mail/1970/01/b.eml");

  // The context has ended before the call, so the indexer stops before its first message, and the
  // next call still finds all three rows waiting.
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  cancel();
  auto stopped = s->IndexPending(ctx, 200);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), kCancelled));

  auto n = s->IndexPending(Context::Unbounded(), 200);
  ASSERT_TRUE(n) << n.error().text();
  // The count is of rows handled, not of texts added: b is among the three, marked as indexed
  // although it gets no full-text row, so the last call finds nothing left and returns 0.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM messages WHERE indexed = 0"), 0);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search"), 2);
  EXPECT_EQ(s->Search({.Text = "worda"})->Total, 1);
  EXPECT_EQ(s->IndexPending(Context::Unbounded(), 200).value_or(-1), 0);
}

TEST(Index, FullTextRowsOfOtherRowidsAreRedoneOnce) {
  TempDir t;
  {
    // The store lives in this block so that it is closed before the file is altered from outside.
    auto s = *Store::Open(t.path());
    ASSERT_TRUE(s->SaveMessage("Subject: alpha\n\nbody one", {.ID = "a", .Date = 0}));
    ASSERT_TRUE(s->SaveMessage("Subject: beta\n\nbody two", {.ID = "b", .Date = 0}));
  }
  // A database whose full-text rows were numbered on their own, as another writer may leave it.
  sqlite3* h = nullptr;
  sqlite3_open((t / "index.nosync/ambervale.db").c_str(), &h);
  // A full-text row must have the rowid of its message. This moves the row of a to 77, which is no
  // message's, and sets user_version back to 0; the next Open then drops that row and marks a as
  // not indexed, leaving the row of b in place.
  ASSERT_TRUE(db::Exec(h,
                       "DELETE FROM search WHERE id = 'a';"
                       "INSERT INTO search (rowid, id, subject, sender, recipients, body, attachments) "
                       "VALUES (77, 'a', 'alpha', '', '', 'body one', '');"
                       "PRAGMA user_version = 0;"));
  sqlite3_close(h);
  auto s = *Store::Open(t.path());
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search"), 1);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM messages WHERE indexed = 0"), 1);
  // Only a is indexed again. Afterwards "alpha" is found once, not twice, so nothing of the
  // misplaced row remains.
  EXPECT_EQ(s->IndexPending(Context::Unbounded(), 200).value_or(-1), 1);
  EXPECT_EQ(s->Search({.Text = "body"})->Total, 2);
  EXPECT_EQ(s->Search({.Text = "alpha"})->Total, 1);
  // Saving again replaces the row rather than adding one.
  ASSERT_TRUE(s->SaveMessage("Subject: gamma\n\nbody three", {.ID = "a", .Date = 0}));
  // The new text of a took the place of the old under the same rowid, so there are still two rows
  // and "alpha" finds nothing.
  EXPECT_EQ(count(*s, "SELECT count(*) FROM search"), 2);
  EXPECT_EQ(s->Search({.Text = "alpha"})->Total, 0);
}

}  // namespace
}  // namespace ambervale::archive
