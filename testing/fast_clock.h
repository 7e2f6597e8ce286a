// A clock that runs a whole number of times faster than the wall clock, for tests of what takes
// minutes of pacing (a limiter that learns or raises nothing in its first minute): every loop,
// limiter and fake Google given it sees the same minutes, only sooner. Unlike a fake clock that
// jumps, time still passes while calls are in flight, so pacing and quota windows behave as they
// do at the wall clock's speed.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace ambervale::testing {

class FastClock final : public Clock {
 public:
  explicit FastClock(int times) : times_(times) {}
  Time now() override {
    return origin_ + std::chrono::duration_cast<std::chrono::microseconds>((std::chrono::steady_clock::now() - start_) * times_);
  }
  Wake sleepUntil(const Context& ctx, Time t, WakeQueue* wake = nullptr) override {
    const Time n = now();
    // Rounded up: once it says Elapsed, now() has reached t.
    const auto left = t > n ? (t - n + std::chrono::microseconds(times_ - 1)) / times_ : std::chrono::microseconds(0);
    return Clock::Real().sleepUntil(ctx, AddClamped(Clock::Real().now(), left), wake);
  }

 private:
  const int times_;
  const Time origin_ = Clock::Real().now();
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace ambervale::testing
