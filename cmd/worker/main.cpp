// ambervale-worker: the background process that owns the archive and talks to Google; the
// application starts it, supervises it and sends it requests over its standard streams.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/worker/program.h"
#include "zumbrel/flags.h"
#include "zumbrel/worker.h"

int main(int argc, char** argv) {
  using namespace ambervale::worker;
  // A reader that has gone must show as a failed write, not end the process mid-write.
  std::signal(SIGPIPE, SIG_IGN);

  zumbrel::WorkerOptions opts;
  opts.Version = std::string(kVersion);
  zumbrel::FlagSet flags(argc > 0 ? argv[0] : "ambervale-worker");
  opts.RegisterFlags(flags);
  flags.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  opts.PrintVersionAndExit();

  auto w = zumbrel::NewWorker(opts);  // with ZUMBREL_HOST set this never returns
  Program program(*w, opts.Quiet);
  auto service = NewService({.keychainService = std::string(kAppID),
                             .log = [&program](const std::string& text) { program.Log(text); }});
  if (!service) {
    program.Log(service.error().text());
  } else {
    program.SetService(std::move(*service));
  }
  program.Publish();
  if (program.service()) {
    program.service()->Start();
    // The accounts have just started: their status goes out with the first event, not half a
    // second later with the first periodic refresh.
    (void)program.freshStatus();
  }
  program.Register();
  auto served = w->Serve();
  if (!served) w->Log("stopped: {}", served.error());
  if (program.service()) program.service()->Stop();
  // Handlers past the drain may still run: end without running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
