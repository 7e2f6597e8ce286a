/*
 * Gives C callers one process-wide worker supervisor, with strings in and malloc'd JSON strings
 * out. A start publishes the supervisor in the shared Library; calls copy that pointer under the
 * lock and talk to the worker outside it. Events come the other way: the supervisor's callback
 * stores the newest payload and wakes waiters, while log lines pass through a bounded queue to a
 * printing thread. A reply is an object with "p" for a payload, "code" and "e" for an error, or
 * nothing inside for plain success, and the caller gives it back to ZumbrelFree.
 */
#include "zumbrel/cshim/cshim.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "zumbrel/envelope.h"
#include "zumbrel/host.h"
#include "zumbrel/supervisor.h"

namespace zumbrel::cshim {
namespace {

constexpr size_t kLogQueue = 256;

// The worker's standard-error lines on their way to ours. A line stays in the queue while it is
// being written, so at most 256 lines wait in all, the one in hand included.
class LogPrinter {
 public:
  // Never blocks: a line is dropped while the queue is full.
  void offer(std::string_view line) {
    std::lock_guard l(mu_);
    if (lines_.size() >= kLogQueue) return;
    lines_.emplace_back(line);
    cv_.notify_one();
  }
  void start() {
    thread_ = std::jthread([this] { run(); });
  }

 private:
  void run() {
    for (;;) {
      std::string line;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [this] { return !lines_.empty(); });
        // The line is copied, not popped, so that it still counts against kLogQueue during the
        // write. The write itself runs without mu_, so a slow standard error does not hold up
        // offer().
        line = "worker: " + lines_.front() + "\n";
      }
      (void)ambervale::WriteAll(2, line);
      std::lock_guard l(mu_);
      // Still the line just written: offer() only appends, and no other thread removes lines.
      lines_.pop_front();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;  // guarded by mu_
  std::jthread thread_;            // runs for the life of the process
};

struct Library {
  std::mutex startMu;  // taken before mu, never after
  std::mutex mu;
  std::shared_ptr<Supervisor> sup;  // guarded by mu
  std::string latest;               // guarded by mu
  // Counts events; seen is the count at the last one ZumbrelWaitForEvent handed out, so seen never
  // passes seq.
  uint64_t seq = 0;                 // guarded by mu
  uint64_t seen = 0;                // guarded by mu
  std::condition_variable changed;  // with mu: a new event
  std::once_flag logOnce;
  LogPrinter printer;
};

// Threads may still wait in it or print from it at exit, so it is never destroyed.
Library& lib() {
  static Library* l = [] {
    std::signal(SIGPIPE, SIG_IGN);  // a worker gone mid-write must not end the application
    return new Library;
  }();
  return *l;
}

// Copies s with its terminating zero, 3 bytes for "{}", into malloc'd memory, because ZumbrelFree
// releases it with free().
char* dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) std::abort();
  std::memcpy(out, s.data(), s.size() + 1);
  return out;
}

// An empty payload means there is none, so the reply has no "p" at all; a payload of 1 gives
// {"p":1}.
char* payloadReply(const std::string& payload) {
  if (payload.empty()) return dup("{}");
  return dup("{\"p\":" + CompactJSON(payload) + "}");
}

char* errorReply(std::string_view code, std::string_view text) {
  return dup("{\"code\":" + JSONString(code) + ",\"e\":" + JSONString(text) + "}");
}

char* errorReply(const Error& err) {
  Envelope f = Failed(0, err);
  return errorReply(f.c, f.e);
}

std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// Runs the body of an entry point and turns an exception into an error reply, since none may cross
// into C. Building that reply allocates and can throw too, hence the inner try.
template <class F>
char* guarded(F f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    try {
      return errorReply("failed", e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  // Allocation itself failed; the fixed text is all we can still give.
  return dup(R"({"code":"failed","e":"unexpected failure"})");
}

// Runs on the supervisor's side, not the caller's. It keeps only the newest payload; seq still
// moves on for an event whose payload equals the last.
void onEvent(std::string_view payload) {
  Library& l = lib();
  {
    std::lock_guard g(l.mu);
    l.latest = std::string(payload);
    ++l.seq;
  }
  l.changed.notify_all();
}

char* call(const char* name, const char* payload) {
  Library& l = lib();
  // The copy keeps the supervisor alive if ZumbrelStop takes it out of the Library meanwhile, and
  // lets the call run without mu, which onEvent needs.
  std::shared_ptr<Supervisor> sup;
  {
    std::lock_guard g(l.mu);
    sup = l.sup;
  }
  if (!sup) {
    return errorReply(ambervale::Errorf("{}: ZumbrelStart has not been called, or ZumbrelStop has",
                                        kWorkerNotRunning));
  }
  std::string p = str(payload);
  if (!IsOneJSONValue(p)) {
    // Parsed again only for the parser's message, which tells the caller what is wrong. The fixed
    // text below serves when the parser accepts what IsOneJSONValue refused.
    try {
      auto ignored = nlohmann::json::parse(p);
      (void)ignored;
    } catch (const std::exception& e) {
      return errorReply("failed", e.what());
    }
    return errorReply("failed", "the payload is not one JSON value");
  }
  auto res = sup->Call(ambervale::Context::Unbounded(), str(name), p);
  if (!res) return errorReply(res.error());
  return payloadReply(*res);
}

}  // namespace
}  // namespace zumbrel::cshim

