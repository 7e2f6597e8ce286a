// How long a mail action takes to show in the list while the first sync runs, and when idle:
// the real engine and store against the fake Google, at the quota pace of a fresh account. Each
// sample is what the program does for a key press: the action (Gmail first, then the archive),
// the list's refresh that shows it, then the sidebar's counts.
// After the idle samples: five actions in a row (each timed), a star sent 50 ms into a one-letter
// search, archive and trash of 200 messages and back, and a star while Gmail refuses every call
// (429 with Retry-After 2 for 10 and for 3 calls, 503 with Retry-After 3, nothing listening):
// each the worker's reply time and, for the refusals, its text; then a send under the same kinds
// of fault (an answer that never comes, 429s with and without Retry-After, 503s, a 500, nothing
// listening), each its reply time and text.
// Usage: act_run [messages=4000] [samples=24] [fast=0]
//   fast 1: the account starts from a learned budget far above what the machine can do, so the
//           downloads run as fast as the disk and the index let them.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "bench/bench_account.h"
#include "bench/rig.h"
#include "engine/engine.h"
#include "engine/mail/compose.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace fs = std::filesystem;
using namespace ambervale::bench;

namespace {
constexpr const char* kEmail = "me@example.com";

struct Figures {
  std::vector<double> act, refresh, sidebar, shown, sendNew, sendReply;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void print(const char* when, const Figures& f) {
  std::printf("%s: samples: %zu\n", when, f.shown.size());
  auto line = [&](const char* what, const std::vector<double>& v) {
    std::printf("%s: %s p50 ms: %.0f\n", when, what, percentile(v, 0.5));
    std::printf("%s: %s max ms: %.0f\n", when, what, percentile(v, 1));
  };
  line("act", f.act);
  line("list refresh", f.refresh);
  line("key press to list shown", f.shown);
  line("sidebar", f.sidebar);
  line("send a new message", f.sendNew);
  line("send a reply", f.sendReply);
}

// One new message and one reply to id, each timed from the request to the worker's answer.
bool sends(engine::Engine& e, const std::string& id, Figures& f) {
  engine::Draft fresh;
  fresh.To = "someone@example.org";
  fresh.Subject = "A new message";
  fresh.Text = "Hello\n";
  auto start = Clockwork::now();
  if (auto r = e.Send({kEmail, fresh}); !r) {
    std::fprintf(stderr, "act_run: send: %s\n", r.error().text().c_str());
    return false;
  }
  f.sendNew.push_back(msSince(start));
  auto answer = e.Answer({kEmail, id, "reply"});
  if (!answer) return false;
  answer->draft.Text = "Thanks\n" + answer->draft.Text;
  start = Clockwork::now();
  if (auto r = e.Send({kEmail, answer->draft}); !r) return false;
  f.sendReply.push_back(msSince(start));
  return true;
}

const archive::Query& inbox() {
  static const archive::Query q = [] {
    archive::Query q;
    q.Label = "INBOX";
    q.Limit = 100;
    return q;
  }();
  return q;
}

// Whether the list shows what the action did to message id.
bool shows(const archive::Results& r, const std::string& id, const std::string& action) {
  auto it = std::ranges::find(r.Rows, id, &archive::Row::ID);
  if (action == "archive") return it == r.Rows.end();
  if (it == r.Rows.end()) return false;
  if (action == "star") return it->Starred;
  if (action == "unstar") return !it->Starred;
  if (action == "read") return !it->Unread;
  if (action == "unread") return it->Unread;
  return true;  // "inbox": back in the list
}

// One key press: the action, then the refresh, then the sidebar. False when the list did not
// show the change.
bool sample(engine::Engine& e, const std::string& id, const std::string& action, Figures& f) {
  const auto start = Clockwork::now();
  if (auto r = e.Act({.messages = {{kEmail, id}}, .action = action}); !r) {
    std::fprintf(stderr, "act_run: %s: %s\n", action.c_str(), r.error().text().c_str());
    return false;
  }
  const double act = msSince(start);
  const auto refreshed = Clockwork::now();
  auto list = e.SearchAll({{kEmail}, inbox()});
  if (!list || !shows(*list, id, action)) return false;
  const double refresh = msSince(refreshed);
  const auto sideAt = Clockwork::now();
  if (auto s = e.Mailboxes({{kEmail}}); !s) return false;
  f.act.push_back(act);
  f.refresh.push_back(refresh);
  f.shown.push_back(act + refresh);
  f.sidebar.push_back(msSince(sideAt));
  return true;
}

// Timed engine.Act: the reply in ms, and its error text (empty when done).
std::pair<double, std::string> timedAct(engine::Engine& e, const std::vector<std::string>& ids, const std::string& action) {
  std::vector<engine::MessageRef> refs;
  for (const auto& id : ids) refs.push_back({kEmail, id});
  const auto start = Clockwork::now();
  auto r = e.Act({.messages = refs, .action = action});
  return {msSince(start), r ? std::string() : r.error().text()};
}

void printRow(const char* what, const std::vector<double>& v) {
  std::printf("idle: %s p50 ms: %.1f, max ms: %.1f (%zu)\n", what, percentile(v, 0.5), percentile(v, 1), v.size());
}

// The actions a person makes in a burst, during a search, on many messages and while Gmail
// refuses.
void actionForms(engine::Engine& e, fakegoogle::FakeGoogle& google, const std::string& id) {
  std::vector<double> nth[5];
  for (int round = 0; round < 8; ++round) {
    for (int k = 0; k < 5; ++k) nth[k].push_back(timedAct(e, {id}, k % 2 ? "unstar" : "star").first);
    (void)timedAct(e, {id}, "unstar");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (int k = 0; k < 5; ++k) printRow(fmt::format("action {} of 5 in a row", k + 1).c_str(), nth[k]);

  std::vector<double> during;
  for (int round = 0; round < 8; ++round) {
    archive::Query q;
    q.Text = std::string(1, char('a' + round % 5)) + "*";
    q.Limit = 100;
    std::jthread search([&e, q] { (void)e.SearchAll({{kEmail}, q}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    during.push_back(timedAct(e, {id}, round % 2 ? "unstar" : "star").first);
  }
  printRow("star sent 50 ms into a one-letter search", during);

  archive::Query q;
  q.Label = "INBOX";
  q.Limit = 200;
  auto list = e.SearchAll({{kEmail}, q});
  if (list && list->Rows.size() == 200) {
    std::vector<std::string> ids;
    for (const auto& row : list->Rows) ids.push_back(row.ID);
    for (const char* action : {"archive", "inbox", "trash", "untrash"}) {
      auto [ms, err] = timedAct(e, ids, action);
      std::printf("idle: %s of 200 messages ms: %.1f%s%s\n", action, ms, err.empty() ? "" : ": ", err.c_str());
    }
  } else {
    std::printf("idle: fewer than 200 messages in the Inbox: no 200-message figures\n");
  }

  struct Refusal {
    const char* name;
    std::optional<fakegoogle::Fault> fault;
  };
  auto many = [](fakegoogle::Fault f, int times = 10) {
    f.times = times;  // Gmail stops refusing after this many answers
    return f;
  };
  for (const Refusal& r : {Refusal{"429 with Retry-After 2, 10 calls", many(fakegoogle::Fault::Status(429, "2"))},
                           Refusal{"429 with Retry-After 2, 3 calls", many(fakegoogle::Fault::Status(429, "2"), 3)},
                           Refusal{"503 with Retry-After 3, 10 calls", many(fakegoogle::Fault::Status(503, "3"))},
                           Refusal{"nothing listening", std::nullopt}}) {
    if (r.fault) google.inject("POST", ".*/messages/.*", *r.fault);
    else google.refuseConnections(true);
    auto [ms, err] = timedAct(e, {id}, "star");
    std::printf("idle: star while Gmail gives %s: reply ms: %.0f: %s\n", r.name, ms, err.empty() ? "done" : err.c_str());
    google.clearFaults();
    google.refuseConnections(false);
    (void)timedAct(e, {id}, "unstar");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the refusal's pause is over
  }

  // A send under the faults that made it wait minutes: its reply time and its words.
  fakegoogle::Fault stalled = fakegoogle::Fault::Status(200);
  stalled.delay = std::chrono::seconds(120);  // Google takes the message and never answers
  for (const Refusal& r : {Refusal{"an answer that never comes", stalled},
                           Refusal{"429 without Retry-After, 10 calls", many(fakegoogle::Fault::Status(429))},
                           Refusal{"429 with Retry-After 2, 10 calls", many(fakegoogle::Fault::Status(429, "2"))},
                           Refusal{"503 without Retry-After, 10 calls", many(fakegoogle::Fault::Status(503))},
                           Refusal{"500", fakegoogle::Fault::Status(500)},
                           Refusal{"nothing listening", std::nullopt},
                           // Last: Gmail's wait of a minute holds every call after it.
                           Refusal{"429 with Retry-After 60", fakegoogle::Fault::Status(429, "60")}}) {
    if (r.fault) google.inject("POST", ".*/messages/send", *r.fault);
    else google.refuseConnections(true);
    const auto start = Clockwork::now();
    auto sent = e.Send({kEmail, {.To = "bench@example.org", .Subject = "under a fault", .Text = "kept"}});
    const double ms = msSince(start);
    std::printf("idle: send while Gmail gives %s: reply ms: %.0f: %s\n", r.name, ms,
                sent ? "sent" : sent.error().text().c_str());
    google.clearFaults();
    google.refuseConnections(false);
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

engine::AccountStatus account(engine::Engine& e) {
  auto s = e.Status();
  return s.Accounts.empty() ? engine::AccountStatus{} : s.Accounts[0];
}

bool syncing(engine::Engine& e) {
  auto a = account(e);
  return !a.FullSync;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 24;
  const bool fast = argc > 3 && std::atoi(argv[3]) != 0;

  char tmpl[] = "/tmp/act-run-XXXXXX";
  if (!::mkdtemp(tmpl)) return die("no temporary folder");
  const fs::path tmp = tmpl;
  ::unsetenv("AMBERVALE_CLIENT_ID");

  fakegoogle::FakeGoogle google;
  auto account0 = fakegoogle::ServeAccount(google, kEmail);
  if (auto r = bench::seedMailbox(*account0.mail, tmp, count); !r) return die(r.error().text());

  // Unless fast, a fresh account: the limiter starts from its default budget, as after a first
  // sign-in.
  auto e = bench::accountEngine(tmp, kEmail, google, fast);
  if (!e) return die(e.error().text());
  engine::Engine& engine = **e;
  engine.Start(Context::Unbounded());

  // Wait for the downloads to be under way with some of the Inbox stored.
  std::string id;
  for (const auto start = Clockwork::now();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (msSince(start) > 600000) return die("the sync stored no Inbox message in 10 minutes");
    auto list = engine.SearchAll({{kEmail}, inbox()});
    if (list && list->Total >= 50 && account(engine).Phase == "Downloading messages") {
      id = list->Rows.back().ID;
      break;
    }
  }

  const std::vector<std::string> cycle = {"star", "read", "archive", "inbox", "unstar", "unread"};
  Figures during, idle;
  int missed = 0;
  for (int i = 0; i < samples && syncing(engine); ++i) {
    if (!sample(engine, id, cycle[static_cast<size_t>(i) % cycle.size()], during)) ++missed;
    if (i % 4 == 0 && !sends(engine, id, during)) ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const bool stillSyncing = syncing(engine);
  for (const auto start = Clockwork::now(); syncing(engine) || account(engine).State != "idle";) {
    if (msSince(start) > 1200000) return die("the first sync did not end in 20 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (int i = 0; i < samples; ++i) {
    if (!sample(engine, id, cycle[static_cast<size_t>(i) % cycle.size()], idle)) ++missed;
    if (i % 4 == 0 && !sends(engine, id, idle)) ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  print("idle", idle);
  actionForms(engine, google, id);
  engine.Stop();

  std::printf("messages in the fake mailbox: %d, %s\n", count,
              fast ? "downloads as fast as they go" : "downloads at a fresh account's pace");
  print("during the first sync", during);
  std::printf("samples whose list did not show the change, or failed: %d\n", missed);
  if (!stillSyncing) std::printf("note: the first sync ended before every sample was taken\n");
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
