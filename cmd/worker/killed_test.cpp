// The archive survives the worker being killed at any moment: the real ambervale-worker runs
// against the fake Google of this process, keeps its sign-in in a private Secret Service, and is
// killed with SIGKILL at several points of a full and of an incremental sync; after a restart the
// archive holds exactly the mailbox.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/export/mbox.h"
#include "base/file.h"
#include "base/writer.h"
#include "google/token.h"
#include "internal/keychain/keychain.h"
#include "testing/private_secret_service.h"
#include "testing/secret_service.h"
#include "testing/sync_rig.h"
#include "testing/wait.h"
#include "zumbrel/envelope.h"
#include "zumbrel/host.h"
#include "zumbrel/process.h"

namespace ambervale::worker {
namespace {
namespace fs = std::filesystem;
using engine::testing::filesWritten;
using engine::testing::kEmail;
using engine::testing::SyncRig;
using engine::testing::TestMessage;
using testing::KillChild;
using testing::LineReader;
using testing::PrivateSecretService;
using testing::WaitUntil;

const std::string kWorker = AMBERVALE_WORKER;

// One run of ambervale-worker; its status events tell when its sync has finished.
class Worker {
 public:
  Worker(const std::vector<std::string>& env) {
    auto c = zumbrel::Spawn(kWorker, {"-quiet"}, "", env);
    EXPECT_TRUE(c) << c.error().text();
    if (!c) return;
    pid_ = c->pid;
    in_ = c->in;  // kept open: the end of its input would stop it
    out_.emplace(c->out, [this](std::string_view line) { event(line); });
    err_.emplace(c->err, [this](std::string_view line) {
      std::lock_guard l(mu_);
      lastLog_ = line;
    });
  }
  // Writes one request line to its input.
  bool send(uint64_t id, std::string_view name, std::string_view payload) {
    zumbrel::Envelope e;
    e.id = id;
    e.n = std::string(name);
    e.p = std::string(payload);
    return in_ >= 0 && WriteAll(in_, zumbrel::EncodeEnvelope(e)).has_value();
  }
  std::string state() {
    std::lock_guard l(mu_);
    return state_;
  }
  // Whether a log line its events carried holds part.
  bool logged(std::string_view part) {
    std::lock_guard l(mu_);
    return std::ranges::any_of(logged_, [&](const std::string& s) { return s.find(part) != std::string::npos; });
  }
  // Writes the requests to its input in one piece, so that it reads them all at once.
  bool sendAll(const std::vector<zumbrel::Envelope>& requests) {
    std::string bytes;
    for (const auto& e : requests) bytes += zumbrel::EncodeEnvelope(e);
    return in_ >= 0 && WriteAll(in_, bytes).has_value();
  }
  ~Worker() { kill(); }
  // One request line to its input.
  bool send(const std::string& line) { return in_ >= 0 && WriteAll(in_, line + "\n").has_value(); }
  // Closes its input, as a program that ends does; the worker then ends by itself.
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Waits (bounded) for the process to end on its own; whether it did.
  bool ended(std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The reply to the request id, waited for at most bound; nullopt when none came.
  std::optional<zumbrel::Envelope> reply(uint64_t id, std::chrono::seconds bound) {
    std::unique_lock l(mu_);
    if (!replied_.wait_for(l, bound, [&] { return replies_.contains(id); })) return std::nullopt;
    return replies_[id];
  }
  // The account is idle after a finished round.
  bool synced() const { return synced_.load(); }
  // The messages a minute its last status gave; -1 before any status.
  int64_t limit() const { return limit_.load(); }
  std::string lastState() {
    std::lock_guard l(mu_);
    return state_ + " " + error_ + " " + lastLog_;
  }
  void kill() {
    KillChild(pid_);
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    out_.reset();
    err_.reset();
  }

 private:
  void event(std::string_view line) {
    auto env = zumbrel::DecodeEnvelope(line);
    if (env && env->t == "reply") {
      std::lock_guard l(mu_);
      replies_[env->id] = *env;
      replied_.notify_all();
      return;
    }
    if (!env || env->t != "event") return;
    auto j = nlohmann::json::parse(env->p, nullptr, false);
    if (!j.is_object()) return;
    std::lock_guard l(mu_);
    if (j["log"].is_array()) {
      for (const auto& line : j["log"]) {
        if (line.is_string()) logged_.insert(line.get<std::string>());
      }
    }
    if (!j["accounts"].is_array() || j["accounts"].empty()) return;
    const auto& a = j["accounts"][0];
    state_ = a.value("state", "");
    error_ = a.value("error", "");
    if (a.contains("limit") && a["limit"].is_number_integer()) {
      limit_ = a["limit"].get<int64_t>();
    }
    if (state_ == "idle" && a.value("lastSync", "") != "0001-01-01T00:00:00Z") synced_ = true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::atomic<bool> synced_{false};
  std::atomic<int64_t> limit_{-1};
  std::mutex mu_;
  std::string state_, error_, lastLog_;  // guarded by mu_
  std::set<std::string> logged_;          // guarded by mu_; the log lines its events carried
  std::map<uint64_t, zumbrel::Envelope> replies_;  // guarded by mu_
  std::condition_variable replied_;
  std::optional<LineReader> out_, err_;
};

// The rig: the fake mailbox and archive checks of the engine's tests, the worker's home folders
// beside them, its settings pointing at the same archive, and its first sign-in as a token file
// that the worker moves into the keyring.
class KillRig {
 public:
  KillRig() : keyring_(rig_.root()) {
    const fs::path home = rig_.root();
    const fs::path support = home / "data/ambervale";
    EXPECT_TRUE(engine::writePrivate(support / "config.json", *ReadFile(home / "support/config.json")));
    EXPECT_TRUE(engine::writePrivate(support / "client_secret.json", *ReadFile(home / "support/client_secret.json")));
    auto t = rig_.google().issueToken();
    google::OAuthToken tok;
    tok.accessToken = t.accessToken;
    tok.tokenType = "Bearer";
    tok.refreshToken = t.refreshToken;
    tok.expiry = AddClamped(Clock::Real().now(), std::chrono::hours(1));
    keychain::Item file;
    file.File = (support / "tokens" / (std::string(kEmail) + ".json")).string();
    file.FileOnly = true;
    EXPECT_TRUE(MakeDirs(support / "tokens", 0700));
    EXPECT_TRUE(file.Save(google::TokenToJSON(tok)));
    env_ = keyring_.env(home);
    env_.push_back("AMBERVALE_GOOGLE_BASE=" + rig_.google().base());
    env_.push_back("ZUMBREL_SERVE=1");
  }
  SyncRig& rig() { return rig_; }
  const std::vector<std::string>& env() const { return env_; }
  const std::string& why() const { return keyring_.why(); }

  int downloads() { return rig_.google().count("GET", ".*/users/me/messages/[0-9a-f]+"); }

  // Starts the worker, kills it once point holds.
  void killWhen(const std::function<bool()>& point, std::string_view what) {
    SCOPED_TRACE(what);
    Worker w(env_);
    EXPECT_TRUE(WaitUntil(point)) << "never reached: " << what << "; the worker is " << w.lastState();
    w.kill();
  }
  void syncToTheEnd() {
    Worker w(env_);
    ASSERT_TRUE(WaitUntil([&] { return w.synced(); })) << "the worker never finished; it is " << w.lastState();
    w.kill();  // killed while idle, too
  }

 private:
  SyncRig rig_;
  PrivateSecretService keyring_;
  std::vector<std::string> env_;
};

TEST(WorkerKilled, AtSeveralPointsEndsWithExactlyTheMailbox) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  std::vector<std::string> ids;
  const std::string work = rig.mail().labelId("Work");
  for (int i = 0; i < 150; ++i) {
    ids.push_back(rig.mail().add(TestMessage(i, 100 + 500 * (i % 9)), i % 4 ? std::vector<std::string>{"INBOX"}
                                                                             : std::vector<std::string>{"INBOX", work}));
  }
  rig.highBudget();

  // A full sync: during the listing, early in the downloads, in the middle, near the end.
  k.killWhen([&] { return rig.google().count("GET", ".*/users/me/messages") > 0; }, "listing");
  for (int more : {5, 30, 60}) {
    const int base = k.downloads();
    k.killWhen([&] { return k.downloads() >= base + more; }, "downloading");
  }
  k.syncToTheEnd();
  rig.expectArchiveIsMailbox();
  EXPECT_EQ(rig.state("fullSync"), "1");
  // The sign-in moved from its file into the keyring at the first start.
  EXPECT_FALSE(fs::exists(rig.root() / "data/ambervale/tokens" / (std::string(kEmail) + ".json")));

  // An incremental sync: new mail, deletions and label changes, killed while reading the history
  // and while downloading.
  for (int i = 0; i < 60; ++i) rig.mail().add(TestMessage(1000 + i, 200), {"INBOX", "UNREAD"});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.mail().remove(ids[i]));
  for (int i = 10; i < 20; ++i) ASSERT_TRUE(rig.mail().modify(ids[i], {"STARRED"}, {"INBOX"}));
  const int history = rig.google().count("GET", ".*/history");
  k.killWhen([&] { return rig.google().count("GET", ".*/history") > history; }, "history");
  const int base = k.downloads();
  k.killWhen([&] { return k.downloads() >= base + 25; }, "incremental downloads");
  k.syncToTheEnd();
  std::set<std::string> gone(ids.begin(), ids.begin() + 10);
  rig.expectArchiveIsMailbox(gone);
  EXPECT_EQ(rig.state("historyId"), std::to_string(rig.mail().historyId()));
}

// Two searches of one list sent back to back, as the program sends them when a person changes the
// order or a filter twice quickly: the later always answers its rows; only the earlier may be
// ended. Each pair is written in one piece, so the worker reads both before either runs.
TEST(WorkerSearches, TheLaterOfTwoBackToBackSearchesOfAListAlwaysAnswers) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  for (int i = 0; i < 400; ++i) rig.mail().add(TestMessage(i, 300), i % 3 ? std::vector<std::string>{"INBOX"}
                                                                           : std::vector<std::string>{"INBOX", "UNREAD"});
  rig.highBudget();
  k.syncToTheEnd();
  Worker w(k.env());
  ASSERT_TRUE(WaitUntil([&] { return w.state() == "idle"; })) << w.lastState();
  // Each pair differs in what the list shows: the order, a filter, the text.
  const std::vector<std::pair<nlohmann::json, nlohmann::json>> changes = {
      {{{"sort", "from"}}, {{"sort", "subject"}}},
      {{{"unread", true}}, {{"unread", false}}},
      {{{"ascending", true}}, {{"ascending", false}}},
      {{{"text", "m"}}, {{"text", "me"}}},
  };
  uint64_t id = 0;
  for (int i = 0; i < 200; ++i) {
    const auto& [a, b] = changes[static_cast<size_t>(i) % changes.size()];
    auto request = [&](const nlohmann::json& change) {
      nlohmann::json p = {{"email", kEmail}, {"label", "INBOX"}, {"limit", 50}};
      p.update(change);
      return zumbrel::Envelope{.id = ++id, .n = "search", .p = p.dump()};
    };
    const uint64_t earlier = id + 1, later = id + 2;
    ASSERT_TRUE(w.sendAll({request(a), request(b)}));
    auto last = w.reply(later, std::chrono::seconds(60));
    ASSERT_TRUE(last) << "pair " << i << ": no reply to the later search";
    EXPECT_EQ(last->e, "") << "pair " << i << " (" << b.dump() << " after " << a.dump() << ")";
    auto first = w.reply(earlier, std::chrono::seconds(60));
    ASSERT_TRUE(first) << "pair " << i << ": no reply to the earlier search";
    if (!first->e.empty()) {
      EXPECT_EQ(first->e, "the request was cancelled") << "pair " << i;
    }
  }
}

// The .eml files below the account's mail folder and the rows of its index, read with no worker
// running.
size_t messageFiles(SyncRig& rig) {
  size_t files = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(rig.dir() / "mail", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sec;
    if (name.ends_with(".eml") && name[0] != '.' && it->is_regular_file(sec)) ++files;
  }
  return files;
}
std::pair<size_t, size_t> filesAndRows(SyncRig& rig) { return {messageFiles(rig), rig.entries().size()}; }

// The pace kept in the archive's state before the worker is killed with SIGKILL midway through a
// first sync is where the next worker process starts, not a fresh account's pace (300 messages a
// minute). That a first sync learns or raises the pace and keeps each figure in the state as it
// changes, committed before the pass ends, is shown in process on a fast clock (engine's Pace
// tests): the limiter learns and raises nothing in its first minute of the wall clock.
TEST(WorkerKilled, AKeptPaceOutlivesAKill) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  for (int i = 0; i < 300; ++i) rig.mail().add(TestMessage(i, 100), {"INBOX"});
  // Learned earlier: 3000 units a minute (150 messages), half a fresh account's pace.
  {
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE((*st)->Set("quotaLimit", "3000"));
    (void)(*st)->Close();
  }
  {
    Worker w(k.env());
    ASSERT_TRUE(WaitUntil([&] { return w.limit() > 0; })) << w.lastState();
    EXPECT_EQ(w.limit(), 150);
    ASSERT_TRUE(WaitUntil([&] { return k.downloads() >= 5; })) << "the worker is " << w.lastState();
    w.kill();
  }
  EXPECT_FALSE(rig.state("fullSync") == "1");  // killed during the first sync
  EXPECT_EQ(rig.state("quotaLimit"), "3000");

