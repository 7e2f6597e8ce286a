// The limiter's decision cost: one wait that books at once plus the ok after the call's success,
// with a limit so high that nothing ever has to wait.
#include <benchmark/benchmark.h>

#include "google/limiter.h"

namespace {

using ambervale::Clock;
using ambervale::Context;
using ambervale::google::Limiter;

void BM_LimiterWaitOk(benchmark::State& state) {
  Limiter l(&Clock::Real());
  l.setLearned(1e12);
  Context ctx = Context::Unbounded();
  for (auto _ : state) {
    auto r = l.wait(ctx, 20);
    benchmark::DoNotOptimize(r);
    l.ok(20);
  }
}
BENCHMARK(BM_LimiterWaitOk);

// The same decision while 20 callers share one limiter (its mutex is the contended part).
void BM_LimiterShared(benchmark::State& state) {
  static Limiter shared(&Clock::Real());
  if (state.thread_index() == 0) shared.setLearned(1e12);
  Context ctx = Context::Unbounded();
  for (auto _ : state) {
    auto r = shared.wait(ctx, 20);
    benchmark::DoNotOptimize(r);
    shared.ok(20);
  }
}
BENCHMARK(BM_LimiterShared)->Threads(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
