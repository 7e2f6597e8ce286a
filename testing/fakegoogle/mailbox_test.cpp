/*
 * Checks the fake Gmail mailbox by calling it directly, with no HTTP server between, along with
 * the mail date parser and the generator of sample folders. The mailbox tests fill a Mailbox from
 * files, by add() or by an upload, then hand serve() or serveUpload() a hand-built ApiRequest and
 * check the status and the parsed JSON. No state is shared between tests: each one that needs a
 * mailbox or a folder makes its own.
 */
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "testing/fakegoogle/mail_generator.h"
#include "testing/fakegoogle/mailbox.h"
#include "testing/temp_dir.h"

namespace ambervale::fakegoogle {
namespace {

namespace fs = std::filesystem;

using ambervale::testing::TempDir;

// The query is a list of pairs, not a map, so a name can be given twice, as the labelIds filter
// needs.
ApiRequest get(std::string path, std::vector<std::pair<std::string, std::string>> query = {}) {
  ApiRequest r;
  r.method = "GET";
  r.path = std::move(path);
  r.query = std::move(query);
  return r;
}

// parse() throws on a body that is not JSON, which gtest reports as a failure of the test.
nlohmann::json body(const ApiReply& r) { return nlohmann::json::parse(r.body); }

// Adds the empty line between headers and text, so headers must end in its own CRLF: "Subject:
// x\r\n" becomes "Subject: x\r\n\r\nhello\r\n".
std::string mail(std::string_view headers, std::string_view text = "hello\r\n") {
  return std::string(headers) + "\r\n" + std::string(text);
}

TEST(FakeMailbox, SeedsLabelsAndThreadsFromTheFiles) {
  TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir.path() / "a.eml",
                              mail("Message-ID: <a@x>\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n"
                                   "X-Gmail-Labels: Inbox,Unread,\"Reisen & Urlaub\",Category Social\r\n")));
  ASSERT_TRUE(WriteFileAtomic(dir.path() / "b.eml",
                              mail("Message-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\nX-Gmail-Labels: Opened\r\n")));
  // With no X-Gmail-Labels header at all the message is expected in INBOX, unlike b.eml, whose
  // header gives only Opened and leaves it with no label.
  ASSERT_TRUE(WriteFileAtomic(dir.path() / "c.eml", mail("Subject: none\r\n")));
  // Must be passed over: the count below is 3, not 4.
  ASSERT_TRUE(WriteFileAtomic(dir.path() / "notes.txt", "not mail"));
  Mailbox box;
  auto n = box.seedFolder(dir.path());
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 3);
  auto ids = box.ids();
  ASSERT_EQ(ids.size(), 3u);
  // Keyed by Message-ID so that the checks do not depend on the order in which the folder was
  // read. c.eml has no such header and is found under the empty key.
  std::map<std::string, MailMessage> byHeader;
  for (auto& id : ids) {
    auto m = box.message(id);
    byHeader[m->messageIdHeader] = *m;
  }
  const MailMessage& a = byHeader["<a@x>"];
  // System labels turn into Gmail's fixed ids, while a name the user chose gets a numbered one,
  // looked up through labelId().
  EXPECT_EQ(a.labels, (std::vector<std::string>{"INBOX", "UNREAD", box.labelId("Reisen & Urlaub"),
                                                "CATEGORY_SOCIAL"}));
  EXPECT_EQ(a.internalDate, 1796119200000);
  // The label header is taken out of the stored mail; the rest stays byte for byte.
  EXPECT_EQ(a.raw, "Message-ID: <a@x>\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n\r\nhello\r\n");
  EXPECT_EQ(byHeader["<b@x>"].threadId, a.threadId);
  EXPECT_TRUE(byHeader["<b@x>"].labels.empty());
  EXPECT_EQ(byHeader[""].labels, std::vector<std::string>{"INBOX"});
  EXPECT_EQ(box.labelId("Reisen & Urlaub"), "Label_1");
  EXPECT_FALSE(box.seedFolder(dir.path() / "missing"));
}

