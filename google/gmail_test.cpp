/*
 * Runs a signed-in client's Gmail calls against a fake Google and checks both ends: the requests
 * the fake logged and the values or errors the client returned. A test that needs the client
 * builds its own SignedIn, puts mail straight into the fake mailbox, which logs no request, calls
 * the client and then reads the last request or the whole log. Costs are checked as the growth of
 * the limiter's booked units around a call. Injected faults and routes stand in for refusals and
 * odd answers, and clearing the log or the faults separates the steps of one test. Two tests feed
 * the decoders directly.
 */
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "testing/signed_in.h"

namespace ambervale::google {
namespace {

// Several tests lean on details of this message: the Date gives 08:30 UTC, the Message-ID is
// searched for, and the raw UTF-8 in the Subject and the CRLF line ends must survive reading and
// sending byte for byte.
const char kMail[] =
    "From: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.org>\r\n"
    "To: me@example.com\r\n"
    "Subject: Grüße\r\n"
    "Date: Mon, 14 Dec 2026 09:30:00 +0100\r\n"
    "Message-ID: <one@example.org>\r\n"
    "\r\n"
    "Hallo, wie geht's?\r\n";

// The expected targets fix the encoding too: query members stand in alphabetical order, a space in
// a value becomes "+", and a "/" inside an id becomes %2F so that it can't split the path.
TEST(GmailResources, SendTheirPathQueryAndUnits) {
  SignedIn g;
  std::string id = g.account.mail->add(kMail, {"INBOX"});
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string method, target;
    int64_t units;
  };
  // Results are thrown away because just the request matters here; the id "a#b/c", for one, names
  // no stored message. The bare listing shows that an empty query, a false flag and an empty page
  // token are left out of the target rather than sent empty.
  Case cases[] = {
      {"Profile", [&] { (void)g.client->Profile(g.ctx); }, "GET", "/gmail/v1/users/me/profile", 1},
      {"ListMessages", [&] { (void)g.client->ListMessages(g.ctx, "-in:spam", true, "p1"); }, "GET",
       "/gmail/v1/users/me/messages?includeSpamTrash=true&maxResults=500&pageToken=p1&q=-in%3Aspam", 5},
      {"ListMessages bare", [&] { (void)g.client->ListMessages(g.ctx, "", false, ""); }, "GET",
       "/gmail/v1/users/me/messages?maxResults=500", 5},
      {"ListLabel", [&] { (void)g.client->ListLabel(g.ctx, "Label 1", ""); }, "GET",
       "/gmail/v1/users/me/messages?includeSpamTrash=true&labelIds=Label+1&maxResults=500", 5},
      {"RawMessage", [&] { (void)g.client->RawMessage(g.ctx, "a#b/c"); }, "GET",
       "/gmail/v1/users/me/messages/a%23b%2Fc?format=raw", 20},
      {"MessageSize", [&] { (void)g.client->MessageSize(g.ctx, id); }, "GET",
       "/gmail/v1/users/me/messages/" + id + "?fields=sizeEstimate&format=metadata", 20},
      {"Labels", [&] { (void)g.client->Labels(g.ctx); }, "GET", "/gmail/v1/users/me/labels", 1},
      {"History", [&] { (void)g.client->History(g.ctx, 1001, "p2"); }, "GET",
       "/gmail/v1/users/me/history?maxResults=500&pageToken=p2&startHistoryId=1001", 2},
      {"Trash", [&] { (void)g.client->Trash(g.ctx, {id}, false); }, "POST",
       "/gmail/v1/users/me/messages/" + id + "/trash", 5},
      {"Untrash", [&] { (void)g.client->Trash(g.ctx, {id}, true); }, "POST",
       "/gmail/v1/users/me/messages/" + id + "/untrash", 5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one client and its booked total keeps growing, so the cost of a call is the
    // difference from here.
    int64_t before = g.client->limiter().booked();
    c.run();
    auto r = g.last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(g.client->limiter().booked() - before, c.units);
    if (c.method == "POST") {
      EXPECT_EQ(r.body, "{}");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
}

TEST(GmailResources, ReadTheMailboxBack) {
  SignedIn g;
  std::string older = g.account.mail->add(kMail, {"INBOX", "UNREAD"});
  std::string newer = g.account.mail->add(std::string(kMail) + "more\r\n", {"SPAM"}, "", 1900000000000);

  auto prof = g.client->Profile(g.ctx);
  ASSERT_TRUE(prof) << prof.error().text();
  EXPECT_EQ(prof->emailAddress, "me@example.com");
  EXPECT_EQ(prof->messagesTotal, 2);
  EXPECT_EQ(prof->historyId, g.account.mail->historyId());

  auto all = g.client->ListMessages(g.ctx, "", true, "");
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->messages.size(), 2u);
  EXPECT_EQ(all->messages[0].id, newer);  // newest first
  EXPECT_EQ(all->nextPageToken, "");
  // The flag still asks for spam and trash, so it is the query alone that leaves the SPAM message
  // out.
  auto noSpam = g.client->ListMessages(g.ctx, "-in:spam", true, "");
  ASSERT_TRUE(noSpam);
  ASSERT_EQ(noSpam->messages.size(), 1u);
  EXPECT_EQ(noSpam->messages[0].id, older);
  auto none = g.client->ListLabel(g.ctx, "STARRED", "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->messages.empty());

  Message meta;
  auto raw = g.client->RawMessage(g.ctx, older, &meta);
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(*raw, kMail);
  EXPECT_EQ(meta.id, older);
  // The message was added without a thread, so it starts its own, under its own id.
  EXPECT_EQ(meta.threadId, older);
  EXPECT_EQ(meta.labelIds, (std::vector<std::string>{"INBOX", "UNREAD"}));
  EXPECT_TRUE(meta.hasLabel("UNREAD"));
  EXPECT_EQ(meta.internalDate, 1797237000000);  // the Date header, 08:30 UTC
  EXPECT_EQ(meta.raw, "");
  // sizeof counts the closing NUL of the literal, which is not part of the mail.
  EXPECT_EQ(meta.sizeEstimate, static_cast<int64_t>(sizeof(kMail) - 1));

  auto size = g.client->MessageSize(g.ctx, older);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, static_cast<int64_t>(sizeof(kMail) - 1));

  auto labels = g.client->Labels(g.ctx);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->front().id, "INBOX");
  EXPECT_EQ(labels->front().type, "system");
}

TEST(GmailResources, HistoryListsEveryKindOfChange) {
  SignedIn g;
  auto& box = *g.account.mail;
  std::string kept = box.add(kMail, {"INBOX"});
  // Taken after the first add, so that add lies before the start and must not show up in the list.
  uint64_t start = box.historyId();
  std::string added = box.add(kMail, {"INBOX"});
  box.modify(kept, {"STARRED"}, {"INBOX"});
  box.remove(added);

  auto h = g.client->History(g.ctx, start, "");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->historyId, box.historyId());
  // Three changes give four records, because the one modify call is listed once for the label
  // added and once for the label removed: add, label added, label removed, delete.
  ASSERT_EQ(h->history.size(), 4u);
  EXPECT_EQ(h->history[0].messagesAdded.at(0).message.id, added);
  EXPECT_EQ(h->history[1].labelsAdded.at(0).message.labelIds, (std::vector<std::string>{"STARRED"}));
  EXPECT_EQ(h->history[2].labelsRemoved.at(0).message.id, kept);
  EXPECT_EQ(h->history[3].messagesDeleted.at(0).message.id, added);
  EXPECT_GT(h->history[3].id, h->history[0].id);

