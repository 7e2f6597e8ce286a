// Waiting in the view tests: the event loop runs until what a test waits for holds, or a while
// has passed.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace ambervale::testing {

// Runs the event loop until done() or about limit ms have passed; answers done().
template <class F>
bool until(F done, int limit = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace ambervale::testing