  Worker again(k.env());
  ASSERT_TRUE(WaitUntil([&] { return again.limit() > 0; })) << again.lastState();
  EXPECT_EQ(again.limit(), 150);
  again.kill();
}

// The entry of folder whose name begins with prefix; empty when there is none.
fs::path entryStarting(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return it->path();
  }
  return {};
}

// A move across disks killed while it copies, and a Takeout export outside Downloads killed while
// it writes, leave their half-made copies; the next start removes both, and the archive stays
// where it was, whole.
TEST(WorkerKilled, HalfMadeMovesAndExportsAreRemovedAtTheNextStart) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  // The other disk: a fresh folder in /dev/shm, when that is not the rig's disk.
  struct Other {
    fs::path dir;
    ~Other() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
    const fs::path& path() const { return dir; }
  } other;
  {
    char tmpl[] = "/dev/shm/killed-move-XXXXXX";
    if (!::mkdtemp(tmpl)) GTEST_SKIP() << "no folder in /dev/shm to move to";
    other.dir = tmpl;
    struct stat a {}, b {};
    ASSERT_EQ(::stat(other.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(rig.root().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the disk of " << rig.root();
  }
  for (int i = 0; i < 400; ++i) rig.mail().add(TestMessage(i, 60000), {"INBOX"});
  rig.highBudget();
  k.syncToTheEnd();
  const fs::path partialMove = other.path() / (".partial-" + std::string(kEmail));
  const fs::path unfinished = rig.root() / "data/ambervale/unfinished.json";
  {
    Worker w(k.env());
    ASSERT_TRUE(WaitUntil([&] { return w.state() == "idle"; })) << w.lastState();
    ASSERT_TRUE(w.send(1, "setLocation", nlohmann::json{{"email", kEmail}, {"path", other.path().string()}}.dump()));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(partialMove / "mail"); })) << w.lastState();
    w.kill();
  }
  ASSERT_TRUE(fs::exists(partialMove));
  EXPECT_NE(ReadFile(unfinished).value_or("").find(partialMove.string()), std::string::npos);

  const fs::path elsewhere = rig.root() / "elsewhere";
  ASSERT_TRUE(MakeDirs(elsewhere, 0700));
  fs::path partialExport;
  {
    Worker w(k.env());
    // The move's half copy goes before anything else.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(partialMove); })) << w.lastState();
    ASSERT_TRUE(WaitUntil([&] { return w.state() == "idle"; })) << w.lastState();
    ASSERT_TRUE(w.send(2, "exportTakeout",
                       nlohmann::json{{"email", kEmail}, {"path", elsewhere.string()}, {"zipped", true}}.dump()));
    ASSERT_TRUE(WaitUntil([&] {
      partialExport = entryStarting(elsewhere, ".partial-takeout-");
      std::error_code ec;
      return (!partialExport.empty() && fs::file_size(partialExport, ec) > 0 && !ec) ||
             !entryStarting(elsewhere, "takeout-").empty();
    })) << w.lastState();
    w.kill();
  }
  ASSERT_TRUE(fs::exists(partialExport));
  EXPECT_NE(ReadFile(unfinished).value_or("").find(elsewhere.string()), std::string::npos);
  {
    Worker w(k.env());
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(partialExport); })) << w.lastState();
    ASSERT_TRUE(WaitUntil([&] { return w.synced(); })) << w.lastState();
    EXPECT_TRUE(w.logged("removed 1 unfinished exports an earlier run left in " + elsewhere.string()));
    w.kill();
  }
  EXPECT_EQ(ReadFile(unfinished).value_or(""), R"({"exports":[],"moves":[]})");
  EXPECT_TRUE(fs::is_empty(other.path()));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  rig.expectArchiveIsMailbox();
}

