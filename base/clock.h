// Time for every loop, back-off and limiter: an injectable Clock, the one-slot wake queue, a
// once-closed Signal and a wait group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "base/context.h"

namespace ambervale {

// Wall-clock instants with microseconds; wide enough for the zero time of year 1.
using Time = std::chrono::sys_time<std::chrono::microseconds>;
// 0001-01-01T00:00:00Z, the "unset" time.
inline constexpr Time kZeroTime{std::chrono::seconds(-62135596800LL)};
inline bool IsZero(Time t) { return t == kZeroTime; }
Time FromUnixMillis(int64_t ms);
int64_t UnixMillis(Time t);
int64_t UnixSeconds(Time t);

// Adds d to t, saturating instead of overflowing.
Time AddClamped(Time t, std::chrono::microseconds d);

namespace detail {
struct Waker {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t pings = 0;  // guarded by mu
  void ping();
  uint64_t seen();
  // Waits for a ping after the count seen, or for ctx's deadline.
  void waitPast(uint64_t seen, const Context& ctx);
};
}  // namespace detail

// A kick with one slot: offer() never blocks and is dropped while one is pending.
class WakeQueue {
 public:
  void offer();
  // Consumes the pending kick, if any.
  bool take();
  // Waits for a kick or the end of ctx; true when kicked.
  bool wait(const Context& ctx);

  class Subscription {
   public:
    Subscription(WakeQueue* q, detail::Waker* w);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    WakeQueue* q_;
    std::list<detail::Waker*>::iterator it_;
  };

 private:
  std::mutex mu_;
  bool pending_ = false;                  // guarded by mu_
  std::list<detail::Waker*> listeners_;   // guarded by mu_
};

enum class Wake { Elapsed, Woken, Ended };

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() = 0;
  // Sleeps until t, a kick on wake (when given) or the end of ctx.
  virtual Wake sleepUntil(const Context& ctx, Time t, WakeQueue* wake = nullptr) = 0;
  Wake sleepFor(const Context& ctx, std::chrono::microseconds d, WakeQueue* wake = nullptr) {
    return sleepUntil(ctx, AddClamped(now(), d), wake);
  }
  // The process's wall clock.
  static Clock& Real();
};

// A clock for tests: time moves only by advance(), or at once to each sleep's end with autoAdvance.
class FakeClock : public Clock {
 public:
  explicit FakeClock(Time start = Time{std::chrono::seconds(1767225600)}, bool autoAdvance = false)
      : now_(start), auto_(autoAdvance) {}
  Time now() override;
  Wake sleepUntil(const Context& ctx, Time t, WakeQueue* wake = nullptr) override;
  void advance(std::chrono::microseconds d);
  void set(Time t);
  // Blocks until at least n sleepers are waiting (for tests that must act while a task sleeps).
  void waitForSleepers(int n);
  int sleepers();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Time now_;                            // guarded by mu_
  bool auto_;
  std::list<detail::Waker*> sleepers_;  // guarded by mu_
};

// Closed once; waiters wake at the close.
class Signal {
 public:
  void close();
  bool closed();
  bool wait(const Context& ctx);
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
};

// Counts running tasks; wait() returns once the count is back to zero.
class WaitGroup {
 public:
  void add(int n = 1);
  void done();
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;  // guarded by mu_
};

}  // namespace ambervale
