// Quota pacing of one client: at most 97 % of a per-minute limit (times the share) in any 60 s
// window, calls spaced evenly, a lower limit learned from refusals, raised 5 % near the cap. The
// calls a person waits for go first and may use the rest, up to the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <tuple>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace ambervale::google {

// A call a person waits for that would have to wait for Gmail past its context's deadline.
extern const Error kGmailRefusing;  // "Gmail is refusing requests for now; try again in a minute"
// How long the calls are still held when a person's call is refused for a pause Gmail asked for:
// the payload of that refusal's cause, so that its words say the real wait.
struct HeldFor {
  std::chrono::microseconds wait{0};
};

class Limiter {
 public:
  explicit Limiter(Clock* clock = &Clock::Real()) : clock_(clock) {}

  // share clamped to 0.01 .. 1 (NaN counts as 1).
  void setShare(double x);
  double share() const;
  // The limit in force, units per minute.
  double learned() const;
  // Sets the limit when x is finite and at least 1000; otherwise nothing.
  void setLearned(double x);
  // ⌊0.97 × limit × share⌋.
  int64_t cap() const;

  // Waits for room for units and books them. 0 units never waits nor books. Fails with the
  // context's error when it ends (units already booked stay booked). A call made first (one a
  // person waits for) books before any other that waits meanwhile, is not spaced after the last
  // call, and may fill the window up to the limit itself rather than 97 % of it; the calls after
  // it are spaced by its units as well. It waits out a pause Gmail asked for (Retry-After) but not
  // the limiter's own guess after a refusal without one, and fails at once with kGmailRefusing when
  // its room would come only after until (absent: the context's deadline).
  Result<void> wait(const Context& ctx, int64_t units, bool first = false,
                    std::optional<Context::Deadline> until = {});
  // After a success: counts units in the minute's throughput.
  void ok(int64_t units);
  struct Refusal {
    std::chrono::microseconds pause{0};
    bool learned = false;
    double limit = 0;
  };
  // After a rate-limit refusal: refunds the booking, may learn a limit, pauses paced calls (for
  // Retry-After as given, else 1 s unless a limit was learned). A burst of refusals (each within
  // a minute of the last refusal or pause) learns one limit, from what went through in the minute
  // before the burst or, when more, in the minute before the refusal that learns.
  Refusal limited(int64_t units, std::chrono::microseconds retryAfter);

  // For tests and the status: units booked and units taken in the window.
  int64_t booked() const;
  int64_t taken() const;

 private:
  struct Spending {
    Time at;
    int64_t units;
  };
  void prune(Time now);  // mu_ held

  Clock* clock_;
  mutable std::mutex mu_;
  std::deque<Spending> spent_;  // guarded by mu_
  int64_t sum_ = 0;             // guarded by mu_
  std::deque<Spending> taken_;  // guarded by mu_
  int64_t takenSum_ = 0;        // guarded by mu_
  Time next_ = kZeroTime;       // guarded by mu_
  double share_ = 1.0;          // guarded by mu_
  double limit_ = 6000;         // guarded by mu_
  Time paused_ = kZeroTime;     // guarded by mu_: the limiter's own pause after a refusal
  Time asked_ = kZeroTime;      // guarded by mu_: the end of the wait Gmail asked for
  int64_t burstTaken_ = 0;      // guarded by mu_: takenSum_ when the current burst of refusals began
  bool burstLearned_ = false;   // guarded by mu_: the current burst has taught its limit
  Time refused_ = kZeroTime;    // guarded by mu_
  Time raised_ = kZeroTime;     // guarded by mu_
  Time started_ = kZeroTime;    // guarded by mu_
  Time learnedAt_ = kZeroTime;  // guarded by mu_
  int firsts_ = 0;              // guarded by mu_: calls made first that wait
};

}  // namespace ambervale::google
