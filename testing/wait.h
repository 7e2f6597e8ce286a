// Waiting in tests for what another thread or process does: look again until it holds. The bound
// only turns a hang into a failure; it is no speed check, so it is generous.
#pragma once

#include <chrono>
#include <concepts>
#include <thread>

namespace ambervale::testing {

inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::minutes(3);

// Looks at done() until it holds, calling between() before each new look; false once limit has
// passed without it.
template <class Done, std::invocable Between>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit, Between&& between) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    between();
  }
  return true;
}

// WaitUntil looking again every `every`.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitBound,
               std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  return WaitUntil(done, limit, [every] { std::this_thread::sleep_for(every); });
}

}  // namespace ambervale::testing