  // Moves the oldest history kept up to the newest id, so the same start that worked above is now
  // too old.
  box.forgetHistoryBefore(box.historyId());
  auto gone = g.client->History(g.ctx, start, "");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), kHistoryGone));
  EXPECT_EQ(gone.error().text(), "Gmail no longer has the history from there");
}

// Checks how a refusal reads once the client has handled it. A 404 becomes a different sentinel
// for a message than for history, a 403 on changing or sending mail gains advice to sign in again,
// and a 403 on listing or a 400 keeps Google's text alone.
TEST(GmailResources, MapProviderRefusals) {
  SignedIn g;
  std::string id = g.account.mail->add(kMail, {"INBOX"});
  const auto scope = fakegoogle::Fault::Google(403, "insufficientPermissions",
                                              "Request had insufficient authentication scopes.");
  struct Case {
    const char* name;
    const char* method;
    std::string pattern;
    fakegoogle::Fault fault;
    std::function<std::optional<Error>()> run;
    // Null where there is no sentinel to match, and the text alone is compared.
    const Error* sentinel;
    std::string text;
  };
  // The calls return Results of different types. Reducing each to an optional error lets one table
  // hold them, and a call that wrongly succeeds gives nullopt, which the loop's has_value check
  // catches.
  auto err = [](auto r) -> std::optional<Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  Case cases[] = {
      {"raw 404", "GET", ".*/messages/.*", fakegoogle::Fault::Status(404),
       [&] { return err(g.client->RawMessage(g.ctx, id)); }, &kNotFound, "not found"},
      {"size 404", "GET", ".*/messages/.*", fakegoogle::Fault::Status(404),
       [&] { return err(g.client->MessageSize(g.ctx, id)); }, &kNotFound, "not found"},
      {"history 404", "GET", ".*/history", fakegoogle::Fault::Status(404),
       [&] { return err(g.client->History(g.ctx, 1, "")); }, &kHistoryGone,
       "Gmail no longer has the history from there"},
      {"modify 403", "POST", ".*/modify", scope,
       [&] { return err(g.client->Modify(g.ctx, {id}, std::vector<std::string>{"STARRED"}, {})); },
       nullptr,
       "sign in again to let ambervale change mail: Google: Request had insufficient "
       "authentication scopes. (403)"},
      {"trash 403", "POST", ".*/trash", scope,
       [&] { return err(g.client->Trash(g.ctx, {id}, false)); }, nullptr,
       "sign in again to let ambervale change mail: Google: Request had insufficient "
       "authentication scopes. (403)"},
      {"send 403", "POST", ".*/send", scope,
       [&] { return err(g.client->Send(g.ctx, kMail, "")); }, nullptr,
       "sign in again to let ambervale send mail: Google: Request had insufficient "
       "authentication scopes. (403)"},
      {"list 403 unchanged", "GET", ".*/messages", scope,
       [&] { return err(g.client->ListMessages(g.ctx, "", true, "")); }, nullptr,
       "Google: Request had insufficient authentication scopes. (403)"},
      {"modify 400 unwrapped", "POST", ".*/modify", fakegoogle::Fault::Google(400, "invalidArgument", "Invalid label"),
       [&] { return err(g.client->Modify(g.ctx, {id}, {}, {})); }, nullptr, "Google: Invalid label (400)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases share a pattern: a 403 left over from "modify 403" could otherwise answer the
    // later "modify 400".
    g.fake.clearFaults();
    g.fake.inject(c.method, c.pattern, c.fault);
    auto e = c.run();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text(), c.text);
    if (c.sentinel) {
      EXPECT_TRUE(Is(*e, *c.sentinel));
    }
    // The added advice must not hide the cause: the status and the NotAllowed test have to work
    // through the wrapped error as well.
    if (c.fault.status == 403) {
      EXPECT_TRUE(NotAllowed(*e));
      EXPECT_EQ(StatusOf(*e), 403);
    }
  }
}

