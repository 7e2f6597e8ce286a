// The contract with the real worker: ambervale-worker runs as a child against the fake Google,
// signs an account in through the browser hand-off, syncs it, and every reply and status event it
// sends must read as these records, so the two sides cannot drift apart. Requests the worker does
// not serve yet are named in the output; once it serves them their replies are read too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <QUrl>
#include <httplib.h>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "base/file.h"
#include "testing/fakegoogle/models.h"
#include "zumbrel/envelope.h"
#include "zumbrel/host.h"
#include "zumbrel/process.h"
#include "testing/secret_service.h"

namespace ambervale::api {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "me@example.com";

std::string message(int n, bool attachment) {
  std::string head = fmt::format(
      "From: Sender {0} <s{0}@example.org>\r\nTo: {1}\r\nSubject: Invoice {0}\r\n"
      "Date: Tue, 01 Dec 2026 10:{0:02}:00 +0000\r\nMessage-ID: <m{0}@example.org>\r\nMIME-Version: 1.0\r\n",
      n, kEmail);
  if (!attachment) return head + "Content-Type: text/plain\r\n\r\nPlease pay invoice " + std::to_string(n) + ".\r\n";
  return head +
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
         "<p>Please pay <b>invoice</b>.</p>\r\n--b\r\nContent-Type: application/pdf; name=invoice.pdf\r\n"
         "Content-Disposition: attachment; filename=invoice.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQK\r\n--b--\r\n";
}

// The worker as a child process serving envelopes; a reader thread keeps every reply and event.
class Worker {
 public:
  Worker(const std::filesystem::path& home, const std::string& googleBase) {
    auto env = zumbrel::Without(zumbrel::Without(zumbrel::Environment(), "ZUMBREL_HOST"), "AMBERVALE_CLIENT_ID");
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) env = zumbrel::Without(env, v);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("ZUMBREL_SERVE=1");
    env.push_back("AMBERVALE_GOOGLE_BASE=" + googleBase);
    auto c = zumbrel::Spawn(AMBERVALE_WORKER, {"-quiet"}, "", env);
    EXPECT_TRUE(c) << c.error().text();
    if (!c) return;
    child_ = *c;
    reader_ = std::jthread([this] { readAll(); });
  }
  ~Worker() {
    if (child_.pid < 0) return;
    ::close(child_.in);  // the end of its input stops it
    reader_.join();
    int st = 0;
    ::waitpid(child_.pid, &st, 0);
    ::close(child_.out);
    ::close(child_.err);
  }

  // Sends one request and waits for its reply envelope.
  zumbrel::Envelope call(std::string_view name, const Json& payload) {
    uint64_t id;
    {
      std::lock_guard l(mu_);
      id = ++nextId_;
    }
    zumbrel::Envelope req;
    req.id = id;
    req.n = std::string(name);
    req.p = payload.dump();
    std::string line = zumbrel::EncodeEnvelope(req);
    EXPECT_TRUE(WriteAll(child_.in, line));
    std::unique_lock l(mu_);
    cv_.wait_for(l, 60s, [&] { return replies_.contains(id) || ended_; });
    if (!replies_.contains(id)) {
      ADD_FAILURE() << "no reply to " << name;
      return {};
    }
    return replies_[id];
  }
  // Sends a request record and reads its reply as the record's Reply.
  template <NamedRequest R>
  Decoded<typename R::Reply> ask(const R& r) {
    auto env = call(R::name, r.toJson());
    if (!env.e.empty()) return std::unexpected("refused: " + env.e);
    if (env.p.empty()) return decode<typename R::Reply>(std::string_view());
    return decode<typename R::Reply>(std::string_view(env.p));
  }
  // Waits until an event's payload satisfies pred; returns it.
  std::optional<Json> waitEvent(const std::function<bool(const Json&)>& pred, std::chrono::seconds limit) {
    std::unique_lock l(mu_);
    std::optional<Json> found;
    cv_.wait_for(l, limit, [&] {
      for (size_t i = scanned_; i < events_.size(); ++i) {
        if (pred(events_[i])) {
          found = events_[i];
          scanned_ = i + 1;
          return true;
        }
      }
      scanned_ = events_.size();
      return ended_;
    });
    return found;
  }
  std::vector<Json> events() {
    std::lock_guard l(mu_);
    return events_;
  }

