/*
 * Runs a worker on a background thread, run after run, and pairs callers' requests with its
 * replies. For each run loop() uses a child process or an in-process function; attach() publishes
 * the writer to its input, readEvents() passes replies to answer(), and detach() withdraws the
 * writer and wakes callers still waiting. Call() registers a slot under mu_, writes the request
 * and sleeps on the slot. Stop() raises stopCtx_, which ends pauses and waits and closes the
 * worker's input, then waits for done_ and releases the lock.
 */
#include "zumbrel/supervisor.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zumbrel/host.h"
#include "zumbrel/process.h"

namespace zumbrel {

using namespace std::chrono_literals;

const Error kAlreadyRunning = Error::Sentinel("a worker is already running for this application");
const Error kWorkerNotRunning = Error::Sentinel("zumbrel: the worker is not running");
const Error kWorkerStopped = Error::Sentinel("zumbrel: the worker stopped before it answered");

namespace {
std::mutex slotMu;
ServeFunc slot;  // guarded by slotMu
}  // namespace

ServeFunc InProcessWorker() {
  std::lock_guard l(slotMu);
  // Returns a copy, so the caller can run the function without holding slotMu.
  return slot;
}
void SetInProcessWorker(ServeFunc fn) {
  std::lock_guard l(slotMu);
  slot = std::move(fn);
}

Error MakeRemoteError(std::string message) {
  std::string text = "zumbrel: worker refused the request: " + message;
  return Error::WithPayload(std::move(text), RemoteError{std::move(message)});
}

std::string_view String(RunState s) {
  switch (s) {
    case RunState::Starting: return "starting";
    case RunState::Running: return "running";
    case RunState::Restarting: return "restarting";
    case RunState::Stopped: return "stopped";
  }
  return "unknown";
}

namespace {
template <class D>
std::chrono::nanoseconds orDefault(std::chrono::nanoseconds v, D d) {
  return v > 0ns ? v : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}
std::chrono::microseconds micros(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d);
}
}  // namespace

Supervisor::Supervisor(SupervisorOptions opts) : opts_(std::move(opts)) {
  std::tie(stopCtx_, raiseStop_) = Context::Unbounded().withCancel();
}

std::unique_ptr<Supervisor> Supervisor::Supervise(SupervisorOptions opts) {
  opts.Backoff = orDefault(opts.Backoff, 200ms);
  opts.MaxBackoff = orDefault(opts.MaxBackoff, 30s);
  opts.Healthy = orDefault(opts.Healthy, 30s);
  opts.KillDelay = orDefault(opts.KillDelay, 3s);
  opts.StopWait = orDefault(opts.StopWait, 5s);
  // With neither name nor path the key would be empty, and all such supervisors of this user would
  // compete for one lock file.
  if (opts.Serve && opts.Lock.empty() && opts.Path.empty()) opts.NoLock = true;
  std::unique_ptr<Supervisor> s(new Supervisor(std::move(opts)));
  if (!s->opts_.NoLock) {
    auto lock = WorkerLock::Acquire(LockKey(s->opts_.Lock, s->opts_.Path));
    if (!lock) {
      std::lock_guard l(s->mu_);
      s->startErr_ = lock.error();
      s->state_ = RunState::Stopped;
      // No loop will run to close done_, so it is closed here; otherwise Stop() would sit out its
      // whole StopWait.
      s->done_.close();
      return s;
    }
    s->lock_ = std::move(*lock);
  }
  s->loop_ = std::jthread([p = s.get()] { p->loop(); });
  return s;
}

Supervisor::~Supervisor() {
  Stop();
  // Stop waits a bounded time; the loop is ours, so wait for it to end before we go away.
  if (loop_.joinable()) loop_.join();
}

ambervale::Clock& Supervisor::clock() const {
  return opts_.clock ? *opts_.clock : ambervale::Clock::Real();
}

std::optional<Error> Supervisor::Err() {
  std::lock_guard l(mu_);
  return startErr_;
}
RunState Supervisor::State() {
  std::lock_guard l(mu_);
  return state_;
}
int64_t Supervisor::Restarts() {
  std::lock_guard l(mu_);
  return restarts_;
}
std::string Supervisor::Latest() {
  std::lock_guard l(mu_);
  return latest_;
}

void Supervisor::setState(RunState s) {
  {
    std::lock_guard l(mu_);
    state_ = s;
  }
  // Called after mu_ is released, so the handler may call State() or Latest() without deadlock.
  if (opts_.OnStateChange) opts_.OnStateChange(s);
}

void Supervisor::log(std::string_view line) {
  if (opts_.OnLog) opts_.OnLog(line);
}

