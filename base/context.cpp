/*
 * Keeps a tree of shared states in which a cancel runs downwards: a child registers a callback
 * with its parent, and the parent's cancel() calls it. Deadlines are not pushed: a child takes the
 * earlier of its own and its parent's when it is made, and err() compares that with the steady
 * clock. Waits need both, so a registered callback wakes the condition variable and the deadline
 * bounds the wait.
 */
#include "base/context.h"

#include <thread>
#include <vector>

namespace ambervale {

const Error kCancelled = Error::Sentinel("the request was cancelled");
const Error kTimedOut = Error::Sentinel("the request took too long");

namespace detail {
struct ContextState {
  std::mutex mu;
  bool canceled = false;                       // guarded by mu
  std::optional<Context::Deadline> deadline;   // fixed at creation (the earlier of own and parent's)
  std::list<std::function<void()>> callbacks;  // guarded by mu
  // While cancel runs the callbacks, a registration being dropped on another thread waits, so
  // nothing a callback touches is freed under it.
  bool firing = false;                         // guarded by mu
  std::thread::id firingThread;                // guarded by mu
  std::condition_variable fired;
  std::shared_ptr<ContextState> parent;
  // Takes the child's callback off the parent's list when the child is freed, so a long-lived
  // parent does not collect them.
  Context::Registration parentReg;

  void cancel() {
    std::list<std::function<void()>> run;
    {
      std::lock_guard l(mu);
      if (canceled) return;
      canceled = true;
      firing = true;
      firingThread = std::this_thread::get_id();
      run.swap(callbacks);
    }
    // Run without mu, because a callback may lock it again, as err() and ~Registration do.
    for (auto& fn : run) fn();
    std::lock_guard l(mu);
    firing = false;
    fired.notify_all();
  }
};
}  // namespace detail

Context Context::Unbounded() { return Context(std::make_shared<detail::ContextState>()); }

std::pair<Context, std::function<void()>> Context::withDeadline(Deadline d) const {
  auto child = std::make_shared<detail::ContextState>();
  child->deadline = state_->deadline ? std::min(*state_->deadline, d) : d;
  child->parent = state_;
  // The parent's list holds the child weakly: the child owns its parent, so a strong pointer here
  // would close a circle and keep both alive.
  std::weak_ptr<detail::ContextState> weak = child;
  child->parentReg = Context(state_).onCancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  return {Context(child), [child] { child->cancel(); }};
}

std::pair<Context, std::function<void()>> Context::withCancel() const {
  auto [ctx, cancel] = withDeadline(Deadline::max());
  // Deadline::max() only stood for "no limit"; without a parent's deadline it is taken out again,
  // so that deadline() answers empty.
  if (!state_->deadline) ctx.state_->deadline.reset();
  return {ctx, cancel};
}

std::pair<Context, std::function<void()>> Context::withTimeout(std::chrono::nanoseconds d) const {
  auto now = std::chrono::steady_clock::now();
  // Compared before adding, so a huge timeout ends at Deadline::max() instead of overflowing.
  auto max = Deadline::max() - now;
  auto step = d > max ? max : std::chrono::duration_cast<Deadline::duration>(d);
  return withDeadline(now + step);
}

std::optional<Error> Context::err() const {
  {
    std::lock_guard l(state_->mu);
    if (state_->canceled) return kCancelled;
  }
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) {
    return kTimedOut;
  }
  return std::nullopt;
}

std::optional<Context::Deadline> Context::deadline() const { return state_->deadline; }

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    this->~Registration();
    new (this) Registration(std::move(o));
    o.active_ = false;
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!active_ || !state_) return;
  std::unique_lock l(state_->mu);
  if (!state_->canceled) {
    state_->callbacks.erase(it_);
  } else {
    state_->fired.wait(l, [&] {
      // A callback may drop a registration of this same context, for instance by freeing a child;
      // on the firing thread the wait would be for itself.
      return !state_->firing || state_->firingThread == std::this_thread::get_id();
    });
  }
  active_ = false;
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration r;
  {
    std::lock_guard l(state_->mu);
    if (!state_->canceled) {
      state_->callbacks.push_back(std::move(fn));
      r.state_ = state_;
      r.it_ = std::prev(state_->callbacks.end());
      r.active_ = true;
      return r;
    }
  }
  // Already cancelled: cancel() will not look at the list again, so fn runs here, outside mu, and
  // the token stays inactive.
  fn();
  return r;
}

bool Context::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::chrono::steady_clock::time_point until,
                        const std::function<bool()>& pred) const {
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  // The callback takes the waiter's mutex, so a cancel between our check and the wait is not lost.
  std::mutex* mu = lock.mutex();
  // onCancel may run the callback at once on this thread, and the callback locks this same mutex.
  lock.unlock();
  auto reg = onCancel([mu, &cv] {
    std::lock_guard g(*mu);
    cv.notify_all();
  });
  lock.lock();
  const bool ok = [&] {
    // pred is asked before the context, so an answer that is ready wins over a context that has
    // ended.
    while (!pred()) {
      if (done()) return false;
      if (until == std::chrono::steady_clock::time_point::max()) {
        cv.wait(lock);
      } else if (cv.wait_until(lock, until) == std::cv_status::timeout) {
        return pred();
      }
    }
    return true;
  }();
  // Dropping the registration waits for a cancel that is running it, and that callback takes the
  // waiter's mutex: let go of it meanwhile.
  lock.unlock();
  reg = Registration();
  lock.lock();
  return ok;
}

void ContextMutex::lock() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return !held_; });
  held_ = true;
}

void ContextMutex::unlock() {
  {
    std::lock_guard l(mu_);
    held_ = false;
  }
  // Both forms of lock wait on cv_, and a woken waiter tests held_ again.
  cv_.notify_all();
}

Result<void> ContextMutex::lock(const Context& ctx) {
  std::unique_lock l(mu_);
  if (!ctx.wait(l, cv_, [&] { return !held_; })) {
    return std::unexpected(ctx.err().value_or(kTimedOut));
  }
  held_ = true;
  return {};
}

}  // namespace ambervale
