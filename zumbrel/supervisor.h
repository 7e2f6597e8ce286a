// The supervisor keeps one worker running for a client: it starts the worker as a child process
// (or in this process over pipes), restarts it whenever it ends unasked with a doubling pause,
// pairs requests with replies, hands on events and log lines, and holds the worker lock so that
// one worker runs per worker path and user.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "zumbrel/envelope.h"
#include "zumbrel/line_writer.h"
#include "zumbrel/lock.h"

namespace zumbrel {

using ambervale::Context;

// "a worker is already running for this application"; wrapped "… (process N)" when the lock
// file names its holder.
extern const Error kAlreadyRunning;
// "zumbrel: the worker is not running": the request never reached a worker.
extern const Error kWorkerNotRunning;
// "zumbrel: the worker stopped before it answered": the request reached a worker that then ended
// (or was stopped); it may have been carried out and is never sent again.
extern const Error kWorkerStopped;

// The worker's own refusal; the error text is "zumbrel: worker refused the request: " + Message.
struct RemoteError {
  std::string Message;
};
Error MakeRemoteError(std::string message);

enum class RunState : int { Starting = 0, Running = 1, Restarting = 2, Stopped = 3 };
// "starting", "running", "restarting", "stopped", else "unknown".
std::string_view String(RunState s);

struct SupervisorOptions {
  std::string Path;               // the worker executable
  std::vector<std::string> Args;  // after the program name
  std::string Dir;                // the child's working folder; empty: ours
  // The child's whole environment; absent: ours. ZUMBREL_SERVE=1 replaces any ZUMBREL_SERVE.
  std::optional<std::vector<std::string>> Env;
  // When given, the worker runs in this process over two pipes (requests in, envelopes out).
  std::function<Result<void>(int in, int out)> Serve;  // see ServeFunc
  std::function<void(std::string_view payload)> OnEvent;
  std::function<void(std::string_view line)> OnLog;  // stderr lines and our own notes
  std::function<void(RunState)> OnStateChange;
  std::chrono::nanoseconds Backoff{0};     // first pause; 200 ms when not above zero
  std::chrono::nanoseconds MaxBackoff{0};  // 30 s when not above zero
  std::chrono::nanoseconds Healthy{0};     // 30 s when not above zero
  std::string Lock;                        // lock key; empty: the worker's real path
  bool NoLock = false;
  std::chrono::nanoseconds KillDelay{0};   // after closing input on Stop; 3 s when not above zero
  std::chrono::nanoseconds StopWait{0};    // Stop's longest wait; 5 s when not above zero
  ambervale::Clock* clock = nullptr;       // pauses and run lengths; the real clock when null
};

// A worker served inside this process: requests are read from `in`, envelopes written to `out`.
using ServeFunc = std::function<Result<void>(int in, int out)>;

// The process-wide slot for an in-process worker (empty unless a program fills it).
ServeFunc InProcessWorker();
void SetInProcessWorker(ServeFunc fn);

class Supervisor {
 public:
  // Takes the lock and starts supervising in the background. Never fails: a failed start shows
  // in Err() and leaves the supervisor stopped.
  static std::unique_ptr<Supervisor> Supervise(SupervisorOptions opts);
  // Stops first.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The error of a failed start, else none.
  std::optional<Error> Err();
  RunState State();
  int64_t Restarts();
  // The payload of the newest event, empty before the first.
  std::string Latest();

  // Sends one request (raw JSON payload, empty for none) and waits for its reply: the reply's
  // payload (empty when it has none); a RemoteError for the worker's refusal; kWorkerNotRunning
  // when no worker takes it; kWorkerStopped when the worker ended before answering; the
  // context's error. Ids count from 1 for the life of the supervisor.
  Result<std::string> Call(const Context& ctx, std::string_view name, std::string_view payload);
  // Call with no name.
  Result<std::string> Request(const Context& ctx, std::string_view payload);

  // Ends supervision: closes the worker's input, kills it if it has not ended after KillDelay,
  // waits at most StopWait, releases the lock. Any number of calls from any thread.
  void Stop();

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Envelope> reply;  // guarded by mu
    bool closed = false;            // guarded by mu
  };

  explicit Supervisor(SupervisorOptions opts);
  void loop();
  Result<void> runOnce();
  Result<void> runInProcess();
  void readEvents(int fd);
  // Hands a reply to the caller waiting for its id, if any.
  void answer(Envelope reply);
  void readLogs(int fd);
  void setState(RunState s);
  void attach(std::shared_ptr<LineWriter> w);
  void detach();
  void log(std::string_view line);
  ambervale::Clock& clock() const;

  SupervisorOptions opts_;
  std::mutex mu_;
  RunState state_ = RunState::Starting;     // guarded by mu_
  std::shared_ptr<LineWriter> stdin_;       // guarded by mu_; present while a worker runs
  uint64_t nextID_ = 0;                     // guarded by mu_
  std::map<uint64_t, std::shared_ptr<Slot>> pending_;  // guarded by mu_
  std::string latest_;                      // guarded by mu_
  int64_t restarts_ = 0;                    // guarded by mu_
  std::optional<Error> startErr_;           // guarded by mu_

  Context stopCtx_ = Context::Unbounded();
  std::function<void()> raiseStop_;
  ambervale::Signal done_;
  std::mutex lockMu_;
  std::unique_ptr<WorkerLock> lock_;        // guarded by lockMu_
  std::jthread loop_;
};

}  // namespace zumbrel