void Supervisor::loop() {
  auto pause = opts_.Backoff;
  while (!stopCtx_.done()) {
    setState(RunState::Starting);
    auto started = clock().now();
    Result<void> res = opts_.Serve ? runInProcess() : runOnce();
    auto lasted = clock().now() - started;
    if (stopCtx_.done()) break;
    {
      std::lock_guard l(mu_);
      // A run of at least Healthy clears the record: the pause returns to Backoff and the count
      // becomes 1 with the increment below.
      if (lasted >= opts_.Healthy) {
        pause = opts_.Backoff;
        restarts_ = 0;
      }
      ++restarts_;
    }
    if (!res) log("zumbrel: worker exited: " + res.error().text());
    setState(RunState::Restarting);
    if (clock().sleepFor(stopCtx_, micros(pause)) == ambervale::Wake::Ended || stopCtx_.done()) {
      break;
    }
    // With the defaults the pauses go 200 ms, 400 ms, 800 ms and so on up to 25.6 s, then stay at
    // 30 s.
    pause = std::min(opts_.MaxBackoff, pause * 2);
  }
  setState(RunState::Stopped);
  done_.close();
}

void Supervisor::attach(std::shared_ptr<LineWriter> w) {
  {
    // The writer goes in before the state turns to Running, so a handler told of Running finds an
    // input to send to.
    std::lock_guard l(mu_);
    stdin_ = std::move(w);
  }
  setState(RunState::Running);
}

void Supervisor::detach() {
  std::shared_ptr<LineWriter> w;
  std::map<uint64_t, std::shared_ptr<Slot>> pending;
  {
    // Both are taken in one step under mu_: a Call() has either registered already and is woken
    // below, or finds no writer and is refused.
    std::lock_guard l(mu_);
    w.swap(stdin_);
    pending.swap(pending_);
  }
  if (w) w->close();
  for (auto& [id, slot] : pending) {
    std::lock_guard l(slot->mu);
    slot->closed = true;
    slot->cv.notify_all();
  }
}

Result<void> Supervisor::runOnce() {
  std::vector<std::string> env = Without(opts_.Env ? *opts_.Env : Environment(), "ZUMBREL_SERVE");
  env.push_back("ZUMBREL_SERVE=1");
  auto child = Spawn(opts_.Path, opts_.Args, opts_.Dir, env);
  if (!child) return std::unexpected(child.error());
  auto in = std::make_shared<LineWriter>(child->in, true, true);
  attach(in);

  // Each output has its own reader, since a worker blocked on one full pipe would stop feeding the
  // other.
  std::jthread events([this, fd = child->out] {
    readEvents(fd);
    ::close(fd);
  });
  std::jthread logs([this, fd = child->err] {
    readLogs(fd);
    ::close(fd);
  });
  std::mutex exitMu;
  std::condition_variable exitCv;
  bool exited = false;
  std::jthread watcher([&, pid = child->pid] {
    // The callback takes exitMu so that its wake cannot fall between the watcher's test of the
    // condition and its sleep.
    auto reg = stopCtx_.onCancel([&] {
      std::lock_guard g(exitMu);
      exitCv.notify_all();
    });
    std::unique_lock l(exitMu);
    exitCv.wait(l, [&] { return exited || stopCtx_.done(); });
    if (exited) return;
    // Released around close() so that the exit can be recorded meanwhile.
    l.unlock();
    in->close();  // the worker drains and ends at the end of its input
    l.lock();
    if (!exitCv.wait_for(l, opts_.KillDelay, [&] { return exited; })) ::kill(pid, SIGKILL);
  });

  WaitExited(child->pid);
  {
    std::lock_guard l(exitMu);
    exited = true;
    exitCv.notify_all();
  }
  // The watcher may still send SIGKILL until it ends, so the pid must not be reaped before this
  // join.
  watcher.join();
  auto res = Reap(child->pid);
  // Replies still in the pipe reach their callers before detach() fails those left waiting.
  events.join();
  logs.join();
  detach();
  return res;
}

