// Waiting in the view tests: the event loop runs until what a test waits for holds, or a while
// has passed (testing/wait.h's wait, the event loop running between its looks).
#pragma once

#include <chrono>

#include <QCoreApplication>

#include "testing/wait.h"

namespace ambervale::testing {

// Runs the event loop until done() or about limit ms have passed; answers done().
template <class F>
bool until(F done, int limit = 5000) {
  return WaitUntil(done, std::chrono::milliseconds(limit),
                   [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }) ||
         done();
}

}  // namespace ambervale::testing
