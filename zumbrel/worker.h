// The serving half of a worker process: request envelopes in on standard input, one reply per
// request and the published state as events out on standard output, log lines on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "zumbrel/envelope.h"
#include "zumbrel/field.h"
#include "zumbrel/flags.h"
#include "zumbrel/line_writer.h"

namespace zumbrel {

using ambervale::Context;

struct WorkerOptions {
  bool JSON = false;   // -json: write events to standard output even when not serving
  bool Quiet = false;  // -quiet: Log writes nothing
  std::string Version;
  int In = -1, Out = -1;  // explicit request and envelope streams (both, or neither)
  int LogFd = 2;          // the log stream
  std::chrono::nanoseconds StateInterval{0};  // 0 or less: 100 ms
  bool ShowVersion = false;  // -version
  // How long the end of input waits for running handlers.
  std::chrono::nanoseconds DrainLimit = std::chrono::seconds(5);
  // Requests handled at once; the rest wait their turn in arrival order. 0 or less: 64.
  int MaxRequests = 0;
  // Starts a thread for fn; throws std::system_error when the system has none to give. Tests
  // replace it to make that happen.
  std::function<std::jthread(std::function<void()>)> StartThread;
  ambervale::Clock* clock = nullptr;  // the state push and Every; the real clock when null

  // Adds -json, -quiet and -version.
  void RegisterFlags(FlagSet& flags);
  // With -version: prints Version (or "0.0.0") and exits 0. Otherwise returns.
  void PrintVersionAndExit() const;
};

// A request's raw JSON result, answered as the value it holds (compacted when it has line breaks).
struct RawJSON {
  std::string bytes;
};
// A result of no value: the reply carries neither `p` nor `e`.
struct NoResult {};

// Result of a route: JSON bytes, or none.
using Handler = std::function<Result<std::optional<std::string>>(const Context&, std::string_view)>;

class StateBase {
 public:
  virtual ~StateBase() = default;
  virtual Result<std::string> encode() = 0;
};

class Worker {
 public:
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Unless Quiet, writes the text and a line feed to standard error.
  template <class... Args>
  void Log(fmt::format_string<Args...> f, Args&&... args) {
    logLine(fmt::format(f, std::forward<Args>(args)...));
  }
  void logLine(std::string_view text);

  // Serves until input ends (then cancels the worker context and drains handlers for at most
  // DrainLimit). Fails only for a read error or an over-long line. Without serving it never returns.
  Result<void> Serve();

  // The context every handler receives; cancelled when input ends.
  const Context& context() const { return ctx_; }
  bool serving() const { return serve_; }

  // Registers fn under name; a second registration of a name ends the program.
  void route(const std::string& name, Handler fn);
  // Looks the name up and calls it outside the router's lock.
  Result<std::optional<std::string>> dispatch(const Context& ctx, const std::string& name,
                                              std::string_view payload);

  void attachState(std::shared_ptr<StateBase> s);
  // Starts a task that runs fn every interval (the first one interval from now) until the
  // worker context ends.
  void every(std::chrono::nanoseconds interval, std::function<void()> fn);
  // Writes one envelope if there is an envelope writer; a failed write is ignored.
  void write(const Envelope& env);

 private:
  friend std::unique_ptr<Worker> NewWorker(WorkerOptions opts);
  explicit Worker(WorkerOptions opts);
  void emitState(std::chrono::nanoseconds interval);
  // A request and its place in the order requests were read (from 1).
  struct Arrived {
    Envelope env;
    uint64_t order = 0;
  };
  void runRequest(Arrived req);
  // Runs req now when fewer than MaxRequests run, else queues it.
  void accept(Arrived req);
  // A request thread: req, then queued ones until none is left.
  void serveFrom(Arrived req, std::list<std::jthread>::iterator self);
  ambervale::Clock& clock() const;

  WorkerOptions opts_;
  bool serve_ = false, piped_ = false;
  Context ctx_ = Context::Unbounded();
  std::function<void()> cancel_;
  int in_ = 0, out_ = 1;
  std::unique_ptr<LineWriter> enc_;

  std::shared_mutex routerMu_;
  std::unordered_map<std::string, Handler> routes_;  // guarded by routerMu_

