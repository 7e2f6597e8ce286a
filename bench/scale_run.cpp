// A person's waits on a large archive and during a large import, through the real worker's
// protocol: each worker given (a path per name, e.g. before=… after=…) is started in turn as the
// program starts it (ZUMBREL_SERVE) against the fake Google of this process, and prints one line a
// figure, so that two builds are paired in one run.
//
// The large account (MESSAGES generated messages with words of an English-like vocabulary, so that
// short prefixes cover much of the mail) is made once, through the worker's own Takeout import, by
// the last worker given, and kept in FOLDER for later runs: the fake makes the same mailbox (the
// same ids) again each run. Its mail sync is held, so the archive stays what the import made.
// The import figures come from a fresh account of IMPORT messages per worker.
//
// Usage (under the Secret Service the worker keeps its sign-in in):
//   internal/keychain/run_with_keyring.sh build-rel/bench/scale_run FOLDER MESSAGES IMPORT
//       before=/path/to/old/ambervale-worker after=build-rel/cmd/worker/ambervale-worker
// `scale_run --maildir DIR N` writes the large account's first N messages as a maildir, for
// bench/compare's peers. With SCALE_MAKE_ONLY set, a run that makes the large account ends once it is made. The large
// account starts as a person's start finds it, its first sync done and its sync's passes running;
// with SCALE_HELD set, as the import left it, its sync held. SCALE_TABLE_ROWS picks rows of the
// search table (parts of their names, "|" between), SCALE_TABLE_EACH prints each text's times, SCALE_IDLE_SECONDS bounds the idle phase.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "archive/export/mbox.h"
#include "archive/store.h"
#include "base/file.h"
#include "base/writer.h"
#include "engine/config.h"
#include "google/token.h"
#include "internal/keychain/keychain.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/models.h"
#include "zumbrel/envelope.h"
#include "zumbrel/host.h"
#include "zumbrel/process.h"

using namespace ambervale;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clk = std::chrono::steady_clock;

namespace {

constexpr const char* kBig = "big@example.com";
constexpr const char* kImport = "import@example.com";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "scale_run: %s\n", what.c_str());
  std::exit(1);
}

double msBetween(Clk::time_point a, Clk::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The words: common English ones first (the most frequent), then made ones of English-like
// syllables; drawn with a Zipf-like weight, so a few letters begin most of the words of a message.
std::vector<std::string> vocabulary() {
  std::vector<std::string> w = {
      "the", "to", "and", "of", "a", "in", "is", "for", "that", "you", "it", "on", "with", "we", "this", "be",
      "are", "will", "was", "have", "at", "not", "can", "your", "from", "all", "would", "what", "when",
      // Words that share the prefixes people type ("stro", "over", "tran", "inte"), each in a fifth
      // or so of the messages.
      "over", "internet", "strong", "travel", "interest", "transfer", "string", "into", "train", "overall",
      "week", "work", "well", "want", "were", "which", "who", "where", "while", "world", "word", "worth",
      "wait", "water", "way", "wish", "write", "wrote", "window", "winter", "wonder", "some", "see", "so",
      "send", "said", "state", "start", "stay", "station", "story", "still", "such", "should", "same",
      "school", "second", "soon", "sure", "call", "come", "could", "company", "care", "city", "change",
      "check", "close", "course", "team", "time", "today", "thanks", "there", "they", "then", "them",
      "think", "thing", "through", "take", "talk", "tell", "thursday", "tuesday", "meeting",
      "monday", "friday", "morning", "project", "plan", "report", "review", "question", "number",
      "office", "order", "invoice", "payment", "account", "update", "please", "attached", "family",
      "dinner", "weekend", "holiday", "flight", "hotel", "ticket", "garden", "house", "market", "budget"};
  const char* on[] = {"b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "st", "tr", "pl", "gr"};
  const char* nu[] = {"a", "e", "i", "o", "u", "ou", "ea", "ai"};
  const char* co[] = {"", "n", "r", "l", "s", "t", "nd", "st", "rk", "ng"};
  std::mt19937 rng(11);
  while (w.size() < 6000) {
    std::string s;
    const int syllables = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < syllables; ++i) {
      s += on[rng() % std::size(on)];
      s += nu[rng() % std::size(nu)];
      if (i == syllables - 1) s += co[rng() % std::size(co)];
    }
    w.push_back(std::move(s));
  }
  return w;
}

// One generated message of the mailbox, the same for the same n and seed.
struct Made {
  std::string raw;
  std::vector<std::string> labels;
  int64_t date = 0;
};

class Generator {
 public:
  Generator(uint64_t seed, std::map<std::string, std::string> user) : words_(vocabulary()), seed_(seed), user_(std::move(user)) {
    double sum = 0;
    for (size_t i = 0; i < words_.size(); ++i) sum += 1.0 / std::pow(static_cast<double>(i) + 2, 0.9);
    double at = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      at += 1.0 / std::pow(static_cast<double>(i) + 2, 0.9) / sum;
      cumulative_.push_back(at);
    }
  }
  Made make(int64_t n) {
    std::mt19937_64 rng(seed_ * 1000003 + static_cast<uint64_t>(n));
    std::uniform_real_distribution<double> u(0, 1);
    auto word = [&]() -> const std::string& {
      auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng));
      return words_[std::min<size_t>(static_cast<size_t>(it - cumulative_.begin()), words_.size() - 1)];
    };
    std::string subject;
    for (int i = 0, k = 3 + static_cast<int>(rng() % 5); i < k; ++i) subject += (i ? " " : "") + word();
    std::string body;
    for (int i = 0, k = 30 + static_cast<int>(rng() % 60); i < k; ++i) body += (i % 12 == 11 ? "\r\n" : i ? " " : "") + word();
    // Twenty years of mail, oldest first.
    const int64_t start = 1135900800000;  // 2006-01-01
    Made m;
    m.date = start + n * (631152000000 / 1000000) + static_cast<int64_t>(rng() % 60000);
    const std::string& first = words_[200 + rng() % 400];
    const std::string& last = words_[600 + rng() % 900];
    // People's domains end in .com, .org and a country's.
    static constexpr const char* kDomains[] = {"example.com", "example.org", "example.co.uk", "mail.de", "example.com"};
    const std::string person = fmt::format("{0} {1} <{0}.{1}@{2}>", first, last, kDomains[rng() % std::size(kDomains)]);
    // Most mail comes to the account alone, some beside another or copied to it, some to its
    // send-as address; the Sent mail is the account's own.
    const auto k = rng() % 20;
    const std::string other = words_[200 + rng() % 400];
    const std::string me = k == 19 ? "me <me.work@example.org>" : "me <me@example.com>";
    const auto r = rng() % 1000;
    const bool sent = r >= 900;
    std::string head;
    if (sent) {
      head = fmt::format("From: me <me@example.com>\r\nTo: {}\r\n", person);
    } else if (k < 14 || k == 19) {
      head = fmt::format("From: {}\r\nTo: {}\r\n", person, me);
    } else if (k < 17) {
      head = fmt::format("From: {0}\r\nTo: {1} <{1}@example.net>, {2}\r\n", person, other, me);
    } else {
      head = fmt::format("From: {0}\r\nTo: {1} <{1}@example.net>\r\nCc: {2}\r\n", person, other, me);
    }
    m.raw = fmt::format(
        "{0}Subject: {1}\r\nDate: {2}\r\nMessage-ID: <m{3}.{4}@example.org>\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n{5}\r\n",
        head, subject,
        fmt::format("{:%a, %d %b %Y %H:%M:%S +0000}", std::chrono::floor<std::chrono::seconds>(FromUnixMillis(m.date))),
        seed_, n, body);
    if (r < 300) m.labels.push_back("INBOX");
    if (r % 5 == 0) m.labels.push_back("UNREAD");
    if (r % 37 == 0) m.labels.push_back("STARRED");
    if (sent) m.labels.push_back("SENT");
    if (r >= 300 && r < 310) m.labels.push_back("TRASH");
    if (!user_.empty() && r % 3 == 1) m.labels.push_back(std::next(user_.begin(), static_cast<long>(rng() % user_.size()))->first);
    return m;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
  uint64_t seed_;
  std::map<std::string, std::string> user_;  // label id → name
};