TEST(GmailResources, ModifySendsBatchesOfAThousandAndStopsAtAFailure) {
  SignedIn g;
  std::string first = g.account.mail->add(kMail, {"INBOX"});
  std::vector<std::string> ids{first};
  // Sixteen hex digits, like a real id. The last one is 2499, which is 9c3 in hex, and the end of
  // the third body is checked against it. Of these ids only the first is in the mailbox.
  for (int i = 1; i < 2500; ++i) ids.push_back(fmt::format("{:016x}", i));

  int64_t before = g.client->limiter().booked();
  ASSERT_TRUE(g.client->Modify(g.ctx, ids, std::vector<std::string>{"STARRED"}, std::nullopt));
  // 2500 ids make batches of 1000, 1000 and 500. Each books 50 units whatever its size, 150 in
  // all.
  EXPECT_EQ(g.client->limiter().booked() - before, 150);
  auto calls = g.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto body = nlohmann::json::parse(calls[i].body);
    EXPECT_EQ(body["ids"].size(), i < 2 ? 1000u : 500u);
    EXPECT_EQ(calls[i].target, "/gmail/v1/users/me/messages/batchModify");
    EXPECT_EQ(calls[i].header("Content-Type"), "application/json");
  }
  // Compared as text, not as parsed JSON, to fix the order of the members and to show that a label
  // list not given is sent as null rather than left out.
  EXPECT_TRUE(calls[0].body.starts_with(R"({"addLabelIds":["STARRED"],"ids":[")" + first + "\","));
  EXPECT_TRUE(calls[2].body.ends_with(R"(","00000000000009c3"],"removeLabelIds":null})"))
      << calls[2].body.substr(calls[2].body.size() - 60);
  EXPECT_TRUE(g.account.mail->message(first)->labels.back() == "STARRED");

  // The second batch is refused: the first stays applied, the third is never sent.
  g.fake.clearLog();
  // Counts the batches that reach the route below. The handler holds it by reference, so it has to
  // outlive the call to Modify.
  int seen = 0;
  g.fake.route("POST", "/gmail/v1/users/me/messages/batchModify", 0,
               [&](const fakegoogle::Request&, fakegoogle::Call&) {
                 if (++seen == 2)
                   return fakegoogle::Response::GoogleError(400, "invalidArgument", "Invalid ids");
                 return fakegoogle::Response::Empty(204);
               });
  auto r = g.client->Modify(g.ctx, ids, std::nullopt, std::vector<std::string>{"INBOX"});
  ASSERT_FALSE(r);
  EXPECT_EQ(StatusOf(r.error()), 400);
  // Two calls, not three: the refusal of the second batch ends the loop.
  EXPECT_EQ(g.calls().size(), 2u);
  EXPECT_TRUE(g.calls()[0].body.starts_with(R"({"addLabelIds":null,"ids":[)"));

  g.fake.clearLog();
  // No ids means nothing to do: a success without any request.
  EXPECT_TRUE(g.client->Modify(g.ctx, {}, {}, {}));
  EXPECT_TRUE(g.calls().empty());
}

