/*
 * Runs the real program and its request table over pipes against an engine that only records. A
 * test sends a request through Table::call; the worker decodes it and runs the handler, the engine
 * notes the operation with its record as text, and the reply comes back by the second pipe.
 * Because call waits for the reply, a test can read the last recorded call or change the engine's
 * answers between requests. The describe and text overloads fix the format that the call strings
 * in the cases are written in.
 */
#include "cmd/worker/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <type_traits>

#include "base/file.h"
#include "base/text.h"
#include "cmd/worker/program_cases.h"
#include "zumbrel/envelope.h"

namespace ambervale::worker {
namespace {

// A record as the recorder writes it: each key's value after a space, in its field list's order.
std::string text(const std::string& s) { return s; }
std::string text(bool b) { return b ? "true" : "false"; }
std::string text(int64_t n) { return std::to_string(n); }
std::string text(const engine::MessageRef& m) { return m.Account + "/" + m.ID; }
template <class T>
std::string text(const std::vector<T>& v) {
  std::string out = "[";
  for (const auto& x : v) out += (out.size() > 1 ? "," : "") + text(x);
  return out + "]";
}
std::string describe(const engine::Draft& d) {
  return " " + d.To + " " + d.Subject + " " + text(d.Files) + " " + d.Thread;
}
// Prints only the first email and the first city, so later entries of either list go unchecked;
// with an empty list nothing is printed, but the separating space stays.
std::string describe(const engine::ContactEdit& c) {
  return " " + c.given + " " + (c.emails.empty() ? "" : c.emails[0].value + "/" + c.emails[0].type) + " " +
         (c.addresses.empty() ? "" : c.addresses[0].city);
}
std::string describe(const engine::EventEdit& ev) {
  // A recurrence that is unset prints absent, so it can be told from an empty list, which prints
  // [].
  return fmt::format(" {} {} {} {}", ev.summary, ev.allDay, ev.recurrence ? text(*ev.recurrence) : "absent", ev.was);
}
std::string describe(const engine::SearchRequest& r) {
  const archive::Query& q = r.query;
  return fmt::format(" {} {} {} {} {} {} {}", text(r.emails), q.Text, text(q.Without), q.Unread, q.Sort, q.Offset,
                     q.Limit);
}
std::string describe(const engine::OccurrencesRequest& r) {
  return fmt::format(" {} {} {} {}", r.email, UnixMillis(r.from), UnixMillis(r.to), text(r.calendars));
}
std::string describe(const engine::ExportSnapshotRequest& r) {
  return fmt::format(" {} {} {} {} {}", r.email, r.source, FormatRFC3339UTC(r.time), r.path, r.zipped);
}
// Walks the record's own field list, so a new request whose fields text can print needs no
// overload. For records that also have a function of their own above, overload resolution prefers
// that one over this template.
template <engine::FieldListed R>
std::string describe(const R& record) {
  R r = record;
  std::string out;
  engine::eachField(r, [&](const auto& key, auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(key)>, engine::OtherKeys>) {
      out += describe(value);
    } else {
      out += " " + text(value);
    }
  });
  return out;
}

// An engine that records each call with its record and answers what the test set: a record
// {"op": <operation>}, the operation's text from texts, the mbox export.
class RecordingEngine : public Service {
 public:
  // Guards calls, which the worker's side appends to while the test's thread reads. fail, texts
  // and mbox are not covered, so set them only when no request is under way.
  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<Error> fail;  // every operation that can fail fails with this
  // Operations that succeed even while fail is set (the engine's CancelSignIn cannot fail).
  std::set<std::string, std::less<>> spared = {"CancelSignIn", "SyncNow"};
  std::map<std::string, std::string, std::less<>> texts = {
      {"StartSignIn", "https://consent"},
      {"AttachmentFile", "/tmp/a.pdf"},
      {"Send", "m1"},
      {"SaveContact", R"({"resourceName":"people/c1","etag":"e"})"},
      {"SaveEvent", "{\n  \"id\": \"ev1\",\n  \"n\": 1.50\n}"},
      {"ExportSnapshot", "/e/takeout"},
  };
  MboxExport mbox{"/x/Work.mbox", 3};

