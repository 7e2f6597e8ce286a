// Time for the client's pauses: the status poll, the restore watcher, the retry pauses and the
// healthy span. The GUI thread never sleeps; each pause is a single-shot timer. Tests inject
// FakeTimers and move time by hand, so ten-second timelines run at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

namespace ambervale::client {

class Timers {
 public:
  virtual ~Timers() = default;
  // A monotonic instant.
  virtual std::chrono::milliseconds now() const = 0;
  // Runs f on the GUI thread once d has passed, unless context is destroyed first.
  virtual void after(std::chrono::milliseconds d, QObject* context, std::function<void()> f) = 0;
  // Qt's timers and the steady clock; lives as long as the process.
  static Timers& Real();
};

// Time moves only through advance(); due timers run in the order of their instants (then of
// their making), each with now() at its instant.
class FakeTimers : public Timers {
 public:
  std::chrono::milliseconds now() const override { return now_; }
  void after(std::chrono::milliseconds d, QObject* context, std::function<void()> f) override;
  // Runs every timer due within d, timers made meanwhile included; now() ends at now() + d.
  void advance(std::chrono::milliseconds d);
  // Moves to the earliest waiting timer and runs it; false when none waits.
  bool runNext();
  // The instant of the earliest waiting timer, if any.
  std::optional<std::chrono::milliseconds> next() const;
  size_t waiting() const { return timers_.size(); }
  // The instants of every waiting timer, earliest first.
  std::vector<std::chrono::milliseconds> pending() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [key, t] : timers_) out.push_back(key.first);
    return out;
  }

 private:
  struct Timer {
    QPointer<QObject> context;
    bool bound;
    std::function<void()> f;
  };
  std::chrono::milliseconds now_{0};
  uint64_t seq_ = 0;
  std::multimap<std::pair<std::chrono::milliseconds, uint64_t>, Timer> timers_;
};

}  // namespace ambervale::client