using namespace zumbrel;
using namespace zumbrel::cshim;

extern "C" char* ZumbrelStart(const char* path, const char* args) {
  return guarded([&]() -> char* {
    Library& l = lib();
    std::vector<std::string> argv;
    // Null or empty means no arguments. ["a","b"] gives two; ["a",1] is refused with the offending
    // value 1 in the message, as both throws below land in the catch that adds the prefix.
    if (std::string a = str(args); !a.empty()) {
      try {
        auto j = nlohmann::json::parse(a);
        if (!j.is_array()) throw std::runtime_error("the argument list is not a JSON array");
        for (const auto& v : j) {
          if (!v.is_string()) throw std::runtime_error("an argument is not a JSON string: " + v.dump());
          argv.push_back(v.get<std::string>());
        }
      } catch (const std::exception& e) {
        return errorReply("failed", std::string("cannot read the argument list: ") + e.what());
      }
    }
    // Held to the end, so of two starts at once the second waits and then finds the first one's
    // supervisor instead of launching another.
    std::lock_guard start(l.startMu);
    {
      std::lock_guard g(l.mu);
      if (l.sup) return errorReply("failed", "already started");
    }
    // Once per process, not per start: the printing thread never ends, so assigning a new jthread
    // over it after a stop would wait forever to join it.
    std::call_once(l.logOnce, [&] { l.printer.start(); });
    SupervisorOptions o;
    o.Path = str(path);
    o.Args = std::move(argv);
    o.Serve = InProcessWorker();
    o.OnEvent = onEvent;
    o.OnLog = [&l](std::string_view line) { l.printer.offer(line); };
    std::shared_ptr<Supervisor> sup = Supervisor::Supervise(std::move(o));
    // Checked before the supervisor is published, so a failed start leaves sup empty and
    // ZumbrelStart can be called again.
    if (auto err = sup->Err()) return errorReply(*err);
    std::lock_guard g(l.mu);
    l.sup = std::move(sup);
    return dup("{}");
  });
}

extern "C" char* ZumbrelCall(const char* name, const char* payload) {
  return guarded([&] { return call(name, payload); });
}

// The same path as ZumbrelCall, with an empty name.
extern "C" char* ZumbrelRequest(const char* payload) {
  return guarded([&] { return call("", payload); });
}

// Does not touch seen, so an event read here is still delivered by ZumbrelWaitForEvent. Before the
// first event the reply is {}.
extern "C" char* ZumbrelLatest(void) {
  return guarded([] {
    Library& l = lib();
    std::lock_guard g(l.mu);
    return payloadReply(l.latest);
  });
}

extern "C" char* ZumbrelWaitForEvent(void) {
  return guarded([] {
    Library& l = lib();
    std::string latest;
    {
      std::unique_lock g(l.mu);
      // Compares counts rather than waiting for a signal, so an event that came before the call
      // returns at once. Events in between merge: with seen 2 and seq 5, one call returns the
      // fifth payload and sets seen to 5. As seen is shared, one of several waiters takes the
      // event and the others wait on.
      l.changed.wait(g, [&] { return l.seen < l.seq; });
      l.seen = l.seq;
      latest = l.latest;
    }
    return payloadReply(latest);
  });
}

extern "C" char* ZumbrelState(void) {
  return guarded([] {
    Library& l = lib();
    std::shared_ptr<Supervisor> sup;
    {
      std::lock_guard g(l.mu);
      sup = l.sup;
    }
    std::string word = sup ? std::string(String(sup->State())) : "stopped";
    return dup("{\"p\":" + JSONString(word) + "}");
  });
}

extern "C" char* ZumbrelRestarts(void) {
  return guarded([] {
    Library& l = lib();
    std::shared_ptr<Supervisor> sup;
    {
      std::lock_guard g(l.mu);
      sup = l.sup;
    }
    // The count belongs to the current supervisor, so it is 0 after a stop.
    return dup("{\"p\":" + std::to_string(sup ? sup->Restarts() : 0) + "}");
  });
}

extern "C" void ZumbrelStop(void) {
  try {
    Library& l = lib();
    std::shared_ptr<Supervisor> sup;
    {
      std::lock_guard g(l.mu);
      // Emptied under mu but stopped outside it, so events that arrive during the stop can still
      // take the lock. A second ZumbrelStop finds nothing and returns.
      sup.swap(l.sup);
    }
    if (sup) sup->Stop();
  } catch (...) {
  }
}

extern "C" void ZumbrelFree(char* s) { std::free(s); }