// One message is changed by its own call (a tenth of a batch's units); one Gmail no longer has
// counts as done.
TEST(GmailResources, OneMessageIsChangedByItsOwnModify) {
  SignedIn g;
  std::string a = g.account.mail->add(kMail, {"INBOX"});
  int64_t before = g.client->limiter().booked();
  ASSERT_TRUE(g.client->Modify(g.ctx, {a}, std::vector<std::string>{"STARRED"}, std::nullopt));
  // A batch books 50 units even for a single id, so the client's choice of call matters for the
  // quota.
  EXPECT_EQ(g.client->limiter().booked() - before, 5);
  ASSERT_EQ(g.calls().size(), 1u);
  EXPECT_EQ(g.last().target, "/gmail/v1/users/me/messages/" + a + "/modify");
  EXPECT_EQ(g.last().body, R"({"addLabelIds":["STARRED"],"removeLabelIds":null})");
  // Adding a label keeps those already there and puts the new one at the end.
  EXPECT_EQ(g.account.mail->message(a)->labels, (std::vector<std::string>{"INBOX", "STARRED"}));
  EXPECT_TRUE(g.client->Modify(g.ctx, {"ffffffffffffffff"}, std::nullopt, std::vector<std::string>{"INBOX"}));
}

// Several messages go to the Trash (and back) by batch changes of the TRASH label, up to 1000 a
// call; messages already gone are passed over. One message uses its own trash call.
TEST(GmailResources, TrashOfManyIsOneBatchAndOfOneItsOwnCall) {
  SignedIn g;
  std::string a = g.account.mail->add(kMail, {"INBOX"});
  std::string c = g.account.mail->add(kMail, {"INBOX"});
  int64_t before = g.client->limiter().booked();
  // The id in the middle belongs to no message. It is still sent in the batch, and the messages on
  // both sides of it must be changed all the same.
  ASSERT_TRUE(g.client->Trash(g.ctx, {a, "ffffffffffffffff", c}, false));
  EXPECT_EQ(g.client->limiter().booked() - before, 50);
  ASSERT_EQ(g.calls().size(), 1u);
  EXPECT_EQ(g.last().target, "/gmail/v1/users/me/messages/batchModify");
  EXPECT_EQ(g.last().body, R"({"addLabelIds":["TRASH"],"ids":[")" + a + R"(","ffffffffffffffff",")" + c +
                               R"("],"removeLabelIds":null})");
  EXPECT_TRUE(g.account.mail->message(a)->labels.back() == "TRASH");
  EXPECT_TRUE(g.account.mail->message(c)->labels.back() == "TRASH");

  g.fake.clearLog();
  ASSERT_TRUE(g.client->Trash(g.ctx, {a, c}, true));
  ASSERT_EQ(g.calls().size(), 1u);
  // Taking messages out of the Trash is the mirror image: TRASH moves to the removed labels and
  // the added ones become null.
  EXPECT_EQ(g.last().body, R"({"addLabelIds":null,"ids":[")" + a + R"(",")" + c + R"("],"removeLabelIds":["TRASH"]})");
  // INBOX was never taken away by trashing, so it is what remains once TRASH is gone.
  EXPECT_EQ(g.account.mail->message(c)->labels, std::vector<std::string>{"INBOX"});

  g.fake.clearLog();
  // With one id the client leaves the batch and uses the message's own path, in both directions.
  ASSERT_TRUE(g.client->Trash(g.ctx, {c}, false));
  EXPECT_EQ(g.last().target, "/gmail/v1/users/me/messages/" + c + "/trash");
  ASSERT_TRUE(g.client->Trash(g.ctx, {c}, true));
  EXPECT_EQ(g.last().target, "/gmail/v1/users/me/messages/" + c + "/untrash");
  EXPECT_TRUE(g.client->Trash(g.ctx, {"ffffffffffffffff"}, false));  // already gone

  // Any other failure is returned.
  g.fake.inject("POST", ".*/" + c + "/trash", fakegoogle::Fault::Status(400));
  EXPECT_FALSE(g.client->Trash(g.ctx, {c}, false));
}