  void note(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  std::string last() {
    std::lock_guard l(mu);
    return calls.empty() ? "" : calls.back();
  }
  template <class Out, class R>
  Out recorded(std::string_view op, const R& r) {
    // Noted before the failure check, so a refused operation is recorded as well.
    note(std::string(op) + describe(r));
    if (fail && !spared.contains(op)) return std::unexpected(*fail);
    using V = typename Out::value_type;
    if constexpr (std::is_void_v<V>) {
      return {};
    } else if constexpr (std::is_same_v<V, Json>) {
      return Json{{"op", op}};
    } else if constexpr (std::is_same_v<V, std::string>) {
      // at throws for an operation without an entry, so a new request answered by text needs one
      // in texts.
      return texts.at(std::string(op));
    } else {
      return mbox;
    }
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

#define AMBERVALE_RECORDED_OPERATION(name, Operation, Record, Kind) \
  answer::Kind::Type Operation(const engine::Record& r) override { return recorded<answer::Kind::Type>(#Operation, r); }
  AMBERVALE_WORKER_REQUESTS(AMBERVALE_RECORDED_OPERATION)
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
    // Indices 0 and 3 are the worker's ends, 1 and 2 the test's: it writes requests to 1 and reads
    // replies from 2.
    fds_ = {in[0], in[1], out[0], out[1]};
    w_ = zumbrel::NewWorker(o);
    program = std::make_unique<Program>(*w_, /*quiet=*/true);
    program->SetService(std::move(engine));
    // An hour instead of the default half second, so a status seen in a test comes from the
    // request being tested and not from a timer.
    program->Publish(std::chrono::hours(1));
    program->Register();
    reader_ = std::make_unique<zumbrel::LineReader>(out[0]);
    thread_ = std::jthread([this] { (void)w_->Serve(); });
  }
  ~Table() {
    ::close(fds_[1]);
    // Closing the write end just above gives the worker end of input, which lets Serve return;
    // joining before that would wait forever.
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
    // Events and other envelopes share the pipe, so read on until the reply with this id; the id
    // grows with each call, which rules out a match with an earlier reply. A closed or failed
    // stream ends the loop with an empty envelope.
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
  EXPECT_TRUE(Is(Errorf("answering search: {}", kNoEngine), kNoEngine)) << "found behind another error";
  EXPECT_FALSE(Is(Error(kNoEngine.text()), kNoEngine)) << "an error of the same text is another error";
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
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // record holds the changing log.
  ASSERT_EQ(status.rfind(R"({"version":"0.1.0","archive":"/arch","speed":"fastest","client":true,)", 0), 0u) << status;
  for (const auto& c : ProgramCases()) {
    SCOPED_TRACE(c.name + " " + c.payload);
    auto r = t.call(c.name, c.payload);
    EXPECT_EQ(r.e, "");
    EXPECT_EQ(e->last(), c.call);
    if (c.reply == "STATUS") {
      EXPECT_EQ(r.p.rfind(R"({"version":"0.1.0","archive":"/arch")", 0), 0u) << r.p;
    } else {
      // Exact text: the recorder's SaveEvent answer has line breaks and indentation, while the
      // reply is compact, yet 1.50 must keep its trailing zero.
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

  // Text that isn't JSON and JSON without the key both give an empty resourceName and not an
  // error.
  e->texts["SaveContact"] = "not json";
  EXPECT_EQ(t.call("saveContact", R"({"email":"a@x"})").p, R"({"resourceName":""})");
  e->texts["SaveContact"] = R"({"etag":"e"})";
  EXPECT_EQ(t.call("saveContact", R"({"email":"a@x"})").p, R"({"resourceName":""})");

  e->fail = Error("no account a@x");
  // One request for each of five ways to reply, since each passes the engine's error on in its own
  // branch.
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
  // The accounts and log turn into arrays only when a refresh fills them; in the test without an
  // engine above, accounts reads as [] once status has been asked for.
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
