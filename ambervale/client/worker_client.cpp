/*
 * Carries requests to the worker over the bridge link and mirrors the worker's state for the GUI.
 * call and send both go through request, which counts the request, runs the retry loop in
 * withWorker and tryOnce, then settles the error text and counts before the caller's callback
 * runs. Two timer chains run beside this: pollOnce stores the state and restart count, and
 * watchRestores acts on that stored count, so restores depend on the poll. Each chain holds a
 * shared cancelled flag that stop and the destructor set.
 */
#include "ambervale/client/worker_client.h"

#include <QPointer>
#include <QThread>

#include "ambervale/client/note.h"

namespace ambervale::client {
namespace {

using namespace std::chrono_literals;
constexpr auto kPoll = 1000ms;
// With a poll every second, restarts_ is refreshed between two of these checks.
constexpr auto kRestoreCycle = 2000ms;
constexpr auto kFirstPause = 50ms;
constexpr auto kLongestPause = 1000ms;
// In seconds, as withWorker takes it, unlike the millisecond constants above.
constexpr double kFireWait = 10.0;

}  // namespace

ZumbrelClient::ZumbrelClient(Zumbrel link, Timers* timers) : link_(std::move(link)), timers_(timers) {}

ZumbrelClient::~ZumbrelClient() {
  for (auto& w : watchers_) w->cancelled = true;
  for (auto& s : streams_) s->cancel();
}

std::expected<std::unique_ptr<ZumbrelClient>, ZumbrelError> ZumbrelClient::Start(const QString& workerPath,
                                                                                 const QStringList& arguments,
                                                                                 ClientOptions options) {
  auto link = Zumbrel::Start(workerPath, arguments, options.bridge);
  if (!link) return std::unexpected(link.error());
  std::unique_ptr<ZumbrelClient> c(new ZumbrelClient(std::move(*link), options.timers));
  c->watchStatus();
  return c;
}

std::expected<std::unique_ptr<ZumbrelClient>, ZumbrelError> ZumbrelClient::StartCompiledIn(
    const QStringList& arguments, ClientOptions options) {
  return Start(QString(), arguments, std::move(options));
}

std::expected<std::unique_ptr<ZumbrelClient>, ZumbrelClient::StartError> ZumbrelClient::StartBundled(
    ZumbrelWorkerBundle bundle, const QStringList& arguments, ClientOptions options) {
  auto path = bundle.prepare();
  if (!path) return std::unexpected(StartError(path.error()));
  auto c = Start(*path, arguments, std::move(options));
  if (!c) return std::unexpected(StartError(c.error()));
  (*c)->bundle_ = std::move(bundle);
  // The two expected types differ in their error type, so the pointer is moved out and wrapped
  // again.
  return std::move(*c);
}

bool ZumbrelClient::isBusy(const QString& tag) const {
  auto it = inFlightByTag_.find(tag);
  // A tag without an entry is idle, because end erases an entry when its count reaches zero.
  return it != inFlightByTag_.end() && it->second >= 1;
}

// The flag is shared between watchers_ and the timer callbacks, so clearing the list does not take
// it from a callback still pending.
std::shared_ptr<ZumbrelClient::Watcher> ZumbrelClient::watch() {
  auto w = std::make_shared<Watcher>();
  watchers_.push_back(w);
  return w;
}

void ZumbrelClient::watchStatus() {
  auto w = watch();
  timers_->after(0ms, this, [this, w] { pollOnce(w); });
}

void ZumbrelClient::pollOnce(std::shared_ptr<Watcher> w) {
  if (w->cancelled) return;
  WorkerState s = link_.state();
  int64_t r = link_.restarts();
  // Only real changes are assigned, so a steady worker causes no notices.
  if (s != state_) {
    state_ = s;
    emit stateChanged();
    emit changed();
  }
  if (r != restarts_) {
    restarts_ = r;
    emit restartsChanged();
    emit changed();
  }
  // If a slot called stop during the signals above, this still queues one more round, which
  // returns at the cancelled check.
  timers_->after(kPoll, this, [this, w] { pollOnce(w); });
}

// Must be paired with one end call with the same arguments. A tagged request signals twice, and at
// the first signal only the total has changed.
void ZumbrelClient::begin(const std::optional<QString>& tag, bool showsBusy) {
  if (!showsBusy) return;
  ++inFlight_;
  emit inFlightChanged();
  emit changed();
  if (tag) {
    ++inFlightByTag_[*tag];
    emit inFlightChanged();
    emit changed();
  }
}

void ZumbrelClient::end(const std::optional<QString>& tag, bool showsBusy) {
  if (!showsBusy) return;
  inFlight_ = std::max<int64_t>(inFlight_ - 1, 0);
  emit inFlightChanged();
  emit changed();
  if (tag) {
    auto it = inFlightByTag_.find(*tag);
    // A missing entry is treated as 1, so n becomes 0 and nothing is stored. With two in flight,
    // the first end stores 1 and the second erases the entry.
    int64_t n = (it == inFlightByTag_.end() ? 1 : it->second) - 1;
    if (n < 1) {
      if (it != inFlightByTag_.end()) inFlightByTag_.erase(it);
    } else {
      it->second = n;
    }
    emit inFlightChanged();
    emit changed();
  }
}

void ZumbrelClient::record(const ZumbrelError& e) {
  // Leaves lastError_ as it was, so an earlier failure stays visible.
  if (e.kind == ZumbrelError::Kind::notRunning) return;
  lastError_ = e.description();
  emit lastErrorChanged();
  emit changed();
}

void ZumbrelClient::clearError() {
  lastError_.reset();
  emit lastErrorChanged();
  emit changed();
}

void ZumbrelClient::withWorker(double timeout, Attempt attempt, Done done) {
  // Seconds become whole milliseconds, so 0.5 gives 500; zero or a negative timeout gives no wait.
  auto wait = std::chrono::milliseconds(timeout > 0 ? int64_t(timeout * 1000.0) : 0);
  tryOnce(std::make_shared<Retry>(Retry{std::move(attempt), std::move(done), timers_->now() + wait, kFirstPause}));
}

// Each reply callback and pending timer shares ownership of loop, which keeps the attempt,
// deadline and current pause alive between tries.
void ZumbrelClient::tryOnce(std::shared_ptr<Retry> loop) {
  // Only "not running" is retried: it means the request never reached a worker. The deadline is
  // looked at after a failed attempt, so there is always one attempt.
  loop->attempt([this, loop](RawReply r) {
    if (r || r.error().kind != ZumbrelError::Kind::notRunning) return loop->done(std::move(r));
    if (timers_->now() >= loop->deadline) return loop->done(std::unexpected(ZumbrelError::NotRunning()));
    auto pause = loop->pause;
    // Pauses run 50, 100, 200, 400, 800, then 1000 ms. They are not cut to the deadline, so the
    // last attempt can start up to a second after it.
    loop->pause = std::min(pause * 2, std::chrono::milliseconds(kLongestPause));
    timers_->after(pause, this, [this, loop] { tryOnce(loop); });
  });
}

void ZumbrelClient::request(std::optional<QString> tag, bool showsBusy, double waitingForWorker, Attempt attempt,
                            QObject* context, Done done, Check check) {
  Q_ASSERT(QThread::currentThread() == thread());
  begin(tag, showsBusy);
  QPointer<QObject> ctx(context);
  // A QPointer is null both when no context was given and when it has been destroyed; bound tells
  // the two apart.
  bool bound = context != nullptr;
  withWorker(waitingForWorker, std::move(attempt),
             [this, tag, showsBusy, ctx, bound, done = std::move(done), check = std::move(check)](RawReply r) {
               if (r && check) {
                 if (auto e = check(*r)) r = std::unexpected(*e);
               }
               if (r) {
                 clearError();
               } else {
                 record(r.error());
               }
               end(tag, showsBusy);
               // Comes after the bookkeeping, so a request whose context has gone still lowers the
               // counts that begin raised.
               if (bound && !ctx) return;
               if (done) done(std::move(r));
             });
}

void ZumbrelClient::call(const std::string& name, const std::string& body, bool showsBusy, double waitingForWorker,
                         QObject* context, Done done, Check check) {
  request(QString::fromStdString(name), showsBusy, waitingForWorker,
          [this, name, body](Done d) { link_.call(name, body, this, std::move(d)); }, context, std::move(done),
          std::move(check));
}

void ZumbrelClient::send(const std::string& body, std::optional<QString> tag, bool showsBusy, double waitingForWorker,
                         QObject* context, Done done, Check check) {
  request(std::move(tag), showsBusy, waitingForWorker,
          [this, body](Done d) { link_.send(body, this, std::move(d)); }, context, std::move(done),
          std::move(check));
}

void ZumbrelClient::fireCall(const std::string& name, const std::string& body, bool showsBusy,
                             std::function<void()> then) {
  // A posted call to this: dropped, unsent, when the client is gone before it runs.
  QMetaObject::invokeMethod(
      this,
      [this, name, body, showsBusy, then = std::move(then)] {
        // The null context means the callback is not tied to another object's life, so then runs
        // after success and failure alike.
        call(name, body, showsBusy, kFireWait, nullptr, [then](RawReply) {
          if (then) then();
        });
      },
      Qt::QueuedConnection);
}

void ZumbrelClient::fireSend(const std::string& body, std::optional<QString> tag, bool showsBusy,
                             std::function<void()> then) {
  QMetaObject::invokeMethod(
      this,
      [this, body, tag, showsBusy, then = std::move(then)] {
        send(body, tag, showsBusy, kFireWait, nullptr, [then](RawReply) {
          if (then) then();
        });
      },
      Qt::QueuedConnection);
}

void ZumbrelClient::onEvent(std::function<void(QByteArray)> handler) {
  streams_.push_back(link_.events(this, std::move(handler)));
}

void ZumbrelClient::restoreBundledWorkerAfterRepeatedRestarts(int64_t threshold, std::function<void()> giveUp) {
  // The bundle must already be set when this is called, since no timer is started without one.
  if (!bundle_) return;
  auto w = watch();
  timers_->after(kRestoreCycle, this,
                 [this, w, threshold, giveUp = std::move(giveUp)] { watchRestores(w, threshold, 0, giveUp); });
}

// restoredAt is the restart count at the last restore, or 0 when none counts. With n = 3, a count
// of 3 restores, 4 and 5 wait, and 6 gives up.
void ZumbrelClient::watchRestores(std::shared_ptr<Watcher> w, int64_t n, int64_t restoredAt,
                                  std::function<void()> giveUp) {
  if (w->cancelled) return;
  int64_t r = restarts_;
  auto restore = [&] {
    // Checked again on each restore because setBundle can remove the bundle between cycles.
    if (bundle_ && bundle_->restoreFromBundle()) {
      Note("restored the bundled worker after " + QString::number(r) + " restarts");
    }
    restoredAt = r;  // a failed copy counts as an attempt
  };
  if (r < restoredAt) {
    if (r < n) {
      restoredAt = 0;  // the supervisor counts afresh after a healthy run
    } else {
      // The count fell but is still at or over n. Restored at 5 and now 4, it restores again and
      // gives up at 7.
      restore();
    }
  } else if (r >= n) {
    if (restoredAt == 0) {
      restore();
    } else if (r >= restoredAt + n) {
      if (giveUp) giveUp();
      return;
    }
  }
  timers_->after(kRestoreCycle, this, [this, w, n, restoredAt, giveUp] { watchRestores(w, n, restoredAt, giveUp); });
}

// Retry loops hold no watcher flag, so a request under way still reaches its callback.
void ZumbrelClient::stop() {
  for (auto& w : watchers_) w->cancelled = true;
  watchers_.clear();
  for (auto& s : streams_) s->cancel();
  streams_.clear();
  link_.stop();
}

}  // namespace ambervale::client
