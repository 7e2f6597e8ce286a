// A first full sync through the real engine and store against the fake Google: seeds a mailbox
// of generated messages, signs an account in with a file token, and times the download.
// Usage: mail_sync_run [messages=10000] [quota=0] [seconds=0]
//   quota 0: no quota at the fake (and a high learned budget): messages a second and peak RSS.
//   quota Q: the fake refuses past Q units a minute; the run stops after `seconds` (120 by default)
//            and prints the share of the quota ceiling the downloads used.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "archive/store.h"
#include "bench/bench_account.h"
#include "base/file.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "testing/fakegoogle/mail_generator.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace fs = std::filesystem;

namespace {
constexpr const char* kEmail = "me@example.com";

int die(const std::string& what) {
  std::fprintf(stderr, "mail_sync_run: %s\n", what.c_str());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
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
  (*e)->Start(Context::Background());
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