// Builds the body a send must have, so the tests can compare it whole. The CRLF written after the
// mail belongs to the boundary line that follows, so a mail that already ends in CRLF is followed
// by a second one.
std::string framed(std::string_view boundary, std::string_view meta, std::string_view raw) {
  return fmt::format(
      "--{0}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{1}\r\n"
      "--{0}\r\nContent-Type: message/rfc822\r\n\r\n{2}\r\n--{0}--\r\n",
      boundary, meta, raw);
}

TEST(GmailResources, SendUploadsOneMultipartDocument) {
  SignedIn g;
  std::string thread = g.account.mail->add(kMail, {"INBOX"});
  struct Case {
    std::string threadId, meta;
  };
  // Sends once as a new conversation, where the metadata part is an empty object but still
  // present, and once as a reply that names the thread.
  for (const auto& c : {Case{"", "{}"}, Case{thread, R"({"threadId":")" + thread + "\"}"}}) {
    SCOPED_TRACE(c.meta);
    int64_t before = g.client->limiter().booked();
    auto sent = g.client->Send(g.ctx, kMail, c.threadId);
    ASSERT_TRUE(sent) << sent.error().text();
    auto r = g.last();
    EXPECT_EQ(r.target, "/upload/gmail/v1/users/me/messages/send?uploadType=multipart");
    EXPECT_EQ(r.header("Content-Type"), "multipart/related; boundary=ambervale-send-boundary");
    EXPECT_EQ(r.body, framed("ambervale-send-boundary", c.meta, kMail));
    EXPECT_EQ(g.client->limiter().booked() - before, 100);
    auto stored = g.account.mail->message(sent->id);
    ASSERT_TRUE(stored);
    // The stored mail must equal the sent one exactly, with no bytes of the multipart framing left
    // in it.
    EXPECT_EQ(stored->raw, kMail);
    EXPECT_EQ(stored->labels, std::vector<std::string>{"SENT"});
    EXPECT_EQ(sent->labelIds, std::vector<std::string>{"SENT"});
    if (!c.threadId.empty()) {
      EXPECT_EQ(sent->threadId, thread);
    }
  }
}

