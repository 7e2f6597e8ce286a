// Paced calls against the fake Google enforcing a per-minute quota: 20 callers of 20 units each
// through one client, for two minutes. Prints the share of the limiter's cap the run used.
// Usage: quota_run [seconds=120] [quota=6000]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "google/client.h"
#include "google/limiter.h"
#include "testing/fakegoogle/fake.h"

using namespace ambervale;

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  int quota = argc > 2 ? std::atoi(argv[2]) : 6000;
  constexpr int kCallers = 20, kUnits = 20;

  fakegoogle::FakeGoogle fake;
  fake.setQuota(quota);
  fake.route("GET", "/bench/call", kUnits, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response::Json({{"ok", true}});
  });
  auto issued = fake.issueToken();
  google::ClientOptions opts;
  opts.hosts = *google::Hosts::FromBase(fake.base());
  auto client = google::NewClient(
      "bench", "bench", google::OAuthToken{issued.accessToken, "Bearer", "", kZeroTime, {}},
      nullptr, opts);
  client->SetLimit(quota);

  auto [ctx, cancel] = Context::Background().withTimeout(std::chrono::seconds(seconds));
  std::atomic<int64_t> ok{0}, failed{0};
  auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, ctx = ctx] {
        google::CallRequest req;
        req.base = fake.base();
        req.path = "/bench/call";
        req.units = kUnits;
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