// A fake mailbox of n generated messages, and its Takeout mbox at mbox (written when missing).
struct Mailbox {
  fakegoogle::FakeGoogle google;
  fakegoogle::Account account;
  std::vector<std::string> first;  // ids of the first 512 messages out of the Trash, to act on
  std::vector<std::string> inbox;  // ids of the first 200 messages of the Inbox
  Mailbox() : account(fakegoogle::ServeAccount(google, "me@example.com")) {
    account.mail->setSetting("send-as", json{{"sendAs", json::array({json{{"sendAsEmail", "me@example.com"}, {"isPrimary", true}},
                                                                       json{{"sendAsEmail", "me.work@example.org"}}})}}
                                            .dump());
  }
};

void fill(Mailbox& box, int64_t n, uint64_t seed, const fs::path& mbox) {
  std::map<std::string, std::string> user;
  for (const char* name : {"Work", "Family", "Travel", "Receipts"}) user[box.account.mail->labelId(name)] = name;
  Generator g(seed, user);
  const bool write = !fs::exists(mbox);
  const fs::path partial = mbox.string() + ".partial";
  FILE* f = nullptr;
  std::optional<FdWriter> fw;
  std::optional<BufferedWriter> w;
  if (write) {
    fs::create_directories(mbox.parent_path());
    f = std::fopen(partial.c_str(), "wb");
    if (!f) die("cannot write " + partial.string());
    fw.emplace(fileno(f));
    w.emplace(*fw);
  }
  const auto t0 = Clk::now();
  for (int64_t i = 0; i < n; ++i) {
    Made m = g.make(i);
    const std::string id = box.account.mail->add(m.raw, m.labels, "", m.date);
    if (box.first.size() < 512 && std::ranges::find(m.labels, "TRASH") == m.labels.end()) box.first.push_back(id);
    if (box.inbox.size() < 200 && std::ranges::find(m.labels, "INBOX") != m.labels.end()) box.inbox.push_back(id);
    if (write) {
      auto msg = box.account.mail->message(id);
      if (auto r = archive::writeMboxMessage(*w, msg->raw, id, msg->threadId, archive::takeoutLabels(msg->labels, user),
                                             FromUnixMillis(m.date));
          !r) {
        die(r.error().text());
      }
    }
    if ((i + 1) % 100000 == 0) std::fprintf(stderr, "scale_run: %lld of %lld messages made\n", (long long)i + 1, (long long)n);
  }
  if (write) {
    if (auto r = w->flush(); !r) die(r.error().text());
    std::fclose(f);
    fs::rename(partial, mbox);
  }
  std::fprintf(stderr, "scale_run: a mailbox of %lld messages in %.0f s\n", (long long)n,
               msBetween(t0, Clk::now()) / 1000);
}

// Keeps the mail sync from running: what the archive holds stays the import's.
void holdSync(fakegoogle::FakeGoogle& google) {
  fakegoogle::Fault hold = fakegoogle::Fault::Google(400, "badRequest", "held by the benchmark");
  hold.times = -1;
  google.inject("GET", ".*/users/me/profile", hold);
}

// The worker's support folder below home/data, with one account kept in dir, signed in at google.
void prepareHome(const fs::path& home, const std::string& email, const fs::path& dir, fakegoogle::FakeGoogle& google,
                 bool highBudget) {
  const fs::path support = home / "data/ambervale";
  for (const char* d : {"data/ambervale/tokens", "cache"}) {
    if (auto r = MakeDirs(home / d, 0700); !r) die(r.error().text());
  }
  if (auto r = engine::writePrivate(support / "client_secret.json",
                                    R"({"installed":{"client_id":"bench.apps.googleusercontent.com","client_secret":"s"}})");
      !r) {
    die(r.error().text());
  }
  if (auto r = engine::writeAtomic(support / "config.json",
                                   json{{"archive", dir.parent_path().string()},
                                        {"accounts", json::array({json{{"email", email}, {"dir", dir.string()}}})}}
                                       .dump());
      !r) {
    die(r.error().text());
  }
  auto t = google.issueToken();
  google::OAuthToken tok;
  tok.accessToken = t.accessToken;
  tok.tokenType = "Bearer";
  tok.refreshToken = t.refreshToken;
  tok.expiry = AddClamped(Clock::Real().now(), std::chrono::hours(6));
  keychain::Item file;
  file.File = (support / "tokens" / (email + ".json")).string();
  file.FileOnly = true;
  if (auto r = file.Save(google::TokenToJSON(tok)); !r) die(r.error().text());
  if (highBudget && !fs::exists(dir / "index.nosync")) {
    // The learned budget of a busy account, so that the making is not paced: the fake answers at
    // once and its time is not what is measured.
    auto st = archive::Store::Open(dir);
    if (!st) die(st.error().text());
    (void)(*st)->Set("quotaLimit", "10000000");
    (void)(*st)->Close();
  }
}

// One running worker and the protocol to it.
class Worker {
 public:
  Worker(const std::string& path, const fs::path& home, const std::string& base) {
    auto env = zumbrel::Environment();
    for (const char* name : {"ZUMBREL_SERVE", "ZUMBREL_HOST", "XDG_DATA_HOME", "XDG_CACHE_HOME", "AMBERVALE_CLIENT_ID",
                             "AMBERVALE_CLIENT_SECRET", "AMBERVALE_GOOGLE_BASE"}) {
      env = zumbrel::Without(env, name);
    }
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("AMBERVALE_GOOGLE_BASE=" + base);
    env.push_back("ZUMBREL_SERVE=1");
    auto c = zumbrel::Spawn(path, {"-quiet"}, "", env);
    if (!c) die("starting " + path + ": " + c.error().text());
    child_ = *c;
    reader_ = std::jthread([this] { read(); });
    errors_ = std::jthread([this] {
      char buf[4096];
      while (::read(child_.err, buf, sizeof buf) > 0) {
      }
    });
  }
  ~Worker() {
    closeInput();
    if (!exited_) {
      ::kill(child_.pid, SIGKILL);
      ::waitpid(child_.pid, nullptr, 0);
    }
  }

