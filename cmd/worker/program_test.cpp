#include "cmd/worker/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "base/text.h"
#include "zumbrel/envelope.h"

namespace ambervale::worker {
namespace {

// An engine that records each call with its arguments and answers what the test set.
class RecordingEngine : public Service {
 public:
  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<Error> fail;  // every operation that can fail fails with this
  std::string savedContact = R"({"resourceName":"people/c1","etag":"e"})";

  void note(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  std::string last() {
    std::lock_guard l(mu);
    return calls.empty() ? "" : calls.back();
  }
  Result<void> ok() { return fail ? Result<void>(std::unexpected(*fail)) : Result<void>(); }
  template <class T>
  Result<T> val(T v) {
    if (fail) return std::unexpected(*fail);
    return v;
  }
  static std::string list(const std::vector<std::string>& v) {
    std::string out = "[";
    for (const auto& s : v) out += (out.size() > 1 ? "," : "") + s;
    return out + "]";
  }

  Json Status() override {
    Json j = EmptyEngineStatus(true);
    j["archive"] = "/arch";
    j["speed"] = "fastest";
    j["client"] = true;
    return j;
  }
  std::string SupportDir() override { return "/support"; }
  void Start() override { note("Start"); }
  void Stop() override { note("Stop"); }
  Result<void> SetClient(const engine::PathRequest& r) override { return note("SetClient " + r.path), ok(); }
  Result<std::string> StartSignIn(const engine::SignInRequest& r) override {
    return note("StartSignIn " + r.hint + " " + r.dir), val<std::string>("https://consent");
  }
  void CancelSignIn() override { note("CancelSignIn"); }
  Result<void> RemoveAccount(const engine::EmailRequest& r) override { return note("RemoveAccount " + r.email), ok(); }
  Result<void> SetPaused(const engine::SetPausedRequest& r) override {
    return note(fmt::format("SetPaused {} {}", r.email, r.paused)), ok();
  }
  Result<void> SyncNow(const engine::EmailRequest& r) override {
    note("SyncNow " + r.email);
    return {};
  }
  Result<void> SetLocation(const engine::EmailPathRequest& r) override {
    return note("SetLocation " + r.email + " " + r.path), ok();
  }
  Result<void> ImportTakeout(const engine::ImportTakeoutRequest& r) override {
    return note("ImportTakeout " + r.email + " " + list(r.paths)), ok();
  }
  Result<Json> SearchAll(const engine::SearchRequest& r) override {
    const archive::Query& q = r.query;
    note(fmt::format("SearchAll {} {} {} {} {} {} {}", list(r.emails), q.Text, list(q.Without), q.Unread,
                     q.Sort, q.Offset, q.Limit));
    return val(Json{{"rows", Json::array()}, {"total", 0}});
  }
  Result<void> Act(const engine::ActRequest& r) override {
    std::string refs;
    for (const auto& m : r.messages) refs += m.Account + "/" + m.ID + ";";
    return note("Act " + refs + " " + r.action + " " + r.label), ok();
  }
  Result<Json> Labels(const engine::EmailRequest& r) override { return note("Labels " + r.email), val(Json::array()); }
  Result<Json> Message(const engine::MessageRequest& r) override {
    return note("Message " + r.email + " " + r.id), val(Json{{"id", r.id}});
  }
  Result<std::string> AttachmentFile(const engine::AttachmentRequest& r) override {
    return note(fmt::format("AttachmentFile {} {} {}", r.email, r.id, r.index)), val<std::string>("/tmp/a.pdf");
  }
  Result<std::string> Send(const engine::SendRequest& r) override {
    const engine::Draft& d = r.form;
    return note("Send " + r.email + " " + d.To + " " + d.Subject + " " + list(d.Files) + " " + d.Thread),
           val<std::string>("m1");
  }
  Result<Json> Contacts(const engine::ContactsRequest& r) override {
    return note("Contacts " + r.email + " " + r.query), val(Json::array());
  }
  Result<Json> Card(const engine::ContactRequest& r) override {
    return note("Card " + r.email + " " + r.resourceName), val(Json{{"resourceName", r.resourceName}});
  }
  Result<std::string> SaveContact(const engine::SaveContactRequest& r) override {
    const engine::ContactEdit& c = r.form;
    note("SaveContact " + r.email + " " + c.given + " " +
         (c.emails.empty() ? "" : c.emails[0].value + "/" + c.emails[0].type) + " " +
         (c.addresses.empty() ? "" : c.addresses[0].city));
    return val(savedContact);
  }
  Result<void> DeleteContact(const engine::ContactRequest& r) override {
    return note("DeleteContact " + r.email + " " + r.resourceName), ok();
  }
  Result<Json> Calendars(const engine::EmailRequest& r) override {
    return note("Calendars " + r.email), val(Json::array());
  }
  Result<Json> Occurrences(const engine::OccurrencesRequest& r) override {
    return note(fmt::format("Occurrences {} {} {} {}", r.email, UnixMillis(r.from), UnixMillis(r.to), list(r.calendars))),
           val(Json::array());
  }
  Result<std::string> SaveEvent(const engine::SaveEventRequest& r) override {
    const engine::EventEdit& ev = r.form;
    note(fmt::format("SaveEvent {} {} {} {} {}", r.email, ev.summary, ev.allDay,
                     ev.recurrence ? list(*ev.recurrence) : "absent", ev.was));
    return val<std::string>("{\n  \"id\": \"ev1\",\n  \"n\": 1.50\n}");
  }
  Result<void> DeleteEvent(const engine::DeleteEventRequest& r) override {
    return note(fmt::format("DeleteEvent {} {} {} {}", r.email, r.calendar, r.id, r.notify)), ok();
  }
  Result<Json> Mailboxes(const engine::MailboxesRequest& r) override {
    return note("Mailboxes " + list(r.emails)), val(Json{{"mailboxes", Json::array()}});
  }
  Result<Json> Room(const engine::RoomRequest& r) override {
    return note("Room " + r.email + " " + r.what + " " + r.folder + " " + list(r.paths)), val(Json{{"ok", true}});
  }
  Result<Json> Answer(const engine::AnswerRequest& r) override {
    return note("Answer " + r.email + " " + r.id + " " + r.kind), val(Json{{"to", "x"}});
  }
  Result<Json> Snapshots(const engine::EmailRequest& r) override {
    return note("Snapshots " + r.email), val(Json::array());
  }
  Result<std::string> ExportSnapshot(const engine::ExportSnapshotRequest& r) override {
    note(fmt::format("ExportSnapshot {} {} {} {} {}", r.email, r.source, FormatRFC3339UTC(r.time), r.path, r.zipped));
    return val<std::string>(r.path + "/takeout");
  }
  Result<void> SetSpam(const engine::SetSpamRequest& r) override {
    return note(fmt::format("SetSpam {} {}", r.email, r.on)), ok();
  }
  Result<void> ExportTakeout(const engine::ExportTakeoutRequest& r) override {
    return note(fmt::format("ExportTakeout {} {} {}", r.email, r.path, r.zipped)), ok();
  }
  Result<void> SetBackup(const engine::SetBackupRequest& r) override {
    return note(fmt::format("SetBackup {} {} {} {}", r.email, r.path, r.every, r.keep)), ok();
  }
  Result<void> BackupNow(const engine::EmailRequest& r) override { return note("BackupNow " + r.email), ok(); }
  Result<void> SetSpeed(const engine::SpeedRequest& r) override { return note("SetSpeed " + r.speed), ok(); }
  Result<void> SetArchive(const engine::PathRequest& r) override { return note("SetArchive " + r.path), ok(); }
  Result<MboxExport> ExportMbox(const engine::ExportMboxRequest& r) override {
    return note("ExportMbox " + r.email + " " + r.label), val(MboxExport{"/x/" + r.label + ".mbox", 3});
  }
};

// The program's table served over pipes.
class Table {
 public:
  explicit Table(std::unique_ptr<Service> engine) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    zumbrel::WorkerOptions o;
    o.In = in[0];
    o.Out = out[1];
    o.StateInterval = std::chrono::hours(1);
    fds_ = {in[0], in[1], out[0], out[1]};
    w_ = zumbrel::NewWorker(o);
    program = std::make_unique<Program>(*w_, /*quiet=*/true);
    program->SetService(std::move(engine));
    program->Publish(std::chrono::hours(1));
    program->Register();
    reader_ = std::make_unique<zumbrel::LineReader>(out[0]);
    thread_ = std::jthread([this] { (void)w_->Serve(); });
  }
  ~Table() {
    ::close(fds_[1]);
    thread_.join();
    w_.reset();  // joins the refresh task, which calls into the program
    program.reset();
    ::close(fds_[0]);
    ::close(fds_[2]);
    ::close(fds_[3]);
  }
  // Sends one request and returns its reply.
  zumbrel::Envelope call(const std::string& name, const std::string& payload) {
    zumbrel::Envelope req{.id = ++id_, .n = name, .p = payload};
    EXPECT_TRUE(WriteAll(fds_[1], zumbrel::EncodeEnvelope(req)));
    for (;;) {
      auto line = reader_->next();
      if (!line || !*line) return {};
      auto env = zumbrel::DecodeEnvelope(**line);
      if (env && env->t == "reply" && env->id == id_) return *env;
    }
  }
  Json status() {
    auto r = call("status", "");
    return Json::parse(r.p);
  }
  std::unique_ptr<Program> program;