  std::shared_ptr<StateBase> state_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int inFlight_ = 0;              // guarded by tasksMu_: running and queued requests
  int running_ = 0;               // guarded by tasksMu_: request threads
  std::deque<Arrived> queued_;    // guarded by tasksMu_
  uint64_t read_ = 0;             // requests read so far; the reading thread's own
  std::list<std::jthread> done_;  // guarded by tasksMu_: finished request threads to join
  std::list<std::jthread> requests_;  // guarded by tasksMu_
  std::list<std::jthread> loops_;     // state push and Every; joined at destruction
};

// The place of the request this thread answers in the order the worker read its requests (from 1;
// a later request has a larger one, whichever thread reaches its handler first); 0 on a thread
// that answers none.
uint64_t RequestOrder();

// Makes the worker. With ZUMBREL_HOST set the process becomes a host-mode relay and this never
// returns. Serving with no explicit streams moves the process's standard output to standard
// error, so only envelopes reach the envelope stream.
std::unique_ptr<Worker> NewWorker(WorkerOptions opts);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Resp>
Result<std::optional<std::string>> encodeResult(const Resp& r) {
  using nlohmann::json;
  try {
    if constexpr (std::is_same_v<Resp, NoResult>) {
      return std::nullopt;
    } else if constexpr (std::is_same_v<Resp, RawJSON>) {
      if (r.bytes.empty()) return std::nullopt;
      if (!IsOneJSONValue(r.bytes)) return ambervale::Fail("the result is not one JSON value");
      return CompactJSON(r.bytes);
    } else if constexpr (IsOptional<Resp>::value) {
      if (!r) return std::nullopt;
      return encodeResult(*r);
    } else if constexpr (std::is_same_v<Resp, json> || std::is_same_v<Resp, nlohmann::ordered_json>) {
      return r.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
      nlohmann::ordered_json j = r;
      return j.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  } catch (const std::exception& e) {
    return ambervale::Fail("{}", e.what());
  }
}

// Decodes a request's payload into a zero record; "null" leaves it zero.
template <class Req>
Result<Req> decodeRequest(std::string_view payload) {
  Req req{};
  if (payload.empty()) return req;
  try {
    auto j = nlohmann::json::parse(payload);
    if (j.is_null()) return req;
    if (!j.is_object()) return ambervale::Fail("the payload is {}, not an object", j.type_name());
    j.get_to(req);
  } catch (const std::exception& e) {
    return ambervale::Fail("{}", e.what());
  }
  return req;
}
}  // namespace detail

// Registers a typed handler: the payload is decoded into a zero Req (a failure answers
// "cannot read a <name> request: ..."), fn is called, its Resp is encoded as the reply.
// Req needs a from_json(const nlohmann::json&, Req&); Resp may be RawJSON, NoResult, a JSON value,
// a std::optional of one of these, or anything nlohmann::ordered_json converts from.
template <class Req, class Resp>
void Handle(Worker& w, const std::string& name,
            std::function<Result<Resp>(const Context&, const Req&)> fn) {
  w.route(name, [name, fn = std::move(fn)](const Context& ctx, std::string_view payload)
                    -> Result<std::optional<std::string>> {
    auto req = detail::decodeRequest<Req>(payload);
    if (!req) return ambervale::Fail("cannot read a {} request: {}", name, req.error());
    auto resp = fn(ctx, *req);
    if (!resp) return std::unexpected(resp.error());
    auto bytes = detail::encodeResult(*resp);
    if (!bytes) return ambervale::Fail("cannot encode reply: {}", bytes.error());
    return *bytes;
  });
}

// The published state: a value of T behind a mutex, pushed as event payloads when its JSON changes.
template <class T>
class State : public StateBase {
 public:
  State(Worker* w, T v) : w_(w), v_(std::move(v)) {}

  // Runs fn on the value under the mutex.
  void Do(const std::function<void(T&)>& fn) {
    std::lock_guard l(mu_);
    fn(v_);
  }
  // The value's JSON under the mutex.
  Result<std::string> JSON() {
    std::lock_guard l(mu_);
    auto b = detail::encodeResult(v_);
    if (!b) return std::unexpected(b.error());
    return b->value_or("null");
  }
  Result<std::string> encode() override { return JSON(); }
  // Runs Do(fn) every interval (the first one interval from now) until the worker context ends.
  void Every(std::chrono::nanoseconds interval, std::function<void(T&)> fn) {
    w_->every(interval, [this, fn = std::move(fn)] { Do(fn); });
  }

 private:
  Worker* w_;
  std::mutex mu_;
  T v_;  // guarded by mu_
};

// Makes the published state and attaches it to the worker.
template <class T>
std::shared_ptr<State<T>> NewState(Worker& w, T initial) {
  auto s = std::make_shared<State<T>>(&w, std::move(initial));
  w.attachState(s);
  return s;
}

}  // namespace zumbrel