 private:
  void readAll() {
    zumbrel::LineReader in(child_.out);
    for (;;) {
      auto line = in.next();
      if (!line || !*line) break;
      auto env = zumbrel::DecodeEnvelope(**line);
      if (!env) continue;
      std::lock_guard l(mu_);
      if (env->t == "event") {
        events_.push_back(Json::parse(env->p, nullptr, false));
      } else if (env->t == "reply") {
        replies_[env->id] = *env;
      }
      cv_.notify_all();
    }
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  zumbrel::Child child_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t nextId_ = 0;                          // guarded by mu_
  std::map<uint64_t, zumbrel::Envelope> replies_;  // guarded by mu_
  std::vector<Json> events_;                      // guarded by mu_
  size_t scanned_ = 0;                            // guarded by mu_
  bool ended_ = false;                            // guarded by mu_
  std::jthread reader_;
};

using testing::consent;

class WorkerContract : public ::testing::Test {
 protected:
  void SetUp() override {
    AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
    char tmpl[] = "/tmp/ambervale-contract-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ASSERT_TRUE(WriteFileAtomic(home_ / "client_secret.json",
                                R"({"installed":{"client_id":"test.apps.googleusercontent.com","client_secret":"s"}})"));
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  // Sets the client and the archive, signs kEmail in through the browser hand-off and waits for
  // its first sync; a test failure when it does not end.
  void signIn(Worker& w, const QString& archive) {
    ASSERT_TRUE(w.ask(SetClient{.path = QString::fromStdString((home_ / "client_secret.json").string())}));
    ASSERT_TRUE(w.ask(SetArchive{.path = archive}));
    ASSERT_TRUE(w.ask(SetSpeed{.speed = "fastest"}));
    auto started = w.ask(SignIn{.hint = kEmail, .dir = archive});
    ASSERT_TRUE(started) << started.error();
    ASSERT_FALSE(started->url.isEmpty());
    consent(started->url);
    auto synced = w.waitEvent(
        [](const Json& s) {
          auto st = decode<Status>(s);
          return st && !st->accounts.empty() && st->accounts[0].fullSync && st->accounts[0].state == "idle";
        },
        120s);
    ASSERT_TRUE(synced) << "the account never finished its first sync";
  }
  std::filesystem::path home_;
};