// An mbox export killed while it writes leaves its half file in Downloads; the next start
// removes it and says so.
TEST(WorkerKilled, AHalfMboxExportIsRemovedAtTheNextStart) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  for (int i = 0; i < 400; ++i) rig.mail().add(TestMessage(i, 60000), {"INBOX"});
  rig.highBudget();
  k.syncToTheEnd();
  const fs::path downloads = rig.root() / "home/Downloads";
  fs::path partial;
  {
    Worker w(k.env());
    ASSERT_TRUE(WaitUntil([&] { return w.state() == "idle"; })) << w.lastState();
    ASSERT_TRUE(w.send(1, "exportMbox", nlohmann::json{{"email", kEmail}, {"label", "INBOX"}}.dump()));
    ASSERT_TRUE(WaitUntil([&] {
      std::error_code ec;
      fs::path p = entryStarting(downloads, ".partial-");
      if (!p.empty() && fs::file_size(p, ec) > 0 && !ec) partial = p;
      return !partial.empty() || !entryStarting(downloads, std::string(kEmail) + " - ").empty();
    })) << w.lastState();
    w.kill();
  }
  ASSERT_FALSE(partial.empty()) << "the export ended before it was caught writing: make it longer";
  ASSERT_TRUE(fs::exists(partial));
  {
    Worker w(k.env());
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(partial); })) << w.lastState();
    ASSERT_TRUE(WaitUntil([&] {
      return w.logged("removed 1 unfinished exports an earlier run left in " + downloads.string());
    })) << w.lastState();
    w.kill();
  }
  for (const auto& e : fs::directory_iterator(downloads)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".partial-")) << e.path();
  }
  rig.expectArchiveIsMailbox();
}