TEST(GmailResources, SendPicksAnotherBoundaryWhenTheMessageHoldsIt) {
  SignedIn g;
  // The mail holds the closing line of the usual boundary. Framed with that boundary, it would end
  // there for a reader, and "the rest" would be lost.
  std::string raw = std::string(kMail) + "--ambervale-send-boundary--\r\nthe rest\r\n";
  auto sent = g.client->Send(g.ctx, raw, "");
  ASSERT_TRUE(sent) << sent.error().text();
  auto r = g.last();
  std::string type = r.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/related; boundary=ambervale-send-"));
  // Takes whatever boundary the client chose from the header, since the test fixes just its
  // beginning. The body is then built with the same value, so header and body have to agree.
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_NE(boundary, "ambervale-send-boundary");
  EXPECT_EQ(r.body, framed(boundary, "{}", raw));
  EXPECT_EQ(g.account.mail->message(sent->id)->raw, raw);
}

// A message found by its Message-ID, with or without its angle brackets, in the Trash too; one
// Gmail does not hold is none, and an empty id is refused rather than taken for none.
TEST(GmailResources, FindByMessageIDSearchesForThatHeader) {
  SignedIn g;
  const std::string id = g.account.mail->add(kMail, {"TRASH"});
  // A decoy: it has the same text in its Subject but no Message-ID header, so a search through the
  // text in general could return it.
  g.account.mail->add("From: x@example.org\r\nSubject: one@example.org\r\n\r\nnot it\r\n", {"INBOX"});
  // One deadline for the lookups of this test, on the steady clock, which changes to the system
  // time don't move.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The three spellings must lead to the same search, so brackets and outer spaces are stripped
  // before the query is built.
  for (const char* asked : {"<one@example.org>", "one@example.org", " <one@example.org> "}) {
    SCOPED_TRACE(asked);
    auto found = g.client->FindByMessageID(g.ctx, asked, until);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, std::optional<std::string>(id));
  }
  // One result is enough to answer, hence maxResults=1. The ":" and "@" of the query arrive
  // escaped as %3A and %40.
  EXPECT_EQ(g.last().target, "/gmail/v1/users/me/messages?includeSpamTrash=true&maxResults=1&q=rfc822msgid%3Aone%40example.org");
  auto none = g.client->FindByMessageID(g.ctx, "<two@example.org>", until);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_FALSE(g.client->FindByMessageID(g.ctx, "<>", until));
}

// After a 500 the client can't know whether the mail went out, and a second try could deliver it
// twice. So exactly one request may be logged.
TEST(GmailResources, SendIsNotRepeatedAfterAServerFailure) {
  SignedIn g;
  g.fake.inject("POST", ".*/send", fakegoogle::Fault::Status(500));
  auto sent = g.client->Send(g.ctx, kMail, "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(StatusOf(sent.error()), 500);
  EXPECT_EQ(g.calls().size(), 1u);
  EXPECT_EQ(g.account.mail->size(), 0u);
}

TEST(GmailResources, SettingsKeepEachAnswerAndStopAtTheFirstFailure) {
  SignedIn g;
  // The odd spaces are the point: parsing the answer and writing it out again would lose them, so
  // finding them below shows that the text is kept as received.
  g.account.mail->setSetting("vacation", "{ \"enableAutoReply\" : true }");
  auto s = g.client->Settings(g.ctx);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->size(), 8u);
  EXPECT_EQ(s->at("vacation"), "{ \"enableAutoReply\" : true }");
  std::vector<std::string> paths;
  for (auto& r : g.calls()) paths.push_back(r.target);
  // The order is checked because the failure below relies on it: forwardingAddresses is the third
  // path asked for.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/gmail/v1/users/me/settings/filters", "/gmail/v1/users/me/settings/sendAs",
                       "/gmail/v1/users/me/settings/forwardingAddresses",
                       "/gmail/v1/users/me/settings/autoForwarding",
                       "/gmail/v1/users/me/settings/vacation", "/gmail/v1/users/me/settings/imap",
                       "/gmail/v1/users/me/settings/pop", "/gmail/v1/users/me/settings/language"}));

  g.fake.clearLog();
  g.fake.inject("GET", ".*/forwardingAddresses",
                fakegoogle::Fault::Google(403, "forbidden", "Forwarding is not allowed"));
  auto failed = g.client->Settings(g.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Google: Forwarding is not allowed (403)");
  // The filters, the sendAs list and the refused third call; the five settings after it are not
  // asked for.
  EXPECT_EQ(g.calls().size(), 3u);
}