TEST_F(WorkerContract, EveryReplyAndEventReadsAsItsRecord) {
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  const std::string work = account.mail->labelId("Work/Projects");
  for (int n = 1; n <= 6; ++n) {
    account.mail->add(message(n, n == 6), n % 2 ? std::vector<std::string>{"INBOX", "UNREAD"}
                                                : std::vector<std::string>{"INBOX", work});
  }
  account.contacts->addContact({{"names", {{{"displayName", "Ada Lovelace"}, {"givenName", "Ada"}}}},
                                {"emailAddresses", {{{"value", "ada@example.org"}, {"type", "work"}}}},
                                {"birthdays", {{{"date", {{"month", 12}, {"day", 10}}}}}},
                                {"photos", {{{"url", account.contacts->addPhoto("picture")}}}}});
  std::filesystem::create_directories(home_ / "Ambervale");
  Worker w(home_, google.base());
  const QString archive = QString::fromStdString((home_ / "Ambervale").string());

  std::vector<std::string> served;
  // Reads a reply as its record.
  auto check = [&]<NamedRequest R>(const R& r) -> std::optional<typename R::Reply> {
    auto reply = w.ask(r);
    EXPECT_TRUE(reply) << R::name << ": " << reply.error();
    if (!reply) return std::nullopt;
    served.push_back(std::string(R::name));
    return *reply;
  };

  ASSERT_NO_FATAL_FAILURE(signIn(w, archive));
  served.insert(served.end(), {"setClient", "setArchive", "setSpeed", "signIn"});

  const QString me = kEmail;
  auto status = check(CancelSignIn{});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->accounts.size(), 1u);
  EXPECT_EQ(status->accounts[0].counts.messages, 6);
  EXPECT_TRUE(status->client);
  ASSERT_TRUE(status->accounts[0].contactsSync);
  ASSERT_TRUE(status->accounts[0].backup);

  auto sidebar = check(Mailboxes{.emails = {me}});
  ASSERT_TRUE(sidebar);
  EXPECT_FALSE(sidebar->mailboxes.empty());
  bool labelled = false;
  for (const auto& l : sidebar->labels) labelled = labelled || l.name == "Work/Projects";
  EXPECT_TRUE(labelled);

  auto page = check(Search{.email = me, .emails = {me}, .text = "invoice", .sort = "date", .limit = 10});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->total, 6);
  ASSERT_EQ(page->rows.size(), 6u);
  const MessageRow* withFile = nullptr;
  for (const auto& row : page->rows) {
    if (row.attachments > 0) withFile = &row;
  }
  ASSERT_TRUE(withFile);
  // Asked where the oldest of them stands, the worker says its place in the order.
  const MessageRow& oldest = page->rows.back();
  auto placed = check(Search{.email = me, .emails = {me}, .text = "invoice", .sort = "date", .limit = 1,
                             .find = {{me, oldest.messageID}}});
  ASSERT_TRUE(placed && placed->places);
  EXPECT_EQ(*placed->places, (std::vector<SearchPlace>{{me, oldest.messageID, 5}}));
  auto view = check(GetMessage{.email = me, .id = withFile->messageID});
  ASSERT_TRUE(view);
  ASSERT_FALSE(view->attachmentList.empty());
  EXPECT_EQ(view->attachmentList[0].name, "invoice.pdf");
  EXPECT_EQ(view->attachmentCount, static_cast<qint64>(view->attachmentList.size()));  // all on the first page
  auto past = check(GetMessage{.email = me, .id = withFile->messageID, .attachmentOffset = view->attachmentTotal()});
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->attachmentList.empty());
  EXPECT_EQ(past->attachmentCount, view->attachmentCount);
  auto file = check(GetAttachment{.email = me, .id = withFile->messageID, .index = view->attachmentList[0].index});
  ASSERT_TRUE(file);
  EXPECT_TRUE(std::filesystem::exists(file->path.toStdString()));
  check(Answer{.email = me, .id = withFile->messageID, .kind = "forward"});
  check(Act{.messages = {{me, withFile->messageID}}, .do_ = "star", .label = ""});
  check(SendMail{.email = me, .to = "bob@example.org", .subject = "Hello", .text = "Hi Bob"});

  auto mbox = check(ExportMbox{.email = me, .label = ""});
  ASSERT_TRUE(mbox);
  // The six synced messages and the one just sent, stored as soon as Gmail accepted it.
  EXPECT_EQ(mbox->count, 7);
  check(Room{.email = me, .what = "export", .folder = archive, .paths = {}});

  if (auto contacts = check(ContactsList{.email = me, .query = ""}); contacts && !contacts->empty()) {
    check(GetContact{.email = me, .resourceName = (*contacts)[0].resourceName});
  }
  if (auto calendars = check(CalendarsList{.email = me}); calendars) {
    QStringList ids;
    for (const auto& c : *calendars) ids.push_back(c.id);
    // At most 400 days at a time.
    check(OccurrencesList{.email = me, .from = 1796083200000, .to = 1796083200000 + 31LL * 86400000, .calendars = ids});
  }
  if (auto snapshots = check(SnapshotsList{.email = me}); snapshots && !snapshots->empty()) {
    const auto& s = (*snapshots)[0];
    std::filesystem::create_directories(home_ / "exports");  // an export goes into a folder that exists
    check(ExportSnapshot{.email = me, .source = s.source.value_or("backup"), .time = s.time,
                         .path = QString::fromStdString((home_ / "exports").string()), .zipped = false});
  }
  check(SetSpam{.email = me, .on = false});
  check(SetPaused{.email = me, .paused = true});
  check(SetPaused{.email = me, .paused = false});
  check(SyncNow{.email = ""});
  check(RemoveAccount{.email = me});

  // Every status event from the first refresh on reads as a Status (the one before it has no
  // lists yet).
  auto events = w.events();
  ASSERT_GT(events.size(), 2u);
  size_t unread = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    auto s = decode<Status>(events[i]);
    if (!s) {
      EXPECT_EQ(i, 0u) << "event " << i << ": " << s.error();
      EXPECT_TRUE(events[i]["accounts"].is_null());
      ++unread;
    }
  }
  EXPECT_LE(unread, 1u);
  std::cout << "read the replies of " << served.size() << " requests\n";
}