  // Sends a request; its id.
  uint64_t send(const std::string& name, const json& payload) {
    std::lock_guard l(mu_);
    const uint64_t id = ++next_;
    sent_[id] = Clk::now();
    const std::string line = json{{"n", name}, {"id", id}, {"p", payload}}.dump() + "\n";
    if (!WriteAll(child_.in, line)) die("the worker's input is closed");
    return id;
  }
  // Sends two requests in one write, so the worker reads both before either runs; their ids.
  std::pair<uint64_t, uint64_t> sendPair(const std::string& name, const json& a, const json& b) {
    std::lock_guard l(mu_);
    const uint64_t first = ++next_, second = ++next_;
    sent_[first] = sent_[second] = Clk::now();
    const std::string lines = json{{"n", name}, {"id", first}, {"p", a}}.dump() + "\n" +
                              json{{"n", name}, {"id", second}, {"p", b}}.dump() + "\n";
    if (!WriteAll(child_.in, lines)) die("the worker's input is closed");
    return {first, second};
  }
  struct Reply {
    json p;
    std::string e;
    double ms = -1;  // from the send to the reply
  };
  // Waits for the reply to id (at most limit).
  Reply wait(uint64_t id, std::chrono::milliseconds limit = std::chrono::seconds(600)) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, limit, [&] { return replies_.contains(id) || ended_; }) || !replies_.contains(id)) {
      return Reply{json(), "no answer", -1};
    }
    return replies_[id];
  }
  Reply call(const std::string& name, const json& payload, std::chrono::seconds limit = std::chrono::seconds(600)) {
    return wait(send(name, payload), limit);
  }
  // The first account of the last status event.
  json account() {
    std::lock_guard l(mu_);
    return account_;
  }
  std::vector<std::string> log() {
    std::lock_guard l(mu_);
    return log_;
  }
  // Waits (at most limit) until pred holds for the first account of the status events.
  bool waitAccount(const std::function<bool(const json&)>& pred, std::chrono::seconds limit) {
    return waitStatus([&](const json& a, const std::vector<std::string>&) { return pred(a); }, limit);
  }
  // The same with the log of the status events too.
  bool waitStatus(const std::function<bool(const json&, const std::vector<std::string>&)>& pred,
                  std::chrono::seconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return !account_.is_null() && pred(account_, log_); });
  }
  // Whether the reply to id is in.
  bool answered(uint64_t id) {
    std::lock_guard l(mu_);
    return replies_.contains(id);
  }
  pid_t pid() const { return child_.pid; }
  void closeInput() {
    if (child_.in >= 0) ::close(child_.in);
    child_.in = -1;
  }
  // Waits for the process to end (at most limit); whether it did.
  bool waitExit(std::chrono::milliseconds limit) {
    const auto until = Clk::now() + limit;
    while (Clk::now() < until) {
      if (::waitpid(child_.pid, nullptr, WNOHANG) == child_.pid) {
        exited_ = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  void read() {
    zumbrel::LineReader lines(child_.out, 1 << 16, 256 << 20);
    for (;;) {
      auto line = lines.next();
      if (!line || !*line) break;
      const auto at = Clk::now();
      auto env = zumbrel::DecodeEnvelope(**line);
      if (!env) continue;
      std::lock_guard l(mu_);
      if (env->t == "reply") {
        Reply r;
        r.p = json::parse(env->p.empty() ? "null" : env->p, nullptr, false);
        r.e = env->e;
        r.ms = msBetween(sent_[env->id], at);
        replies_[env->id] = std::move(r);
      } else if (env->t == "event") {
        json p = json::parse(env->p, nullptr, false);
        if (p.is_object() && p["accounts"].is_array() && !p["accounts"].empty()) account_ = p["accounts"][0];
        if (p.is_object() && p["log"].is_array()) log_ = p["log"].get<std::vector<std::string>>();
      }
      cv_.notify_all();
    }
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  zumbrel::Child child_;
  bool exited_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0;                       // guarded by mu_
  std::map<uint64_t, Clk::time_point> sent_;  // guarded by mu_
  std::map<uint64_t, Reply> replies_;       // guarded by mu_
  json account_;                            // guarded by mu_
  std::vector<std::string> log_;            // guarded by mu_
  bool ended_ = false;                      // guarded by mu_
  std::jthread reader_, errors_;
};

// The worker's resident memory, sampled every 10 ms from /proc: anonymous pages (its heap,
// SQLite's page caches) apart from mapped file pages (the index read through a memory map, the
// program's own code).
class Memory {
 public:
  explicit Memory(pid_t pid) : path_(fmt::format("/proc/{}/status", pid)), thread_([this](std::stop_token st) {
    while (!st.stop_requested()) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }) {}
  struct Figures {
    int64_t anon = 0, file = 0;  // kB
  };
  // The peaks since the last call, and the figures now.
  std::pair<Figures, Figures> take() {
    sample();
    std::lock_guard l(mu_);
    auto out = std::make_pair(peak_, now_);
    peak_ = now_;
    return out;
  }

 private:
  void sample() {
    FILE* f = std::fopen(path_.c_str(), "r");
    if (!f) return;
    Figures n;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long long v = 0;
      if (std::sscanf(line, "RssAnon: %lld", &v) == 1) n.anon = v;
      if (std::sscanf(line, "RssFile: %lld", &v) == 1) n.file = v;
    }
    std::fclose(f);
    std::lock_guard l(mu_);
    now_ = n;
    peak_.anon = std::max(peak_.anon, n.anon);
    peak_.file = std::max(peak_.file, n.file);
  }
  std::string path_;
  std::mutex mu_;
  Figures peak_, now_;  // guarded by mu_
  std::jthread thread_;
};

void memoryLines(const std::string& name, Memory& m, const std::string& during) {
  auto [peak, now] = m.take();
  std::printf("%s: memory during %s: peak anonymous %lld MB, peak mapped file pages %lld MB; after it %lld MB "
              "anonymous, %lld MB file\n",
              name.c_str(), during.c_str(), (long long)peak.anon / 1024, (long long)peak.file / 1024,
              (long long)now.anon / 1024, (long long)now.file / 1024);
  std::fflush(stdout);
}

std::string state(const json& a) { return a.value("state", ""); }

// What the worker does by itself after its start, with no request sent: for SCALE_IDLE_SECONDS
// (300 by default) from the spawn, the peak of each 5 s, with the account's phase and the log
// lines that came in it, so each peak is seen beside what ran then.
template <class W>
void idleMemory(const std::string& name, W& w, Memory& mem, Clk::time_point spawned) {
  const char* secs = std::getenv("SCALE_IDLE_SECONDS");
  const int idle = secs ? std::atoi(secs) : 300;
  if (idle <= 0) return;
  // The status events carry the recent log: what follows the last line seen is new.
  std::string seen = w.log().empty() ? std::string() : w.log().back();
  Memory::Figures most;
  for (auto at = Clk::now(); msBetween(spawned, at) < idle * 1000.0; at = Clk::now()) {
    const double from = msBetween(spawned, at) / 1000;
    std::this_thread::sleep_until(at + std::chrono::seconds(5));
    auto [peak, now] = mem.take();
    most.anon = std::max(most.anon, peak.anon);
    most.file = std::max(most.file, peak.file);
    const auto log = w.log();
    std::string said;
    auto after = seen.empty() ? log.begin() : std::find(log.rbegin(), log.rend(), seen).base();
    if (!seen.empty() && after == log.begin()) after = log.begin();  // rolled past: all of it is new
    for (auto it = after; it != log.end(); ++it) said += (said.empty() ? "" : " | ") + *it;
    if (!log.empty()) seen = log.back();
    const json a = w.account();
    std::printf("%s: idle %3.0f-%3.0f s: peak anonymous %lld MB, mapped file %lld MB; %s %s%s%s\n", name.c_str(), from,
                msBetween(spawned, Clk::now()) / 1000, (long long)peak.anon / 1024, (long long)peak.file / 1024,
                state(a).c_str(), a.value("phase", "").c_str(), said.empty() ? "" : "; log: ", said.c_str());
    std::fflush(stdout);
  }
  std::printf("%s: memory in the first %d s with no request: peak anonymous %lld MB, peak mapped file %lld MB\n",
              name.c_str(), idle, (long long)most.anon / 1024, (long long)most.file / 1024);
  std::fflush(stdout);
}

void line(const std::string& name, const std::string& what, double value, const std::string& unit = "ms") {
  std::printf("%s: %s: %.0f %s\n", name.c_str(), what.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

json search(const std::string& email, const std::string& text) {
  return json{{"email", email}, {"text", text}, {"limit", 200}};
}
json act(const std::string& email, const std::string& id, const std::string& what) {
  return json{{"messages", json::array({json{{"account", email}, {"id", id}}})}, {"do", what}};
}

int64_t filesBelow(const fs::path& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir / "mail", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".eml") ++n;
  }
  return n;
}

// Waits until the import's summary is in the log, or the account shows an error; the summary.
std::string awaitImport(Worker& w, std::chrono::seconds limit) {
  std::string summary;
  w.waitStatus(
      [&](const json& a, const std::vector<std::string>& log) {
        for (const auto& l : log) {
          if (l.find(": Takeout: ") != std::string::npos) summary = l;
        }
        const std::string s = state(a);
        return !summary.empty() || (s != "importing" && s != "starting" && !a.value("error", "").empty() &&
                                    a.value("error", "").find("held by the benchmark") == std::string::npos);
      },
      limit);
  return summary;
}

// The full-text expression of the words of a search text, as the worker matches them: each word a
// prefix, under its operator's column; is:, has:, in: and label: add none. Empty: no words.
std::string ftsExpression(const std::string& text) {
  std::vector<std::string> terms;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string token = text.substr(i, j - i), column;
    i = j;
    if (token.empty()) continue;
    if (auto colon = token.find(':'); colon != std::string::npos) {
      const std::string key = token.substr(0, colon);
      token = token.substr(colon + 1);
      if (key == "from") column = "sender:";
      else if (key == "to" || key == "cc") column = "recipients:";
      else if (key == "subject") column = "subject:";
      else continue;
      if (token == "me") {
        // The account's own addresses, as the worker reads "me" there.
        terms.push_back(column + "(\"" + std::string(kBig) + "\" OR \"me@example.com\" OR \"me.work@example.org\")");
        continue;
      }
    }
    terms.push_back(column + "\"" + token + "\"*");
  }
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : " AND ") + t;
  return out;
}

