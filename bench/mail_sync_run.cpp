// A first full sync through the real engine and store against the fake Google: seeds a mailbox
// of generated messages, signs an account in with a file token, and times the download.
// Usage: mail_sync_run [messages=10000] [quota=0] [seconds=0]
//   quota 0: no quota at the fake (and a high learned budget): messages a second and peak RSS.
//   quota Q: the fake refuses past Q units a minute; the run stops after `seconds` (120 by default)
//            and prints the share of the quota ceiling the downloads used.
//        mail_sync_run refusals [messages=593] [bursts=4] [every=15]
//   A first pass at a fresh account's pace, once as it is and once with bursts of refusals: from
//   65 s in (past the limiter's first minute), every `every` seconds, the next 10 downloads answer
//   429 with Retry-After 2. Prints the learned limit and the pass's progress every 5 s, the
//   pass's time and the refusals answered, for both passes.
//        mail_sync_run cuts [messages=3000] [cuts=20]
//   A first pass without a quota, once as it is and once with `cuts` downloads cut midway (one
//   every 100 ms): the pass's time, whether it ever left its progress for "retrying", and the
//   messages stored.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "archive/store.h"
#include "bench/bench_account.h"
#include "bench/rig.h"
#include "base/file.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "testing/fakegoogle/mail_generator.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace fs = std::filesystem;
using bench::die;

namespace {
constexpr const char* kEmail = "me@example.com";

using Clockwork = std::chrono::steady_clock;
double secondsSince(Clockwork::time_point t) { return std::chrono::duration<double>(Clockwork::now() - t).count(); }

// One first pass of count messages under a fault, its lines headed by name; fault is called every
// 100 ms with the seconds since the start.
int faultedPass(const char* name, int count, bool highBudget,
                const std::function<void(fakegoogle::FakeGoogle&, double)>& fault) {
  char tmpl[] = "/tmp/mail-sync-run-XXXXXX";
  if (!::mkdtemp(tmpl)) return die("no temporary folder");
  const fs::path tmp = tmpl;
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  if (auto r = bench::seedMailbox(*account.mail, tmp, count); !r) return die(r.error().text());
  auto e = bench::accountEngine(tmp, kEmail, google, highBudget);
  if (!e) return die(e.error().text());
  const auto start = Clockwork::now();
  (*e)->Start(Context::Unbounded());
  double nextLine = 5;
  std::set<std::string> errors;
  bool retrying = false;
  double took = -1;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double t = secondsSince(start);
    auto s = (*e)->Status();
    if (s.Accounts.empty()) continue;
    const auto& a = s.Accounts[0];
    if (!a.Error.empty()) errors.insert(a.Error);
    if (a.State == "retrying") retrying = true;
    if (t >= nextLine) {
      int refused = 0;
      for (const auto& r : google.log()) refused += r.status == 429;
      std::printf("%s: %3.0f s: %lld of %lld downloaded (%lld stored), limit %lld messages a minute, "
                  "%d downloads asked, %d refused\n",
                  name, t, (long long)a.Done, (long long)a.Total, (long long)a.Counts.Messages, (long long)a.Limit,
                  google.count("GET", ".*/users/me/messages/[0-9a-f]+"), refused);
      nextLine += 5;
    }
    if (a.State == "idle" && a.FullSync) {
      took = t;
      break;
    }
    if (t > 1200) break;
    fault(google, t);
  }
  auto s = (*e)->Status();
  (*e)->Stop();
  int refused = 0, cut = 0;
  for (const auto& r : google.log()) refused += r.status == 429;
  cut = google.count("GET", ".*/users/me/messages/[0-9a-f]+") - count;
  const auto& a = s.Accounts[0];
  std::printf("%s: %s in %.1f s: %lld of %d messages stored; limit at the end %lld messages a minute; "
              "429s answered %d; downloads asked again (refused or cut) %d; went to retrying: %s\n",
              name, took >= 0 ? "pass done" : "pass NOT done", took >= 0 ? took : secondsSince(start),
              (long long)a.Counts.Messages, count, (long long)a.Limit, refused, cut, retrying ? "yes" : "no");
  for (const auto& err : errors) std::printf("%s: the account said: %s\n", name, err.c_str());
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}