TEST(WorkerKilled, DuringATakeoutImportEveryFileItWroteIsReadInAtTheNextStart) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  // The mail sync is held throughout: what the archive holds is the import's and the start's work.
  fakegoogle::Fault held = fakegoogle::Fault::Google(400, "badRequest", "held by the test");
  held.times = -1;
  rig.google().inject("GET", ".*/users/me/profile", held);
  StringWriter box;
  for (int i = 0; i < 4000; ++i) {
    const std::string id = rig.mail().add(TestMessage(i, 2000), {"INBOX"});
    auto m = *rig.mail().message(id);
    ASSERT_TRUE(archive::writeMboxMessage(box, m.raw, m.id, m.threadId, {"Inbox"}, FromUnixMillis(m.internalDate)));
  }
  const fs::path takeout = rig.root() / "takeout/All mail Including Spam and Trash.mbox";
  ASSERT_TRUE(MakeDirs(takeout.parent_path(), 0700));
  ASSERT_TRUE(WriteFileAtomic(takeout, box.out));
  rig.highBudget();
  const std::string request =
      nlohmann::json{{"email", kEmail}, {"paths", nlohmann::json::array({takeout.string()})}}.dump();
  // Leftovers of a killed run an hour old, many in each month folder the import fills, so that the
  // start's cleanup is removing them while the files without rows are read in.
  auto plant = [&] {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* month : {"2026/11", "2026/12"}) {
      const fs::path dir = rig.dir() / "mail" / month;
      ASSERT_TRUE(MakeDirs(dir, 0700));
      for (int i = 0; i < 1500; ++i) {
        const fs::path p = dir / fmt::format(".tmp-{:012x}", 0xa00000000000ull + i);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << p;
        ASSERT_TRUE(WriteAll(fd, "half a message"));
        ::close(fd);
        fs::last_write_time(p, old);
      }
    }
  };
  std::mt19937 random(std::random_device{}());
  const std::string unfinished = "the last Takeout import did not finish";
  // The first kill comes while the import lists Gmail, before it wrote any file; the others at
  // random moments of the import.
  int cut = 0;     // kills that came before the import's end
  int readIn = 0;  // starts that found files without rows and read them in
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    bool finished = false;
    {
      Worker w(k.env());
      ASSERT_TRUE(WaitUntil([&] { return w.state() == "retrying"; })) << w.lastState();
      if (round == 0) {
        fakegoogle::Fault slow = fakegoogle::Fault::Status(503);
        slow.delay = std::chrono::milliseconds(200);
        slow.times = -1;
        rig.google().inject("GET", ".*/users/me/messages", slow);
      }
      const int lists = rig.google().count("GET", ".*/users/me/messages");
      ASSERT_TRUE(w.send(1, "importTakeout", request));
      if (round == 0) {
        ASSERT_TRUE(WaitUntil([&] { return rig.google().count("GET", ".*/users/me/messages") > lists; }));
      } else {
        // At a random moment once its first message files are on disk.
        ASSERT_TRUE(WaitUntil([&] { return messageFiles(rig) > 0; }))
            << "no file written; the worker is " << w.lastState();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
      }
      w.kill();
      finished = rig.state("takeoutImport") != "1";
      if (round == 0) {
        EXPECT_FALSE(finished) << "an import stopped while listing Gmail is not marked unfinished";
      }
      cut += finished ? 0 : 1;
    }
    if (round == 0) {
      rig.google().clearFaults();
      rig.google().inject("GET", ".*/users/me/profile", held);
    }
    plant();
    {
      // The next start: its cleanup and its reading-in of the files without rows.
      Worker w(k.env());
      ASSERT_TRUE(WaitUntil([&] { return w.state() == "retrying"; })) << w.lastState();
      if (!finished) {
        ASSERT_TRUE(WaitUntil([&] { return w.logged(unfinished); })) << "no word of the stopped import";
      }
      EXPECT_FALSE(w.logged("reading the files the index does not count"));
      // Logged before the word on the stopped import, so seen with it.
      readIn += w.logged("the index did not count were read in") ? 1 : 0;
      w.kill();
    }
    auto [files, rows] = filesAndRows(rig);
    EXPECT_EQ(rows, files);
    if (round == 0) {
      EXPECT_EQ(files, 0u);
    }
    // Each round imports into an empty archive again, of an account new to the settings (a folder
    // that held its archive is never made afresh).
    fs::remove_all(rig.dir() / "mail");
    fs::remove_all(rig.dir() / "index.nosync");
    rig.keepSpam(false);
    ASSERT_TRUE(engine::writePrivate(rig.root() / "data/ambervale/config.json", *ReadFile(rig.root() / "support/config.json")));
  }
  EXPECT_GE(cut, 3) << "the import ended before most kills: make it longer";
  EXPECT_GE(readIn, 1) << "no kill left files without rows";
}

