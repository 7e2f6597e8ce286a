#include "ambervale/mail/mailbox_list.h"
#include "testing/app/sidebar_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <numeric>
#include <set>
#include <gtest/gtest.h>

#include "testing/app/event_loop.h"
#include "testing/app/fake_worker_model.h"
#include "ambervale/common/format.h"

namespace ambervale::mail {
namespace {

using Fake = client::FakeWorkerModel<api::Status>;
using nlohmann::json;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

using ::ambervale::testing::until;

api::Mailbox inbox() { return fixture::inbox({"archive", "read", "star"}, {"archive", "", "read"}); }

// A mailbox of n messages of one account, newest first: message i is dated n - i seconds after
// the epoch; each has an even-numbered twin date so ties can be arranged by the caller.
json rowJson(const QString& account, int i, qint64 date, bool unread = false) {
  return fixture::row(account.toStdString(), i, date, unread);
}

// Answers "search" like the worker: the page asked for of n messages, newest first, unread ones
// where unread(i) says so.
void serve(Fake& m, int n, std::function<bool(int)> unread = [](int) { return false; }, QString account = "a@x") {
  m.answerWith("search", [=](const json& b) -> Fake::Answer {
    auto rows = json::array();
    const int offset = std::max(0, b["offset"].get<int>()), limit = b["limit"].get<int>();
    // Oldest first when asked so: message n - 1 is the first row.
    const bool up = b["ascending"].get<bool>();
    for (int k = offset; k < std::min(n, offset + limit); ++k) {
      const int i = up ? n - 1 - k : k;
      if (b["unread"].get<bool>() && !unread(i)) continue;
      rows.push_back(rowJson(account, i, 1'000'000 - i, unread(i)));
    }
    return json{{"rows", rows}, {"total", n}};
  });
}

struct ListTest : ::testing::Test {
  Fake model;
  std::vector<QStringList> sidebarReloads;
  qint64 totalAtReload = -1;
  std::unique_ptr<MailboxList> list;

