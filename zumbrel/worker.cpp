/*
 * Carries requests from an input stream to registered handlers and their replies back out.
 * NewWorker settles the streams, Serve reads lines on the calling thread, and accept gives each
 * request to a new thread or queues it; a request thread calls the handler through dispatch,
 * writes the reply and goes on with queued requests until none is left. The counts, the queue and
 * the thread lists share tasksMu_, which is not held while a handler runs. At the end of input
 * Serve cancels ctx_ and waits at most DrainLimit, whereas the destructor waits without limit.
 */
#include "zumbrel/worker.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "base/file.h"
#include "base/text.h"
#include "zumbrel/host.h"

namespace zumbrel {

void WorkerOptions::RegisterFlags(FlagSet& flags) {
  flags.Bool("json", &JSON, "emit the event stream as JSON on stdout");
  flags.Bool("quiet", &Quiet, "suppress the log on stderr");
  flags.Bool("version", &ShowVersion, "print the version and exit");
}

// Belongs before NewWorker: when serving, that may point descriptor 1 at standard error, and the
// version would go there.
void WorkerOptions::PrintVersionAndExit() const {
  if (!ShowVersion) return;
  std::string line = (Version.empty() ? std::string("0.0.0") : Version) + "\n";
  (void)ambervale::WriteAll(1, line);
  std::exit(0);
}

Worker::Worker(WorkerOptions opts) : opts_(std::move(opts)) {
  std::tie(ctx_, cancel_) = Context::Unbounded().withCancel();
}

Worker::~Worker() {
  // Comes first, because the loops end only when the context does, and joining them would
  // otherwise never finish.
  cancel_();
  // Handlers past the drain are still ours: wait for them, since their threads reference us.
  std::unique_lock l(tasksMu_);
  // A request thread lowers inFlight_ to 0 and moves itself to done_ under one hold of the lock,
  // so once this wait ends done_ has all that remain to be joined.
  tasksCv_.wait(l, [this] { return inFlight_ == 0; });
  std::list<std::jthread> loops, done;
  loops.swap(loops_);
  done.swap(done_);
  l.unlock();
  // The jthreads join here, outside the lock.
}

std::unique_ptr<Worker> NewWorker(WorkerOptions opts) {
  if (Hosting()) Host();
  std::unique_ptr<Worker> w(new Worker(std::move(opts)));
  w->piped_ = w->opts_.In >= 0 && w->opts_.Out >= 0;
  const char* serve = std::getenv("ZUMBREL_SERVE");
  // A variable that is set but empty does not count; other values do, even "0".
  w->serve_ = w->piped_ || (serve && *serve);
  if (w->piped_) {
    w->in_ = w->opts_.In;
    w->out_ = w->opts_.Out;
  } else if (w->serve_) {
    // Keep the real standard output for envelopes; whatever else the program prints goes to
    // standard error.
    std::fflush(stdout);
    // Buffered text has to leave while descriptor 1 is still the old output; flushed later it
    // would land on standard error.
    std::cout.flush();
    // Asks for a descriptor of 3 or more, so a closed standard stream is not reused, and
    // close-on-exec keeps it out of programs a handler starts. If this fails, out_ stays 1 and
    // nothing is redirected.
    int env = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (env >= 0) {
      ::dup2(2, 1);
      w->out_ = env;
    }
  }
  if (w->serve_ || w->opts_.JSON) {
    w->enc_ = std::make_unique<LineWriter>(w->out_, false, false);
  }
  return w;
}

void Worker::logLine(std::string_view text) {
  if (opts_.Quiet) return;
  std::string line(text);
  line += '\n';
  (void)ambervale::WriteAll(opts_.LogFd, line);
}

ambervale::Clock& Worker::clock() const {
  return opts_.clock ? *opts_.clock : ambervale::Clock::Real();
}

void Worker::route(const std::string& name, Handler fn) {
  std::unique_lock l(routerMu_);
  if (routes_.contains(name)) {
    std::string msg = "zumbrel: two handlers registered for " + name + "\n";
    (void)ambervale::WriteAll(2, msg);
    // Ends at once without running destructors or exit handlers, which matters as routerMu_ is
    // held here.
    std::_Exit(2);
  }
  routes_.emplace(name, std::move(fn));
}

Result<std::optional<std::string>> Worker::dispatch(const Context& ctx, const std::string& name,
                                                    std::string_view payload) {
  Handler fn;
  {
    std::shared_lock l(routerMu_);
    auto it = routes_.find(name);
    // Copied, so that a slow handler runs without the lock and holds up neither route() nor other
    // requests.
    if (it != routes_.end()) fn = it->second;
  }
  // Also catches a name registered with an empty function, which would throw when called.
  if (!fn) return ambervale::Fail("unsupported request type: {}", ambervale::Quote(name));
  return fn(ctx, payload);
}

void Worker::attachState(std::shared_ptr<StateBase> s) { state_ = std::move(s); }

void Worker::every(std::chrono::nanoseconds interval, std::function<void()> fn) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(interval);
  std::lock_guard l(tasksMu_);
  loops_.emplace_back([this, us, fn = std::move(fn)] {
    ambervale::Clock& c = clock();
    ambervale::Time next = c.now();
    for (;;) {
      // Counted from the last due time and not from when fn returned, so the beat does not drift:
      // at 100 ms, a run of 30 ms still leaves the next ones due at 200 and 300.
      next = ambervale::AddClamped(next, us);
      // The context is checked after an ordinary wake too, so fn does not start once cancellation
      // has been seen.
      if (c.sleepUntil(ctx_, next) == ambervale::Wake::Ended || ctx_.done()) return;
      fn();
    }
  });
}