TEST(WorkerInput, ClosedDuringAnImportEndsTheWorkerWithoutTheRestOfTheImport) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  // More messages than the saves running at a stop hold.
  constexpr int kMessages = 7000;
  StringWriter mbox;
  for (int i = 0; i < kMessages; ++i) {
    const std::string id = rig.mail().add(TestMessage(i, 200), {"INBOX"});
    auto m = *rig.mail().message(id);
    ASSERT_TRUE(archive::writeMboxMessage(mbox, m.raw, m.id, m.threadId, {"Inbox"}, FromUnixMillis(m.internalDate)));
  }
  const fs::path takeout = rig.root() / "takeout.mbox";
  ASSERT_TRUE(WriteFileAtomic(takeout, mbox.out));
  // The mail sync held: the archive fills from the Takeout alone.
  fakegoogle::Fault hold = fakegoogle::Fault::Google(400, "badRequest", "held by the test");
  hold.times = -1;
  rig.google().inject("GET", ".*/users/me/profile", hold);
  rig.highBudget();

  Worker w(k.env());
  ASSERT_TRUE(WaitUntil([&] { return w.state() == "retrying"; })) << w.lastState();
  ASSERT_TRUE(w.send(nlohmann::json{{"n", "importTakeout"}, {"id", 1},
                                     {"p", {{"email", kEmail}, {"paths", nlohmann::json::array({takeout.string()})}}}}
                         .dump()));
  ASSERT_TRUE(WaitUntil([&] { return filesWritten(rig.dir()) >= 300; })) << w.lastState();
  const int64_t closed = filesWritten(rig.dir());
  w.closeInput();
  // Generous: a stop leaves the saves waiting to be made and ends once those running are through.
  ASSERT_TRUE(w.ended(std::chrono::seconds(60))) << "the worker went on after its input closed";
  const int64_t after = filesWritten(rig.dir());
  EXPECT_LE(after - closed, 2000) << "written after the input closed";
  EXPECT_LT(after, kMessages);
}

}  // namespace
}  // namespace ambervale::worker