  void make(QStringList emails = {"a@x"}, api::Mailbox mailbox = inbox()) {
    list = std::make_unique<MailboxList>(model, std::move(emails), std::move(mailbox),
                                         [this](const QStringList& e) {
                                           sidebarReloads.push_back(e);
                                           totalAtReload = list->total();
                                         });
  }
  // A list of the one row r in a mailbox of that kind, loaded.
  void listOne(const json& r, const char* kind) {
    model.answer("search", json{{"rows", {r}}, {"total", 1}});
    api::Mailbox m = inbox();
    m.kind = kind;
    make({"a@x"}, m);
    list->start();
    settle();
  }
  std::vector<json> searches() const {
    std::vector<json> out;
    for (const auto& s : model.sent("search")) out.push_back(s.body);
    return out;
  }
  // The list made and started, every row it has loaded chosen; answers their keys.
  QSet<QString> startedChoosingAll() {
    make();
    list->start();
    settle();
    QSet<QString> all;
    for (const auto& r : list->rows()) all.insert(r.key());
    list->setSelection(all);
    return all;
  }
  std::pair<qint64, qint64> lastPage() const {
    auto b = model.sent("search").back().body;
    return {b["offset"].get<qint64>(), b["limit"].get<qint64>()};
  }
};

TEST_F(ListTest, TheSearchRequestPerFilterAndSortOrder) {
  api::Mailbox m = inbox();
  m.labelName = "Work/Trips";
  m.without = QStringList{"SPAM", "TRASH"};
  m.deleted = true;
  const json base = {{"email", "a@x"},     {"emails", {"a@x", "b@x"}}, {"text", ""},         {"label", "INBOX"},
                     {"labelName", "Work/Trips"},                      {"without", {"SPAM", "TRASH"}},
                     {"deleted", true},    {"unread", false},          {"starred", false},   {"attachments", false},
                     {"sort", "date"},     {"ascending", false},       {"offset", 0},        {"limit", 200},
                     {"find", json::array()}};
  struct Case {
    const char* name;
    std::function<void(MailboxList&)> change;
    json changed;  // the keys that differ from base
  };
  const std::vector<Case> cases = {
      {"as opened", [](MailboxList&) {}, json::object()},
      {"unread only", [](MailboxList& l) { l.setUnread(true); }, {{"unread", true}}},
      {"starred only", [](MailboxList& l) { l.setStarred(true); }, {{"starred", true}}},
      {"with attachments only", [](MailboxList& l) { l.setAttachments(true); }, {{"attachments", true}}},
      {"subject header, ascending",
       [](MailboxList& l) { l.sort(MailboxList::subjectColumn, Qt::AscendingOrder); },
       {{"sort", "subject"}, {"ascending", true}}},
      {"from header, descending", [](MailboxList& l) { l.sort(MailboxList::fromColumn, Qt::DescendingOrder); },
       {{"sort", "from"}}},
      {"date header, ascending", [](MailboxList& l) { l.sort(MailboxList::dateColumn, Qt::AscendingOrder); },
       {{"ascending", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.clearSent();
    serve(model, 3);
    make({"a@x", "b@x"}, m);
    list->start();
    settle();
    c.change(*list);
    settle();
    json want = base;
    want.update(c.changed);
    ASSERT_FALSE(model.sent("search").empty());
    EXPECT_EQ(model.sent("search").back().body, want);
    EXPECT_FALSE(model.sent("search").back().showsBusy);
    // Each change loads once, from the top.
    EXPECT_EQ(model.sent("search").size(), c.changed.empty() ? 1u : 2u);
  }
  // No accounts: email "" and emails [].
  model.clearSent();
  make({}, m);
  list->start();
  EXPECT_EQ(model.sent("search").back().body["email"], "");
  EXPECT_EQ(model.sent("search").back().body["emails"], json::array());
}

// The table spans the whole mailbox: a row looked at far down fetches its page by offset (the far
// half of the date order as the first rows of the oldest-first order), and only a few pages stay.
TEST_F(ListTest, TheTableSpansTheMailboxAndFetchesThePagesItLooksAt) {
  serve(model, 450);
  make();
  list->start();
  settle();
  EXPECT_EQ(list->rowCount(), 450);
  EXPECT_EQ(list->loadedCount(), 200);
  auto subject = [&](int row) { return list->data(list->index(row, MailboxList::subjectColumn)).toString(); };
  struct Case {
    int row;
    json asked;  // offset, limit, ascending
  };
  for (const auto& c : std::vector<Case>{{449, {0, 50, true}}, {250, {50, 200, true}}}) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(subject(c.row), "");  // blank until its page is in
    settle();
    const json b = model.sent("search").back().body;
    EXPECT_EQ((json{b["offset"], b["limit"], b["ascending"]}), c.asked);
    EXPECT_EQ(subject(c.row), QString("Subject %1").arg(c.row));
  }
  // Every row held: looking again sends nothing.
  const size_t sent = model.sent("search").size();
  for (int r = 0; r < 450; ++r) subject(r);
  settle();
  EXPECT_EQ(model.sent("search").size(), sent);

  // A large mailbox: its last row, a row in the middle, a near one by offset, and many pages
  // looked at keep only a few.
  serve(model, 300000);
  make();
  list->start();
  settle();
  ASSERT_EQ(list->rowCount(), 300000);
  for (const auto& c : std::vector<Case>{{299999, {0, 200, true}}, {150100, {149800, 200, true}}, {600, {600, 200, false}}}) {
    SCOPED_TRACE(c.row);
    subject(c.row);
    settle();
    const json b = model.sent("search").back().body;
    EXPECT_EQ((json{b["offset"], b["limit"], b["ascending"]}), c.asked);
    EXPECT_EQ(subject(c.row), QString("Subject %1").arg(c.row));
  }
  for (int p = 0; p < 40; ++p) {
    subject(1000 + p * 5000);
    settle();
  }
  EXPECT_LE(list->pagesHeld().size(), static_cast<size_t>(kKeptPages));
  EXPECT_LE(list->loadedCount(), kKeptPages * kPage);
  // The chosen newest row's page stays.
  EXPECT_EQ(list->chosen().size(), 1u);
  EXPECT_EQ(subject(1000 + 39 * 5000), QString("Subject %1").arg(1000 + 39 * 5000));
}

// Home and End choose the first and the last message, the last once its page is in.
TEST_F(ListTest, ChoosingAtAPlaceWaitsForItsPage) {
  serve(model, 5000);
  make();
  list->start();
  settle();
  list->chooseAt(4999);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m0"});  // still the first until its page is in
  settle();
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m4999"});
  EXPECT_EQ(list->detail().kind, MailboxList::Detail::message);
  EXPECT_TRUE(list->detail().marksRead);
  list->chooseAt(0);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m0"});
}

TEST_F(ListTest, NewMailReloadsTheLoadedRangeAndKeepsTheSelectionStillListed) {
  struct Case {
    int total, pages;
    qint64 limit;
  };
  for (auto c : {Case{450, 3, 450}, Case{900, 3, 600}, Case{50, 1, 200}}) {
    SCOPED_TRACE(c.total);
    model.clearSent();
    serve(model, c.total);
    make();
    list->start();
    settle();
    for (int p = 1; p < c.pages; ++p) {
      list->data(list->index(p * kPage, 0));
      settle();
    }
    list->setSelection({"a@x|m3", "a@x|m5"});
    // m5 has gone meanwhile.
    model.answerWith("search", [](const json& b) -> Fake::Answer {
      auto rows = json::array();
      for (int i = 0; i < b["limit"].get<int>(); ++i) {
        if (i != 5) rows.push_back(rowJson("a@x", i, 1'000'000 - i));
      }
      return json{{"rows", rows}, {"total", b["limit"].get<int>() - 1}};
    });
    list->arrivedChanged();
    EXPECT_EQ(lastPage(), (std::pair<qint64, qint64>{0, c.limit}));
    settle();
    EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m3"});
    EXPECT_EQ(list->rowCount(), c.limit - 1);
  }
}

TEST_F(ListTest, OpeningSelectsTheNewestWithoutMarkingItReadThenChoosingMarksRead) {
  // Dates out of list order, with a tie for the newest: the first of the tie opens.
  model.answer("search", json{{"rows", {rowJson("a@x", 1, 500), rowJson("a@x", 2, 900, true),
                                        rowJson("a@x", 3, 900, true), rowJson("a@x", 4, 100)}},
                              {"total", 4}});
  make();
  list->start();
  settle();
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m2"});
  EXPECT_EQ(list->opened(), "a@x|m2");
  auto d = list->detail();
  ASSERT_EQ(d.kind, MailboxList::Detail::message);
  EXPECT_EQ(d.row->messageID, "m2");
  EXPECT_FALSE(d.marksRead);

  list->setSelection({"a@x|m1"});
  EXPECT_EQ(list->opened(), std::nullopt);
  EXPECT_TRUE(list->detail().marksRead);
  list->setSelection({"a@x|m2"});
  EXPECT_TRUE(list->detail().marksRead);

  list->setSelection({"a@x|m1", "a@x|m4", "a@x|gone"});
  d = list->detail();
  EXPECT_EQ(d.kind, MailboxList::Detail::several);
  EXPECT_EQ(d.text, "2 messages chosen");
  EXPECT_EQ(list->chosen().size(), 2u);
  EXPECT_EQ(list->chosen()[0].messageID, "m1");

  list->setSelection({});
  d = list->detail();
  EXPECT_EQ(d.kind, MailboxList::Detail::hint);
  EXPECT_EQ(d.text, "Choose a message");
}

TEST_F(ListTest, AnEmptyMailboxSaysNoMessagesOnceLoaded) {
  model.answer("search", json{{"rows", json::array()}, {"total", 0}});
  model.hold(true);
  make();
  list->start();
  EXPECT_TRUE(list->loading());
  EXPECT_EQ(list->detail().text, "Choose a message");
  model.deliver();
  EXPECT_FALSE(list->loading());
  EXPECT_EQ(list->detail().text, "No messages");
  EXPECT_EQ(list->countText(), "");
  EXPECT_TRUE(list->selection().isEmpty());
  EXPECT_EQ(list->opened(), std::nullopt);
}

TEST_F(ListTest, CountTextAndCells) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  for (auto [total, text] : std::vector<std::pair<int, const char*>>{
           {1, "1 message"}, {2, "2 messages"}, {1234, "1,234 messages"}}) {
    serve(model, total);
    make({"a@x", "b@x"});
    list->start();
    settle();
    EXPECT_EQ(list->countText(en), text);
  }
  // Two accounts: the From cell carries the account; one account: not.
  EXPECT_EQ(list->data(list->index(0, 0), MailboxList::accountRole).toString(), "a@x");
  EXPECT_EQ(list->data(list->index(0, 0)).toString(), "Bob");
  EXPECT_EQ(list->data(list->index(0, MailboxList::subjectColumn)).toString(), "(no subject)");
  EXPECT_EQ(list->headerData(MailboxList::dateColumn, Qt::Horizontal).toString(), "Date");
  // The cells cut long texts; their tooltips hold them whole: the sender's address (and the
  // account, when the list shows several), the subject.
  EXPECT_EQ(list->data(list->index(0, 0), Qt::ToolTipRole).toString(), "bob@example.com\na@x");
  EXPECT_EQ(list->data(list->index(1, MailboxList::subjectColumn), Qt::ToolTipRole).toString(), "Subject 1");
  EXPECT_EQ(list->data(list->index(0, MailboxList::subjectColumn), Qt::ToolTipRole).toString(), "(no subject)");
  EXPECT_FALSE(list->data(list->index(0, MailboxList::dateColumn), Qt::ToolTipRole).isValid());
  make({"a@x"});
  list->start();
  settle();
  EXPECT_EQ(list->data(list->index(0, 0), MailboxList::accountRole).toString(), "");
  EXPECT_EQ(list->data(list->index(0, 0), Qt::ToolTipRole).toString(), "bob@example.com");
}

TEST_F(ListTest, TypingSendsOneSearchAfterTheWaitAndClearingLoadsAtOnce) {
  serve(model, 3);
  make();
  list->start();
  settle();
  model.clearSent();
  list->setSearch("b");
  list->setSearch("bo");
  list->setSearch("bob");
  EXPECT_TRUE(searches().empty());
  ASSERT_TRUE(until([&] { return !searches().empty(); }));
  settle();
  ASSERT_EQ(searches().size(), 1u);
  EXPECT_EQ(searches()[0]["text"], "bob");
  EXPECT_EQ(searches()[0]["offset"], 0);

  list->setSearch("");
  ASSERT_EQ(searches().size(), 2u);
  EXPECT_EQ(searches()[1]["text"], "");
}

TEST_F(ListTest, TheRowsOfASupersededQueryAreNeverShown) {
  serve(model, 3);
  make();
  model.hold(true);
  list->start();
  list->setUnread(true);  // supersedes the first load before its reply
  list->arrivedChanged();  // waits: loads are under way
  ASSERT_EQ(model.sent("search").size(), 2u);
  std::vector<int> seen;  // the rows shown at each reset
  QObject::connect(list.get(), &QAbstractItemModel::modelReset, [&] { seen.push_back(list->loadedCount()); });
  model.deliver();
  // Only the unread-only reply was applied; the first one (all three rows) was dropped.
  EXPECT_EQ(seen, std::vector<int>{0});
  EXPECT_FALSE(list->loading());

  // A page begun before a load from the top does not land among the new rows.
  serve(model, 450);
  list->setUnread(false);
  model.deliver();
  ASSERT_EQ(list->loadedCount(), 200);
  list->data(list->index(300, MailboxList::subjectColumn));
  QCoreApplication::processEvents();
  ASSERT_EQ(model.waiting(), 1u);
  list->sort(MailboxList::subjectColumn, Qt::AscendingOrder);
  model.deliver();
  EXPECT_EQ(list->loadedCount(), 200);
  EXPECT_EQ(list->rowAt(300), nullptr);
}

TEST_F(ListTest, AFailedSearchKeepsRowsTotalAndSelection) {
  serve(model, 300);
  make();
  list->start();
  settle();
  list->setSelection({"a@x|m7"});
  model.answerOnce("search", std::unexpected(client::ZumbrelError::Refused("the archive is locked")));
  list->arrivedChanged();
  settle();
  EXPECT_EQ(list->problem(), "the archive is locked");
  EXPECT_EQ(list->loadedCount(), 200);
  EXPECT_EQ(list->total(), 300);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m7"});
  // The next good load clears it.
  list->arrivedChanged();
  settle();
  EXPECT_EQ(list->problem(), std::nullopt);
}

TEST_F(ListTest, ActingSendsActThenRefreshesThenReloadsTheSidebars) {
  struct Case {
    const char *action, *label;
    bool leaves;
  };
  for (auto c : {Case{"archive", "", true}, Case{"star", "", false}, Case{"move", "Label_1", false}}) {
    SCOPED_TRACE(c.action);
    model.clearSent();
    sidebarReloads.clear();
    serve(model, 10);
    model.answer("act", nullptr);
    make({"a@x", "b@x"});
    list->start();
    settle();
    list->setSelection({"a@x|m1", "a@x|m2", "a@x|m3"});
    auto rows = list->rowsFor({"a@x|m3", "a@x|m1"});
    model.hold(true);
    list->performer()(rows, c.action, c.label);
    ASSERT_EQ(model.sent("act").size(), 1u);
    EXPECT_TRUE(model.sent("act")[0].showsBusy);
    EXPECT_EQ(model.sent("act")[0].body,
              (json{{"messages", {{{"account", "a@x"}, {"id", "m1"}}, {{"account", "a@x"}, {"id", "m3"}}}},
                    {"do", c.action},
                    {"label", c.label}}));
    const size_t before = model.sent("search").size();
    serve(model, 9);  // the refreshed list, after the action
    model.deliver();  // the act, then the refresh it sends
    EXPECT_EQ(model.sent("search").size(), before + 1);
    EXPECT_EQ(lastPage(), (std::pair<qint64, qint64>{0, 200}));
    const QSet<QString> left = c.leaves ? QSet<QString>{"a@x|m2"} : QSet<QString>{"a@x|m1", "a@x|m2", "a@x|m3"};
    EXPECT_EQ(list->selection(), left);
    EXPECT_EQ(sidebarReloads, (std::vector<QStringList>{{"a@x", "b@x"}}));
    EXPECT_EQ(totalAtReload, 9);  // the sidebars reload once the refresh has been applied
    model.hold(false);
  }
}

TEST_F(ListTest, AnActionThatTakesTheChoiceAwayMovesItToTheNextRow) {
  struct Case {
    const char* what;
    QSet<QString> chosen, acted;
    const char* action;
    QSet<QString> after;
  };
  for (const auto& c : std::vector<Case>{
           {"the row after", {"a@x|m3"}, {"a@x|m3"}, "archive", {"a@x|m4"}},
           {"after the last of several", {"a@x|m2", "a@x|m5"}, {"a@x|m2", "a@x|m5"}, "trash", {"a@x|m6"}},
           {"the last rows: the one before", {"a@x|m8", "a@x|m9"}, {"a@x|m8", "a@x|m9"}, "archive", {"a@x|m7"}},
           {"part of the choice acted: the rest stays", {"a@x|m1", "a@x|m2"}, {"a@x|m1"}, "archive", {"a@x|m2"}},
           {"a row outside the choice: the choice stays", {"a@x|m1"}, {"a@x|m6"}, "archive", {"a@x|m1"}},
           {"an action that does not leave", {"a@x|m3"}, {"a@x|m3"}, "star", {"a@x|m3"}}}) {
    SCOPED_TRACE(c.what);
    serve(model, 10);
    model.answer("act", nullptr);
    make();
    list->start();
    settle();
    list->setSelection(c.chosen);
    list->performer()(list->rowsFor(c.acted), c.action, "");
    ASSERT_TRUE(until([&] { return model.waiting() == 0 && !list->loading() && !sidebarReloads.empty(); }));
    EXPECT_EQ(list->selection(), c.after);
    // The row the list moved to is opened by itself: shown, not marked read.
    const bool moved = (c.chosen - c.acted).isEmpty() && c.after != c.chosen;
    EXPECT_EQ(list->opened().has_value(), moved);
    if (c.after.size() == 1) {
      EXPECT_EQ(list->detail().marksRead, !moved);
    }
    sidebarReloads.clear();
  }
}

// Ctrl+A, then an action that takes every loaded row away: the first row after them is chosen,
// opened by itself, as after a single action.
TEST_F(ListTest, ActingOnEveryLoadedRowChoosesTheFirstRowAfterThem) {
  auto gone = std::make_shared<std::set<int>>();
  model.answerWith("search", [gone](const json& b) -> Fake::Answer {
    auto rows = json::array();
    std::vector<int> left;
    for (int i = 0; i < 450; ++i) {
      if (!gone->contains(i)) left.push_back(i);
    }
    const size_t offset = b["offset"].get<size_t>(), limit = b["limit"].get<size_t>();
    for (size_t k = offset; k < std::min(left.size(), offset + limit); ++k) {
      rows.push_back(rowJson("a@x", left[k], 1'000'000 - left[k], true));
    }
    return json{{"rows", rows}, {"total", left.size()}};
  });
  model.answerWith("act", [gone](const json& b) -> Fake::Answer {
    for (const auto& m : b["messages"]) gone->insert(std::stoi(m["id"].get<std::string>().substr(1)));
    return json(nullptr);
  });
  startedChoosingAll();
  list->performer()(list->chosen(), "archive", "");
  ASSERT_TRUE(until([&] { return model.waiting() == 0 && !list->loading() && !sidebarReloads.empty(); }));
  EXPECT_EQ(list->total(), 250);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m200"});
  EXPECT_EQ(list->opened(), "a@x|m200");
  EXPECT_EQ(list->detail().kind, MailboxList::Detail::message);
  EXPECT_FALSE(list->detail().marksRead);
}

TEST(ShownRecipients, NamesElseAddressesInOrder) {
  struct Case { QString to, want; };
  for (const auto& c : std::vector<Case>{{"bob@example.org", "bob@example.org"},
                                         {"Bob Marsh <bob@example.org>", "Bob Marsh"},
                                         {"\"Lee, Ann\" <ann@x.org>, cy@y.org", "Lee, Ann, cy@y.org"},
                                         {"<dee@z.org>,  Eve <eve@z.org> ,", "dee@z.org, Eve"},
                                         {"", ""}}) {
    SCOPED_TRACE(c.to.toStdString());
    EXPECT_EQ(shownRecipients(MessageRow{.account = "me@example.com", .to = c.to}), c.want);
  }
}

// A row of what anyone may send: its cells and tooltips show the start of a 10 MB subject, of a
// long name and of 100,000 recipients.
TEST_F(ListTest, ARowCutsAHugeSubjectSenderAndRecipients) {
  for (const char* kind : {"inbox", "sent"}) {
    SCOPED_TRACE(kind);
    json r = rowJson("a@x", 1, 100);
    r["subject"] = std::string(10'000'000, 's');
    r["sender"] = std::string(5'000, 'n');
    r["from"] = std::string(5'000, 'n') + " <n@example.org>";
    std::string to;
    for (int i = 0; i < 100'000; ++i) to += (i ? ", " : "") + ("P" + std::to_string(i) + " <p" + std::to_string(i) + "@x.org>");
    r["to"] = to;
    listOne(r, kind);
    const QString subject = list->data(list->index(0, MailboxList::subjectColumn)).toString();
    EXPECT_EQ(subject, QString(kSubjectShown, 's') + "\u2026");
    EXPECT_EQ(list->data(list->index(0, MailboxList::subjectColumn), Qt::ToolTipRole).toString(), subject);
    const QString from = list->data(list->index(0, MailboxList::fromColumn)).toString();
    const QString tip = list->data(list->index(0, MailboxList::fromColumn), Qt::ToolTipRole).toString();
    if (QString(kind) == "sent") {
      EXPECT_EQ(from, "P0, P1, P2, P3, P4, P5, P6, P7, P8, P9, \u2026");
      EXPECT_TRUE(tip.startsWith("P0 <p0@x.org>, P1 <p1@x.org>")) << tip.left(80).toStdString();
      EXPECT_TRUE(tip.endsWith("P9 <p9@x.org>, \u2026"));
    } else {
      EXPECT_EQ(from, QString(kSenderShown, 'n') + "\u2026");
      EXPECT_EQ(tip, QString(kSenderShown, 'n') + "\u2026");
    }
  }
}

// Sent and Drafts show whom each message went to, under "To"; every other mailbox its sender.
TEST_F(ListTest, SentAndDraftsShowTheRecipientsUnderTo) {
  for (const char* kind : {"sent", "drafts", "inbox", "all"}) {
    SCOPED_TRACE(kind);
    json r = rowJson("a@x", 1, 100);
    r["from"] = "a@x";
    r["sender"] = "Me";
    r["to"] = "Bob Marsh <bob@example.org>, \"Lee, Ann\" <ann@x.org>";
    listOne(r, kind);
    const bool to = QString(kind) == "sent" || QString(kind) == "drafts";
    EXPECT_EQ(list->headerData(MailboxList::fromColumn, Qt::Horizontal).toString(), to ? "To" : "From");
    EXPECT_EQ(list->data(list->index(0, MailboxList::fromColumn)).toString(), to ? "Bob Marsh, Lee, Ann" : "Me");
    EXPECT_EQ(list->data(list->index(0, MailboxList::fromColumn), Qt::ToolTipRole).toString(),
              to ? "Bob Marsh <bob@example.org>, \"Lee, Ann\" <ann@x.org>" : "a@x");
  }
}

// A search or a filter that finds nothing says so, and where else to look.
TEST_F(ListTest, NoMatchSaysSoAndPointsToAllMail) {
  model.answerWith("search", [](const json& b) -> Fake::Answer {
    const bool narrowed = !b["text"].get<std::string>().empty() || b["starred"].get<bool>();
    return json{{"rows", narrowed ? json::array() : json::array({rowJson("a@x", 1, 100)})}, {"total", narrowed ? 0 : 1}};
  });
  make();
  list->start();
  settle();
  EXPECT_FALSE(list->noMatch());  // a mailbox with mail, not narrowed
  list->setSearch("zebra");
  EXPECT_FALSE(list->noMatch());  // still waiting
  ASSERT_TRUE(until([&] { return list->total() == 0 && !list->loading(); }));
  ASSERT_TRUE(list->noMatch());
  EXPECT_EQ(list->noMatch()->text, "No messages match");
  EXPECT_EQ(list->noMatch()->note, "Only Inbox was searched. All Mail may hold more.");
  list->setSearch("");
  ASSERT_TRUE(until([&] { return list->total() == 1; }));
  EXPECT_FALSE(list->noMatch());
  list->setStarred(true);
  ASSERT_TRUE(until([&] { return list->total() == 0 && !list->loading(); }));
  EXPECT_TRUE(list->noMatch());
  // In All Mail there is nowhere else to look.
  api::Mailbox all = inbox();
  all.kind = "all";
  all.name = "All Mail";
  make({"a@x"}, all);
  list->setSearch("zebra");
  list->start();
  ASSERT_TRUE(until([&] { return model.waiting() == 0 && !list->loading() && !model.sent("search").empty(); }));
  settle();
  ASSERT_TRUE(until([&] { return list->noMatch().has_value(); }));
  EXPECT_EQ(list->noMatch()->note, "");
  // An empty mailbox is not a search that found nothing.
  model.answer("search", json{{"rows", json::array()}, {"total", 0}});
  make();
  list->start();
  settle();
  EXPECT_FALSE(list->noMatch());
}

TEST_F(ListTest, AnyOrderButNewestFirstOpensAtTheFirstRow) {
  model.answer("search", json{{"rows", {rowJson("a@x", 1, 100), rowJson("a@x", 2, 900), rowJson("a@x", 3, 500)}},
                              {"total", 3}});
  make();
  list->start();
  settle();
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m2"});  // newest first: the newest
  const int tops = list->topLoads();
  struct Case { int column; Qt::SortOrder order; };
  for (auto c : {Case{MailboxList::dateColumn, Qt::AscendingOrder}, Case{MailboxList::subjectColumn, Qt::DescendingOrder},
                 Case{MailboxList::fromColumn, Qt::AscendingOrder}}) {
    // Nothing chosen to keep through the new order.
    list->setSelection({});
    list->sort(c.column, c.order);
    settle();
    EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m1"});
    EXPECT_EQ(list->opened(), "a@x|m1");
  }
  EXPECT_EQ(list->topLoads(), tops + 3);
}

// Answers "search" like the worker over n messages of a@x, m0 the newest: by date, or by subject
// in an order of its own, either way (message i at place i * 37 mod n, n prime to 37); unread(i)
// gives the unread ones, which alone "unread" lets in. With places, the places of those asked for
// in "find" that are listed.
void serveSorted(Fake& m, int n, std::function<bool(int)> unread, bool places = true) {
  m.answerWith("search", [=](const json& b) -> Fake::Answer {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[b["sort"] == "subject" ? static_cast<size_t>(i * 37 % n) : static_cast<size_t>(i)] = i;
    if (b["sort"] == "date" && b["ascending"].get<bool>()) std::ranges::reverse(order);
    if (b["unread"].get<bool>()) std::erase_if(order, [&](int i) { return !unread(i); });
    auto rows = json::array();
    const size_t offset = b["offset"].get<size_t>(), limit = b["limit"].get<size_t>();
    for (size_t k = offset; k < std::min(order.size(), offset + limit); ++k) {
      rows.push_back(rowJson("a@x", order[k], 1'000'000 - order[k], unread(order[k])));
    }
    json out{{"rows", rows}, {"total", order.size()}};
    if (!places) return out;
    out["places"] = json::array();
    for (const auto& f : b.value("find", json::array())) {
      const int i = std::stoi(f["id"].get<std::string>().substr(1));
      if (auto at = std::ranges::find(order, i); at != order.end()) {
        out["places"].push_back({{"account", f["account"]}, {"id", f["id"]}, {"at", at - order.begin()}});
      }
    }
    return out;
  });
}

// A header click or a filter keeps the person's choice while it is still listed, wherever the new
// order puts it (on its first page or further down, where no page is held yet); only when none of
// it is does the newest (the first row) become chosen.
TEST_F(ListTest, ANewOrderOrFilterKeepsTheChoiceStillListed) {
  // Even messages unread. Sorted by subject, m3 lands at place 111 (the first page), m6 at 222.
  const auto unread = [](int i) { return i % 2 == 0; };
  struct Case {
    const char* name;
    QSet<QString> chosen;  // none: the list's own choice on opening (m0)
    std::function<void(MailboxList&)> change;
    QSet<QString> kept;
    std::vector<int> held;  // the places of the kept rows held after the change
    bool opened;            // still the one opened by itself
  };
  const std::vector<Case> cases = {
      {"subject, on the first page", {"a@x|m3"}, [](MailboxList& l) { l.sort(MailboxList::subjectColumn, Qt::AscendingOrder); },
       {"a@x|m3"}, {111}, false},
      {"subject, further down: its page fetched", {"a@x|m6"},
       [](MailboxList& l) { l.sort(MailboxList::subjectColumn, Qt::AscendingOrder); }, {"a@x|m6"}, {222}, false},
      {"several, one on the first page", {"a@x|m3", "a@x|m6"},
       [](MailboxList& l) { l.sort(MailboxList::subjectColumn, Qt::AscendingOrder); }, {"a@x|m3", "a@x|m6"}, {111, 222},
       false},
      {"oldest first: the far end", {"a@x|m1"}, [](MailboxList& l) { l.sort(MailboxList::dateColumn, Qt::AscendingOrder); },
       {"a@x|m1"}, {448}, false},
      {"the newest opened by itself", {}, [](MailboxList& l) { l.sort(MailboxList::subjectColumn, Qt::AscendingOrder); },
       {"a@x|m0"}, {0}, true},
      {"unread only, an unread one", {"a@x|m4"}, [](MailboxList& l) { l.setUnread(true); }, {"a@x|m4"}, {2}, false},
      {"unread only, of two the unread", {"a@x|m3", "a@x|m4"}, [](MailboxList& l) { l.setUnread(true); },
       {"a@x|m4"}, {2}, false},
      {"unread only, a read one: gone", {"a@x|m3"}, [](MailboxList& l) { l.setUnread(true); }, {"a@x|m0"}, {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveSorted(model, 450, unread);
    make();
    list->start();
    settle();
    if (!c.chosen.isEmpty()) list->setSelection(c.chosen);
    c.change(*list);
    settle();
    EXPECT_EQ(list->selection(), c.kept);
    EXPECT_EQ(list->placesOf(c.kept), c.held);
    EXPECT_EQ(list->opened().has_value(), c.opened);
    std::set<QString> chosen;
    for (const auto& r : list->chosen()) chosen.insert(r.key());
    EXPECT_EQ(chosen, std::set<QString>(c.kept.begin(), c.kept.end())) << "the viewer and the actions reach them";
    if (c.kept.size() == 1) {
      const auto d = list->detail();
      ASSERT_EQ(d.kind, MailboxList::Detail::message);
      EXPECT_EQ(d.row->key(), *c.kept.begin());
      EXPECT_EQ(d.marksRead, !c.opened);
    }
    // A choice the first page did not hold is brought into view at its first row, once.
    const bool beyond = !c.held.empty() && c.held.back() >= kPage;
    EXPECT_EQ(list->reveals(), beyond ? 1 : 0);
    if (beyond) {
      EXPECT_EQ(list->revealed(), c.held.front());
    }
  }
}

// Where a new order puts a chosen row its first page does not hold is asked once, after that page,
// as a first row of the same order with the row in "find"; its page is then fetched. The person's
// own choice before then keeps the list where the person is.
TEST_F(ListTest, AChoiceANewOrderPutsFurtherDownIsFetchedAndBroughtIntoView) {
  serveSorted(model, 450, [](int) { return false; });
  make();
  list->start();
  settle();
  list->setSelection({"a@x|m6"});
  model.clearSent();
  list->sort(MailboxList::subjectColumn, Qt::AscendingOrder);
  settle();
  const auto asked = searches();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0]["find"], json::array());
  EXPECT_EQ((json{asked[1]["offset"], asked[1]["limit"], asked[1]["find"]}),
            (json{0, 1, {{{"account", "a@x"}, {"id", "m6"}}}}));
  EXPECT_EQ((json{asked[2]["offset"], asked[2]["limit"]}), (json{200, 200}));
  EXPECT_EQ(list->placesOf({"a@x|m6"}), std::vector<int>{222});
  EXPECT_EQ(list->reveals(), 1);
  EXPECT_EQ(list->revealed(), 222);

  // Chosen elsewhere while the place is on its way: nothing is brought.
  list->setSelection({"a@x|m6"});
  model.hold(true);
  list->sort(MailboxList::subjectColumn, Qt::DescendingOrder);
  model.deliverFirst();  // the first page: the place is asked
  ASSERT_EQ(model.waiting(), 1u);
  list->setSelection({"a@x|m0"});
  model.deliver();
  model.hold(false);
  settle();
  EXPECT_EQ(list->reveals(), 1);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m0"});
}

// Kept further down, the choice is held once its page comes, and Delete trashes it alone.
TEST_F(ListTest, AChoiceKeptFurtherDownIsHeldWhenItsPageComesAndDeleteTakesIt) {
  // A worker that does not say where the new order put it.
  serveSorted(model, 450, [](int) { return false; }, false);
  model.answer("act", nullptr);
  make();
  list->start();
  settle();
  list->setSelection({"a@x|m6"});
  list->sort(MailboxList::subjectColumn, Qt::AscendingOrder);
  settle();
  EXPECT_TRUE(list->placesOf({"a@x|m6"}).empty());
  // A new record of the mailbox refreshes: the choice stays.
  list->arrivedChanged();
  settle();
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m6"});
  // The table looks at place 222: its page comes, holding it there.
  list->data(list->index(222, 0));
  ASSERT_TRUE(until([&] { return !list->placesOf({"a@x|m6"}).empty(); }));
  EXPECT_EQ(list->placesOf({"a@x|m6"}), std::vector<int>{222});
  EXPECT_EQ(list->chosen().size(), 1u);
  list->deleteChosen();
  ASSERT_EQ(model.sent("act").size(), 1u);
  EXPECT_EQ(model.sent("act")[0].body["messages"], (json{{{"account", "a@x"}, {"id", "m6"}}}));
  // Another load from the top (a search) chooses the newest as before.
  list->setSelection({"a@x|m5"});
  list->setSearch("subject");
  ASSERT_TRUE(until([&] { return list->topLoads() == 3; }));
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m0"});
}

// With a search typed, a header click or a filter loads at once; typing waits for the next key.
TEST_F(ListTest, ANewOrderOverATypedSearchLoadsAtOnce) {
  serve(model, 3);
  make();
  list->start();
  settle();
  list->setSearch("bob");
  ASSERT_TRUE(until([&] { return searches().size() == 2; }));
  list->sort(MailboxList::subjectColumn, Qt::AscendingOrder);
  ASSERT_EQ(searches().size(), 3u);
  EXPECT_EQ(searches()[2]["sort"], "subject");
  EXPECT_EQ(searches()[2]["text"], "bob");
  list->setStarred(true);
  ASSERT_EQ(searches().size(), 4u);
  // A click while the text is still waited on waits with it.
  list->setSearch("bobb");
  list->setStarred(false);
  EXPECT_EQ(searches().size(), 4u);
  ASSERT_TRUE(until([&] { return searches().size() == 5; }));
  settle();
  EXPECT_EQ(searches().size(), 5u);
  EXPECT_EQ(searches()[4]["text"], "bobb");
  EXPECT_EQ(searches()[4]["starred"], false);
}

// Select All takes the unbroken run of held rows around the screen's, never a page held elsewhere.
TEST_F(ListTest, SelectAllTakesTheHeldRunAroundTheScreen) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  serve(model, 12139);
  make();
  list->start();
  settle();
  // Page 1 and the last page looked at.
  list->data(list->index(300, 0));
  list->data(list->index(12138, 0));
  ASSERT_TRUE(until([&] { return list->loadedCount() == 400 + 139 && !list->loading(); }));
  EXPECT_EQ(list->heldRun(10), (std::pair{0, 399}));
  EXPECT_EQ(list->heldRun(12100), (std::pair{12000, 12138}));
  EXPECT_EQ(list->heldRun(500), std::nullopt);
  // On screen: rows 250 to 270, or rows 390 to 420 (the first of them held, the rest not yet).
  for (auto [first, last] : {std::pair{250, 270}, std::pair{390, 420}}) {
    list->setSelection({});
    list->chooseRunAround(first, last);
    EXPECT_EQ(list->selection().size(), 400u);
    EXPECT_EQ(list->placesOf(list->selection()).back(), 399);
    const auto d = list->detail(en);
    EXPECT_EQ(d.text, "400 messages chosen");
    EXPECT_EQ(d.note, "These are the 400 loaded messages of 12,139: an action acts on these 400 only. Scroll down "
                      "to load and choose more.");
  }
  list->chooseRunAround(12130, 12138);
  EXPECT_EQ(list->selection().size(), 139u);
  EXPECT_EQ(list->placesOf(list->selection()).front(), 12000);
  // Nothing held on screen: nothing changes.
  list->chooseRunAround(600, 620);
  EXPECT_EQ(list->selection().size(), 139u);
}

TEST_F(ListTest, ChoosingEveryLoadedRowSaysHowManyOfTheWholeMailbox) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  serve(model, 12139);
  QSet<QString> all = startedChoosingAll();
  auto d = list->detail(en);
  EXPECT_EQ(d.text, "200 messages chosen");
  EXPECT_EQ(d.note, "These are the 200 loaded messages of 12,139: an action acts on these 200 only. Scroll down "
                    "to load and choose more.");
  // A few chosen by hand: nothing to say.
  all.remove(list->rows()[0].key());
  list->setSelection(all);
  EXPECT_EQ(list->detail(en).note, "");
  all.insert(list->rows()[0].key());
  // All of a mailbox loaded: nothing more to say.
  serve(model, 3);
  make();
  list->start();
  settle();
  list->setSelection({"a@x|m0", "a@x|m1", "a@x|m2"});
  EXPECT_EQ(list->detail(en).note, "");
}

TEST(ShownSender, TheAccountsOwnAddressIsMeUnderOneRule) {
  struct Case { QString from, sender, want; };
  for (const auto& c : std::vector<Case>{{"me@example.com", "me@example.com", "Me"},
                                         {"Ada Lovelace <ME@example.com>", "Ada Lovelace", "Me"},
                                         {"Me <me@example.com>", "Me", "Me"},
                                         {"Bob <bob@example.org>", "Bob", "Bob"},
                                         {"bob@example.org", "", "bob@example.org"},
                                         {"\"me@example.com\" <other@example.org>", "me@example.com", "me@example.com"}}) {
    SCOPED_TRACE(c.from.toStdString());
    EXPECT_EQ(shownSender(MessageRow{.account = "me@example.com", .from = c.from, .sender = c.sender}), c.want);
  }
}

// A refresh for new mail that read the worker before the action was done there: the action's own
// refresh still runs, once that one is back, and the sidebars reload after it.
TEST_F(ListTest, AnActionDuringARefreshShowsItsChange) {
  serve(model, 10);
  model.answer("act", nullptr);
  make();
  list->start();
  settle();
  model.hold(true);
  list->performer()(list->rowsFor({"a@x|m0"}), "archive", "");
  list->arrivedChanged();  // new mail: a refresh answered from before the action
  ASSERT_EQ(model.sent("search").size(), 2u);
  serve(model, 9);  // the worker's answers from now on, after the action
  model.deliver();  // the act, the stale refresh, then the refresh the act asked for
  ASSERT_EQ(model.sent("search").size(), 3u);
  EXPECT_EQ(list->total(), 9);
  EXPECT_EQ(totalAtReload, 9);
  EXPECT_EQ(sidebarReloads.size(), 1u);
  EXPECT_FALSE(list->loading());
}

// What Gmail took shows at the act's reply, before the refresh after it is answered: rows that
// leave go and those after them move up (a page left short fills again where it is looked at),
// a star or a read mark changes on its row; the refresh then agrees with the worker.
TEST_F(ListTest, WhatGmailTookShowsAtTheActsReplyBeforeTheRefresh) {
  auto gone = std::make_shared<std::set<int>>();
  auto starred = std::make_shared<std::set<int>>();
  model.answerWith("search", [gone, starred](const json& b) -> Fake::Answer {
    std::vector<int> left;
    for (int i = 0; i < 700; ++i) {
      if (!gone->contains(i)) left.push_back(i);
    }
    if (b["ascending"].get<bool>()) std::ranges::reverse(left);
    auto rows = json::array();
    const size_t offset = b["offset"].get<size_t>(), limit = b["limit"].get<size_t>();
    for (size_t k = offset; k < std::min(left.size(), offset + limit); ++k) {
      json r = rowJson("a@x", left[k], 1'000'000 - left[k], left[k] % 2 == 1);
      r["starred"] = starred->contains(left[k]);
      rows.push_back(r);
    }
    return json{{"rows", rows}, {"total", left.size()}};
  });
  model.answer("act", nullptr);
  make();
  list->start();
  settle();
  auto subject = [&](int row) { return list->data(list->index(row, MailboxList::subjectColumn)).toString(); };
  for (int row : {250, 650}) {  // pages 1 and 3 in as well
    subject(row);
    settle();
  }
  ASSERT_EQ(list->pagesHeld(), (std::vector<int>{0, 200, 600}));

  // Archive three neighbours across the first two pages, the choice among them, then a row of the last page.
  model.hold(true);
  list->setSelection({"a@x|m199"});
  list->performer()(list->rowsFor({"a@x|m198", "a@x|m199", "a@x|m200"}), "archive", "");
  for (int i : {198, 199, 200}) gone->insert(i);
  model.deliver("act");
  EXPECT_EQ(list->total(), 697);
  // The choice went with its rows to the one after them.
  EXPECT_EQ(list->selection(), (QSet<QString>{"a@x|m201"}));
  list->performer()(list->rowsFor({"a@x|m650"}), "archive", "");
  gone->insert(650);
  model.deliver("act");
  EXPECT_EQ(list->total(), 696);
  EXPECT_EQ(list->rowCount(), 696);
  struct Shown {
    int row;
    const char* subject;
  };
  for (const auto& c : std::vector<Shown>{{197, "Subject 197"}, {198, "Subject 201"}, {396, "Subject 399"},
                                          {397, ""}, {600, "Subject 603"}, {646, "Subject 649"}, {647, "Subject 651"},
                                          {695, "Subject 699"}}) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(list->rowAt(c.row) ? list->rowAt(c.row)->subject : QString(), c.subject);
  }

  // A star and a read mark, on their rows at once.
  list->performer()(list->rowsFor({"a@x|m3"}), "star", "");
  starred->insert(3);
  model.deliver("act");
  EXPECT_TRUE(list->data(list->index(3, 0), MailboxList::starredRole).toBool());
  EXPECT_TRUE(list->rowAt(3)->labels.contains("STARRED"));
  ASSERT_TRUE(list->data(list->index(5, 0), MailboxList::unreadRole).toBool());
  list->performer()(list->rowsFor({"a@x|m5"}), "read", "");
  model.deliver("act");
  EXPECT_FALSE(list->data(list->index(5, 0), MailboxList::unreadRole).toBool());

  // The refreshes: the worker's rows where the list put them, the short page whole again.
  model.hold(false);
  model.deliver();
  ASSERT_TRUE(until([&] { return !list->loading() && model.waiting() == 0; }));
  for (int row : {0, 197, 198, 397, 399, 600, 695}) {
    subject(row);
    settle();
  }
  ASSERT_TRUE(until([&] { return !list->loading() && model.waiting() == 0; }));
  for (const auto& c : std::vector<Shown>{{198, "Subject 201"}, {397, "Subject 400"}, {399, "Subject 402"},
                                          {600, "Subject 603"}, {695, "Subject 699"}}) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(subject(c.row), c.subject);
  }
  EXPECT_TRUE(list->data(list->index(3, 0), MailboxList::starredRole).toBool());
}

TEST_F(ListTest, AFailedActionShowsItsErrorAndReloadsNothing) {
  serve(model, 10);
  model.answer("act", std::unexpected(client::ZumbrelError::Refused("no such label")));
  make();
  list->start();
  settle();
  const size_t before = model.sent("search").size();
  list->perform(list->rowsFor({"a@x|m1"}), "label", "Label_9");
  settle();
  EXPECT_EQ(list->problem(), "no such label");
  EXPECT_EQ(model.sent("search").size(), before);
  EXPECT_TRUE(sidebarReloads.empty());
}

// The worker ends a list's searches under way once a first page (offset 0) of another order or
// filter begins, and answers them with its cancellation.
void endLikeTheWorker(Fake& m) {
  m.endsWaiting(
      "search",
      [](const json& newer, const json& older) {
        const auto shown = [](const json& b) {
          return json{b["text"], b["unread"], b["starred"], b["attachments"], b["sort"], b["ascending"]};
        };
        return newer["offset"].get<qint64>() <= 0 && shown(newer) != shown(older);
      },
      client::ZumbrelError::Refused("context canceled"));
}

// Far pages of a date order are asked as the first rows of the opposite order, which the worker
// takes for another order: the list never has such a search under way beside one of its own that
// it would end (or be ended by), so after an action, a refresh, or End pressed while the first page
// is being refreshed, no cancellation shows and every page asked for comes in. A real failure still
// shows.
TEST_F(ListTest, ItsOwnFarPagesNeverEndItsSearchesUnderWay) {
  serve(model, 5000);
  endLikeTheWorker(model);
  model.answer("act", nullptr);
  make();
  list->start();
  settle();
  // The oldest rows looked at (End) while new mail's refresh of the first page is on its way.
  model.hold(true);
  list->arrivedChanged();
  list->data(list->index(4999, 0));
  settle();
  ASSERT_EQ(model.waiting(), 1u) << "the far page waits for the first";
  model.deliver();
  EXPECT_FALSE(list->problem()) << list->problem()->toStdString();
  EXPECT_EQ(list->pagesHeld(), (std::vector<int>{0, 4800}));

  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"a star", [&] { list->perform(list->rowsFor({"a@x|m0"}), "star", ""); }},
      {"an archive", [&] { list->perform(list->rowsFor({"a@x|m4999"}), "archive", ""); }},
      {"a delete", [&] { list->setSelection({"a@x|m1"}); list->deleteChosen(); }},
      {"new mail", [&] { list->arrivedChanged(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = model.sent("search").size();
    c.act();
    model.deliver();
    EXPECT_FALSE(list->problem()) << list->problem()->toStdString();
    EXPECT_EQ(model.sent("search").size(), before + 2) << "both runs refreshed";
    EXPECT_EQ(list->pagesHeld(), (std::vector<int>{0, 4800}));
  }
  for (int run = 0; run < 2; ++run) {
    model.answerOnce("search", std::unexpected(client::ZumbrelError::Refused("the index cannot be read")));
  }
  list->arrivedChanged();
  model.deliver();
  EXPECT_EQ(list->problem(), "the index cannot be read");
  model.hold(false);
}

// A failed action's words stay until its account shows its calls answered again: an error it
// showed at the failure or since has gone (to none, or to the note it showed before). An account
// whose error never moves keeps them there until the next search or action.
TEST_F(ListTest, AFailedActionsErrorGoesOnceItsAccountAnswersAgain) {
  const QString failed = "Google can't be reached; the star was not sent", google = "Google can't be reached";
  // The status with these errors of the acted account (a@x) and of another (b@x).
  const auto at = [](const std::pair<QString, QString>& errors) {
    auto mine = fixture::account("a@x"), other = fixture::account("b@x");
    mine.error = errors.first;
    other.error = errors.second;
    return fixture::status({mine, other});
  };
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QString>> errors;  // at the failure, then in each status after it
    bool gone;
  };
  const std::vector<Case> cases = {
      {"none, then Google's, then none", {{"", ""}, {google, ""}, {google, ""}, {"", ""}}, true},
      {"Google's already, then none", {{google, ""}, {"", ""}}, true},
      {"a note, Google's, the note again", {{"import unfinished", ""}, {google, ""}, {"import unfinished", ""}}, true},
      {"Google's still", {{google, ""}, {google, ""}}, false},
      {"never an error", {{"", ""}, {"", ""}, {"", ""}}, false},
      {"a note that stays", {{"import unfinished", ""}, {"import unfinished", ""}}, false},
      {"another account answers again", {{google, google}, {google, ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(model, 10);
    model.publish(at(c.errors[0]));
    model.answerOnce("act", std::unexpected(client::ZumbrelError::Refused(failed)));
    make();
    list->start();
    settle();
    list->perform(list->rowsFor({"a@x|m1"}), "star", "");
    settle();
    ASSERT_EQ(list->problem(), failed);
    for (size_t i = 1; i + 1 < c.errors.size(); ++i) {
      model.publish(at(c.errors[i]));
      EXPECT_EQ(list->problem(), failed) << "gone before Google answered";
    }
    model.publish(at(c.errors.back()));
    EXPECT_EQ(!list->problem().has_value(), c.gone);
  }
}

TEST_F(ListTest, DeleteTrashesTheChosenRowsInEveryMailbox) {
  api::Mailbox m = inbox();
  m.actions = {"archive"};  // no "trash" among them
  serve(model, 10);
  model.answer("act", nullptr);
  make({"a@x"}, m);
  list->start();
  settle();
  list->setSelection({});
  list->deleteChosen();
  EXPECT_TRUE(model.sent("act").empty());
  list->setSelection({"a@x|m4", "a@x|m2", "a@x|m3"});
  list->deleteChosen();
  ASSERT_EQ(model.sent("act").size(), 1u);
  const json b = model.sent("act")[0].body;
  EXPECT_EQ(b["do"], "trash");
  EXPECT_EQ(b["label"], "");
  EXPECT_EQ(b["messages"], (json{{{"account", "a@x"}, {"id", "m2"}}, {{"account", "a@x"}, {"id", "m3"}},
                                 {{"account", "a@x"}, {"id", "m4"}}}));
}

TEST_F(ListTest, ContextMenuTargetsAreTheLoadedRowsNamedInListOrder) {
  serve(model, 10);
  make();
  list->start();
  settle();
  list->setSelection({"a@x|m1", "a@x|m2"});
  auto outside = list->rowsFor({"a@x|m6"});
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0].messageID, "m6");
  EXPECT_TRUE(list->rowsFor({}).empty());
  EXPECT_TRUE(list->rowsFor({"a@x|unknown"}).empty());
}

TEST_F(ListTest, ANewRecordForTheSamePlaceReloadsFromTheTop) {
  serve(model, 10);
  make();
  list->start();
  settle();
  list->setSelection({"a@x|m5"});
  api::Mailbox m = inbox();
  m.unread = 7;
  const QString before = list->query();
  list->setMailbox(m);
  EXPECT_NE(list->query(), before);
  settle();
  EXPECT_EQ(model.sent("search").size(), 2u);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m0"});
  // The same record again: no load.
  list->setMailbox(m);
  settle();
  EXPECT_EQ(model.sent("search").size(), 2u);
}

TEST(ShortDate, TodayThisYearAndEarlier) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  // TZ=UTC for this binary.
  auto at = [](const char* iso) { return QDateTime::fromString(iso, Qt::ISODate); };
  struct Case {
    const char *when, *now, *want;
  };
  const std::vector<Case> cases = {
      {"2026-06-15T08:05:00Z", "2026-06-15T17:00:00Z", "8:05 AM"},
      {"2026-03-03T23:59:00Z", "2026-06-15T17:00:00Z", "Mar 3"},
      {"2025-12-20T10:00:00Z", "2026-01-02T09:00:00Z", "12/20/25"},
      {"2026-06-14T23:59:59Z", "2026-06-15T00:00:01Z", "Jun 14"},
  };
  for (const auto& c : cases) {
    QString got = common::shortDate(at(c.when), at(c.now), en);
    got.replace(QChar(0x202F), QLatin1Char(' '));  // newer ICU writes a narrow space before AM
    EXPECT_EQ(got, c.want) << c.when;
  }
}

}  // namespace
}  // namespace ambervale::mail

