// A stand-in program for the hand-over tests: it yields to a running copy (printing the note and
// ending with status 0), or listens, printing "listening <pid>" and "reopen" for each request, until
// its standard input ends. Its one argument is the application id, "-" for none.
#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "ambervale/client/single_copy.h"

using ambervale::client::ZumbrelSingleCopy;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString id = argc > 1 && QString(argv[1]) != "-" ? QString(argv[1]) : QString();
  ZumbrelSingleCopy::yieldToRunningCopy(id);
  auto listener = ZumbrelSingleCopy::reopenRequests(id);
  if (!listener) {
    std::printf("cannot listen\n");
    return 3;
  }
  QObject::connect(listener.get(), &ZumbrelSingleCopy::reopenRequested, [] {
    std::printf("reopen\n");
    std::fflush(stdout);
  });
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[64];
    if (::read(0, buf, sizeof buf) <= 0) app.quit();
  });
  std::printf("listening %lld\n", static_cast<long long>(::getpid()));
  std::fflush(stdout);
  return app.exec();
}
