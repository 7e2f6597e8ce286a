// One copy of the program per user, as the shell uses it: at start the program hands over to a
// copy that already runs; later copies ask this one to reopen its window; and when the worker's
// start was refused because another process runs it, the program hands over once.
#pragma once

#include <functional>

#include "ambervale/client/worker_model.h"

namespace ambervale::app {

// The single-copy check behind a port, so the shell's rule runs in tests.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Hands over to a running copy and ends this process; returns when there is none.
  virtual void yieldToRunningCopy() = 0;
  // Listens for later copies; each one's request runs reopen.
  virtual void listen(std::function<void()> reopen) = 0;
};

class HandOver {
 public:
  HandOver(client::WorkerModelBase& model, SingleInstance& copies);
  // Hands over when the model's start was refused as already running; at most once.
  void check();
  bool handedOver() const { return done_; }

 private:
  client::WorkerModelBase& model_;
  SingleInstance& copies_;
  bool done_ = false;
};

}  // namespace ambervale::app
