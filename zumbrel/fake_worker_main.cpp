// A worker for tests of the supervisor, host mode and the bridge: it echoes, publishes what it is
// given as its state, writes lines to standard error, exits or hangs on command.
//   -exit N       exit with status N at once, before serving
//   -linger       keep running after the end of input (until killed)
//   -interval MS  the state push interval
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "zumbrel/worker.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bool linger = false;
  int interval = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-exit" && i + 1 < argc) std::_Exit(std::atoi(argv[++i]));
    if (a == "-linger") linger = true;
    if (a == "-interval" && i + 1 < argc) interval = std::atoi(argv[++i]);
  }
  zumbrel::WorkerOptions opts;
  opts.Version = "9.9.9";
  opts.StateInterval = std::chrono::milliseconds(interval);
  auto w = zumbrel::NewWorker(opts);
  auto state = zumbrel::NewState(*w, zumbrel::RawJSON{});

  using Res = ambervale::Result<std::optional<std::string>>;
  auto obj = [](std::string_view p) {
    auto j = nlohmann::json::parse(p.empty() ? std::string_view("{}") : p, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
  };
  // The payload back as it came.
  w->route("echo", [](const ambervale::Context&, std::string_view p) -> Res {
    if (p.empty()) return std::nullopt;
    return std::string(p);
  });
  // A reply with neither payload nor error.
  w->route("none", [](const ambervale::Context&, std::string_view) -> Res { return std::nullopt; });
  // {"e": text}: refuses with that text.
  w->route("fail", [&](const ambervale::Context&, std::string_view p) -> Res {
    return std::unexpected(ambervale::Error(obj(p).value("e", std::string("refused"))));
  });
  // Publishes the payload as the state.
  w->route("event", [&](const ambervale::Context&, std::string_view p) -> Res {
    state->Do([&](zumbrel::RawJSON& v) { v.bytes = std::string(p); });
    return std::nullopt;
  });
  // {"n": count, "text": prefix}: that many numbered lines on standard error.
  w->route("log", [&](const ambervale::Context&, std::string_view p) -> Res {
    auto j = obj(p);
    int n = j.value("n", 1);
    std::string text = j.value("text", std::string("line"));
    for (int i = 0; i < n; ++i) {
      std::string line = text + " " + std::to_string(i) + "\n";
      (void)ambervale::WriteAll(2, line);
    }
    return std::nullopt;
  });
  // {"code": n}: exits at once without answering.
  w->route("exit", [&](const ambervale::Context&, std::string_view p) -> Res {
    std::_Exit(obj(p).value("code", 0));
  });
  // Publishes {"hanging":true}, so a test knows the request has arrived, then never answers and
  // ignores the end of input.
  w->route("hang", [&](const ambervale::Context&, std::string_view) -> Res {
    state->Do([](zumbrel::RawJSON& v) { v.bytes = R"({"hanging":true})"; });
    for (;;) std::this_thread::sleep_for(1h);
  });
  w->route("pid", [](const ambervale::Context&, std::string_view) -> Res {
    return std::to_string(::getpid());
  });
  // What the child sees of its setting up.
  w->route("env", [&](const ambervale::Context&, std::string_view) -> Res {
    nlohmann::json j;
    const char* serve = std::getenv("ZUMBREL_SERVE");
    j["serve"] = serve ? serve : "";
    j["args"] = std::vector<std::string>(argv + 1, argv + argc);
    char cwd[4096];
    j["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    return j.dump();
  });
  // Prints on what the program thinks is its standard output.
  w->route("print", [&](const ambervale::Context&, std::string_view p) -> Res {
    std::cout << obj(p).value("text", std::string("printed")) << std::endl;
    return std::nullopt;
  });
  auto res = w->Serve();
  if (!res) w->Log("stopped: {}", res.error());
  if (linger) {
    for (;;) std::this_thread::sleep_for(1h);
  }
  std::_Exit(0);
}
