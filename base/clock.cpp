#include "base/clock.h"

#include <limits>

namespace ambervale {

Time FromUnixMillis(int64_t ms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  if (ms > kMax) ms = kMax;
  if (ms < -kMax) ms = -kMax;
  return Time{std::chrono::microseconds(ms * 1000)};
}
int64_t UnixMillis(Time t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
int64_t UnixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

Time AddClamped(Time t, std::chrono::microseconds d) {
  using Rep = std::chrono::microseconds::rep;
  Rep a = t.time_since_epoch().count(), b = d.count(), out;
  if (__builtin_add_overflow(a, b, &out)) {
    out = b > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
  }
  return Time{std::chrono::microseconds(out)};
}

void detail::Waker::ping() {
  std::lock_guard l(mu);
  ++pings;
  cv.notify_all();
}
uint64_t detail::Waker::seen() {
  std::lock_guard l(mu);
  return pings;
}
void detail::Waker::waitPast(uint64_t seen, const Context& ctx) {
  std::unique_lock l(mu);
  auto until = ctx.deadline().value_or(std::chrono::steady_clock::time_point::max());
  if (until == std::chrono::steady_clock::time_point::max()) {
    cv.wait(l, [&] { return pings != seen; });
  } else {
    cv.wait_until(l, until, [&] { return pings != seen; });
  }
}

void WakeQueue::offer() {
  std::lock_guard l(mu_);
  if (pending_) return;
  pending_ = true;
  for (auto* w : listeners_) w->ping();
}

bool WakeQueue::take() {
  std::lock_guard l(mu_);
  bool p = pending_;
  pending_ = false;
  return p;
}

WakeQueue::Subscription::Subscription(WakeQueue* q, detail::Waker* w) : q_(q) {
  std::lock_guard l(q_->mu_);
  q_->listeners_.push_back(w);
  it_ = std::prev(q_->listeners_.end());
}
WakeQueue::Subscription::~Subscription() {
  std::lock_guard l(q_->mu_);
  q_->listeners_.erase(it_);
}

bool WakeQueue::wait(const Context& ctx) {
  detail::Waker w;
  Subscription sub(this, &w);
  auto reg = ctx.onCancel([&w] { w.ping(); });
  for (;;) {
    uint64_t seen = w.seen();
    if (take()) return true;
    if (ctx.done()) return false;
    w.waitPast(seen, ctx);
  }
}

namespace {
class RealClock : public Clock {
 public:
  Time now() override {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  Wake sleepUntil(const Context& ctx, Time t, WakeQueue* wake) override {
    detail::Waker w;
    std::optional<WakeQueue::Subscription> sub;
    if (wake) sub.emplace(wake, &w);
    auto reg = ctx.onCancel([&w] { w.ping(); });
    for (;;) {
      uint64_t seen = w.seen();
      if (wake && wake->take()) return Wake::Woken;
      if (ctx.done()) return Wake::Ended;
      Time n = now();
      if (n >= t) return Wake::Elapsed;
      auto left = t - n;
      auto steadyNow = std::chrono::steady_clock::now();
      auto maxLeft = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::time_point::max() - steadyNow);
      auto until = steadyNow + std::min<std::chrono::microseconds>(left, maxLeft - std::chrono::hours(1));
      if (auto d = ctx.deadline(); d && *d < until) until = *d;
      std::unique_lock l(w.mu);
      w.cv.wait_until(l, until, [&] { return w.pings != seen; });
    }
  }
};
}  // namespace

Clock& Clock::Real() {
  static RealClock clock;
  return clock;
}

Time FakeClock::now() {
  std::lock_guard l(mu_);
  return now_;
}

Wake FakeClock::sleepUntil(const Context& ctx, Time t, WakeQueue* wake) {
  detail::Waker w;
  std::optional<WakeQueue::Subscription> sub;
  if (wake) sub.emplace(wake, &w);
  auto reg = ctx.onCancel([&w] { w.ping(); });
  {
    std::lock_guard l(mu_);
    sleepers_.push_back(&w);
    changed_.notify_all();
  }
  struct Leave {
    FakeClock* c;
    detail::Waker* w;
    ~Leave() {
      std::lock_guard l(c->mu_);
      c->sleepers_.remove(w);
    }
  } leave{this, &w};
  for (;;) {
    uint64_t seen = w.seen();
    if (wake && wake->take()) return Wake::Woken;
    if (ctx.done()) return Wake::Ended;
    {
      std::lock_guard l(mu_);
      if (now_ >= t) return Wake::Elapsed;
      if (auto_) {
        now_ = t;
        for (auto* s : sleepers_) s->ping();
        return Wake::Elapsed;
      }
    }
    w.waitPast(seen, ctx);
  }
}

void FakeClock::advance(std::chrono::microseconds d) {
  std::lock_guard l(mu_);
  now_ = AddClamped(now_, d);
  for (auto* s : sleepers_) s->ping();
}

void FakeClock::set(Time t) {
  std::lock_guard l(mu_);
  now_ = t;
  for (auto* s : sleepers_) s->ping();
}

void FakeClock::waitForSleepers(int n) {
  std::unique_lock l(mu_);
  changed_.wait(l, [&] { return static_cast<int>(sleepers_.size()) >= n; });
}

int FakeClock::sleepers() {
  std::lock_guard l(mu_);
  return static_cast<int>(sleepers_.size());
}

void Signal::close() {
  std::lock_guard l(mu_);
  closed_ = true;
  cv_.notify_all();
}
bool Signal::closed() {
  std::lock_guard l(mu_);
  return closed_;
}
bool Signal::wait(const Context& ctx) {
  std::unique_lock l(mu_);
  return ctx.wait(l, cv_, [&] { return closed_; });
}
void Signal::wait() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return closed_; });
}

void WaitGroup::add(int n) {
  std::lock_guard l(mu_);
  n_ += n;
  if (n_ <= 0) cv_.notify_all();
}
void WaitGroup::done() { add(-1); }
void WaitGroup::wait() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return n_ <= 0; });
}

}  // namespace ambervale
