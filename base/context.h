// Cancellation and deadlines for tasks, waits and transfers; a parent's end ends its children.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"

namespace ambervale {

// The errors a context ends with.
extern const Error kCancelled;  // "the request was cancelled"
extern const Error kTimedOut;   // "the request took too long"

namespace detail {
struct ContextState;
}

// A handle on shared cancellation state; cheap to copy. Deadlines are steady-clock instants.
class Context {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // A context that never ends.
  static Context Unbounded();

  // A child that ends when cancel() is called, when this one ends, or at its deadline.
  std::pair<Context, std::function<void()>> withCancel() const;
  std::pair<Context, std::function<void()>> withDeadline(Deadline d) const;
  std::pair<Context, std::function<void()>> withTimeout(std::chrono::nanoseconds d) const;

  // Empty while the context runs; kCancelled or kTimedOut once it has ended.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }
  std::optional<Deadline> deadline() const;

  // Runs fn (at most once, on the cancelling thread or at once when already cancelled) when the
  // context is cancelled; a deadline alone does not call it, so waiters also wait until deadline().
  // The callback stays registered while the returned token lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    std::shared_ptr<detail::ContextState> state_;
    std::list<std::function<void()>>::iterator it_;
    bool active_ = false;
  };
  Registration onCancel(std::function<void()> fn) const;

  // Waits on cv (with lock held on entry) until pred holds, the context ends or until (whichever
  // first). Returns pred().
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::chrono::steady_clock::time_point until,
                 const std::function<bool()>& pred) const;
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& pred) const {
    return waitUntil(lock, cv, std::chrono::steady_clock::time_point::max(), pred);
  }

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// A mutex whose lock can also be waited for under a context, so that a wait behind a long holder
// ends with the context's error instead of lasting for ever. Usable with std::unique_lock.
class ContextMutex {
 public:
  void lock();
  void unlock();
  // Takes the mutex, or answers the context's error when the context ends first.
  Result<void> lock(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;  // guarded by mu_
};

}  // namespace ambervale