namespace ambervale::mail {
namespace {

// Answers "search" over these message numbers, newest first (oldest first when asked), each
// dated by its place: a mailbox into which mail came at the top shifts the older ones down.
void serveIds(Fake& m, std::vector<int> ids) {
  m.answerWith("search", [ids](const json& b) -> Fake::Answer {
    const int n = static_cast<int>(ids.size());
    const int offset = std::max(0, b["offset"].get<int>()), limit = b["limit"].get<int>();
    const bool up = b["ascending"].get<bool>();
    auto rows = json::array();
    for (int k = offset; k < std::min(n, offset + limit); ++k) {
      const int at = up ? n - 1 - k : k;
      rows.push_back(rowJson("a@x", ids[static_cast<size_t>(at)], 10'000'000 - at));
    }
    return json{{"rows", rows}, {"total", n}};
  });
}

std::vector<int> numbers(int first, int count) {
  std::vector<int> out(static_cast<size_t>(count));
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST(ListPlaceText, ReadsBackWhatItWroteAndNothingFromWhatItCannotRead) {
  ListPlace p;
  p.chosen = {{"a@x|m4", 4}, {"b@y|m9", 4200}};
  p.top = 4190;
  p.topKey = "a@x|m4190";
  p.total = 5000;
  p.sortKey = "subject";
  p.ascending = true;
  p.starred = true;
  EXPECT_EQ(listPlaceFromText(listPlaceText(p)), p);
  EXPECT_EQ(listPlaceFromText(listPlaceText(ListPlace{})), ListPlace{});
  for (const char* bad : {"", "[]", "{}", R"({"chosen":[],"top":-1,"topKey":"","total":0,"sort":"date",)"
                          R"("ascending":false,"unread":false,"starred":false,"attachments":false})",
                          R"({"chosen":[{"key":"a@x|m1"}],"top":0,"topKey":"","total":0,"sort":"date",)"
                          R"("ascending":false,"unread":false,"starred":false,"attachments":false})",
                          R"({"chosen":[],"top":0,"topKey":"","total":0,"sort":"size",)"
                          R"("ascending":false,"unread":false,"starred":false,"attachments":false})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(listPlaceFromText(bad), std::nullopt);
  }
}

// What is kept: the chosen rows with their places, the top row, the total and the order and
// filters; nothing before the first rows, nor while a search is typed.
TEST_F(ListTest, TheKeptPlaceIsTheChoiceTheTopRowAndTheOrder) {
  serve(model, 450);
  make();
  EXPECT_EQ(list->kept(0), std::nullopt);
  list->start();
  settle();
  list->setStarred(true);
  settle();
  list->setSelection({"a@x|m5", "a@x|m3"});
  auto k = list->kept(2);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->chosen, (std::vector<ListPlace::Row>{{"a@x|m3", 3}, {"a@x|m5", 5}}));
  EXPECT_EQ(k->top, 2);
  EXPECT_EQ(k->topKey, "a@x|m2");
  EXPECT_EQ(k->total, 450);
  EXPECT_TRUE(k->starred);
  EXPECT_EQ(k->sortKey, "date");
  // A top row whose page is not held is kept by its place alone.
  k = list->kept(420);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->top, 420);
  EXPECT_EQ(k->topKey, "");
  list->setSearch("from:bob");
  EXPECT_EQ(list->kept(2), std::nullopt);
}

// The list opens where it was left: the kept rows' pages are fetched, the rows found by key are
// chosen (opened by themselves: not marked read) and the top row is at the top; mail come since
// moves them and they are found where they went; a chosen row gone opens as without a place.
TEST_F(ListTest, ARestoredListChoosesTheKeptRowsAndPutsTheTopRowAtTheTop) {
  struct Case {
    const char* what;
    std::vector<int> ids;  // the mailbox now, newest first
    ListPlace kept;
    QSet<QString> chosen;
    qint64 top;
  };
  ListPlace far;
  far.chosen = {{"a@x|m4200", 4200}};
  far.top = 4190;
  far.topKey = "a@x|m4190";
  far.total = 5000;
  ListPlace two = far;
  two.chosen = {{"a@x|m199", 199}, {"a@x|m4200", 4200}};
  two.top = 190;
  two.topKey = "a@x|m190";
  ListPlace gone = far;
  gone.chosen = {{"a@x|m4200", 4200}};
  ListPlace someGone = two;
  someGone.chosen = {{"a@x|m199", 199}, {"a@x|m9999", 300}};
  ListPlace nothing = far;
  nothing.chosen = {};
  ListPlace unkeyed = far;
  unkeyed.topKey = "";
  std::vector<int> shifted = numbers(90000, 3);  // three new messages at the top
  for (int i : numbers(0, 5000)) shifted.push_back(i);
  std::vector<int> without4200 = numbers(0, 5000);
  without4200.erase(without4200.begin() + 4200);
  const std::vector<Case> cases = {
      {"as left", numbers(0, 5000), far, {"a@x|m4200"}, 4190},
      {"mail came since", shifted, two, {"a@x|m199", "a@x|m4200"}, 193},
      {"the chosen row is gone", without4200, gone, {"a@x|m0"}, 0},
      {"one of two chosen is gone", numbers(0, 5000), someGone, {"a@x|m199"}, 190},
      {"nothing was chosen", numbers(0, 5000), nothing, {}, 4190},
      {"the top row by its place", numbers(0, 5000), unkeyed, {"a@x|m4200"}, 4190},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model.clearSent();
    serveIds(model, c.ids);
    make();
    list->restore(c.kept);
    EXPECT_TRUE(list->restoring());
    list->start();
    settle();
    ASSERT_FALSE(list->restoring());
    EXPECT_EQ(list->restores(), 1);
    EXPECT_EQ(list->selection(), c.chosen);
    EXPECT_EQ(list->restoredTop(), c.top);
    if (c.chosen.size() == 1) {
      EXPECT_EQ(list->opened(), *c.chosen.begin());
      EXPECT_FALSE(list->detail().marksRead);
    }
    const int at = static_cast<int>(c.top);
    if (c.top > 0) {
      EXPECT_NE(list->rowAt(at), nullptr);
    }
    // From then on what is kept is what shows.
    auto now = list->kept(at);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->total, static_cast<qint64>(c.ids.size()));
  }
}

// The order and filters kept are the first load's; the person's own change or choice before the
// kept rows are in drops the place, and the list opens as it does without one.
TEST_F(ListTest, ARestoreTakesTheOrderAndFiltersAndGivesWayToThePerson) {
  serve(model, 5000);
  make();
  ListPlace p;
  p.chosen = {{"a@x|m4200", 4200}};
  p.top = 4190;
  p.total = 5000;
  p.sortKey = "subject";
  p.ascending = true;
  p.unread = true;
  p.attachments = true;
  list->restore(p);
  list->start();
  const json first = model.sent("search").front().body;
  EXPECT_EQ((json{first["sort"], first["ascending"], first["unread"], first["starred"], first["attachments"]}),
            (json{"subject", true, true, false, true}));
  settle();
  EXPECT_EQ(list->restores(), 1);

  model.hold(true);
  model.clearSent();
  make();
  p.sortKey = "date";
  p.ascending = false;
  p.unread = p.attachments = false;
  list->restore(p);
  list->start();
  ASSERT_TRUE(list->restoring());
  list->setStarred(true);  // before the first rows are in
  EXPECT_FALSE(list->restoring());
  model.deliver();
  model.hold(false);
  settle();
  EXPECT_EQ(list->restores(), 0);
  EXPECT_EQ(list->selection(), QSet<QString>{"a@x|m0"});
  // So does a row the person chooses.
  make();
  list->restore(p);
  list->start();
  list->setSelection({"a@x|m3"});
  EXPECT_FALSE(list->restoring());
  settle();
  EXPECT_EQ(list->restores(), 0);
}

}  // namespace
}  // namespace ambervale::mail