 private:
  std::array<int, 4> fds_;
  std::unique_ptr<zumbrel::Worker> w_;
  std::unique_ptr<zumbrel::LineReader> reader_;
  std::jthread thread_;
  uint64_t id_ = 0;
};

TEST(Program, NoEngineIsASentinel) {
  EXPECT_TRUE(Is(Errorf("answering search: {}", ErrNoEngine), ErrNoEngine)) << "found behind another error";
  EXPECT_FALSE(Is(Error(ErrNoEngine.text()), ErrNoEngine)) << "an error of the same text is another error";
}

TEST(Program, WithoutAnEngineOnlyStatusAnswers) {
  Table t(nullptr);
  t.program->Log("reading the settings: bad config.json");
  const std::vector<std::string> names = RequestNames();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto r = t.call(name, "{}");
    if (name == "status") {
      auto j = Json::parse(r.p);
      std::vector<std::string> keys;
      for (auto& [k, v] : j.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"version", "archive", "speed", "client", "signIn",
                                                "accounts", "clientFile", "log"}));
      EXPECT_EQ(j["version"], "0.1.0");
      EXPECT_EQ(j["archive"], "");
      EXPECT_EQ(j["client"], false);
      EXPECT_EQ(j["signIn"].dump(), R"({"waiting":false,"url":"","error":""})");
      EXPECT_EQ(j["accounts"], Json::array());
      EXPECT_EQ(j["clientFile"], "");
      ASSERT_EQ(j["log"].size(), 1u);
      EXPECT_TRUE(std::regex_match(j["log"][0].get<std::string>(),
                                   std::regex(R"(\d\d:\d\d:\d\d  reading the settings: bad config\.json)")));
    } else {
      EXPECT_EQ(r.e, "the settings could not be read; the log says why");
      EXPECT_EQ(r.p, "");
    }
  }
}