// A mail of more parts than a page, whose HTML shows one of them by its content id: a page asked
// with attachmentsOnly lists what the whole message's page lists, with the whole count, and comes
// without the bodies; the old form still comes whole, its picture in place whichever page it asks.
// A message file changed since it was saved, or gone, gives no page.
TEST_F(WorkerContract, AnAttachmentPageComesAloneAndNeverFromAChangedFile) {
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  constexpr int kParts = 130, kPicture = 70, kUnshown = 10;
  std::string raw = fmt::format(
      "From: A <a@example.org>\r\nTo: {}\r\nSubject: parts\r\nDate: Tue, 01 Dec 2026 09:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
      "<p>the logo: <img src=\"cid:logo@x\"></p>\r\n",
      kEmail);
  for (int i = 0; i < kParts; ++i) {
    if (i == kPicture || i == kUnshown) {
      raw += fmt::format(
          "--b\r\nContent-Type: image/png\r\nContent-ID: <{}@x>\r\nContent-Disposition: inline\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n",
          i == kPicture ? "logo" : "unused");
    } else {
      raw += fmt::format(
          "--b\r\nContent-Type: text/plain; name=\"p{0}.txt\"\r\nContent-Disposition: attachment\r\n\r\n"
          "part {0}\r\n",
          i);
    }
  }
  raw += "--b--\r\n";
  const std::string id = account.mail->add(raw, {"INBOX"});
  std::filesystem::create_directories(home_ / "Ambervale");
  Worker w(home_, google.base());
  ASSERT_NO_FATAL_FAILURE(signIn(w, QString::fromStdString((home_ / "Ambervale").string())));

  const QString me = kEmail, mid = QString::fromStdString(id);
  auto whole = w.ask(GetMessage{.email = me, .id = mid, .attachmentOffset = 0, .attachmentLimit = 1000});
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->attachmentList.size(), size_t(kParts));
  EXPECT_TRUE(whole->attachmentList[kPicture].inline_);   // shown on the page
  EXPECT_FALSE(whole->attachmentList[kUnshown].inline_);  // named by nothing: a file to open
  struct Window {
    qint64 offset, limit;
  };
  for (const auto& c : {Window{0, 50}, Window{50, 50}, Window{100, 50}, Window{129, 5}, Window{kParts, 50}}) {
    SCOPED_TRACE(fmt::format("{}+{}", c.offset, c.limit));
    const auto from = whole->attachmentList.begin() + c.offset;
    const std::vector<MessageView::Attachment> want(from, from + std::min(c.limit, kParts - c.offset));
    auto page = w.ask(GetMessage{
        .email = me, .id = mid, .attachmentOffset = c.offset, .attachmentLimit = c.limit, .attachmentsOnly = true});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->attachmentList, want);
    EXPECT_EQ(page->attachmentCount, kParts);
    EXPECT_EQ(page->html, "");
    EXPECT_EQ(page->text, "");
    EXPECT_EQ(page->subject, "parts");
    auto old = w.ask(GetMessage{.email = me, .id = mid, .attachmentOffset = c.offset, .attachmentLimit = c.limit});
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(old->attachmentList, want);
    EXPECT_TRUE(old->html.contains("src=\"data:image/png;base64,iVBORw0KGgo=\"")) << old->html.toStdString();
  }

  // The same number of bytes, one of them other.
  const std::filesystem::path file = whole->path.toStdString();
  std::string bytes = ReadFile(file).value_or("");
  const size_t at = bytes.find("part 120");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = '9';
  ASSERT_TRUE(WriteFileAtomic(file, bytes));
  const GetMessage later{
      .email = me, .id = mid, .attachmentOffset = 100, .attachmentLimit = 50, .attachmentsOnly = true};
  auto changed = w.ask(later);
  ASSERT_FALSE(changed) << "a changed file gave its page";
  EXPECT_NE(changed.error().find("has changed since it was saved"), std::string::npos) << changed.error();
  std::filesystem::remove(file);
  auto gone = w.ask(later);
  ASSERT_FALSE(gone) << "a file gone gave its page";
  EXPECT_NE(gone.error().find("the message's file is gone from the archive (mail/"), std::string::npos) << gone.error();
}

