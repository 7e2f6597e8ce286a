// The mail services end to end: actions at the fake Google first, then in the archive; reading,
// attachments and search through a running engine.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>

#include "engine/internal.h"
#include "base/text.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {

using testing::kEmail;
using testing::SyncRig;
using testing::TestMessage;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// A synced archive of a few messages with the engine left running.
struct Running {
  SyncRig rig;
  std::vector<std::string> ids;
  // more(i): labels message i has besides INBOX and UNREAD.
  explicit Running(int n = 3, const std::function<void(Options&)>& tune = {},
                   const std::function<std::vector<std::string>(SyncRig&, int)>& more = {}) {
    if (tune) tune(rig.options());
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> labels{"INBOX", "UNREAD"};
      if (more) std::ranges::copy(more(rig, i), std::back_inserter(labels));
      ids.push_back(rig.mail().add(TestMessage(i), labels));
    }
    rig.start();
    EXPECT_TRUE(rig.waitSynced());
  }
  std::vector<std::string> archived(const std::string& id) {
    auto st = internals(rig.engine()).store(kEmail);
    EXPECT_TRUE(st);
    auto v = (*st)->Message(id);
    EXPECT_TRUE(v) << v.error().text();
    return v ? sorted(v->row.Labels) : std::vector<std::string>{};
  }
  std::vector<std::string> atGoogle(const std::string& id) { return sorted(rig.mail().message(id)->labels); }
};

TEST(Act, EachWordChangesGoogleThenTheArchive) {
  Running r(1);
  const std::string id = r.ids[0];
  const std::string work = r.rig.mail().labelId("Work");
  struct Case {
    std::string word, label;
    std::vector<std::string> want;  // labels after the action, at Google and in the archive
  };
  for (const auto& c : {
           Case{"read", "", {"INBOX"}},
           Case{"unread", "", {"INBOX", "UNREAD"}},
           Case{"star", "", {"INBOX", "STARRED", "UNREAD"}},
           Case{"unstar", "", {"INBOX", "UNREAD"}},
           Case{"archive", "", {"UNREAD"}},
           Case{"inbox", "", {"INBOX", "UNREAD"}},
           Case{"spam", "", {"SPAM", "UNREAD"}},
           Case{"notspam", "", {"INBOX", "UNREAD"}},
           Case{"label", work, sorted({"INBOX", "UNREAD", work})},
           Case{"unlabel", work, {"INBOX", "UNREAD"}},
           Case{"move", work, sorted({"UNREAD", work})},
           Case{"trash", "", sorted({"TRASH", "UNREAD", work})},
           Case{"untrash", "", sorted({"UNREAD", work})},  // INBOX is not put back
       }) {
    SCOPED_TRACE(c.word);
    ASSERT_TRUE(r.rig.engine().Act({.messages = {{kEmail, id}}, .action = c.word, .label = c.label}));
    EXPECT_EQ(r.atGoogle(id), c.want);
    EXPECT_EQ(r.archived(id), c.want);
  }
  EXPECT_EQ(r.rig.google().count("POST", ".*/messages/.+/trash"), 1);
  EXPECT_EQ(r.rig.google().count("POST", ".*/messages/.+/untrash"), 1);
}

TEST(Act, RefusedWordsAndEmptyLists) {
  Running r(1);
  r.rig.google().clearLog();
  struct Case {
    std::string word, label, want;
  };
  for (const auto& c : {Case{"Archive", "", "nothing called \"Archive\" can be done to mail"},
                        Case{"move", "", "move needs a label"},
                        Case{"label", "a b", "label id \"a b\" is not valid"}}) {
    auto e = r.rig.engine().Act({.messages = {{kEmail, r.ids[0]}}, .action = c.word, .label = c.label});
    ASSERT_FALSE(e) << c.word;
    EXPECT_EQ(e.error().text(), c.want);
  }
  EXPECT_TRUE(r.rig.engine().Act({.messages = {}, .action = "archive"}));
  EXPECT_EQ(r.rig.google().count("POST", ".*"), 0);
}

