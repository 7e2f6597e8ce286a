/*
 * Lets Qt code talk to the worker through a table of C functions. Requests and the wait for events
 * block, so they run on pool threads; Unwrap() turns each reply into bytes or an error, and
 * toGui() queues the callback onto the application's thread. Starting, stopping and the state
 * queries run directly on the caller's thread. Background tasks share ownership of the bridge
 * table, so it outlives the Zumbrel that started them.
 */
#include "ambervale/client/link.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include "zumbrel/cshim/cshim.h"

namespace ambervale::client {
namespace {

// Both pools live as long as the process: the event loop may still wait in the bridge at exit,
// and a pool's destructor would wait for it.
QThreadPool& requestPool() {
  static QThreadPool* p = [] {
    auto* pool = new QThreadPool;
    pool->setObjectName(QStringLiteral("zumbrel.requests"));
    pool->setMaxThreadCount(256);  // each request holds a thread as long as the worker takes
    // Idle threads end after 30 seconds, so a burst of requests does not leave its threads behind.
    pool->setExpiryTimeout(30000);
    return pool;
  }();
  return *p;
}

QThreadPool& eventPool() {
  static QThreadPool* p = [] {
    auto* pool = new QThreadPool;
    pool->setObjectName(QStringLiteral("zumbrel.events"));
    // With one thread the events keep their order. It also means one stream's loop at a time:
    // another waits in the queue until the first is cancelled and its current wait returns.
    pool->setMaxThreadCount(1);
    pool->setThreadPriority(QThread::LowPriority);
    pool->setExpiryTimeout(-1);
    return pool;
  }();
  return *p;
}

// Runs f on the GUI thread unless context was given and is gone by then.
void toGui(QPointer<QObject> context, bool bound, std::function<void()> f) {
  // The pointer is tested inside the queued function, when it is about to run, not when it is
  // posted. bound is needed because a null QPointer alone cannot tell a destroyed receiver from
  // one that was never given.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [context, bound, f = std::move(f)] {
        if (bound && !context) return;
        f();
      },
      Qt::QueuedConnection);
}

QString text(const nlohmann::json& j) { return QString::fromStdString(j.get<std::string>()); }

}  // namespace

const Bridge& Bridge::Real() {
  static const Bridge* b = new Bridge{
      .start = ZumbrelStart,
      .call = ZumbrelCall,
      .request = ZumbrelRequest,
      .latest = ZumbrelLatest,
      .waitForEvent = ZumbrelWaitForEvent,
      .state = ZumbrelState,
      .restarts = ZumbrelRestarts,
      .stop = ZumbrelStop,
      .free = ZumbrelFree,
  };
  return *b;
}

// Takes over reply and releases it with the bridge's own free, once parsing has copied what is
// needed; s must not be used after that. {"e":"busy","code":"refused"} becomes Refused("busy"),
// while a null e counts as no error.
RawReply Unwrap(const Bridge& b, char* reply) {
  if (!reply) return std::unexpected(ZumbrelError::NotRunning());
  std::string_view s(reply);
  auto j = nlohmann::json::parse(s.begin(), s.end(), nullptr, /*allow_exceptions=*/false);
  b.free(reply);
  if (j.is_discarded() || !j.is_object()) {
    return std::unexpected(ZumbrelError::BadReply(QStringLiteral("the bridge's answer is not a JSON object")));
  }
  if (auto e = j.find("e"); e != j.end() && !e->is_null()) {
    auto code = j.find("code");
    bool noCode = code == j.end() || code->is_null();
    if (!e->is_string() || (!noCode && !code->is_string())) {
      return std::unexpected(ZumbrelError::BadReply(QStringLiteral("the bridge's error is not a text")));
    }
    QString msg = text(*e);
    if (noCode) return std::unexpected(ZumbrelError::Failed(msg));
    const auto c = code->get<std::string>();
    if (c == "already_running") return std::unexpected(ZumbrelError::AlreadyRunning(msg));
    if (c == "not_running") return std::unexpected(ZumbrelError::NotRunning());
    if (c == "refused") return std::unexpected(ZumbrelError::Refused(msg));
    // A code not listed here still gives an error with its message.
    return std::unexpected(ZumbrelError::Failed(msg));
  }
  auto p = j.find("p");
  // Success without a payload is an empty array, which state(), restarts() and the event loop each
  // check for before they parse or deliver.
  if (p == j.end() || p->is_null()) return QByteArray();
  return QByteArray::fromStdString(DumpJSON(*p));
}

