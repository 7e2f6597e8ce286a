#include "google/limiter.h"

#include <algorithm>
#include <cmath>

namespace ambervale::google {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

constexpr auto kWindow = seconds(60);
constexpr double kFactor = 0.97;
// How soon a paced call looks again while a call made first waits.
constexpr auto kYield = std::chrono::milliseconds(5);
// The pause of the paced calls after a refusal without Retry-After.
constexpr auto kGuess = seconds(1);

// An unset instant counts as infinitely long ago.
bool MoreThan(Time now, Time since, microseconds d) { return IsZero(since) || now - since > d; }

Result<void> StateOf(const Context& ctx) {
  if (auto e = ctx.err()) return Fail(*e);
  return {};
}

}  // namespace

const Error kGmailRefusing = Error::Sentinel("Gmail is refusing requests for now; try again in a minute");

void Limiter::setShare(double x) {
  if (std::isnan(x)) x = 1;
  std::lock_guard lock(mu_);
  share_ = std::clamp(x, 0.01, 1.0);
}

double Limiter::share() const {
  std::lock_guard lock(mu_);
  return share_;
}

double Limiter::learned() const {
  std::lock_guard lock(mu_);
  return limit_;
}

void Limiter::setLearned(double x) {
  // A stored limit that reads as infinity would overflow the cap and the pacing interval.
  if (!std::isfinite(x) || x < 1000) return;
  std::lock_guard lock(mu_);
  limit_ = x;
}

int64_t Limiter::cap() const {
  std::lock_guard lock(mu_);
  return int64_t(kFactor * limit_ * share_);
}

int64_t Limiter::booked() const {
  std::lock_guard lock(mu_);
  return sum_;
}

int64_t Limiter::taken() const {
  std::lock_guard lock(mu_);
  return takenSum_;
}

void Limiter::prune(Time now) {
  while (!spent_.empty() && now - spent_.front().at >= kWindow) {
    sum_ -= spent_.front().units;
    spent_.pop_front();
  }
  while (!taken_.empty() && now - taken_.front().at >= kWindow) {
    takenSum_ -= taken_.front().units;
    taken_.pop_front();
  }
}

Result<void> Limiter::wait(const Context& ctx, int64_t units, bool first,
                           std::optional<Context::Deadline> until) {
  if (units == 0) return StateOf(ctx);
  if (!until) until = ctx.deadline();
  if (first) {
    std::lock_guard lock(mu_);
    ++firsts_;
  }
  struct Done {
    Limiter* l;
    bool first;
    ~Done() {
      if (!first) return;
      std::lock_guard lock(l->mu_);
      --l->firsts_;
    }
  } done{this, first};
  for (;;) {
    Time now, wake;
    {
      std::lock_guard lock(mu_);
      now = clock_->now();
      if (IsZero(started_)) started_ = now;
      prune(now);
      // A call made first is not spaced after the others, and may use the margin up to the limit
      // itself; it still pushes the others' pace back by its own units.
      // A pause Gmail asked for holds every call; the limiter's own guess after a refusal without
      // one holds only the paced calls: a person's call tries, and is refused itself if need be.
      Time t = first ? std::max(now, asked_) : std::max({now, next_, paused_, asked_});

      int64_t cap = int64_t((first ? 1.0 : kFactor) * limit_ * share_);
      int64_t excess = sum_ + units - cap;
      for (auto it = spent_.begin(); excess > 0 && it != spent_.end(); ++it) {
        excess -= it->units;
        t = std::max(t, it->at + kWindow);
      }

      if (share_ == 1.0 && double(sum_ + units) > 0.9 * double(cap) &&
          MoreThan(now, refused_, kWindow) && MoreThan(now, raised_, kWindow) &&
          MoreThan(now, started_, kWindow)) {
        limit_ *= 1.05;
        raised_ = now;
      }

      // A person is told at once rather than at the deadline when the room comes later.
      if (first && t > now) {
        if (until) {
          auto left = *until - std::chrono::steady_clock::now();
          if (t - now > std::chrono::duration_cast<microseconds>(left)) {
            const auto held = std::chrono::duration_cast<microseconds>(t - now);
            return Fail(kGmailRefusing.withCause(
                Error::WithPayload(fmt::format("held for {} ms", held.count() / 1000), HeldFor{held})));
          }
        }
      }

      // Calls made first book ahead: the others look again soon, until none waits.
      const bool yield = !first && firsts_ > 0;
      if (t <= now && !yield) {
        spent_.push_back({now, units});
        sum_ += units;
        double perSecond = limit_ * kFactor * share_ / 60;
        next_ = AddClamped(first ? std::max(now, next_) : now, microseconds(int64_t(double(units) / perSecond * 1e6)));
        return StateOf(ctx);
      }
      wake = std::min(t, now + seconds(1));
      if (yield) wake = std::min(wake, std::max(t, now + kYield));
    }
    // Sleep at most a second at a time so changes of share, limit or pause take effect soon.
    if (clock_->sleepUntil(ctx, wake) == Wake::Ended || ctx.done()) return StateOf(ctx);
  }
}

void Limiter::ok(int64_t units) {
  if (units == 0) return;
  std::lock_guard lock(mu_);
  Time now = clock_->now();
  prune(now);
  taken_.push_back({now, units});
  takenSum_ += units;
  // Calls still in flight when the limit was learned prove a higher throughput.
  if (!IsZero(learnedAt_) && now - learnedAt_ < seconds(10) && double(takenSum_) > limit_) {
    limit_ = double(takenSum_);
  }
}

Limiter::Refusal Limiter::limited(int64_t units, microseconds retryAfter) {
  std::lock_guard lock(mu_);
  Time now = clock_->now();
  prune(now);
  if (units != 0) {
    for (auto it = spent_.rbegin(); it != spent_.rend(); ++it) {
      if (it->units == units) {
        sum_ -= it->units;
        spent_.erase(std::next(it).base());
        break;
      }
    }
  }
  // A burst of refusals teaches one limit: what went through before the limiter's own pauses.
  // Later refusals of the burst see fewer calls go through (the pauses did that), and learning
  // from them would ratchet the limit down at every refusal. A burst ends once a minute passes
  // without a refusal or a pause.
  if (MoreThan(now, refused_, kWindow) && MoreThan(now, std::max(paused_, asked_), kWindow)) {
    burstTaken_ = takenSum_;
    burstLearned_ = false;
  }
  bool longAfterRefusal = MoreThan(now, refused_, seconds(5));
  bool startedLongAgo = IsZero(started_) || now - started_ >= kWindow;
  refused_ = now;

  Refusal r;
  if (!burstLearned_ && longAfterRefusal && startedLongAgo) {
    double learnedLimit = std::min(limit_, double(std::max(takenSum_, burstTaken_)));
    if (learnedLimit >= 1000) {
      limit_ = learnedLimit;
      learnedAt_ = now;
      burstLearned_ = true;
      r.learned = true;
    }
  }
  // A Retry-After is a wait, as given. Without one the limiter holds the paced calls a second:
  // each refused call then backs off on its own (doubling), so the others find out soon whether
  // Gmail lets calls through again.
  microseconds pause = retryAfter;
  if (pause > microseconds(0)) {
    asked_ = std::max(asked_, AddClamped(now, pause));
  } else {
    pause = r.learned ? microseconds(0) : microseconds(kGuess);
    if (pause > microseconds(0)) paused_ = std::max(paused_, AddClamped(now, pause));
  }
  r.pause = pause;
  r.limit = limit_;
  return r;
}

}  // namespace ambervale::google