void Worker::write(const Envelope& env) {
  if (!enc_) return;
  (void)enc_->write(EncodeEnvelope(env));
}

void Worker::emitState(std::chrono::nanoseconds interval) {
  std::string last;
  bool first = true;
  // The lambda is mutable and owns last and first, which therefore carry over from one tick to the
  // next.
  every(interval, [this, last, first]() mutable {
    auto bytes = state_->encode();
    // last stays as it was, so the next value that can be encoded is compared with the one
    // actually sent.
    if (!bytes) {
      Log("cannot encode the state: {}", bytes.error());
      return;
    }
    if (!first && *bytes == last) return;
    first = false;
    write(Envelope{.t = std::string(kEvent), .p = *bytes});
    last = std::move(*bytes);
  });
}

namespace {
thread_local uint64_t answering = 0;  // RequestOrder of this thread
}  // namespace

uint64_t RequestOrder() { return answering; }

void Worker::runRequest(Arrived arrived) {
  const Envelope& req = arrived.env;
  Envelope reply{.t = std::string(kReply), .id = req.id};
  answering = arrived.order;
  // An exception that left the thread's function would end the whole process; here it becomes the
  // error of this one reply.
  try {
    auto res = dispatch(ctx_, req.n, req.p);
    if (!res) {
      reply.e = res.error().text();
    } else if (*res) {
      reply.p = std::move(**res);
    }
  } catch (const std::exception& e) {
    reply.e = std::string("handler panicked: ") + e.what();
    logLine(reply.e);
  } catch (...) {
    reply.e = "handler panicked: unknown exception";
    logLine(reply.e);
  }
  // The thread may go on to another request or end, and RequestOrder must read 0 in between.
  answering = 0;
  if (!enc_) return;
  std::string line = EncodeEnvelope(reply);
  // The limit is for the line without its line feed, hence the 1 taken off.
  if (line.size() - 1 > kLineMax) {
    // No reader takes a longer line: the caller hears why, and nothing else waits behind it.
    logLine(fmt::format("the answer to request {} ({}) is {} bytes long; sent an error instead", req.id,
                        ambervale::Quote(req.n), line.size() - 1));
    line = EncodeEnvelope(Envelope{.t = std::string(kReply), .id = req.id, .e = std::string(kReplyTooLong)});
  }
  (void)enc_->write(line);
}

