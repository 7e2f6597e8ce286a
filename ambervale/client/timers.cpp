/*
 * Gives the client one timer interface with two clocks behind it. The real one passes callbacks to
 * Qt's event loop; the fake one keeps them in a map sorted by due instant and sequence number, so
 * the first entry is the next to run, and its clock moves only as timers are run or time is
 * advanced.
 */
#include "ambervale/client/timers.h"

#include <QTimer>

namespace ambervale::client {
namespace {

class RealTimers : public Timers {
 public:
  std::chrono::milliseconds now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  void after(std::chrono::milliseconds d, QObject* context, std::function<void()> f) override {
    QTimer::singleShot(d, context, std::move(f));
  }
};

}  // namespace

Timers& Timers::Real() {
  static RealTimers* t = new RealTimers;  // used by objects that may outlive static destruction
  return *t;
}

void FakeTimers::after(std::chrono::milliseconds d, QObject* context, std::function<void()> f) {
  if (d.count() < 0) d = std::chrono::milliseconds(0);
  // The sequence number keeps timers due at one instant in the order they were made. The flag
  // records that a context was given, which later tells a destroyed context from none.
  timers_.emplace(std::pair{now_ + d, seq_++}, Timer{context, context != nullptr, std::move(f)});
}

std::optional<std::chrono::milliseconds> FakeTimers::next() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

bool FakeTimers::runNext() {
  if (timers_.empty()) return false;
  auto it = timers_.begin();
  now_ = std::max(now_, it->first.first);
  // Taken out of the map before the call, since f may add timers of its own.
  Timer t = std::move(it->second);
  timers_.erase(it);
  if (!t.bound || t.context) t.f();
  return true;
}

void FakeTimers::advance(std::chrono::milliseconds d) {
  // Fixed before any callback runs, because runNext() moves now_. From 0 with d = 10, a timer at 4
  // that sets another for 4 later has that one run at 8, and the clock still ends at 10.
  auto until = now_ + d;
  while (!timers_.empty() && timers_.begin()->first.first <= until) runNext();
  now_ = until;
}

}  // namespace ambervale::client
