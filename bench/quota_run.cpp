// Paced calls against the fake Google enforcing a per-minute quota: 20 callers of 20 units each
// through one client, for two minutes. Prints the share of the limiter's cap the run used.
// Usage: quota_run [seconds=120] [quota=6000]
//        quota_run burst [bursts=6] [every=20] [after=120]
//   burst: the same callers with no quota at the fake; 65 s in (past the limiter's first minute)
//          Gmail refuses every call for 3 s (429 with Retry-After 2), `bursts` times, `every`
//          seconds apart. Prints the limit after each burst, then the limit and the units that
//          went through in each 30 s of the `after` seconds that follow.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "google/client.h"
#include "google/limiter.h"
#include "testing/fakegoogle/fake.h"

using namespace ambervale;

namespace {

constexpr int kCallers = 20, kUnits = 20;

// Routes the fake's one call, of kUnits units, and answers a client holding a token of the fake.
std::shared_ptr<google::Client> benchClient(fakegoogle::FakeGoogle& fake) {
  fake.route("GET", "/bench/call", kUnits, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({{"ok", true}});
  });
  auto issued = fake.issueToken();
  google::ClientOptions opts;
  opts.hosts = *google::Hosts::FromBase(fake.base());
  return google::NewClient("bench", "bench", google::OAuthToken{issued.accessToken, "Bearer", "", kZeroTime, {}},
                           nullptr, opts);
}

google::CallRequest benchCall(const fakegoogle::FakeGoogle& fake) {
  google::CallRequest req;
  req.base = fake.base();
  req.path = "/bench/call";
  req.units = kUnits;
  return req;
}

int burst(int bursts, int every, int after) {
  fakegoogle::FakeGoogle fake;
  auto client = benchClient(fake);
  const auto warm = std::chrono::seconds(65);
  const auto refusing = std::chrono::seconds(bursts * every + after);
  auto [ctx, cancel] = Context::Unbounded().withTimeout(warm + refusing);
  std::atomic<int64_t> ok{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, ctx = ctx] {
      const google::CallRequest req = benchCall(fake);
      while (!ctx.done()) {
        if (client->call(ctx, req)) ok += kUnits;
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(start + warm);
  std::printf("before the bursts: limit %.0f units/min (%.0f messages/min), %.0f units/min through\n",
              client->Limit(), client->Limit() / 20, double(ok.load()) / (65.0 / 60));
  const auto burstsStart = start + warm;
  int64_t last = ok.load();
  for (int b = 0; b < bursts; ++b) {
    std::this_thread::sleep_until(burstsStart + std::chrono::seconds(b * every));
    fakegoogle::Fault f = fakegoogle::Fault::Status(429, "2");
    f.times = -1;
    fake.inject("GET", "/bench/call", f);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    fake.clearFaults();
    std::this_thread::sleep_until(burstsStart + std::chrono::seconds((b + 1) * every) - std::chrono::milliseconds(100));
    int64_t now = ok.load();
    std::printf("burst %d: limit %.0f units/min (%.0f messages/min), %.0f units/min through since the last\n", b + 1,
                client->Limit(), client->Limit() / 20, double(now - last) * 60 / every);
    last = now;
  }
  const auto calm = burstsStart + std::chrono::seconds(bursts * every);
  for (int step = 1; step * 30 <= after; ++step) {
    std::this_thread::sleep_until(calm + std::chrono::seconds(30 * step));
    int64_t now = ok.load();
    std::printf("%3d s after the last burst: limit %.0f units/min (%.0f messages/min), %.0f units/min through\n",
                30 * step, client->Limit(), client->Limit() / 20, double(now - last) * 2);
    last = now;
  }
  cancel();
  callers.clear();
  int refused = 0;
  for (const auto& r : fake.log()) refused += r.status == 429;
  std::printf("refusals answered: %d\n", refused);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "burst") {
    return burst(argc > 2 ? std::atoi(argv[2]) : 6, argc > 3 ? std::atoi(argv[3]) : 20,
                 argc > 4 ? std::atoi(argv[4]) : 120);
  }
  int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  int quota = argc > 2 ? std::atoi(argv[2]) : 6000;

  fakegoogle::FakeGoogle fake;
  fake.setQuota(quota);
  auto client = benchClient(fake);
  client->SetLimit(quota);

  auto [ctx, cancel] = Context::Unbounded().withTimeout(std::chrono::seconds(seconds));
  std::atomic<int64_t> ok{0}, failed{0};
  auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, ctx = ctx] {
        const google::CallRequest req = benchCall(fake);
        while (!ctx.done()) {
          auto r = client->call(ctx, req);
          if (r) {
            ok += kUnits;
          } else if (!ctx.done()) {
            ++failed;
          }
        }
      });
    }
  }
  double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  int refusals = 0;
  for (const auto& r : fake.log()) refusals += r.status == 429;
  double cap = 0.97 * quota;
  std::printf("quota %d units/min, cap %.0f units/min, %d callers x %d units, %.2f min\n", quota,
              cap, kCallers, kUnits, minutes);
  std::printf("units through: %lld (%.0f units/min)\n", (long long)ok.load(), ok / minutes);
  std::printf("share of the cap used: %.1f %%\n", 100.0 * ok / (cap * minutes));
  std::printf("refusals answered by the fake: %d, failed calls: %lld, limit at the end: %.0f\n",
              refusals, (long long)failed.load(), client->Limit());
  cancel();
  return 0;
}