TEST(Program, BindsEachRequestToItsEngineOperation) {
  auto owned = std::make_unique<RecordingEngine>();
  RecordingEngine* e = owned.get();
  Table t(std::move(owned));
  std::string status = t.call("status", "").p;
  ASSERT_EQ(status.rfind(R"({"version":"0.1.0","archive":"/arch","speed":"fastest","client":true,)", 0), 0u) << status;
  struct Case {
    std::string name, payload, call, reply;  // reply "STATUS": the fresh status record
  };
  Case cases[] = {
      {"setClient", R"({"path":"/c.json"})", "SetClient /c.json", "STATUS"},
      {"signIn", R"({"hint":"a@x","dir":"/d"})", "StartSignIn a@x /d", R"({"url":"https://consent"})"},
      {"cancelSignIn", "", "CancelSignIn", "STATUS"},
      {"removeAccount", R"({"email":"a@x"})", "RemoveAccount a@x", "STATUS"},
      {"setPaused", R"({"email":"a@x","paused":true})", "SetPaused a@x true", "STATUS"},
      {"syncNow", R"({"email":"a@x"})", "SyncNow a@x", "STATUS"},
      {"setLocation", R"({"email":"a@x","path":"/p"})", "SetLocation a@x /p", "STATUS"},
      {"importTakeout", R"({"email":"a@x","paths":["/t1","/t2"]})", "ImportTakeout a@x [/t1,/t2]", "STATUS"},
      {"search", R"({"email":"a@x","text":"hi","without":["SPAM"],"unread":true,"sort":"from","offset":5,"limit":9})",
       "SearchAll [a@x] hi [SPAM] true from 5 9", R"({"rows":[],"total":0})"},
      {"search", R"({"email":"a@x","emails":["b@x","c@x"]})", "SearchAll [b@x,c@x]  [] false  0 0",
       R"({"rows":[],"total":0})"},
      {"act", R"({"messages":[{"account":"a@x","id":"m1"},{"account":"b@x","id":"m2"}],"do":"label","label":"L1"})",
       "Act a@x/m1;b@x/m2; label L1", "STATUS"},
      {"labels", R"({"email":"a@x"})", "Labels a@x", "[]"},
      {"message", R"({"email":"a@x","id":"m1"})", "Message a@x m1", R"({"id":"m1"})"},
      {"attachment", R"({"email":"a@x","id":"m1","index":2})", "AttachmentFile a@x m1 2", R"({"path":"/tmp/a.pdf"})"},
      {"send", R"({"email":"a@x","to":"b@x","subject":"S","files":["/f"],"thread":"t1"})", "Send a@x b@x S [/f] t1",
       R"({"id":"m1"})"},
      {"contacts", R"({"email":"a@x","query":"bo"})", "Contacts a@x bo", "[]"},
      {"contact", R"({"email":"a@x","resourceName":"people/c1"})", "Card a@x people/c1",
       R"({"resourceName":"people/c1"})"},
      {"saveContact", R"({"email":"a@x","given":"Bo","emails":[{"value":"bo@x","type":"home"}],"addresses":[{"city":"Oslo"}]})",
       "SaveContact a@x Bo bo@x/home Oslo", R"({"resourceName":"people/c1"})"},
      {"deleteContact", R"({"email":"a@x","resourceName":"people/c1"})", "DeleteContact a@x people/c1", "STATUS"},
      {"calendars", R"({"email":"a@x"})", "Calendars a@x", "[]"},
      {"occurrences", R"({"email":"a@x","from":0,"to":86400000,"calendars":["c1"]})", "Occurrences a@x 0 86400000 [c1]",
       "[]"},
      {"occurrences", R"({"email":"a@x","from":-9223372036854775807,"to":9223372036854775807})",
       "Occurrences a@x -62135596800000 253402300799999 []", "[]"},
      {"saveEvent", R"({"email":"a@x","summary":"S","allDay":true,"recurrence":["RRULE:FREQ=DAILY"],"was":7})",
       "SaveEvent a@x S true [RRULE:FREQ=DAILY] 7", R"({"id":"ev1","n":1.50})"},
      {"saveEvent", R"({"email":"a@x","summary":"S","recurrence":null})", "SaveEvent a@x S false absent 0",
       R"({"id":"ev1","n":1.50})"},
      {"deleteEvent", R"({"email":"a@x","calendar":"c1","id":"ev1","notify":true})", "DeleteEvent a@x c1 ev1 true",
       "STATUS"},
      {"mailboxes", R"({"emails":["a@x"]})", "Mailboxes [a@x]", R"({"mailboxes":[]})"},
      {"room", R"({"email":"a@x","what":"backup","folder":"/b","paths":["/p"]})", "Room a@x backup /b [/p]",
       R"({"ok":true})"},
      {"answer", R"({"email":"a@x","id":"m1","kind":"replyAll"})", "Answer a@x m1 replyAll", R"({"to":"x"})"},
      {"snapshots", R"({"email":"a@x"})", "Snapshots a@x", "[]"},
      {"exportSnapshot", R"({"email":"a@x","source":"history","time":"2026-01-31T09:15:00Z","path":"/e","zipped":true})",
       "ExportSnapshot a@x history 2026-01-31T09:15:00Z /e true", R"({"path":"/e/takeout"})"},
      {"exportSnapshot", R"({"email":"a@x","path":"/e"})", "ExportSnapshot a@x  0001-01-01T00:00:00Z /e false",
       R"({"path":"/e/takeout"})"},
      {"setSpam", R"({"email":"a@x","on":true})", "SetSpam a@x true", "STATUS"},
      {"exportTakeout", R"({"email":"a@x","path":"/t","zipped":true})", "ExportTakeout a@x /t true", "STATUS"},
      {"setBackup", R"({"email":"a@x","path":"/b","every":24,"keep":3})", "SetBackup a@x /b 24 3", "STATUS"},
      {"backupNow", R"({"email":"a@x"})", "BackupNow a@x", "STATUS"},
      {"setSpeed", R"({"speed":"gentle"})", "SetSpeed gentle", "STATUS"},
      {"setArchive", R"({"path":"/arch2"})", "SetArchive /arch2", "STATUS"},
      {"exportMbox", R"({"email":"a@x","label":"Work"})", "ExportMbox a@x Work", R"({"path":"/x/Work.mbox","count":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.payload);
    auto r = t.call(c.name, c.payload);
    EXPECT_EQ(r.e, "");
    EXPECT_EQ(e->last(), c.call);
    if (c.reply == "STATUS") {
      EXPECT_EQ(r.p.rfind(R"({"version":"0.1.0","archive":"/arch")", 0), 0u) << r.p;
    } else {
      EXPECT_EQ(r.p, c.reply);
    }
  }
  // The export's log line is in the status that follows it.
  auto log = t.status()["log"];
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().get<std::string>().find("  a@x: exported 3 messages to /x/Work.mbox"), std::string::npos);
  EXPECT_EQ(t.status()["clientFile"], "/support/client_secret.json");
}

TEST(Program, EngineErrorsAndUnreadablePayloadsAreAnswered) {
  auto owned = std::make_unique<RecordingEngine>();
  RecordingEngine* e = owned.get();
  Table t(std::move(owned));
  auto bad = t.call("exportSnapshot", R"({"email":"a@x","time":"yesterday"})");
  EXPECT_EQ(bad.e.rfind("cannot read a exportSnapshot request: ", 0), 0u) << bad.e;
  bad = t.call("setPaused", R"({"email":"a@x","paused":"yes"})");
  EXPECT_EQ(bad.e.rfind("cannot read a setPaused request: ", 0), 0u) << bad.e;

  e->savedContact = "not json";
  EXPECT_EQ(t.call("saveContact", R"({"email":"a@x"})").p, R"({"resourceName":""})");
  e->savedContact = R"({"etag":"e"})";
  EXPECT_EQ(t.call("saveContact", R"({"email":"a@x"})").p, R"({"resourceName":""})");

  e->fail = Error("no account a@x");
  for (std::string name : {"setPaused", "search", "signIn", "exportMbox", "saveEvent"}) {
    SCOPED_TRACE(name);
    auto r = t.call(name, R"({"email":"a@x"})");
    EXPECT_EQ(r.e, "no account a@x");
    EXPECT_EQ(r.p, "");
  }
  // Those that never fail still answer the status.
  for (std::string name : {"cancelSignIn", "syncNow"}) {
    EXPECT_EQ(t.call(name, R"({"email":"a@x"})").p.rfind(R"({"version")", 0), 0u);
  }
}

TEST(Status, BeforeTheFirstRefreshItsListsAreNull) {
  EXPECT_EQ(nlohmann::ordered_json(InitialStatus()).dump(),
            R"({"version":"0.1.0","archive":"","speed":"","client":false,)"
            R"("signIn":{"waiting":false,"url":"","error":""},"accounts":null,"clientFile":"","log":null})");
}

TEST(Logbook, KeepsTheNewest300LinesOldestFirst) {
  Logbook book;
  EXPECT_TRUE(book.copy().empty());
  for (int i = 0; i < 301; ++i) book.add("line " + std::to_string(i));
  auto lines = book.copy();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(\d\d:\d\d:\d\d  line 1)"))) << lines.front();
  EXPECT_TRUE(lines.back().ends_with("  line 300"));
}

}  // namespace
}  // namespace ambervale::worker
