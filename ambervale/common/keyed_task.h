// A guard against superseded loads: each begin() for a key starts a new generation, and only the
// answer of the newest generation of its key is taken; older answers are dropped.
#pragma once

#include <cstdint>
#include <utility>

#include <QHash>
#include <QString>

namespace ambervale::common {

class KeyedTask {
 public:
  // A ticket for one load of key.
  struct Ticket {
    QString key;
    uint64_t generation = 0;
  };
  Ticket begin(const QString& key = {}) { return {key, ++generations_[key]}; }
  // True while no later load of the same key has begun.
  bool current(const Ticket& t) const { return generations_.value(t.key) == t.generation; }
  // Drops every load under way.
  void cancelAll() {
    for (auto it = generations_.begin(); it != generations_.end(); ++it) ++it.value();
  }
  // Wraps a callback so it runs only while its ticket is current.
  template <class F>
  auto guard(const Ticket& t, F f) const {
    return [this, t, f = std::move(f)](auto&&... a) {
      if (current(t)) f(std::forward<decltype(a)>(a)...);
    };
  }

 private:
  QHash<QString, uint64_t> generations_;
};

}  // namespace ambervale::common