std::expected<Zumbrel, ZumbrelError> Zumbrel::Start(const QString& workerPath, const QStringList& arguments,
                                                    const Bridge& bridge) {
  std::string args;
  if (!arguments.isEmpty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : arguments) list.push_back(a.toStdString());
    args = DumpJSON(list);
  }
  auto b = std::make_shared<const Bridge>(bridge);
  // The strings behind both pointers live only until this statement ends.
  auto r = Unwrap(*b, b->start(workerPath.toStdString().c_str(), args.c_str()));
  if (!r) return std::unexpected(r.error());
  return Zumbrel(std::move(b));
}

std::expected<Zumbrel, ZumbrelError> Zumbrel::StartCompiledIn(const QStringList& arguments, const Bridge& bridge) {
  return Start(QString(), arguments, bridge);
}

void Zumbrel::stop() const { bridge_->stop(); }

WorkerState Zumbrel::state() const {
  auto r = Unwrap(*bridge_, bridge_->state());
  if (!r || r->isEmpty()) return WorkerState::unknown;
  auto j = nlohmann::json::parse(r->begin(), r->end(), nullptr, false);
  if (!j.is_string()) return WorkerState::unknown;
  return WorkerStateFromText(text(j)).value_or(WorkerState::unknown);
}

int64_t Zumbrel::restarts() const {
  auto r = Unwrap(*bridge_, bridge_->restarts());
  if (!r || r->isEmpty()) return 0;
  auto j = nlohmann::json::parse(r->begin(), r->end(), nullptr, false);
  // The library counts unsigned numbers as integers too, so they are handled apart: one above
  // INT64_MAX gives 0 and does not wrap to a negative count.
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
  if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(j.get<uint64_t>());
  return 0;
}

QByteArray Zumbrel::latest() const {
  auto r = Unwrap(*bridge_, bridge_->latest());
  return r ? *r : QByteArray();
}

std::shared_ptr<Zumbrel::Stream> Zumbrel::events(QObject* receiver, std::function<void(QByteArray)> onEvent) const {
  auto stream = std::make_shared<Stream>();
  QPointer<QObject> ctx(receiver);
  bool bound = receiver != nullptr;
  auto bridge = bridge_;
  eventPool().start([stream, bridge, ctx, bound, onEvent = std::move(onEvent)] {
    while (!stream->cancelled()) {
      auto r = Unwrap(*bridge, bridge->waitForEvent());
      if (!r || r->isEmpty()) continue;
      toGui(ctx, bound, [stream, onEvent, bytes = *r] {
        // Checked again on delivery, since the stream may be cancelled while an event is already
        // queued.
        if (!stream->cancelled()) onEvent(bytes);
      });
    }
  });
  return stream;
}

void Zumbrel::call(const std::string& name, const std::string& body, QObject* context,
                   std::function<void(RawReply)> done) const {
  QPointer<QObject> ctx(context);
  bool bound = context != nullptr;
  // Name and body are captured as copies, because the task may run after the caller's strings are
  // gone.
  requestPool().start([bridge = bridge_, name, body, ctx, bound, done = std::move(done)]() mutable {
    auto r = Unwrap(*bridge, bridge->call(name.c_str(), body.c_str()));
    toGui(ctx, bound, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

void Zumbrel::send(const std::string& body, QObject* context, std::function<void(RawReply)> done) const {
  QPointer<QObject> ctx(context);
  bool bound = context != nullptr;
  // As in call(), the lambdas are mutable so that done and the reply can be moved out of them.
  requestPool().start([bridge = bridge_, body, ctx, bound, done = std::move(done)]() mutable {
    auto r = Unwrap(*bridge, bridge->request(body.c_str()));
    toGui(ctx, bound, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

}  // namespace ambervale::client