TEST(FakeMailbox, ListsWithFiltersAndPages) {
  Mailbox box;
  // The last argument is the date in milliseconds. The falling values fix the order expected
  // below, newest first: inbox, spam, starred.
  std::string inbox = box.add(mail("Subject: Tea\r\n"), {"INBOX"}, "", 3000);
  std::string spam = box.add(mail("Subject: Win\r\n"), {"SPAM"}, "", 2000);
  std::string starred = box.add(mail("Subject: Cake\r\n"), {"INBOX", "STARRED"}, "", 1000);
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::string> want;
  };
  // Spam stays out unless includeSpamTrash is set, repeated labelIds must all match, and a plain
  // word matches the subject whatever its case ("cake" finds "Cake").
  Case cases[] = {
      {{}, {inbox, starred}},
      {{{"includeSpamTrash", "true"}}, {inbox, spam, starred}},
      {{{"includeSpamTrash", "true"}, {"q", "-in:spam"}}, {inbox, starred}},
      {{{"labelIds", "INBOX"}, {"labelIds", "STARRED"}}, {starred}},
      {{{"q", "is:starred"}}, {starred}},
      {{{"q", "cake"}}, {starred}},
      {{{"q", "-label:inbox"}, {"includeSpamTrash", "true"}}, {spam}},
  };
  for (auto& c : cases) {
    auto r = box.serve(get("/messages", c.query));
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> got;
    // A reply with no matches has no "messages" key, so the default array stands in for it.
    for (auto& m : body(r).value("messages", nlohmann::json::array())) got.push_back(m["id"]);
    EXPECT_EQ(got, c.want) << r.body;
  }

  // Three messages at two a page: the first page holds inbox and spam, the second only starred,
  // and the last page carries no token. The filters are sent again with the token.
  auto first = body(box.serve(get("/messages", {{"maxResults", "2"}, {"includeSpamTrash", "true"}})));
  ASSERT_EQ(first["messages"].size(), 2u);
  auto second = body(box.serve(get(
      "/messages", {{"maxResults", "2"}, {"includeSpamTrash", "true"}, {"pageToken", first["nextPageToken"]}})));
  ASSERT_EQ(second["messages"].size(), 1u);
  EXPECT_EQ(second["messages"][0]["id"], starred);
  EXPECT_FALSE(second.contains("nextPageToken"));
  EXPECT_EQ(box.serve(get("/messages", {{"pageToken", "bogus"}})).status, 400);
  EXPECT_FALSE(body(box.serve(get("/messages", {{"labelIds", "TRASH"}}))).contains("messages"));
}

TEST(FakeMailbox, HistoryPagesAndForgets) {
  Mailbox box;
  // Taken before the first add(), so all five additions count as later than it: a page of 3, then
  // one of 2.
  uint64_t start = box.historyId();
  for (int i = 0; i < 5; ++i) box.add(mail("Subject: x\r\n"), {"INBOX"});
  auto page = body(box.serve(get("/history", {{"startHistoryId", std::to_string(start)}, {"maxResults", "3"}})));
  ASSERT_EQ(page["history"].size(), 3u);
  auto rest = body(box.serve(get("/history", {{"startHistoryId", std::to_string(start)},
                                              {"maxResults", "3"}, {"pageToken", page["nextPageToken"]}})));
  EXPECT_EQ(rest["history"].size(), 2u);
  EXPECT_EQ(rest["historyId"], std::to_string(box.historyId()));
  // Asking from the current id is no error; the reply just has no "history" key.
  auto now = body(box.serve(get("/history", {{"startHistoryId", std::to_string(box.historyId())}})));
  EXPECT_FALSE(now.contains("history"));
  // Moves the oldest id still answered to start + 2. An id before it gets 404, the id itself still
  // works, and one that is not a number gets 400.
  box.forgetHistoryBefore(start + 2);
  EXPECT_EQ(box.serve(get("/history", {{"startHistoryId", std::to_string(start)}})).status, 404);
  EXPECT_EQ(box.serve(get("/history", {{"startHistoryId", std::to_string(start + 2)}})).status, 200);
  EXPECT_EQ(box.serve(get("/history", {{"startHistoryId", "x"}})).status, 400);
}