namespace ambervale::mail {
namespace {

// A long sender is shortened where a reader can spare it: a bare address keeps its domain and
// loses the middle of its own part; a name loses its end, before an address beside it; an address
// whose domain alone is too wide loses its own part whole and keeps the end of "@domain", never
// two halves of the domain. Seven points a character.
TEST(ElideSender, AnAddressKeepsItsDomain) {
  const auto width = [](const QString& t) { return static_cast<int>(t.size()) * 7; };
  struct Case {
    QString sender;
    int room;
    QString shown;
  };
  const QString dots = QStringLiteral("\u2026");
  for (const auto& c : {Case{"bob@example.com", 200, "bob@example.com"},
                        Case{"jonathan.quincy@correspondence.example.org", 7 * 36,
                             "jona" + dots + "incy@correspondence.example.org"},
                        // Both ends of the part before the "@" tell people apart; the domain stays.
                        Case{"extraordinarily.long.mailbox.s.19507@subdomain.example.org", 7 * 34,
                             "extrao" + dots + "19507@subdomain.example.org"},
                        // The name gives way first, then goes; the address is cut only then.
                        Case{"Extraordinary Name <ada.19507@example.org>", 7 * 30, "Extra" + dots + " <ada.19507@example.org>"},
                        Case{"Extraordinary Name <ada.19507@example.org>", 7 * 20, "<ada" + dots + "07@example.org>"},
                        Case{"Jonathan Quincy Longfellow-Smythe", 7 * 12, "Jonathan Qu" + dots},
                        // A domain of 28 characters with its "@": the local part gives way first...
                        Case{"extraordinarily.long.mailbox.s.19507@subdomain.international.org", 7 * 34,
                             "ext" + dots + "07@subdomain.international.org"},
                        Case{"extraordinarily.long.mailbox.s.19507@subdomain.international.org", 7 * 29,
                             dots + "@subdomain.international.org"},
                        // ...and with even "…@domain" too wide, goes; the domain keeps its end.
                        Case{"extraordinarily.long.mailbox.s.19507@subdomain.international.org", 7 * 21,
                             dots + "in.international.org"},
                        Case{"Extraordinary Name <ada.19507@subdomain.international.org>", 7 * 20,
                             "<" + dots + "international.org>"},
                        Case{"jq@correspondence-and-letters.example.org", 7 * 12, dots + "example.org"},
                        Case{"a@b", 7, dots}}) {
    SCOPED_TRACE(c.sender.toStdString());
    const QString shown = elideSender(c.sender, c.room, width);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(width(shown), c.room);
  }
}

// From gives way first as the list narrows, Date keeps what its texts need, Subject keeps its
// least while From can give; From never goes below its least.
TEST(FitColumns, DateIsNeverCutAndFromGivesWayFirst) {
  struct Case {
    int room, from, dateNeeds;
    FittedColumns want;
  };
  for (const auto& c : {Case{600, 150, 90, {150, 90}}, Case{300, 150, 100, {90, 100}}, Case{380, 150, 100, {140, 100}},
                        Case{250, 150, 100, {90, 100}}, Case{600, 150, 40, {150, 70}}}) {
    SCOPED_TRACE(c.room);
    EXPECT_EQ(fitColumns(c.room, c.from, c.dateNeeds), c.want);
  }
}

}  // namespace
}  // namespace ambervale::mail