// A mail of megabytes comes small: its subject and its Cc as their start (at a character's end, the
// list after a whole address) with their whole lengths and the Cc's count, its text as its first
// bytes; each field comes whole when asked, and the text's slices, asked from where each ended,
// make the whole text again without a byte lost or doubled. A mail of ordinary size comes whole.
TEST_F(WorkerContract, AMailOfMegabytesComesCutAndWholeOnAsking) {
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  std::vector<std::string> words(3000, "Überweisung");
  std::vector<std::string> people;
  for (int i = 0; i < 2000; ++i) people.push_back(fmt::format("\"Last{0}, First\" <p{0}@example.org>", i));
  std::string text;
  for (int i = 0; text.size() < 1'600'000; ++i) text += fmt::format("Zeile {}: Grüße aus Köln\r\n", i);
  const std::string raw = fmt::format(
      "From: A <a@example.org>\r\nTo: {}\r\nCc: {}\r\nSubject: {}\r\nDate: Tue, 01 Dec 2026 09:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n{}",
      kEmail, fmt::join(people, ",\r\n "), fmt::join(words, "\r\n "), text);
  const std::string id = account.mail->add(raw, {"INBOX"});
  const std::string small = account.mail->add(
      fmt::format("From: B <b@example.org>\r\nTo: {}\r\nSubject: small\r\nDate: Tue, 01 Dec 2026 08:00:00 +0000\r\n\r\nhi\r\n",
                  kEmail),
      {"INBOX"});
  std::string logText;
  for (int i = 0; logText.size() < 17'500'000; ++i) logText += fmt::format("{:08} all went well\r\n", i);
  const std::string log = account.mail->add(
      fmt::format("From: C <c@example.org>\r\nTo: {}\r\nSubject: log\r\nDate: Tue, 01 Dec 2026 07:00:00 +0000\r\n\r\n{}",
                  kEmail, logText),
      {"INBOX"});
  std::filesystem::create_directories(home_ / "Ambervale");
  Worker w(home_, google.base());
  ASSERT_NO_FATAL_FAILURE(signIn(w, QString::fromStdString((home_ / "Ambervale").string())));
  const QString me = kEmail, mid = QString::fromStdString(id);
  const QString wholeSubject = QString::fromStdString(fmt::format("{}", fmt::join(words, " ")));
  const QString wholeCc = QString::fromStdString(fmt::format("{}", fmt::join(people, ", ")));

  auto first = w.ask(GetMessage{.email = me, .id = mid});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->cut);
  const MessageView::Cut& cut = *first->cut;
  EXPECT_EQ(cut.subject, wholeSubject.toUtf8().size());
  EXPECT_LE(first->subject.toUtf8().size(), 16384);
  EXPECT_GT(first->subject.toUtf8().size(), 16000);
  EXPECT_TRUE(wholeSubject.startsWith(first->subject));  // no character parted
  EXPECT_EQ(cut.ccCount, 2000);
  EXPECT_TRUE(first->cc.endsWith(">")) << first->cc.right(40).toStdString();
  EXPECT_TRUE(wholeCc.startsWith(first->cc));
  EXPECT_FALSE(cut.to);
  EXPECT_FALSE(cut.from);
  EXPECT_EQ(cut.textSize, qint64(text.size()));
  EXPECT_EQ(cut.textFrom, 0);
  EXPECT_LE(first->text.toUtf8().size(), 256 * 1024);

  for (const char* field : {"subject", "cc"}) {
    SCOPED_TRACE(field);
    GetMessage ask{.email = me, .id = mid};
    ask.whole = QString::fromLatin1(field);
    auto r = w.ask(ask);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::string_view(field) == "subject" ? r->subject == wholeSubject : r->cc == wholeCc);
    EXPECT_EQ(r->text, "");
    EXPECT_TRUE(r->attachmentList.empty());
  }

  // The text of a message as its slices give it, and how many replies that took.
  auto sliced = [&](const QString& id, const MessageView& start, size_t size) -> std::pair<QString, int> {
    QString all = start.text;
    qint64 end = start.cut && start.cut->textEnd ? *start.cut->textEnd : -1;
    int slices = 1;
    while (end >= 0 && end < qint64(size) && slices < 100) {
      GetMessage ask{.email = me, .id = id};
      ask.textFrom = end;
      auto r = w.ask(ask);
      EXPECT_TRUE(r && r->cut) << (r ? "no cut" : r.error());
      if (!r || !r->cut) break;
      EXPECT_EQ(r->cut->textFrom, end);
      EXPECT_LE(r->text.toUtf8().size(), 1024 * 1024);
      EXPECT_TRUE(r->text.endsWith("\r\n") || r->cut->textEnd == qint64(size));  // at a line's end
      EXPECT_EQ(r->html, "");
      if (r->cut->textEnd.value_or(-1) <= end) break;
      all += r->text;
      end = *r->cut->textEnd;
      ++slices;
    }
    return {all, slices};
  };
  const auto [all, slices] = sliced(mid, *first, text.size());
  EXPECT_EQ(slices, 3);
  EXPECT_TRUE(all == QString::fromStdString(text)) << all.size() << " characters of " << text.size() << " bytes";

  // A text longer than a reply line may be (16 MB) comes whole all the same, a slice at a time.
  auto longest = w.ask(GetMessage{.email = me, .id = QString::fromStdString(log)});
  ASSERT_TRUE(longest) << longest.error();
  const auto [logged, logSlices] = sliced(QString::fromStdString(log), *longest, logText.size());
  EXPECT_EQ(logSlices, 18);
  EXPECT_TRUE(logged == QString::fromStdString(logText)) << logged.size() << " of " << logText.size();

  GetMessage bogus{.email = me, .id = mid};
  bogus.whole = "snippet";
  auto refused = w.ask(bogus);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no field snippet to show whole"), std::string::npos) << refused.error();
  auto plain = w.ask(GetMessage{.email = me, .id = QString::fromStdString(small)});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->cut);
  EXPECT_EQ(plain->text, "hi\r\n");
}

}  // namespace
}  // namespace ambervale::api
