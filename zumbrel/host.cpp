#include "zumbrel/host.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/text.h"
#include "zumbrel/process.h"
#include "zumbrel/supervisor.h"

namespace zumbrel {

bool Hosting() {
  const char* v = std::getenv("ZUMBREL_HOST");
  return v && *v;
}

std::vector<std::string> Without(const std::vector<std::string>& env, const std::string& name) {
  std::vector<std::string> out;
  std::string prefix = name + "=";
  for (const auto& e : env) {
    if (e.compare(0, prefix.size(), prefix) != 0) out.push_back(e);
  }
  return out;
}

Envelope Failed(uint64_t id, const Error& err) {
  Envelope env{.t = std::string(kReply), .id = id, .e = err.text()};
  if (const RemoteError* r = ambervale::As<RemoteError>(err)) {
    env.c = "refused";
    env.e = r->Message;
  } else if (ambervale::Is(err, kAlreadyRunning)) {
    env.c = "already_running";
  } else if (ambervale::Is(err, kWorkerNotRunning)) {
    env.c = "not_running";
  } else {
    env.c = "failed";
  }
  return env;
}

namespace {

// Our own arguments after the program name, from the kernel's copy of the command line.
std::vector<std::string> ownArgs() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

class Relay {
 public:
  explicit Relay(std::string exe) {
    SupervisorOptions o;
    o.Path = std::move(exe);
    o.Args = ownArgs();
    o.Env = Without(Environment(), "ZUMBREL_HOST");
    o.OnEvent = [this](std::string_view p) { write(Envelope{.t = std::string(kEvent), .p = std::string(p)}); };
    o.OnLog = [](std::string_view line) {
      std::string out = "worker: " + std::string(line) + "\n";
      (void)ambervale::WriteAll(2, out);
    };
    o.OnStateChange = [this](RunState s) {
      {
        // The loop may report its first state before Supervise has returned to us.
        std::unique_lock l(readyMu_);
        readyCv_.wait(l, [this] { return ready_; });
      }
      write(Envelope{.t = std::string(kState), .p = stateObject(s)});
    };
    auto sup = Supervisor::Supervise(std::move(o));
    std::lock_guard l(readyMu_);
    sup_ = std::move(sup);
    ready_ = true;
    readyCv_.notify_all();
  }

  void write(const Envelope& env) {
    std::string line = EncodeEnvelope(env);
    std::lock_guard l(outMu_);
    (void)ambervale::WriteAll(1, line);
  }

  std::string stateObject(RunState s) {
    nlohmann::ordered_json j;
    j["state"] = String(s);
    j["restarts"] = sup_->Restarts();
    return j.dump();
  }
  Envelope control(const Envelope& in) {
    Envelope out{.t = std::string(kReply), .id = in.id};
    if (in.n == "state") {
      out.p = stateObject(sup_->State());
    } else if (in.n == "latest") {
      out.p = sup_->Latest();
    } else if (in.n == "stop") {
      sup_->Stop();
    } else {
      return Failed(in.id, ambervale::Errorf("zumbrel: no control request named {}",
                                             ambervale::Quote(in.n)));
    }
    return out;
  }

  Envelope answer(const Envelope& in) {
    if (in.t == kControl) return control(in);
    auto res = sup_->Call(Context::Unbounded(), in.n, in.p);
    if (!res) return Failed(in.id, res.error());
    return Envelope{.t = std::string(kReply), .id = in.id, .p = std::move(*res)};
  }

  [[noreturn]] void run() {
    if (auto err = sup_->Err()) write(Failed(0, *err));
    LineReader reader(0);
    for (;;) {
      auto line = reader.next();
      if (!line) {
        // A request too long to read ends only itself: the reader drops its rest.
        const auto* l = ambervale::As<LongLine>(line.error());
        if (!l) break;
        // Refused, as the worker refuses a request it cannot carry out: no fault of the host's.
        if (auto id = SalvageID(l->head); id && *id != 0) {
          write(Envelope{.t = std::string(kReply), .id = *id, .e = std::string(kTooLong), .c = "refused"});
        }
        continue;
      }
      if (!*line) break;
      auto env = DecodeEnvelope(**line);
      if (!env) {
        // Answered as the worker answers it, refused as a request it cannot carry out.
        if (auto reply = UnreadableReply(**line, env.error())) {
          reply->c = "refused";
          write(*reply);
        }
        continue;
      }
      std::lock_guard l(tasksMu_);
      finished_.clear();  // their threads have ended or are about to: joining is immediate
      auto it = tasks_.emplace(tasks_.end());
      *it = std::jthread([this, it, req = std::move(*env)] {
        write(answer(req));
        std::lock_guard g(tasksMu_);
        finished_.splice(finished_.end(), tasks_, it);
        tasksCv_.notify_all();
      });
    }
    sup_->Stop();
    {
      // Every request answers once the stop is raised; wait until all have written.
      std::unique_lock l(tasksMu_);
      tasksCv_.wait(l, [this] { return tasks_.empty(); });
    }
    std::_Exit(0);
  }

  std::unique_ptr<Supervisor> sup_;

 private:
  std::mutex outMu_;
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  std::list<std::jthread> tasks_;     // guarded by tasksMu_: requests being answered
  std::list<std::jthread> finished_;  // guarded by tasksMu_: answered, to be joined
  std::mutex readyMu_;
  std::condition_variable readyCv_;
  bool ready_ = false;  // guarded by readyMu_
};

}  // namespace

void Host() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    std::string msg = "zumbrel: cannot find this executable: " +
                      ambervale::SystemError("readlink /proc/self/exe", errno).text() + "\n";
    (void)ambervale::WriteAll(2, msg);
    std::_Exit(1);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Never destroyed: the process ends inside run().
  auto* relay = new Relay(std::string(buf, static_cast<size_t>(n)));
  relay->run();
}

}  // namespace zumbrel