TEST(Act, GoogleRefusalLeavesTheArchiveAlone) {
  Running r(2);
  r.rig.google().inject("POST", ".*/messages/batchModify",
                        fakegoogle::Fault::Google(403, "insufficientPermissions", "Insufficient Permission"));
  auto e = r.rig.engine().Act({.messages = {{kEmail, r.ids[0]}, {"ME@example.com", r.ids[1]}}, .action = "archive"});
  ASSERT_FALSE(e);
  EXPECT_TRUE(google::NotAllowed(e.error())) << e.error().text();
  EXPECT_EQ(r.archived(r.ids[0]), (std::vector<std::string>{"INBOX", "UNREAD"}));
  EXPECT_EQ(r.atGoogle(r.ids[1]), (std::vector<std::string>{"INBOX", "UNREAD"}));
}

TEST(Act, AccountsInFirstSeenOrderStopAtOneNotSignedIn) {
  Running r(2);
  auto e = r.rig.engine().Act(
      {.messages = {{kEmail, r.ids[0]}, {"other@example.com", "x1"}, {kEmail, r.ids[1]}}, .action = "star"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "other@example.com is not signed in");
  // Both of the first account's messages were done before the second account was tried.
  EXPECT_EQ(r.archived(r.ids[0]), (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
  EXPECT_EQ(r.archived(r.ids[1]), (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
}

// Holds the answers of one Gmail route until let go: the first request that which accepts (by
// default every one) waits once it has the mailbox's answer as it stood on arrival, so that what
// it hands over is what Gmail listed before anything done meanwhile.
class HeldRoute {
 public:
  HeldRoute(SyncRig& rig, const std::string& method, const std::string& pattern, int units,
            std::function<bool(const fakegoogle::Request&)> which = {}) {
    rig.google().route(method, pattern, units,
                       [s = s_, mail = &rig.mail(), which](const fakegoogle::Request& req, fakegoogle::Call&) {
                         auto answer = fakegoogle::ToResponse(mail->serve(fakegoogle::ToApi(req, "/gmail/v1/users/me")));
                         std::unique_lock l(s->mu);
                         if (s->entered || (which && !which(req))) return answer;
                         s->entered = true;
                         s->cv.notify_all();
                         s->cv.wait_for(l, std::chrono::seconds(60), [&] { return s->let; });
                         return answer;
                       });
  }
  ~HeldRoute() { letGo(); }
  bool waitEntered() {
    std::unique_lock l(s_->mu);
    return s_->cv.wait_for(l, std::chrono::seconds(60), [&] { return s_->entered; });
  }
  void letGo() {
    std::lock_guard l(s_->mu);
    s_->let = true;
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, let = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// An incremental pass reads Gmail's history without the change lock: an action made meanwhile is
// done at once, and the labels the history brings (listed before it) do not undo it.
TEST(Act, AnActionDoesNotWaitForAnIncrementalPassReadingGmail) {
  Running r(1);
  const std::string id = r.ids[0];
  const std::string work = r.rig.mail().labelId("Work");
  ASSERT_TRUE(r.rig.mail().modify(id, {work}, {}));
  HeldRoute held(r.rig, "GET", ".*/history", 2);
  r.rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(held.waitEntered());
  ASSERT_TRUE(r.rig.engine().Act({.messages = {{kEmail, id}}, .action = "star"}));
  EXPECT_EQ(r.archived(id), (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
  held.letGo();
  ASSERT_TRUE(r.rig.waitFor([&](const AccountStatus&) { return r.archived(id).size() == 4; }));
  EXPECT_EQ(r.archived(id), sorted({"INBOX", "STARRED", "UNREAD", work}));
}

// Whatever Google does, an action answers before the fault ends (here: before Gmail stops
// refusing), refused in words, with nothing changed in the archive; once Google answers again
// the same action is done.
TEST(Act, RefusedInWordsBeforeTheFaultEnds) {
  Running r(2, [](Options& o) { o.ActWithin = std::chrono::milliseconds(2500); });
  const std::string id = r.ids[0];
  struct Case {
    const char* name;
    std::optional<fakegoogle::Fault> fault;  // on every Gmail change; none: nothing listens
    std::vector<std::string> ids;
    std::string want;
  };
  auto often = [](fakegoogle::Fault f) {
    f.times = 30;
    return f;
  };
  const Case cases[] = {
      {"429, Retry-After 1", often(fakegoogle::Fault::Status(429, "1")), {id},
       "Gmail is refusing requests for now; the star was not sent; try again in a minute"},
      {"429 without Retry-After", often(fakegoogle::Fault::Status(429)), {id},
       "Gmail is refusing requests for now; the star was not sent; try again in a minute"},
      {"503, Retry-After 3", often(fakegoogle::Fault::Status(503, "3")), {id, r.ids[1]},
       "Gmail is refusing requests for now; the star was not sent; try again in a minute"},
      {"500", often(fakegoogle::Fault::Status(500)), {id},
       "Gmail is failing for now; the star was not sent; try again in a minute"},
      {"refused connection", std::nullopt, {id}, "Google can't be reached; the star was not sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.rig.google().clearLog();
    if (c.fault) r.rig.google().inject("POST", ".*/messages/.*", *c.fault);
    else r.rig.google().refuseConnections(true);
    std::vector<MessageRef> refs;
    for (const auto& each : c.ids) refs.push_back({kEmail, each});
    auto e = r.rig.engine().Act({.messages = refs, .action = "star"});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), c.want);
    EXPECT_LT(r.rig.google().count("POST", ".*"), 30);  // Gmail was still refusing
    EXPECT_EQ(r.archived(id), (std::vector<std::string>{"INBOX", "UNREAD"}));
    EXPECT_EQ(r.atGoogle(id), (std::vector<std::string>{"INBOX", "UNREAD"}));
    r.rig.google().clearFaults();
    r.rig.google().refuseConnections(false);
  }
  ASSERT_TRUE(r.rig.engine().Act({.messages = {{kEmail, id}}, .action = "star"}));
  EXPECT_EQ(r.archived(id), (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
}

// Gmail asking for two minutes: the words say two minutes, for the refused action and for the
// actions and sends held after it, not "a minute".
TEST(Act, ARefusalsLongerWaitIsSaidAsItIs) {
  Running r(1, [](Options& o) { o.ActWithin = std::chrono::milliseconds(2500); });
  fakegoogle::Fault f = fakegoogle::Fault::Status(429, "120");
  f.times = 30;
  r.rig.google().inject("POST", ".*/messages/.*", f);
  auto e = r.rig.engine().Act({.messages = {{kEmail, r.ids[0]}}, .action = "star"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Gmail is refusing requests for now; the star was not sent; try again in 2 minutes");
  r.rig.google().clearFaults();
  // Held by the pause Gmail asked for, without asking it.
  const int before = r.rig.google().count("POST", ".*");
  e = r.rig.engine().Act({.messages = {{kEmail, r.ids[0]}}, .action = "star"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Gmail is refusing requests for now; the star was not sent; try again in 2 minutes");
  auto sent = r.rig.engine().Send({kEmail, {.To = "a@example.org", .Subject = "held"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "Gmail is refusing requests for now; the message was not sent; try again in 2 minutes");
  EXPECT_EQ(r.rig.google().count("POST", ".*"), before);
}

// A 401 is a sign-in fault: one is mended by a fresh token; one that stays is said as such, for an
// action and on the account, never as Gmail refusing requests.
TEST(Act, ASignInGoogleDoesNotAcceptIsSaidSo) {
  Running r(1, [](Options& o) { o.ActWithin = std::chrono::milliseconds(2500); });
  r.rig.google().inject("POST", ".*/messages/.*", fakegoogle::Fault::Status(401));
  ASSERT_TRUE(r.rig.engine().Act({.messages = {{kEmail, r.ids[0]}}, .action = "star"}));
  EXPECT_EQ(r.atGoogle(r.ids[0]), (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
  EXPECT_EQ(r.rig.status().Error, "");

  fakegoogle::Fault always = fakegoogle::Fault::Status(401);
  always.times = -1;
  r.rig.google().inject("*", ".*/gmail/v1/users/me/.*", always);
  auto e = r.rig.engine().Act({.messages = {{kEmail, r.ids[0]}}, .action = "unstar"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(),
            "Google did not accept the sign-in; the star's removal was not sent; sign in again if this goes on");
  r.rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(r.rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  EXPECT_EQ(r.rig.status().Error, "Google did not accept the sign-in; sign in again if this goes on");
}

// The account's error after a failed pass says what failed in words, never a method and an
// address, and is gone as soon as a Gmail call goes through again.
TEST(AccountError, SaysWhatFailedAndGoesOnceGmailAnswers) {
  Running r(1);
  Engine& e = r.rig.engine();
  r.rig.google().refuseConnections(true);
  e.SyncNow({kEmail});
  ASSERT_TRUE(r.rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  EXPECT_EQ(r.rig.status().Error, "Google can't be reached");
  r.rig.google().refuseConnections(false);
  ASSERT_TRUE(e.Act({.messages = {{kEmail, r.ids[0]}}, .action = "star"}));
  EXPECT_EQ(r.rig.status().Error, "");
}

// Gmail keeps INBOX on a trashed message (as this fake does), and the next sync brings it back
// into the archive: the message still shows, and counts, in Trash only.
TEST(Act, TrashedMailShowsOnlyInTrashAlsoAfterTheNextSync) {
  Running r(4, {}, [](SyncRig& rig, int i) {
    return i < 2 ? std::vector<std::string>{rig.mail().labelId("Work")} : std::vector<std::string>{};
  });
  Engine& e = r.rig.engine();
  const std::string work = r.rig.mail().labelId("Work");
  const std::string gone = r.ids[0];
  const Time since = Clock::Real().now();
  ASSERT_TRUE(e.Act({.messages = {{kEmail, gone}}, .action = "trash"}));
  auto ids = [&](archive::Query q) {
    q.Limit = 50;
    auto found = e.SearchAll({{kEmail}, q});
    EXPECT_TRUE(found) << found.error().text();
    std::string out;
    if (!found) return out;
    for (const auto& row : found->Rows) out += row.ID + " ";
    return out + "/" + std::to_string(found->Total);
  };
  auto rowsOf = [&](std::vector<std::string> want) {
    std::string out;
    for (const auto& id : want) out += id + " ";
    return out + "/" + std::to_string(want.size());
  };
  auto check = [&] {
    // Newest first: the messages were added in order, each dated after the one before.
    EXPECT_EQ(ids({.Label = "INBOX"}), rowsOf({r.ids[3], r.ids[2], r.ids[1]}));
    EXPECT_EQ(ids({.Label = "INBOX", .Unread = true}), rowsOf({r.ids[3], r.ids[2], r.ids[1]}));
    EXPECT_EQ(ids({.Label = work}), rowsOf({r.ids[1]}));
    EXPECT_EQ(ids({.Text = "message"}), rowsOf({r.ids[3], r.ids[2], r.ids[1]}));
    EXPECT_EQ(ids({.Label = "TRASH"}), rowsOf({gone}));
    EXPECT_EQ(ids({.Label = "TRASH", .Unread = true}), rowsOf({gone}));
    EXPECT_EQ(ids({.Text = "in:trash message"}), rowsOf({gone}));
    auto sidebar = e.Mailboxes({{kEmail}});
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->mailboxes[0].key, "inbox");
    EXPECT_EQ(sidebar->mailboxes[0].unread, 3);
    auto labels = e.Labels({kEmail});
    ASSERT_TRUE(labels);
    std::map<std::string, std::pair<int64_t, int64_t>> counts;  // total, unread
    for (const auto& l : *labels) counts[l.ID] = {l.Total, l.Unread};
    EXPECT_EQ(counts[work], (std::pair<int64_t, int64_t>(1, 1)));
    EXPECT_EQ(counts["INBOX"], (std::pair<int64_t, int64_t>(3, 3)));
    EXPECT_EQ(counts["TRASH"], (std::pair<int64_t, int64_t>(1, 1)));
  };
  {
    SCOPED_TRACE("at once");
    check();
  }
  ASSERT_TRUE(r.rig.waitSynced(since));  // the round the action woke reads Gmail's history
  EXPECT_EQ(r.atGoogle(gone), sorted({"INBOX", "TRASH", "UNREAD", work}));
  EXPECT_EQ(r.archived(gone), r.atGoogle(gone));
  {
    SCOPED_TRACE("after the next sync");
    check();
  }
}

// The full comparison reads Gmail's labels one by one and downloads what the archive lacks; an
// action taken while such a listing or download is on its way is not undone by it, before the
// pass reads Gmail's history and after.
TEST(Act, WhatGmailListedBeforeAnActionNeverUndoesIt) {
  Running r(4);
  r.rig.stop();
  const std::string fresh = r.rig.mail().add(TestMessage(40), {"INBOX", "UNREAD"});
  {
    auto st = archive::Store::Open(r.rig.dir());
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->Set("fullSync", "0"));  // the next round compares everything
    (void)(*st)->Close();
  }
  HeldRoute inbox(r.rig, "GET", ".*/users/me/messages", 5,
                  [](const fakegoogle::Request& req) { return req.param("labelIds") == "INBOX"; });
  HeldRoute download(r.rig, "GET", ".*/users/me/messages/" + fresh, 20);
  HeldRoute history(r.rig, "GET", ".*/history", 2);
  const Time since = Clock::Real().now();
  r.rig.start();
  Engine& e = r.rig.engine();
  ASSERT_TRUE(inbox.waitEntered());  // the Inbox listed, not yet handed over
  ASSERT_TRUE(e.Act({.messages = {{kEmail, r.ids[1]}}, .action = "archive"}));
  ASSERT_TRUE(e.Act({.messages = {{kEmail, r.ids[2]}}, .action = "trash"}));
  inbox.letGo();
  ASSERT_TRUE(download.waitEntered());  // every label written; the new message read, not handed over
  ASSERT_TRUE(e.Act({.messages = {{kEmail, fresh}}, .action = "star"}));
  ASSERT_TRUE(e.Act({.messages = {{kEmail, fresh}}, .action = "read"}));
  download.letGo();
  ASSERT_TRUE(history.waitEntered());  // everything written; Gmail's history not read yet

  EXPECT_EQ(r.archived(r.ids[1]), r.atGoogle(r.ids[1]));
  EXPECT_EQ(r.archived(fresh), r.atGoogle(fresh));
  EXPECT_EQ(r.archived(fresh), (std::vector<std::string>{"INBOX", "STARRED"}));
  archive::Query q;
  q.Label = "INBOX";
  q.Limit = 50;
  auto listed = e.SearchAll({{kEmail}, q});
  ASSERT_TRUE(listed);
  std::set<std::string> shown;
  for (const auto& row : listed->Rows) shown.insert(row.ID);
  EXPECT_EQ(shown, (std::set<std::string>{r.ids[0], r.ids[3], fresh}));
  EXPECT_EQ(listed->Total, 3);

  history.letGo();
  ASSERT_TRUE(r.rig.waitSynced(since));
  r.rig.stop();
  r.rig.expectArchiveIsMailbox();
}

// A page deep in one account's date order is the same as the rows there in one long list, both
// ways; a negative offset counts as none.
TEST(MailServices, ADeepPageOfOneAccountIsCutByItsStore) {
  SyncRig rig;
  for (int i = 0; i < 30; ++i) rig.mail().add(TestMessage(i), {"INBOX"});
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  Engine& e = rig.engine();
  for (bool up : {false, true}) {
    SCOPED_TRACE(up);
    archive::Query q;
    q.Label = "INBOX";
    q.Ascending = up;
    q.Limit = 30;
    auto whole = e.SearchAll({{kEmail}, q});
    ASSERT_TRUE(whole) << whole.error().text();
    ASSERT_EQ(whole->Rows.size(), 30u);
    struct Case {
      int64_t offset, limit;
      size_t from, count;
    };
    for (auto c : {Case{25, 3, 25, 3}, Case{28, 10, 28, 2}, Case{-4, 2, 0, 2}, Case{40, 5, 30, 0}, Case{3, 0, 3, 1}}) {
      SCOPED_TRACE(c.offset);
      q.Offset = c.offset;
      q.Limit = c.limit;
      auto page = e.SearchAll({{kEmail}, q});
      ASSERT_TRUE(page) << page.error().text();
      EXPECT_EQ(page->Total, 30);
      ASSERT_EQ(page->Rows.size(), c.count);
      for (size_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(page->Rows[i].ID, whole->Rows[c.from + i].ID);
        EXPECT_EQ(page->Rows[i].Account, kEmail);
      }
    }
    // Asked where a message stands (its account named in another case), the reply says its place.
    q.Offset = 0;
    q.Limit = 1;
    auto placed = e.SearchAll({{kEmail}, q, {{"ME@example.com", whole->Rows[17].ID}, {"other@x", whole->Rows[3].ID}}});
    ASSERT_TRUE(placed) << placed.error().text();
    ASSERT_EQ(placed->Places.size(), 1u);
    EXPECT_EQ(placed->Places[0].At, 17);
    EXPECT_EQ(placed->Places[0].Account, kEmail);
  }
}

// "me" of a search is the account's address and the send-as addresses of its Gmail settings: to:me
// finds the mail sent to any of them, from:me what the account sent.
TEST(MailServices, MeIsTheAccountsAddressAndItsSendAsAddresses) {
  SyncRig rig;
  rig.mail().setSetting("send-as", R"({"sendAs": [{"sendAsEmail": "me@example.com", "isPrimary": true},
                                                  {"sendAsEmail": "Me.Work@example.org"}]})");
  auto message = [&](const std::string& from, const std::string& to, const std::string& subject,
                     std::vector<std::string> labels) {
    return rig.mail().add("From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
                              "\r\nDate: Tue, 01 Dec 2026 09:00:00 +0000\r\n\r\nhello\r\n",
                          labels);
  };
  const std::string toMe = message("A <a@example.org>", "Me <me@example.com>", "one", {"INBOX"});
  const std::string toAlias = message("B <b@example.org>", "c@example.org, me.work@example.org", "two", {"INBOX"});
  const std::string fromMe = message("Me <me@example.com>", "a@example.org", "three", {"SENT"});
  const std::string fromAlias = message("me.work@example.org", "b@example.org", "four", {"SENT"});
  message("C <c@example.org>", "someone@example.net", "five", {"INBOX"});
  rig.start();
  ASSERT_TRUE(rig.waitAllSynced(kZeroTime));
  auto ids = [&](const std::string& text) {
    archive::Query q;
    q.Text = text;
    q.Limit = 50;
    auto found = rig.engine().SearchAll({{kEmail}, q});
    EXPECT_TRUE(found) << found.error().text();
    std::vector<std::string> out;
    if (found) {
      for (const auto& r : found->Rows) out.push_back(r.ID);
    }
    return sorted(out);
  };
  EXPECT_EQ(ids("to:me"), sorted({toMe, toAlias}));
  EXPECT_EQ(ids("cc:me"), sorted({toMe, toAlias}));
  EXPECT_EQ(ids("from:me"), sorted({fromMe, fromAlias}));
  EXPECT_EQ(ids("from:me subject:four"), std::vector<std::string>{fromAlias});
}

TEST(MailServices, ReadSearchLabelsAndAttachments) {
  SyncRig rig;
  const std::string withFile = rig.mail().add(
      "From: A <a@example.org>\r\nTo: me@example.com\r\nSubject: report\r\nDate: Tue, 01 Dec 2026 09:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "see attached\r\n--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; "
      "filename=\"notes.txt\"\r\n\r\nhello file\r\n--b--\r\n",
      {"INBOX"});
  const std::string work = rig.mail().labelId("Work");
  rig.mail().add(TestMessage(7), {"INBOX", "UNREAD", work});
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  Engine& e = rig.engine();

  auto v = e.Message({kEmail, withFile});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->row.Subject, "report");

  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0700);
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto path = e.AttachmentFile({kEmail, withFile, 0});
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, tmp / "ambervale-attachments" / withFile / "notes.txt");
  EXPECT_EQ(*ReadFile(*path), "hello file");
  struct stat st {};
  ::lstat((tmp / "ambervale-attachments").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  archive::Query q;
  q.Text = "report";
  auto found = e.SearchAll({{kEmail, "nobody@example.com"}, q});
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->Rows.size(), 1u);
  EXPECT_EQ(found->Rows[0].Account, kEmail);
  EXPECT_EQ(found->Total, 1);

  auto labels = e.Labels({kEmail});
  ASSERT_TRUE(labels) << labels.error().text();
  std::map<std::string, archive::LabelCount> byId;
  std::vector<std::string> names;
  for (const auto& l : *labels) {
    byId[l.ID] = l;
    names.push_back(ToLowerUnicode(l.Name));
  }
  EXPECT_TRUE(std::ranges::is_sorted(names)) << "sorted by lower-cased name";
  struct Want {
    std::string id, name, type;
    int64_t total, unread;
  };
  for (const auto& w : {Want{"INBOX", "INBOX", "system", 2, 1}, Want{"UNREAD", "UNREAD", "system", 1, 1},
                        Want{work, "Work", "user", 1, 1}, Want{"STARRED", "STARRED", "system", 0, 0}}) {
    SCOPED_TRACE(w.id);
    ASSERT_TRUE(byId.contains(w.id));
    const auto& l = byId[w.id];
    EXPECT_EQ(l.Name, w.name);
    EXPECT_EQ(l.Type, w.type);
    EXPECT_EQ(l.Total, w.total);
    EXPECT_EQ(l.Unread, w.unread);
  }
  auto sidebar = e.Mailboxes({{kEmail}});
  ASSERT_TRUE(sidebar);
  EXPECT_EQ(sidebar->mailboxes[0].unread, 1);  // the one unread message in the inbox

  for (const auto& err :
       {e.Message({"nobody@example.com", withFile}).error().text(), e.Labels({"nobody@example.com"}).error().text(),
        e.Mailboxes({{"nobody@example.com"}}).error().text()}) {
    EXPECT_EQ(err, "no account nobody@example.com");
  }
  EXPECT_TRUE(e.Mailboxes({{"nobody@example.com", "else@example.com"}}));
}

// A mail of more parts than a reply lists: the reply carries the page asked for (the worker's own
// at most) and the whole count, and every part stays reachable by its index.
TEST(MailServices, AMessageListsThePageOfItsAttachmentsAskedFor) {
  SyncRig rig;
  constexpr int kParts = 1205;
  std::string raw =
      "From: A <a@example.org>\r\nTo: me@example.com\r\nCc: c@example.org\r\nSubject: parts\r\n"
      "Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
      "\r\n--b\r\nContent-Type: text/plain\r\n\r\nmany\r\n";
  for (int i = 0; i < kParts; ++i) {
    raw += "--b\r\nContent-Type: text/plain; name=\"p" + std::to_string(i) +
           ".txt\"\r\nContent-Disposition: attachment\r\n\r\npart " + std::to_string(i) + "\r\n";
  }
  raw += "--b--\r\n";
  const std::string id = rig.mail().add(raw, {"INBOX"});
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  Engine& e = rig.engine();
  struct Case {
    int64_t offset, limit;
    size_t count;
    int first;
  };
  for (const auto& c : {Case{0, 0, kMessageAttachmentsMost, 0}, Case{0, 50, 50, 0}, Case{1200, 50, 5, 1200},
                        Case{50, 1'000'000, kMessageAttachmentsMost, 50}, Case{-3, 2, 2, 0},
                        Case{5000, 50, 0, -1}}) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.limit));
    auto v = e.Message({kEmail, id, c.offset, c.limit});
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->AttachmentCount, kParts);
    ASSERT_EQ(v->AttachmentList.size(), c.count);
    if (c.count) {
      EXPECT_EQ(v->AttachmentList[0].Index, c.first);
    }
    EXPECT_EQ(nlohmann::json(*v)["attachmentCount"], kParts);
    EXPECT_EQ(v->row.To, "me@example.com");  // the Cc stays on its own line
  }
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0700);
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto last = e.AttachmentFile({kEmail, id, kParts - 1});
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(*ReadFile(*last), "part 1204");
}

}  // namespace
}  // namespace ambervale::engine