TEST(FakeMailbox, SendingRefusesABrokenUpload) {
  Mailbox box;
  ApiRequest r;
  r.method = "POST";
  r.path = "/messages/send";
  r.query = {{"uploadType", "multipart"}};
  r.contentType = "multipart/related; boundary=B";
  struct Case {
    std::string body;
    int status;
  };
  // The first body is whole: a JSON part, a raw mail part and the closing boundary. The others
  // lack the mail part, the closing boundary and valid JSON, in that order.
  for (auto& c : {Case{"--B\r\nContent-Type: application/json\r\n\r\n{}\r\n--B\r\n\r\nraw\r\n--B--\r\n", 200},
                  Case{"--B\r\nContent-Type: application/json\r\n\r\n{}\r\n--B--\r\n", 400},
                  Case{"--B\r\n\r\n{}\r\n--B\r\n\r\nraw cut short", 400},
                  Case{"--B\r\n\r\nnot json\r\n--B\r\n\r\nraw\r\n--B--\r\n", 400}}) {
    SCOPED_TRACE(c.body);
    r.body = c.body;
    EXPECT_EQ(box.serveUpload(r).status, c.status);
  }
  // Only the good upload may leave a message behind. Its text is "raw" without the CRLF before the
  // boundary, which belongs to the boundary.
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box.message(box.ids()[0])->raw, "raw");
}

TEST(MailDates, ParseTheCommonForms) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;
  };
  // The weekday, the seconds and a trailing comment are optional, and a two-digit 26 means 2026.
  // 21:10:44 at +0100 is 20:10:44 UTC; 12:10 PST is 20:10:00 UTC, hence a value 44 seconds
  // smaller.
  for (auto c : {Case{"Tue, 15 Dec 2026 20:10:44 +0000", 1797365444000},
                 Case{"15 Dec 2026 21:10:44 +0100 (CET)", 1797365444000},
                 Case{"Tue, 15 Dec 2026 12:10 PST", 1797365400000},
                 Case{"Tue, 15 Dec 26 20:10:44 GMT", 1797365444000},
                 Case{"yesterday", std::nullopt}, Case{"", std::nullopt},
                 Case{"Tue, 15 Foo 2026 20:10:44 +0000", std::nullopt}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseMailDate(c.in), c.want);
  }
}

// Two folders made with the same options must match file by file, and one of them must hold enough
// variety to be useful as sample mail.
TEST(MailGenerator, MakesTheSameVariedFolderForOneSeed) {
  TempDir one, two;
  GenerateOptions o;
  o.count = 120;
  o.seed = 7;
  o.large = false;
  ASSERT_TRUE(GenerateMailFolder(one.path(), o));
  ASSERT_TRUE(GenerateMailFolder(two.path(), o));
  Mailbox box;
  auto n = box.seedFolder(one.path());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 120);
  std::set<std::string> labels;
  // Each counter below adds a bool, so it grows by at most one per message.
  int attachments = 0, encoded = 0, replies = 0, big = 0;
  for (const auto& id : box.ids()) {
    auto m = *box.message(id);
    labels.insert(m.labels.begin(), m.labels.end());
    attachments += m.raw.find("Content-Disposition: attachment") != std::string::npos;
    encoded += m.raw.find("=?UTF-8?B?") != std::string::npos;
    // A message whose thread id is not its own id was filed into another message's thread.
    replies += m.threadId != m.id;
    big += m.raw.size() > 20000;
  }
  for (const char* l : {"INBOX", "SENT", "UNREAD", "STARRED", "SPAM", "TRASH", "Label_1"})
    EXPECT_TRUE(labels.contains(l)) << l;
  EXPECT_GT(attachments, 10);
  EXPECT_GT(encoded, 50);
  EXPECT_GT(replies, 5);
  EXPECT_GT(big, 5);
  for (const auto& e : fs::directory_iterator(one.path())) {
    // Comparing digests keeps a failure to two short strings instead of two whole mails.
    EXPECT_EQ(Sha256Hex(*ReadFile(e.path())), Sha256Hex(*ReadFile(two.path() / e.path().filename())));
  }
}

}  // namespace
}  // namespace ambervale::fakegoogle