void Worker::accept(Arrived req) {
  std::unique_lock l(tasksMu_);
  done_.clear();  // threads that have finished: joining them is immediate
  // Counts queued requests as well, so the end of input waits for them too.
  ++inFlight_;
  const int cap = opts_.MaxRequests > 0 ? opts_.MaxRequests : 64;
  if (running_ >= cap) {
    queued_.push_back(std::move(req));
    return;
  }
  auto it = requests_.emplace(requests_.end());
  ++running_;
  // Held apart from the thread's function, so a thread that does not start leaves it here.
  auto held = std::make_shared<Arrived>(std::move(req));
  try {
    // A quick thread may be done before *it is assigned. It then waits for tasksMu_, held here,
    // before it moves its own list entry.
    std::function<void()> fn = [this, it, held] { serveFrom(std::move(*held), it); };
    *it = opts_.StartThread ? opts_.StartThread(std::move(fn)) : std::jthread(std::move(fn));
  } catch (const std::system_error& e) {
    requests_.erase(it);
    --running_;
    // A running thread looks at the queue before it ends, so the request is sure of a turn. With
    // none running nobody would fetch it, and the caller gets an error instead.
    if (running_ > 0) {  // a running thread takes it in turn
      queued_.push_back(std::move(*held));
      return;
    }
    --inFlight_;
    tasksCv_.notify_all();
    l.unlock();
    std::string text = std::string("cannot start the request: ") + e.what();
    write(Envelope{.t = std::string(kReply), .id = held->env.id, .e = text});
    logLine(text);
  }
}

void Worker::serveFrom(Arrived req, std::list<std::jthread>::iterator self) {
  for (;;) {
    runRequest(std::move(req));
    std::lock_guard l(tasksMu_);
    --inFlight_;
    tasksCv_.notify_all();
    // Checked under the same lock as accept's test of running_, so a request cannot be queued just
    // as the last thread leaves.
    if (queued_.empty()) {
      --running_;
      // Hand our own thread object over to be joined by the reader later.
      done_.splice(done_.end(), requests_, self);
      return;
    }
    req = std::move(queued_.front());
    queued_.pop_front();
  }
}

Result<void> Worker::Serve() {
  if (state_) {
    emitState(opts_.StateInterval > std::chrono::nanoseconds(0) ? opts_.StateInterval
                                                                 : std::chrono::milliseconds(100));
  }
  if (!serve_) {
    ambervale::Signal never;
    // Blocks for good, while the loops go on publishing the state when JSON is on.
    never.wait();
  }
  LineReader reader(in_);
  Result<void> readErr;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      if (const auto* l = ambervale::As<LongLine>(line.error())) {
        // One request too long to read ends only itself: the reader drops its rest.
        if (auto id = SalvageID(l->head); id && *id != 0) {
          write(Envelope{.t = std::string(kReply), .id = *id, .e = std::string(kTooLong)});
        }
        Log("ignoring a request: {}", kTooLong);
        continue;
      }
      readErr = ambervale::Fail("zumbrel: reading requests: {}", line.error());
      break;
    }
    if (!*line) break;
    auto env = DecodeEnvelope(**line);
    if (!env) {
      if (auto reply = UnreadableReply(**line, env.error())) write(*reply);
      Log("ignoring an unreadable request: {}", env.error());
      continue;
    }
    // Only decoded requests get a number, the first being 1. This thread alone touches read_, so
    // it needs no lock.
    accept(Arrived{std::move(*env), ++read_});
  }
  // Cancelled before the wait, so that handlers watching the context can stop within the limit.
  cancel_();
  {
    std::unique_lock l(tasksMu_);
    if (!tasksCv_.wait_for(l, opts_.DrainLimit, [this] { return inFlight_ == 0; })) {
      // Released before logging, so that a slow log stream does not keep finishing handlers
      // waiting.
      l.unlock();
      Log("a handler did not stop within {}; exiting anyway",
          ambervale::FormatDuration(opts_.DrainLimit));
    }
  }
  return readErr;
}

}  // namespace zumbrel