Result<void> Supervisor::runInProcess() {
  int req[2], rep[2];
  if (::pipe2(req, O_CLOEXEC) != 0) return std::unexpected(ambervale::SystemError("pipe", errno));
  if (::pipe2(rep, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(req[0]);
    ::close(req[1]);
    return std::unexpected(ambervale::SystemError("pipe", e));
  }
  auto in = std::make_shared<LineWriter>(req[1], true, true);
  attach(in);
  Result<void> served;
  std::mutex m;
  std::condition_variable cv;
  bool returned = false;  // guarded by m
  std::jthread worker([&] {
    // Serve has to return once its input ends, because a thread cannot be killed the way a child
    // can. Closing rep[1] afterwards gives readEvents() its end of file.
    served = opts_.Serve(req[0], rep[1]);
    ::close(rep[1]);
    std::lock_guard g(m);
    returned = true;
    cv.notify_all();
  });
  std::jthread events([this, fd = rep[0]] { readEvents(fd); });
  std::jthread watcher([&] {
    auto reg = stopCtx_.onCancel([&] {
      std::lock_guard g(m);
      cv.notify_all();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return returned || stopCtx_.done(); });
    if (!returned) in->close();
  });
  worker.join();
  watcher.join();
  // Serve may have returned unasked, in which case the watcher left the input open.
  in->close();
  events.join();
  ::close(rep[0]);
  ::close(req[0]);
  detach();
  return served;
}

void Supervisor::readEvents(int fd) {
  LineReader reader(fd, kLineStart, kLineMax);
  for (;;) {
    auto line = reader.next();
    if (!line) {
      const auto* l = ambervale::As<LongLine>(line.error());
      if (!l) return;
      // A line too long to read fails its own request alone; the replies after it still come.
      log(fmt::format("zumbrel: dropped a line from the worker: {}", line.error()));
      auto id = SalvageID(l->head);
      // Request ids start at 1, so 0 matches no caller.
      if (id && *id != 0) answer(Envelope{.t = std::string(kReply), .id = *id, .e = std::string(kReplyTooLong)});
      continue;
    }
    if (!*line) return;
    auto env = DecodeEnvelope(**line);
    if (!env) continue;
    if (env->t == kEvent) {
      {
        std::lock_guard l(mu_);
        latest_ = env->p;
      }
      // This runs on the thread that reads replies, so a handler that waits inside Call() would
      // wait for a reply only this thread can deliver.
      if (opts_.OnEvent) opts_.OnEvent(env->p);
    } else if (env->t == kReply) {
      answer(std::move(*env));
    }
  }
}

void Supervisor::answer(Envelope reply) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard l(mu_);
    auto it = pending_.find(reply.id);
    // A caller that gave up has removed its id, so a late reply is dropped, as is a second reply
    // to the same id.
    if (it == pending_.end()) return;
    slot = it->second;
    pending_.erase(it);
  }
  std::lock_guard l(slot->mu);
  slot->reply = std::move(reply);
  slot->cv.notify_all();
}

void Supervisor::readLogs(int fd) {
  LineReader reader(fd, 8192, kLineMax);
  for (;;) {
    auto line = reader.next();
    if (!line || !*line) return;
    log(**line);
  }
}

Result<std::string> Supervisor::Request(const Context& ctx, std::string_view payload) {
  return Call(ctx, "", payload);
}

Result<std::string> Supervisor::Call(const Context& ctx, std::string_view name,
                                     std::string_view payload) {
  // Checked before anything is registered, so a bad payload uses up no id.
  if (!payload.empty() && !IsOneJSONValue(payload)) {
    return ambervale::Fail("zumbrel: cannot encode request: {}", Error("the payload is not one JSON value"));
  }
  auto slot = std::make_shared<Slot>();
  std::shared_ptr<LineWriter> w;
  uint64_t id;
  {
    std::lock_guard l(mu_);
    if (startErr_) return std::unexpected(*startErr_);
    if (state_ != RunState::Running || !stdin_) return std::unexpected(kWorkerNotRunning);
    id = ++nextID_;
    // Registered before the write, because the reply can arrive before write() returns.
    pending_.emplace(id, slot);
    // This copy keeps the writer alive if detach() drops stdin_ during the write.
    w = stdin_;
  }
  auto forget = [&] {
    std::lock_guard l(mu_);
    pending_.erase(id);
  };
  // Written outside mu_: a full pipe must not hold up State(), Latest() or the event reader.
  Envelope req{.id = id, .n = std::string(name), .p = std::string(payload)};
  if (!w->write(EncodeEnvelope(req))) {
    forget();
    return std::unexpected(kWorkerNotRunning);
  }
  auto r1 = stopCtx_.onCancel([&] {
    std::lock_guard g(slot->mu);
    slot->cv.notify_all();
  });
  auto r2 = ctx.onCancel([&] {
    std::lock_guard g(slot->mu);
    slot->cv.notify_all();
  });
  std::unique_lock l(slot->mu);
  auto ready = [&] { return slot->reply || slot->closed || stopCtx_.done() || ctx.done(); };
  auto until = ctx.deadline().value_or(std::chrono::steady_clock::time_point::max());
  while (!ready()) {
    if (until == std::chrono::steady_clock::time_point::max()) {
      slot->cv.wait(l);
    } else if (slot->cv.wait_until(l, until) == std::cv_status::timeout) {
      if (!ready() && ctx.done()) break;
    }
  }
  // Tested first, so a reply that came in together with a cancellation or a stop is still
  // returned.
  if (slot->reply) {
    Envelope rep = std::move(*slot->reply);
    l.unlock();
    if (!rep.e.empty()) return std::unexpected(MakeRemoteError(rep.e));
    return rep.p;
  }
  l.unlock();
  forget();
  // The context's error is given only while the worker is neither gone nor being stopped; if both
  // happen, kWorkerStopped wins because the request may have been carried out.
  if (auto e = ctx.err(); e && !slot->closed && !stopCtx_.done()) return std::unexpected(*e);
  return std::unexpected(kWorkerStopped);
}

// A call from OnStateChange waits out StopWait, since the loop thread running that handler is the
// one that closes done_. Repeated calls find lock_ empty and reset nothing.
void Supervisor::Stop() {
  raiseStop_();
  done_.wait(Context::Unbounded().withTimeout(opts_.StopWait).first);
  std::lock_guard l(lockMu_);
  lock_.reset();
}

}  // namespace zumbrel