namespace ambervale::worker {
namespace {

// Odd entries in message files' places, in the real worker: a folder where a message is to be
// saved is set aside and the account ends idle; an emptied file and a link to a file outside are
// refused by the message view, never read through, and downloaded again.
TEST(WorkerFiles, AFolderIsSetAsideAndChangedFilesAreRefusedAndDownloadedAgain) {
  KillRig k;
  AMBERVALE_NEED_SECRET_SERVICE(k.why());
  SyncRig& rig = k.rig();
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(rig.mail().add(TestMessage(i, 100), {"INBOX"}));
  rig.highBudget();
  ASSERT_TRUE(MakeDirs(rig.messageFile(ids[0]) / "inner", 0755));
  const fs::path outside = rig.root() / "outside.eml";
  const std::string planted = "From: x@example.org\r\nSubject: planted\r\n\r\nnot from Gmail\r\n";
  ASSERT_TRUE(WriteFileAtomic(outside, planted));

  Worker w(k.env());
  const std::string rel = rig.messageFile(ids[0]).lexically_relative(rig.dir()).generic_string();
  // The history's folder comes with its first snapshot, which may follow the sync's end a while.
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    return w.synced() && w.logged("a folder stood in the place of the message file " + rel + ": set aside as ") &&
           !fs::is_empty(rig.dir() / "history/snapshots", ec) && !ec;
  })) << w.lastState();
  EXPECT_EQ(w.state(), "idle");
  EXPECT_EQ(*ReadFile(rig.messageFile(ids[0])), rig.mail().message(ids[0])->raw);

  // Every file was looked at once the sync ended; these changes come after.
  fs::resize_file(rig.messageFile(ids[1]), 0);
  fs::remove(rig.messageFile(ids[2]));
  fs::create_symlink(outside, rig.messageFile(ids[2]));
  ASSERT_TRUE(w.send(1, "message", nlohmann::json{{"email", kEmail}, {"id", ids[2]}}.dump()));
  auto linked = w.reply(1, std::chrono::seconds(30));
  ASSERT_TRUE(linked);
  EXPECT_NE(linked->e.find("has changed since it was saved (a link in its place)"), std::string::npos) << linked->e;
  EXPECT_EQ(linked->p.find("planted"), std::string::npos);
  ASSERT_TRUE(w.send(2, "message", nlohmann::json{{"email", kEmail}, {"id", ids[1]}}.dump()));
  auto emptied = w.reply(2, std::chrono::seconds(30));
  ASSERT_TRUE(emptied);
  EXPECT_NE(emptied->e.find("has changed since it was saved (0 bytes, "), std::string::npos) << emptied->e;

  ASSERT_TRUE(WaitUntil([&] {
    auto a = ReadFile(rig.messageFile(ids[1]));
    auto b = ReadFile(rig.messageFile(ids[2]));
    return a && *a == rig.mail().message(ids[1])->raw && b && *b == rig.mail().message(ids[2])->raw &&
           !fs::is_symlink(rig.messageFile(ids[2]));
  })) << w.lastState();
  ASSERT_TRUE(WaitUntil([&] { return w.logged("downloaded again from Gmail "); }));
  ASSERT_TRUE(w.send(3, "message", nlohmann::json{{"email", kEmail}, {"id", ids[2]}}.dump()));
  auto shown = w.reply(3, std::chrono::seconds(30));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->e, "");
  EXPECT_NE(shown->p.find("Message 2"), std::string::npos);
  w.kill();
  rig.expectArchiveIsMailbox();
  EXPECT_EQ(*ReadFile(outside), planted);
}

}  // namespace
}  // namespace ambervale::worker