int refusals(int count, int bursts, int every) {
  auto none = [](fakegoogle::FakeGoogle&, double) {};
  if (int r = faultedPass("no refusals", count, false, none); r != 0) return r;
  int given = 0;
  auto burst = [&](fakegoogle::FakeGoogle& g, double t) {
    if (given >= bursts || t < 65 + given * every) return;
    fakegoogle::Fault f = fakegoogle::Fault::Status(429, "2");
    f.times = 10;
    g.inject("GET", ".*/users/me/messages/[0-9a-f]+", f);
    std::printf("bursts: %3.0f s: 10 refusals with Retry-After 2 (burst %d)\n", t, given + 1);
    ++given;
  };
  return faultedPass("bursts", count, false, burst);
}

int cuts(int count, int many) {
  auto none = [](fakegoogle::FakeGoogle&, double) {};
  if (int r = faultedPass("no cuts", count, true, none); r != 0) return r;
  int given = 0;
  auto cut = [&](fakegoogle::FakeGoogle& g, double t) {
    if (given >= many || t < 1) return;
    g.inject("GET", ".*/users/me/messages/[0-9a-f]+", fakegoogle::Fault::Cut(1));
    ++given;
  };
  return faultedPass("cuts", count, true, cut);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "refusals") {
    return refusals(argc > 2 ? std::atoi(argv[2]) : 593, argc > 3 ? std::atoi(argv[3]) : 4,
                    argc > 4 ? std::atoi(argv[4]) : 15);
  }
  if (argc > 1 && std::string_view(argv[1]) == "cuts") {
    return cuts(argc > 2 ? std::atoi(argv[2]) : 3000, argc > 3 ? std::atoi(argv[3]) : 20);
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int quota = argc > 2 ? std::atoi(argv[2]) : 0;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : (quota > 0 ? 120 : 0);

  char tmpl[] = "/tmp/mail-sync-run-XXXXXX";
  if (!::mkdtemp(tmpl)) return die("no temporary folder");
  const fs::path tmp = tmpl;
  ::unsetenv("AMBERVALE_CLIENT_ID");

  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  if (auto r = bench::seedMailbox(*account.mail, tmp, count); !r) return die(r.error().text());
  google.setQuota(quota);

  // No quota to learn: start from a budget far above what the machine can do.
  auto dir = bench::prepareAccount(tmp, kEmail, quota == 0);
  if (!dir) return die(dir.error().text());
  auto e = bench::signedInEngine(tmp, kEmail, google,
                                 [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (!e) return die(e.error().text());

  const auto start = std::chrono::steady_clock::now();
  const int64_t unitsBefore = google.unitsCharged();
  (*e)->Start(Context::Unbounded());
  int64_t stored = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto s = (*e)->Status();
    if (s.Accounts.empty()) continue;
    const auto& a = s.Accounts[0];
    stored = a.Counts.Messages;
    if (a.State == "idle" && a.FullSync) break;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 && elapsed >= seconds) break;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t units = google.unitsCharged() - unitsBefore;
  (*e)->Stop();
  if (auto st = archive::Store::Open(*dir); st) {
    if (auto c = (*st)->Counts(); c) stored = c->Messages;
    (void)(*st)->Close();
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);

  std::printf("messages in the fake mailbox: %d, stored: %lld, in %.1f s\n", count, (long long)stored, elapsed);
  std::printf("messages a second: %.0f\n", stored / elapsed);
  std::printf("peak RSS (this process, fake Google included): %.0f MiB\n", ru.ru_maxrss / 1024.0);
  if (quota > 0) {
    const double ceiling = quota * elapsed / 60;
    std::printf("quota %d units/min: %lld units used of a ceiling of %.0f: %.1f %%\n", quota, (long long)units,
                ceiling, 100.0 * units / ceiling);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
