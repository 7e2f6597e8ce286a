/*
 * Tests the selection types of the mail window and the sidebar cache behind them. The first tests
 * check plain values: tab texts, equality and hash of places, and the accounts a scope covers. The
 * LabelStore tests run against a fake worker model that, once put on hold, keeps its replies until
 * deliver, so a test can look at the store while a request is under way. What was asked is read
 * back from the requests the model recorded, and what arrived from the store itself.
 */
#include "ambervale/mail/navigation.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "ambervale/mail/sidebar_cache.h"
#include "testing/app/sidebar_fixture.h"

namespace ambervale::mail {
namespace {

using client::FakeWorkerModel;
using client::ZumbrelError;
namespace fx = fixture;

// Only key and label take part in a place's identity; name and unread are there so that tests can
// vary them without changing the place.
api::Mailbox box(const QString& key, const QString& name, qint64 unread, const QString& label = {}) {
  api::Mailbox m;
  m.key = key;
  m.name = name;
  m.unread = unread;
  m.label = label;
  return m;
}

TEST(Tab, OnlyTheExactTextsMakeATab) {
  struct Case { QString raw; std::optional<Tab> tab; };
  // Wrong case, a blank on either side and the empty text must all give no tab, so the match is
  // neither trimmed nor folded.
  for (const auto& c : std::vector<Case>{{"Mail", Tab::mail}, {"Contacts", Tab::contacts}, {"Calendar", Tab::calendar},
                                         {"mail", {}}, {" Mail", {}}, {"Mail ", {}}, {"", {}}}) {
    EXPECT_EQ(tabFrom(c.raw), c.tab) << c.raw.toStdString();
  }
  QStringList order;
  for (Tab t : kTabs) order << rawValue(t);
  EXPECT_EQ(order, (QStringList{"Mail", "Contacts", "Calendar"}));
}

TEST(Place, EqualityAndHashFollowTheMailboxIdentity) {
  // One key with another name and count: the place must stay the same when the worker reports new
  // numbers or a translated name.
  const auto inbox3 = box("inbox", "Inbox", 3), inbox9 = box("inbox", "Posteingang", 9);
  struct Case { const char* what; Place a, b; bool equal; };
  const std::vector<Case> cases = {
      {"unread and name differ", Place::mailbox(Scope::of("a@x"), inbox3), Place::mailbox(Scope::of("a@x"), inbox9), true},
      {"all vs one account", Place::mailbox(Scope::all(), inbox3), Place::mailbox(Scope::of("a@x"), inbox3), false},
      {"two accounts", Place::mailbox(Scope::of("a@x"), inbox3), Place::mailbox(Scope::of("b@y"), inbox3), false},
      {"label differs", Place::mailbox(Scope::all(), box("l", "L", 0, "L1")), Place::mailbox(Scope::all(), box("l", "L", 0, "L2")), false},
      {"status vs contacts", Place::status("a@x"), Place::contacts("a@x"), false},
      {"same calendar", Place::calendar(""), Place::calendar(""), true},
      {"other e-mail", Place::status("a@x"), Place::status("b@y"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    // Hashes are compared for equal places only. Unequal ones may collide, and the "label differs"
    // pair does, since the hash of a mailbox place takes in its key but not its label.
    if (c.equal) {
      EXPECT_EQ(qHash(c.a), qHash(c.b)) << c.what;
      EXPECT_EQ(std::hash<Place>{}(c.a), std::hash<Place>{}(c.b)) << c.what;
    }
  }
}

// The two places without an account are the mailbox of all accounts and the calendar with an empty
// address; both still have a tab.
TEST(Place, EmailAndTab) {
  struct Case { Place p; std::optional<QString> email; Tab tab; };
  for (const auto& c : std::vector<Case>{
           {Place::status("a@x"), "a@x", Tab::mail},
           {Place::mailbox(Scope::of("a@x"), box("inbox", "Inbox", 0)), "a@x", Tab::mail},
           {Place::mailbox(Scope::all(), box("inbox", "Inbox", 0)), {}, Tab::mail},
           {Place::contacts("a@x"), "a@x", Tab::contacts},
           {Place::calendar("a@x"), "a@x", Tab::calendar},
           {Place::calendar(""), {}, Tab::calendar}}) {
    EXPECT_EQ(c.p.email(), c.email);
    EXPECT_EQ(c.p.tab(), c.tab);
  }
}

TEST(Scope, EmailsOfAllAreTheAccountsWithAFolder) {
  // One account with a folder, one without, and one that has a folder but is still choosing. The
  // scope takes the first and third, the ready rule the first alone.
  auto s = fx::status({fx::account("a@x"), fx::account("new@x", "", "choosing"), fx::account("c@x", "/d/c", "choosing")});
  EXPECT_EQ(Scope::all().emails(s), (QStringList{"a@x", "c@x"}));
  // A scope of one account answers with its e-mail without looking it up in the status, so an
  // account no longer listed still comes back.
  EXPECT_EQ(Scope::of("gone@x").emails(s), QStringList{"gone@x"});
  EXPECT_TRUE(Scope::all().emails(fx::status({fx::account("n@x", "")})).isEmpty());
  // The window's ready rule also leaves out the account still choosing its folder.
  EXPECT_EQ(readyEmails(s), QStringList{"a@x"});
}

class LabelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.answerWith("mailboxes", [](const nlohmann::json&) { return fx::sidebar(); });
  }
  // The keys of the recorded "mailboxes" requests, in the order sent, rebuilt from the e-mails in
  // each body. It also checks on the way that no sidebar load shows the busy sign.
  QStringList startedKeys() const {
    QStringList keys;
    for (const auto& s : model.sent("mailboxes")) {
      QStringList e;
      for (const auto& v : s.body.at("emails")) e << QString::fromStdString(v.get<std::string>());
      keys << sidebarKey(e);
      EXPECT_FALSE(s.showsBusy);
    }
    return keys;
  }
  // Declared before store and so destroyed after it: the model outlives the store that sends
  // requests through it.
  FakeWorkerModel<api::Status> model;
  LabelStore store;
};

TEST_F(LabelStoreTest, LoadAllAsksEachAccountThenTheSet) {
  struct Case { QStringList emails; QStringList keys; };
  for (const auto& c : std::vector<Case>{{{}, {}},
                                         {{"a@x"}, {"a@x"}},
                                         {{"a@x", "b@y"}, {"a@x", "b@y", "a@x,b@y"}},
                                         {{"b@y", "a@x"}, {"b@y", "a@x", "b@y,a@x"}}}) {
    // Forgets the requests of the case before, so startedKeys gives only those of this one.
    model.clearSent();
    model.hold(true);
    store.loadAll(c.emails, model);
    EXPECT_EQ(startedKeys(), c.keys);
    // Frees the keys for the next case. Without it "a@x" would still be in flight in the third
    // case, and its load would be skipped.
    model.deliver();
  }
  // The order of the e-mails makes its own entry.
  EXPECT_NE(store.sidebar("a@x,b@y"), nullptr);
  EXPECT_NE(store.sidebar("b@y,a@x"), nullptr);
  EXPECT_EQ(store.folders("a@x").size(), 1u);
  EXPECT_TRUE(store.folders("nobody@x").empty());
}

TEST_F(LabelStoreTest, AKeyInFlightIsSkippedAndAFailureFreesItKeepingTheEntry) {
  int changes = 0;
  QObject::connect(&store, &LabelStore::sidebarsChanged, [&] { ++changes; });
  model.hold(true);
  store.load({"a@x"}, model);
  store.load({"a@x"}, model);
  // The second load found the key in flight and sent nothing.
  EXPECT_EQ(model.sent("mailboxes").size(), 1u);
  EXPECT_TRUE(store.loading("a@x"));
  model.deliver();
  EXPECT_FALSE(store.loading("a@x"));
  ASSERT_NE(store.sidebar("a@x"), nullptr);
  EXPECT_EQ(store.sidebar("a@x")->mailboxes.at(0).unread, 3);
  EXPECT_EQ(changes, 1);

  // The next load fails. The sidebar from the first load must stay, and sidebarsChanged must not
  // fire, so changes remains 1.
  model.answerOnce("mailboxes", std::unexpected(ZumbrelError::Failed("gone")));
  store.load({"a@x"}, model);
  model.deliver();
  EXPECT_FALSE(store.loading("a@x"));
  ASSERT_NE(store.sidebar("a@x"), nullptr);
  EXPECT_EQ(changes, 1);

  model.answerOnce("mailboxes", fx::sidebar(7));
  store.load({"a@x"}, model);
  // Three requests for four loads: the first, the failed one and this one. That this one went out
  // shows that the failure freed the key.
  EXPECT_EQ(model.sent("mailboxes").size(), 3u);
  model.deliver();
  EXPECT_EQ(store.sidebar("a@x")->mailboxes.at(0).unread, 7);
  EXPECT_EQ(changes, 2);
}

TEST_F(LabelStoreTest, AnActionReloadsTheSetsShownTogetherAndAKeyInFlightOnceMore) {
  model.hold(true);
  store.loadAll({"a@x", "b@y"}, model);
  store.load({"c@z"}, model);
  model.deliver();
  ASSERT_NE(store.sidebar("a@x,b@y"), nullptr);
  // An action in one account's Inbox: that account, and the unified set that counts it too.
  model.clearSent();
  // Of the four keys cached, "b@y" and "c@z" are left alone: neither set holds a@x.
  store.follow({"a@x"}, model);
  EXPECT_EQ(startedKeys(), (QStringList{"a@x", "a@x,b@y"}));
  // Asked again while those replies are under way: each loads once more after its reply.
  store.follow({"a@x"}, model);
  EXPECT_EQ(startedKeys().size(), 2);
  model.deliver();
  // Two requests from the first follow and two repeats. The second follow only marked the keys,
  // and each mark is used up by one repeat, so nothing is left waiting.
  EXPECT_EQ(startedKeys(), (QStringList{"a@x", "a@x,b@y", "a@x", "a@x,b@y"}));
  EXPECT_EQ(model.waiting(), 0u);
  EXPECT_FALSE(store.loading("a@x,b@y"));
}

TEST_F(LabelStoreTest, AReplyAfterTheStoreIsGoneIsDropped) {
  model.hold(true);
  {
    LabelStore gone;
    // The request is sent, and the store goes out of scope before its reply is delivered.
    gone.load({"a@x"}, model);
  }
  model.deliver();  // must not touch the destroyed store
  EXPECT_EQ(model.sent("mailboxes").size(), 1u);
}

TEST(Composition, FreshIsAnEmptyMessageFromTheAccount) {
  // Two messages from one account need different ids, or they could not be told apart.
  auto a = Composition::fresh("a@x"), b = Composition::fresh("a@x");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.mail.email, "a@x");
  EXPECT_TRUE(a.mail.to.isEmpty() && a.mail.subject.isEmpty() && a.mail.files.isEmpty() && a.fileNames.isEmpty());
}

}  // namespace
}  // namespace ambervale::mail