// The bare full-text count of an expression on the account's index, read beside the worker.
class BareCount {
 public:
  explicit BareCount(const fs::path& db) {
    if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("opening " + db.string());
    sqlite3_busy_timeout(db_, 10000);
  }
  ~BareCount() { sqlite3_close_v2(db_); }
  // The count's time in ms, and the count.
  std::pair<double, int64_t> count(const std::string& expr) {
    const auto t0 = Clk::now();
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM search WHERE search MATCH ?", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return {msBetween(t0, Clk::now()), n};
  }

 private:
  sqlite3* db_ = nullptr;
};

// The searches a person makes, each row of the table twenty texts (or one operator twenty times):
// every box, order, filter and operator, words and prefixes of each length. Each text is searched
// first after a change of the index (a star, whose own time is not counted), then repeated; the
// bare full-text count of its words runs in the same run right after. Rows whose texts hold no
// words have no bare figure.
void searchTable(const std::string& name, Worker& w, Mailbox& box, const fs::path& dir) {
  const std::vector<std::string> words = vocabulary();
  auto pick = [&](size_t from, size_t step, auto&& shape) {
    std::vector<std::string> out;
    for (size_t i = 0; out.size() < 20 && i < words.size(); ++i) {
      std::string t = shape(words[(from + i * step) % words.size()]);
      if (!t.empty() && std::ranges::find(out, t) == out.end()) out.push_back(t);
    }
    return out;
  };
  auto same = [](const std::string& w) { return w; };
  auto cut = [](size_t n) { return [n](const std::string& w) { return w.size() >= n ? w.substr(0, n) : std::string(); }; };
  const auto rare = pick(5980, 1, same), common = pick(20, 1, same), mid = pick(300, 13, same);
  std::vector<std::string> two, shortPrefix, wordsMixed, alone(20, "");
  for (size_t i = 0; i < 20; ++i) two.push_back(common[i] + " " + mid[i]);
  const std::vector<std::string> p1 = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "k",
                                       "l", "m", "n", "o", "p", "r", "s", "t", "v", "w"};
  const auto p2 = pick(130, 61, cut(2)), p3 = pick(130, 37, cut(3)),
             p4 = pick(130, 41, cut(4)), p5 = pick(130, 43, cut(5));
  for (size_t i = 0; i < 10; ++i) {
    shortPrefix.push_back(p1[i]);
    shortPrefix.push_back(p2[i]);
    wordsMixed.push_back(common[i]);
    wordsMixed.push_back(rare[i]);
  }
  auto with = [](const std::string& op, const std::vector<std::string>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(op + (t.empty() || op.empty() ? "" : " ") + t);
    return out;
  };
  const auto names = pick(200, 17, [](const std::string& w) { return "from:" + w; });
  // Whole addresses, their local parts and domains of the mail's own people.
  std::vector<std::string> addresses, locals, peopleTo;
  {
    Generator g(1, {});
    // The first address of a message after at (its sender's, or in the Sent mail the recipient's).
    auto address = [](const std::string& raw, size_t at) {
      const size_t lt = raw.find('<', at), gt = raw.find('>', lt);
      return lt == std::string::npos || gt == std::string::npos ? std::string() : raw.substr(lt + 1, gt - lt - 1);
    };
    for (int64_t n = 7; addresses.size() < 20 || peopleTo.size() < 20; n += 4999) {
      const std::string raw = g.make(n).raw;
      if (raw.starts_with("From: me ")) {
        if (peopleTo.size() < 20) peopleTo.push_back("to:" + address(raw, raw.find("\r\nTo: ")));
        continue;
      }
      if (addresses.size() == 20) continue;
      const std::string a = address(raw, 0);
      addresses.push_back("from:" + a);
      locals.push_back("from:" + a.substr(0, a.find('@')));
    }
  }
  std::vector<std::string> domains, me, prefixes4;
  for (size_t i = 0; i < 20; ++i) {
    static const char* kDomains[] = {"example.com", "example.org", "example.co.uk", "mail.de"};
    domains.push_back(std::string("from:") + kDomains[i % 4]);
    me.push_back(i % 2 ? "to:me" : "from:me");
    static const char* kCommon4[] = {"stro", "over", "tran", "inte"};
    prefixes4.push_back(kCommon4[i % 4]);
  }
  const auto subjects = pick(300, 13, [](const std::string& w) { return "subject:" + w; });
  const json inbox = {{"label", "INBOX"}};
  const json allMail = {{"without", json::array({"TRASH", "SPAM"})}};
  const std::string work = box.account.mail->labelId("Work");
  struct Row {
    std::string what;
    json list;
    std::vector<std::string> texts;
  };
  const std::vector<Row> rows = {
      {"Inbox, no text", inbox, alone},
      {"Inbox, rare word", inbox, rare},
      {"Inbox, common word", inbox, common},
      {"Inbox, two words", inbox, two},
      {"Inbox, 1-letter prefix", inbox, p1},
      {"Inbox, 2-letter prefix", inbox, p2},
      {"Inbox, 3-letter prefix", inbox, p3},
      {"Inbox, 4-letter prefix", inbox, p4},
      {"Inbox, 5-letter prefix", inbox, p5},
      {"All Mail, no text", allMail, alone},
      {"All Mail, 1-2-letter prefix", allMail, shortPrefix},
      {"All Mail, word", allMail, wordsMixed},
      {"Sent, 1-2-letter prefix", {{"label", "SENT"}}, shortPrefix},
      {"Sent, word", {{"label", "SENT"}}, wordsMixed},
      {"label Work, 1-2-letter prefix", {{"label", work}}, shortPrefix},
      {"label Work, word", {{"label", work}}, wordsMixed},
      {"Sent by To, no text", {{"label", "SENT"}, {"sort", "to"}}, alone},
      {"Sent by To, 3-letter prefix", {{"label", "SENT"}, {"sort", "to"}}, p3},
      {"Sent by To oldest first, word", {{"label", "SENT"}, {"sort", "to"}, {"ascending", true}}, wordsMixed},
      {"Inbox by From, 3-letter prefix", {{"label", "INBOX"}, {"sort", "from"}}, p3},
      {"Inbox by Subject, 3-letter prefix", {{"label", "INBOX"}, {"sort", "subject"}}, p3},
      {"Inbox Unread, 3-letter prefix", {{"label", "INBOX"}, {"unread", true}}, p3},
      {"Inbox Starred, 3-letter prefix", {{"label", "INBOX"}, {"starred", true}}, p3},
      {"Inbox, stro over tran inte", inbox, prefixes4},
      {"All Mail, stro over tran inte", allMail, prefixes4},
      {"Inbox by From, stro over tran inte", {{"label", "INBOX"}, {"sort", "from"}}, prefixes4},
      {"Inbox from:address", inbox, addresses},
      {"All Mail from:address", allMail, addresses},
      {"All Mail by Subject from:address", {{"without", json::array({"TRASH", "SPAM"})}, {"sort", "subject"}}, addresses},
      {"Sent to:address", {{"label", "SENT"}}, peopleTo},
      {"All Mail from:local part", allMail, locals},
      {"Inbox from:domain", inbox, domains},
      {"All Mail from:domain", allMail, domains},
      {"All Mail to:me and from:me", allMail, me},
      {"Inbox by From, 1-2-letter prefix", {{"label", "INBOX"}, {"sort", "from"}}, shortPrefix},
      {"Inbox by From, word", {{"label", "INBOX"}, {"sort", "from"}}, wordsMixed},
      {"Inbox by Subject, 1-2-letter prefix", {{"label", "INBOX"}, {"sort", "subject"}}, shortPrefix},
      {"Inbox by Subject, word", {{"label", "INBOX"}, {"sort", "subject"}}, wordsMixed},
      {"Inbox oldest first, 1-2-letter prefix", {{"label", "INBOX"}, {"ascending", true}}, shortPrefix},
      {"Inbox oldest first, word", {{"label", "INBOX"}, {"ascending", true}}, wordsMixed},
      {"Inbox Unread, no text", {{"label", "INBOX"}, {"unread", true}}, alone},
      {"Inbox Unread, word", {{"label", "INBOX"}, {"unread", true}}, wordsMixed},
      {"Inbox Starred, no text", {{"label", "INBOX"}, {"starred", true}}, alone},
      {"Inbox Starred, word", {{"label", "INBOX"}, {"starred", true}}, wordsMixed},
      {"Inbox Attachments, no text", {{"label", "INBOX"}, {"attachments", true}}, alone},
      {"Inbox Attachments, word", {{"label", "INBOX"}, {"attachments", true}}, wordsMixed},
      {"All Mail from:name", allMail, names},
      {"All Mail to:me word", allMail, with("to:me", wordsMixed)},
      {"All Mail subject:word", allMail, subjects},
      {"All Mail label:work word", allMail, with("label:work", wordsMixed)},
      {"All Mail in:sent word", allMail, with("in:sent", wordsMixed)},
      {"All Mail is:unread word", allMail, with("is:unread", wordsMixed)},
      {"All Mail is:starred word", allMail, with("is:starred", wordsMixed)},
      {"All Mail is:read word", allMail, with("is:read", wordsMixed)},
      {"All Mail has:attachment word", allMail, with("has:attachment", wordsMixed)},
      {"All Mail in:sent alone", allMail, with("in:sent", alone)},
      {"All Mail is:read alone", allMail, with("is:read", alone)},
      {"All Mail has:attachment alone", allMail, with("has:attachment", alone)},
  };
  // SCALE_TABLE_ROWS: parts of rows' names split by "|", only those rows; SCALE_TABLE_EACH: each
  // text's times too.
  const char* only = std::getenv("SCALE_TABLE_ROWS");
  BareCount bare(dir / "index.nosync" / "ambervale.db");
  int changes = 0, failed = 0;
  std::printf("%s: search table: first after an index change and repeated, p50/p99 ms over 20 texts; bare "
              "full-text count of the same words p50/p99 ms; matches p50\n",
              name.c_str());
  for (const auto& row : rows) {
    if (only && std::ranges::none_of(std::views::split(std::string_view(only), '|'), [&](auto part) {
          return row.what.find(std::string_view(part.begin(), part.end())) != std::string::npos;
        })) {
      continue;
    }
    std::vector<double> first, again, fts;
    std::vector<double> totals;
    for (const auto& text : row.texts) {
      // The index changes: a star or its removal on a message of All Mail.
      auto star = w.call("act", act(kBig, box.first[40 + changes % 16], changes % 32 < 16 ? "star" : "unstar"));
      ++changes;
      if (!star.e.empty()) std::fprintf(stderr, "scale_run: act: %s\n", star.e.c_str());
      json q = row.list;
      q["email"] = kBig;
      q["text"] = text;
      q["limit"] = 50;
      auto r1 = w.call("search", q);
      auto r2 = w.call("search", q);
      if (!r1.e.empty() || !r2.e.empty()) {
        ++failed;
        std::fprintf(stderr, "scale_run: %s \"%s\": %s%s\n", row.what.c_str(), text.c_str(), r1.e.c_str(), r2.e.c_str());
      }
      if (std::getenv("SCALE_TABLE_EACH")) {
        std::printf("%s:   \"%s\": first %.1f, repeated %.1f, %lld matches\n", name.c_str(), text.c_str(), r1.ms, r2.ms,
                    r1.p.is_object() ? (long long)r1.p.value("total", int64_t{-1}) : -1LL);
      }
      first.push_back(r1.ms);
      again.push_back(r2.ms);
      totals.push_back(r1.p.is_object() ? static_cast<double>(r1.p.value("total", int64_t{-1})) : -1);
      if (const std::string e = ftsExpression(text); !e.empty()) fts.push_back(bare.count(e).first);
    }
    std::string bareText = fts.empty() ? "-" : fmt::format("{:.1f}/{:.1f}", percentile(fts, 0.5), percentile(fts, 0.99));
    std::printf("%s: | %s | first %.1f/%.1f | repeated %.1f/%.1f | bare %s | matches %.0f |\n", name.c_str(),
                row.what.c_str(), percentile(first, 0.5), percentile(first, 0.99), percentile(again, 0.5),
                percentile(again, 0.99), bareText.c_str(), percentile(totals, 0.5));
    std::fflush(stdout);
  }
  if (failed) std::printf("%s: search table: %d searches failed\n", name.c_str(), failed);
}