TEST(GmailRecords, DecodeRawAcceptsPaddingAndRefusesOtherAlphabets) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view want;
  };
  // "aGk_" is four characters and gives three bytes, the last from "_", which ordinary base64
  // writes as "/" and which is refused in that form. "aGk" gives two bytes with no, one or even
  // too many "=" behind it. A lone "a" is less than a byte, while empty text is a valid empty
  // message.
  for (auto c : {Case{"aGk_", true, "hi?"}, Case{"aGk", true, "hi"}, Case{"aGk=", true, "hi"},
                 Case{"aGk==", true, "hi"}, Case{"aGk/", false, ""}, Case{"aG k", false, ""},
                 Case{"a", false, ""}, Case{"", true, ""}}) {
    SCOPED_TRACE(c.in);
    auto r = DecodeRaw(c.in);
    EXPECT_EQ(r.has_value(), c.ok);
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(GmailRecords, RawMessageThatDoesNotDecodeStillGivesTheMessage) {
  SignedIn g;
  // The "+" in raw is not in the base64url alphabet, so the JSON reads well and only the decoding
  // of the mail fails.
  g.fake.route("GET", "/gmail/v1/users/me/messages/m1", 0,
               [](const fakegoogle::Request&, fakegoogle::Call&) {
                 return fakegoogle::Response{200, R"({"id":"m1","threadId":"t1","raw":"a+b"})"};
               });
  Message meta;
  auto raw = g.client->RawMessage(g.ctx, "m1", &meta);
  EXPECT_FALSE(raw);
  // The metadata must be filled in although the call returns an error, so a caller can still tell
  // which message was unreadable.
  EXPECT_EQ(meta.id, "m1");
  EXPECT_EQ(meta.threadId, "t1");
}

TEST(GmailRecords, NumbersMustComeInStrings) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The first case holds the largest unsigned 64-bit number and a negative date. Then come a bare
  // number, a number with a letter behind it, nulls that read as empty, an id that is no text, and
  // an unknown member that is passed over.
  for (auto c : {Case{R"({"id":"a","historyId":"18446744073709551615","internalDate":"-5"})", true},
                 Case{R"({"id":"a","historyId":12})", false},
                 Case{R"({"id":"a","historyId":"12x"})", false},
                 Case{R"({"id":"a","labelIds":null,"historyId":null})", true},
                 Case{R"({"id":7})", false}, Case{R"({"id":"a","unknown":[1,2]})", true}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(DecodeMessage(nlohmann::json::parse(c.json)).has_value(), c.ok);
  }
  // Checks the value as well as the success: a double has 53 bits of precision and would round
  // this number.
  auto m = DecodeMessage(nlohmann::json::parse(R"({"historyId":"18446744073709551615"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->historyId, 18446744073709551615ULL);
}

TEST(GmailRecords, ARepeatedPageTokenEndsPaging) {
  SignedIn g;
  g.fake.route("GET", "/gmail/v1/users/me/messages", 0,
               [](const fakegoogle::Request&, fakegoogle::Call&) {
                 return fakegoogle::Response{200, R"({"messages":[{"id":"a"}],"nextPageToken":"same"})"};
               });
  PageTokens seen;
  std::string token;
  int pages = 0;
  // Declared outside the loop because the while condition and the check after it both read it.
  Result<void> step;
  do {
    auto page = g.client->ListMessages(g.ctx, "", true, token);
    ASSERT_TRUE(page);
    ++pages;
    token = page->nextPageToken;
    // The first page is asked for with an empty token and returns "same", which is recorded. The
    // second returns "same" again, advance() fails and the loop ends with pages at 2. The limit of
    // 10 only keeps the test from running on if the guard stops working.
    step = seen.advance(token);
  } while (step && !token.empty() && pages < 10);
  EXPECT_FALSE(step);
  EXPECT_EQ(pages, 2);
}

}  // namespace
}  // namespace ambervale::google