// The large account: made once through the import, then a person's searches, actions and sidebar.
void bigAccount(const std::string& name, const std::string& worker, Mailbox& box, const fs::path& folder,
                bool make) {
  const fs::path home = folder / "big-home", dir = folder / "archive" / kBig;
  prepareHome(home, kBig, dir, box.google, make);
  if (!make && std::getenv("SCALE_HELD")) {
    // As the import left it: the sync held and waiting for its first full pass, so no history.
    auto st = archive::Store::Open(dir);
    if (!st) die(st.error().text());
    if (auto r = (*st)->Set("fullSync", ""); !r) die(r.error().text());
    (void)(*st)->Close();
    std::error_code ec;
    fs::remove(dir / "ambervale-owner.json", ec);
  } else if (!make) {
    // A person's start finds the first sync done and Gmail's history where the archive left it:
    // the sync's passes run as they would (an action wakes one), and so do the history snapshots
    // and their checks. The import alone leaves the archive waiting for a full sync.
    auto st = archive::Store::Open(dir);
    if (!st) die(st.error().text());
    if (auto r = (*st)->Set("fullSync", "1"); !r) die(r.error().text());
    if (auto r = (*st)->Set("historyId", std::to_string(box.account.mail->historyId())); !r) die(r.error().text());
    (void)(*st)->Close();
    box.google.clearFaults();
    // A claim left by a worker of another home (app_latency_run's, over this archive) would keep
    // the account waiting for it to age.
    std::error_code ec;
    fs::remove(dir / "ambervale-owner.json", ec);
  }
  Worker w(worker, home, box.google.base());
  Memory mem(w.pid());
  const auto opening = Clk::now();
  // The first list a person sees: the Inbox, newest first.
  // Asked again while the worker answers that it has not started the account yet.
  auto inbox = w.call("search", json{{"email", kBig}, {"label", "INBOX"}, {"limit", 200}});
  while (!inbox.e.empty() && inbox.e != "no answer" && msBetween(opening, Clk::now()) < 60000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inbox = w.call("search", json{{"email", kBig}, {"label", "INBOX"}, {"limit", 200}});
  }
  line(name, fmt::format("start: first Inbox list answered ({} rows)", inbox.p.is_object() ? inbox.p.value("total", int64_t{-1}) : -1),
       msBetween(opening, Clk::now()));
  if (!w.waitAccount([](const json& a) { const auto s = state(a); return s == "retrying" || s == "idle"; },
                     std::chrono::seconds(1800))) {
    die(name + ": the large account never opened");
  }
  if (!make) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    memoryLines(name, mem, "the start and its first list (2 s after the account opened)");
    idleMemory(name, w, mem, opening);
  }
  if (make) {
    const auto t0 = Clk::now();
    auto r = w.call("importTakeout", json{{"email", kBig}, {"paths", json::array({(folder / "big.mbox").string()})}});
    if (!r.e.empty()) die("importTakeout: " + r.e);
    const std::string summary = awaitImport(w, std::chrono::seconds(6 * 3600));
    if (summary.empty()) die("the import of the large account failed: " + w.account().dump());
    std::printf("%s: made the large account: %s\n", name.c_str(), summary.c_str());
    line(name, "import of the large account", msBetween(t0, Clk::now()) / 1000, "s");
    (void)WriteFileAtomic(folder / "archive" / "made", "1");
    w.waitAccount([](const json& a) { return state(a) == "retrying"; }, std::chrono::seconds(600));
  }
  {
    auto s = w.call("status", json::object());
    if (s.p.is_object() && !s.p["accounts"].empty()) {
      std::printf("%s: the large account holds %lld messages\n", name.c_str(),
                  (long long)s.p["accounts"][0]["counts"].value("messages", 0));
    }
  }
  if (make && std::getenv("SCALE_MAKE_ONLY")) {
    w.closeInput();
    w.waitExit(std::chrono::seconds(300));
    return;
  }
  auto total = [](const Worker::Reply& r) { return r.p.is_object() ? r.p.value("total", int64_t{-1}) : -1; };

  // Typed with a pause after each letter: each prefix is sent 300 ms after its key, the next key
  // 600 ms after the one before; the wait is from the last key to the rows of what was typed.
  {
    std::vector<uint64_t> ids;
    const auto t0 = Clk::now();
    for (const char* p : {"w", "wo", "wor"}) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(300 + 600 * ids.size()));
      ids.push_back(w.send("search", search(kBig, p)));
    }
    auto last = w.wait(ids.back());
    for (size_t i = 0; i + 1 < ids.size(); ++i) (void)w.wait(ids[i]);
    line(name, "typed \"wor\" with a pause after each letter, last key to its rows", 300 + last.ms);
    std::printf("%s:   (\"wor\": %lld matches)\n", name.c_str(), (long long)total(last));
  }
  // Typed fast: "t", then "th" 100 ms later, then "thi" 100 ms after that.
  {
    std::vector<uint64_t> ids;
    for (const char* p : {"t", "th", "thi"}) {
      if (!ids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ids.push_back(w.send("search", search(kBig, p)));
    }
    auto last = w.wait(ids.back());
    for (size_t i = 0; i + 1 < ids.size(); ++i) (void)w.wait(ids[i]);
    line(name, "typed \"thi\" fast (\"t\", \"th\" 100 ms apart), its search sent to its rows", last.ms);
  }
  // Each length alone, first search.
  for (const char* p : {"s", "st", "sta", "station", "week report"}) {
    auto r = w.call("search", search(kBig, p));
    line(name, fmt::format("search \"{}\" alone ({} matches)", p, total(r)), r.ms);
  }
  {
    (void)mem.take();
    searchTable(name, w, box, dir);
    memoryLines(name, mem, "the search table");
  }
  // A hundred searches of every kind: boxes, orders, filters, operators, words and prefixes.
  {
    (void)mem.take();
    const std::vector<json> kinds = {
        json{{"label", "INBOX"}},
        json{{"without", json::array({"TRASH", "SPAM"})}},
        json{{"label", "SENT"}},
        json{{"label", box.account.mail->labelId("Work")}},
        json{{"label", "INBOX"}, {"sort", "from"}},
        json{{"label", "INBOX"}, {"sort", "subject"}},
        json{{"label", "INBOX"}, {"ascending", true}},
        json{{"label", "INBOX"}, {"unread", true}},
        json{{"label", "INBOX"}, {"starred", true}},
        json{{"label", "INBOX"}, {"attachments", true}},
    };
    const std::vector<std::string> texts = {"", "w", "th", "sta", "stro", "water", "week report", "from:allen",
                                            "to:me", "subject:meeting", "label:work", "in:sent", "is:unread",
                                            "is:starred", "has:attachment", "invoice", "plan", "tr", "ho", "s"};
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
      json q = kinds[static_cast<size_t>(i) % kinds.size()];
      q["email"] = kBig;
      q["text"] = texts[static_cast<size_t>(i * 7) % texts.size()];
      q["limit"] = 200;
      ms.push_back(w.call("search", q).ms);
    }
    line(name, "100 searches of every kind p50", percentile(ms, 0.5));
    line(name, "100 searches of every kind max", percentile(ms, 1));
    memoryLines(name, mem, "100 searches of every kind");
  }
  // An action (as a key press: star, then unstar), and the sidebar's counts.
  std::vector<double> acts, sidebar, labels, status;
  for (int i = 0; i < 8; ++i) {
    auto r = w.call("act", act(kBig, box.first[static_cast<size_t>(i)], i % 2 ? "unstar" : "star"));
    if (!r.e.empty()) std::fprintf(stderr, "act: %s\n", r.e.c_str());
    acts.push_back(r.ms);
    sidebar.push_back(w.call("mailboxes", json{{"emails", json::array({kBig})}}).ms);
    labels.push_back(w.call("labels", json{{"email", kBig}}).ms);
    status.push_back(w.call("status", json::object()).ms);
  }
  line(name, "action p50", percentile(acts, 0.5));
  line(name, "action max", percentile(acts, 1));
  line(name, "sidebar counts (mailboxes) p50", percentile(sidebar, 0.5));
  line(name, "sidebar counts (mailboxes) max", percentile(sidebar, 1));
  line(name, "labels p50", percentile(labels, 0.5));
  line(name, "status p50", percentile(status, 0.5));
  // An action 100 ms into a one-letter search.
  {
    const uint64_t s = w.send("search", search(kBig, "c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto a = w.call("act", act(kBig, box.first[20], "star"));
    auto r = w.wait(s);
    line(name, "action 100 ms into the one-letter search \"c\"", a.ms);
    line(name, "  that search \"c\"", r.ms);
    (void)w.call("act", act(kBig, box.first[20], "unstar"));
  }
  // Five actions in a row, each sent once the one before answered; a star 50 ms into a
  // one-letter search (eight rounds); archive and trash of 200 messages and back.
  {
    std::vector<double> row;
    for (size_t i = 0; i < 5; ++i) row.push_back(w.call("act", act(kBig, box.first[60 + i], "star")).ms);
    for (size_t i = 0; i < 5; ++i) (void)w.call("act", act(kBig, box.first[60 + i], "unstar"));
    line(name, fmt::format("five actions in a row: {:.0f} {:.0f} {:.0f} {:.0f}, the fifth", row[0], row[1], row[2], row[3]), row[4]);
    std::vector<double> during;
    for (int round = 0; round < 8; ++round) {
      const uint64_t s = w.send("search", search(kBig, std::string(1, static_cast<char>('a' + round % 5))));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      during.push_back(w.call("act", act(kBig, box.first[21], round % 2 ? "unstar" : "star")).ms);
      (void)w.wait(s);
    }
    line(name, "star 50 ms into a one-letter search p50", percentile(during, 0.5));
    line(name, "star 50 ms into a one-letter search max", percentile(during, 1));
    json many = json::array();
    for (const auto& id : box.inbox) many.push_back(json{{"account", kBig}, {"id", id}});
    for (const char* what : {"archive", "inbox", "trash", "untrash"}) {
      auto r = w.call("act", json{{"messages", many}, {"do", what}});
      line(name, fmt::format("{} of 200 messages{}{}", what, r.e.empty() ? "" : ": ", r.e), r.ms);
    }
  }
  // Two searches of the Inbox sent back to back, as the program sends them when a person changes
  // the order, a filter or the text twice quickly: the later must always answer its rows; the
  // earlier may be ended. Twenty pairs of each change.
  {
    const std::vector<std::pair<json, json>> changes = {
        {{{"sort", "from"}}, {{"sort", "subject"}}},
        {{{"unread", true}}, {{"unread", false}}},
        {{{"ascending", true}}, {{"ascending", false}}},
        {{{"text", "w"}}, {{"text", "wa"}}},
    };
    int laterFailed = 0, earlierEnded = 0, earlierFailed = 0;
    std::vector<double> laterMs;
    for (int i = 0; i < 80; ++i) {
      const auto& [a, b] = changes[static_cast<size_t>(i) % changes.size()];
      auto request = [&](const json& change) {
        json p = {{"email", kBig}, {"label", "INBOX"}, {"limit", 50}};
        p.update(change);
        return p;
      };
      const auto [earlier, later] = w.sendPair("search", request(a), request(b));
      auto last = w.wait(later);
      auto first = w.wait(earlier);
      if (!last.e.empty()) {
        ++laterFailed;
        std::fprintf(stderr, "scale_run: pair %d: the later search answered \"%s\"\n", i, last.e.c_str());
      }
      if (first.e == "the request was cancelled") ++earlierEnded;
      else if (!first.e.empty()) ++earlierFailed;
      laterMs.push_back(last.ms);
    }
    std::printf("%s: back-to-back pairs: 80 pairs (sort, unread, order, text), the later failed %d, the earlier "
                "ended %d, the earlier failed otherwise %d\n",
                name.c_str(), laterFailed, earlierEnded, earlierFailed);
    line(name, "back-to-back pairs: the later's reply p50", percentile(laterMs, 0.5));
    line(name, "back-to-back pairs: the later's reply p99", percentile(laterMs, 0.99));
  }
  // What the worker does by itself: the sidebar's counts and a star, in turn every 250 ms for
  // SCALE_PROBE_SECONDS (0 by default); each wait past 300 ms is printed, and while the first
  // three such requests still wait, the worker's threads are written to SCALE_PROBE_STACKS.NAME.N (gdb).
  if (const char* secs = std::getenv("SCALE_PROBE_SECONDS"); secs && std::atoi(secs) > 0) {
    const auto until = Clk::now() + std::chrono::seconds(std::atoi(secs));
    const auto from = Clk::now();
    std::vector<double> waits;
    int dumped = 0;
    for (int i = 0; Clk::now() < until; ++i) {
      const std::string what = i % 2 ? "act" : "mailboxes";
      const uint64_t id = i % 2 ? w.send("act", act(kBig, box.first[24], i % 4 == 1 ? "star" : "unstar"))
                                : w.send("mailboxes", json{{"emails", json::array({kBig})}});
      auto r = w.wait(id, std::chrono::milliseconds(300));
      if (r.ms < 0 && dumped < 3) {
        ++dumped;
        if (const char* to = std::getenv("SCALE_PROBE_STACKS")) {
          (void)std::system(
              fmt::format("gdb -p {} -batch -ex 'thread apply all bt' > {}.{}.{} 2>&1", w.pid(), to, name, dumped).c_str());
        }
      }
      if (r.ms < 0) r = w.wait(id);
      waits.push_back(r.ms);
      if (r.ms > 300) {
        std::printf("%s:   %s waited %.0f ms at %.0f s\n", name.c_str(), what.c_str(), r.ms,
                    msBetween(from, Clk::now()) / 1000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    line(name, fmt::format("probe: {} requests, p50", waits.size()), percentile(waits, 0.5));
    line(name, "probe: p99", percentile(waits, 0.99));
    line(name, "probe: max", percentile(waits, 1));
    memoryLines(name, mem, "the probe");
  }
  w.closeInput();
  const auto closed = Clk::now();
  w.waitExit(std::chrono::seconds(60));
  line(name, "large account: worker ended after its input closed", msBetween(closed, Clk::now()));
}

// A fresh account filled by an import of the mailbox's Takeout, with requests meanwhile.
void importRun(const std::string& name, const std::string& worker, Mailbox& box, const fs::path& folder, int64_t n) {
  const fs::path home = folder / ("import-home-" + name), dir = home / "archive" / kImport;
  std::error_code ec;
  fs::remove_all(home, ec);
  prepareHome(home, kImport, dir, box.google, false);
  Worker w(worker, home, box.google.base());
  if (!w.waitAccount([](const json& a) { return state(a) == "retrying"; }, std::chrono::seconds(120))) {
    die(name + ": the import account never started");
  }
  // What the requests take with the account not importing (an empty archive).
  std::map<std::string, std::vector<double>> idle, during;
  size_t turn = 0;
  auto sample = [&](std::map<std::string, std::vector<double>>& into) {
    into["status"].push_back(w.call("status", json::object()).ms);
    into["act"].push_back(w.call("act", act(kImport, box.first[turn % 32], turn % 2 ? "unstar" : "star")).ms);
    ++turn;
    into["search"].push_back(w.call("search", search(kImport, "w")).ms);
    into["mailboxes"].push_back(w.call("mailboxes", json{{"emails", json::array({kImport})}}).ms);
  };
  for (int i = 0; i < 4; ++i) sample(idle);

  const auto t0 = Clk::now();
  const fs::path mbox = folder / "import.mbox";
  auto r = w.call("importTakeout", json{{"email", kImport}, {"paths", json::array({mbox.string()})}});
  if (!r.e.empty()) die("importTakeout: " + r.e);
  // Stars twice a second while the import reads the labels.
  std::atomic<bool> reading{true};
  double labelsMs = -1;
  {
    w.waitAccount([](const json& a) { return a.value("phase", "") == "Reading labels" || a.value("phase", "") == "Importing from Takeout"; },
                  std::chrono::seconds(600));
    const auto start = Clk::now();
    std::jthread starring([&] {
      int i = 0;
      while (reading.load()) {
        (void)w.call("act", act(kImport, box.first[40 + i % 16], i % 2 ? "unstar" : "star"), std::chrono::seconds(60));
        ++i;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    // At most 20 s of starring: a worker whose label reading waits for the actions shows it.
    w.waitAccount([](const json& a) { return a.value("phase", "") != "Reading labels"; }, std::chrono::seconds(20));
    reading = false;
    w.waitAccount([](const json& a) { return a.value("phase", "") != "Reading labels"; }, std::chrono::seconds(600));
    labelsMs = msBetween(start, Clk::now());
  }
  line(name, "import: reading the labels with a star every 500 ms (at most 20 s of them)", labelsMs);
  // Requests while it writes.
  w.waitAccount([&](const json&) { return filesBelow(dir) >= n / 10; }, std::chrono::seconds(1800));
  const auto writing = Clk::now();
  const int64_t from = filesBelow(dir);
  for (int i = 0; i < 6 && filesBelow(dir) < n * 6 / 10; ++i) sample(during);
  // Without requests: the import's own pace.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  line(name, "import: messages a second while writing (requests beside it)",
       static_cast<double>(filesBelow(dir) - from) / (msBetween(writing, Clk::now()) / 1000), "");
  for (const char* what : {"status", "act", "search", "mailboxes"}) {
    line(name, fmt::format("import: {} idle p50", what), percentile(idle[what], 0.5));
    line(name, fmt::format("import: {} during the import p50", what), percentile(during[what], 0.5));
    line(name, fmt::format("import: {} during the import max", what), percentile(during[what], 1));
  }
  // The pause, and what was written after it.
  const int64_t asked = filesBelow(dir);
  auto p = w.call("setPaused", json{{"email", kImport}, {"paused", true}}, std::chrono::seconds(300));
  const int64_t answered = filesBelow(dir);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t later = filesBelow(dir);
  line(name, fmt::format("import: setPaused answered (asked at {} of {} messages)", asked, n), p.ms);
  line(name, "import: messages written between the pause and its answer", static_cast<double>(answered - asked), "");
  line(name, "import: messages written in the 3 s after the answer", static_cast<double>(later - answered), "");
  (void)w.call("setPaused", json{{"email", kImport}, {"paused", false}});
  w.waitAccount([](const json& a) { return state(a) == "retrying" || state(a) == "idle"; }, std::chrono::seconds(600));
  // The worker's end while an import writes.
  r = w.call("importTakeout", json{{"email", kImport}, {"paths", json::array({mbox.string()})}});
  const int64_t base = filesBelow(dir);
  w.waitAccount([&](const json&) { return filesBelow(dir) >= base + std::min<int64_t>(2000, (n - base) / 3); },
                std::chrono::seconds(1800));
  w.closeInput();
  const auto closed = Clk::now();
  const bool ended = w.waitExit(std::chrono::seconds(120));
  line(name, ended ? "import: worker ended after its input closed" : "import: worker still running after its input closed",
       msBetween(closed, Clk::now()));
  line(name, "import: whole run", msBetween(t0, Clk::now()) / 1000, "s");
}

// The large account's first n messages as a maildir in dir, for peers that read one.
int writeMaildir(const fs::path& dir, int64_t n) {
  for (const char* d : {"cur", "new", "tmp"}) fs::create_directories(dir / d);
  Generator g(1, {});
  for (int64_t i = 0; i < n; ++i) {
    const fs::path path = dir / "cur" / fmt::format("{}.{:07}.scale:2,S", 1000000000 + i, i);
    FILE* f = std::fopen(path.c_str(), "wb");
    const std::string raw = g.make(i).raw;
    if (!f || std::fwrite(raw.data(), 1, raw.size(), f) != raw.size() || std::fclose(f) != 0) die("cannot write " + path.string());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--maildir") return writeMaildir(argv[2], std::atoll(argv[3]));
  if (argc < 5) {
    std::fprintf(stderr, "usage: scale_run FOLDER MESSAGES IMPORT NAME=WORKER...\n");
    return 2;
  }
  if (const char* k = std::getenv("AMBERVALE_KEYCHAIN_TEST"); k && std::string(k) != "session") {
    std::printf("scale_run: needs a Secret Service; skipped\n");
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path folder = fs::absolute(argv[1]);
  const int64_t messages = std::atoll(argv[2]), imported = std::atoll(argv[3]);
  std::vector<std::pair<std::string, std::string>> workers;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    if (eq == std::string::npos) die("a worker is NAME=PATH: " + a);
    workers.emplace_back(a.substr(0, eq), fs::absolute(a.substr(eq + 1)).string());
  }
  fs::create_directories(folder);
  {
    Mailbox big;
    fill(big, messages, 1, folder / "big.mbox");
    holdSync(big.google);
    const bool made = fs::exists(folder / "archive" / "made");
    if (!made) bigAccount(workers.back().first, workers.back().second, big, folder, true);
    if (!made && std::getenv("SCALE_MAKE_ONLY")) return 0;
    for (const auto& [name, path] : workers) bigAccount(name, path, big, folder, false);
  }
  if (imported > 0) {
    Mailbox box;
    fill(box, imported, 2, folder / "import.mbox");
    holdSync(box.google);
    for (const auto& [name, path] : workers) importRun(name, path, box, folder, imported);
  }
  return 0;
}
