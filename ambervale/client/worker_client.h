// The program's handle on its running worker, on the GUI thread. It publishes the run state and
// restart count (polled every second), makes each request wait for a worker that is still
// starting (retrying only "not running": 50 ms doubling to 1 s), counts requests in flight, keeps
// the last failure's text, hands events to handlers, and — when made from the worker the program
// carries — copies that worker out again after repeated restarts and gives up after more.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QObject>

#include "ambervale/client/link.h"
#include "ambervale/client/timers.h"
#include "ambervale/client/worker_bundle.h"

namespace ambervale::client {

// The seams: the bridge and the clock.
struct ClientOptions {
  Bridge bridge = Bridge::Real();
  Timers* timers = &Timers::Real();
};

class ZumbrelClient : public QObject {
  Q_OBJECT
 public:
  using StartError = std::variant<ZumbrelError, ZumbrelWorkerBundleError>;
  using Done = std::function<void(RawReply)>;
  // Reads a successful payload; an error makes the request fail with it.
  using Check = std::function<std::optional<ZumbrelError>(const QByteArray&)>;

  // Starts the worker at path and the status poll. Fails as the bridge's start does (for example
  // alreadyRunning); a failed start leaves no client and starts nothing.
  static std::expected<std::unique_ptr<ZumbrelClient>, ZumbrelError> Start(const QString& workerPath,
                                                                           const QStringList& arguments,
                                                                           ClientOptions options = {});
  static std::expected<std::unique_ptr<ZumbrelClient>, ZumbrelError> StartCompiledIn(const QStringList& arguments,
                                                                                     ClientOptions options = {});
  // Prepares the copy of the carried worker, starts it and keeps the bundle for restores.
  static std::expected<std::unique_ptr<ZumbrelClient>, StartError> StartBundled(ZumbrelWorkerBundle bundle,
                                                                               const QStringList& arguments,
                                                                               ClientOptions options = {});
  // Ends the poll, the event consumers and the watcher; does not stop the worker.
  ~ZumbrelClient() override;

  WorkerState state() const { return state_; }
  int64_t restarts() const { return restarts_; }
  int64_t inFlight() const { return inFlight_; }
  const std::map<QString, int64_t>& inFlightByTag() const { return inFlightByTag_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  bool isBusy() const { return inFlight_ > 0; }
  bool isBusy(const QString& tag) const;
  const Zumbrel& link() const { return link_; }
  const std::optional<ZumbrelWorkerBundle>& bundle() const { return bundle_; }
  void setBundle(std::optional<ZumbrelWorkerBundle> b) { bundle_ = std::move(b); }
  Timers& timers() const { return *timers_; }

  // Awaited requests: done runs on the GUI thread once the request has ended (busy counts and
  // lastError already brought up to date), unless context is given and gone. waitingForWorker is
  // in seconds; at least one attempt is made. check, when given, reads the reply inside the request
  // (an unreadable reply is then the request's failure, recorded in lastError).
  void call(const std::string& name, const std::string& body, bool showsBusy, double waitingForWorker,
            QObject* context, Done done, Check check = {});
  void send(const std::string& body, std::optional<QString> tag, bool showsBusy, double waitingForWorker,
            QObject* context, Done done, Check check = {});
  // Fire and forget: the same with a 10 s wait in a task of its own; then runs afterwards whatever
  // the outcome. Nothing is sent when the client is gone before the task starts.
  void fireCall(const std::string& name, const std::string& body, bool showsBusy, std::function<void()> then = {});
  void fireSend(const std::string& body, std::optional<QString> tag, bool showsBusy, std::function<void()> then = {});

  // Each event payload, on the GUI thread, in order.
  void onEvent(std::function<void(QByteArray)> handler);
  // The newest event payload the bridge holds (empty when none).
  QByteArray latest() const { return link_.latest(); }
  // After threshold restarts, copies the carried worker over the copy once; after threshold more
  // without the count falling back, runs giveUp and ends. Nothing without a bundle.
  void restoreBundledWorkerAfterRepeatedRestarts(int64_t threshold, std::function<void()> giveUp);
  // Ends the poll, event consumers and watcher, then stops the supervisor and the worker.
  void stop();

 signals:
  void changed();  // before or after any published value is assigned
  void stateChanged();
  void restartsChanged();
  void inFlightChanged();
  void lastErrorChanged();

 private:
  struct Watcher {
    bool cancelled = false;
  };
  ZumbrelClient(Zumbrel link, Timers* timers);
  void watchStatus();
  void pollOnce(std::shared_ptr<Watcher> w);
  void watchRestores(std::shared_ptr<Watcher> w, int64_t threshold, int64_t restoredAt, std::function<void()> giveUp);
  void begin(const std::optional<QString>& tag, bool showsBusy);
  void end(const std::optional<QString>& tag, bool showsBusy);
  void record(const ZumbrelError& e);
  void clearError();
  using Attempt = std::function<void(Done)>;
  struct Retry {
    Attempt attempt;
    Done done;
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds pause;
  };
  void withWorker(double timeout, Attempt attempt, Done done);
  void tryOnce(std::shared_ptr<Retry> loop);
  void request(std::optional<QString> tag, bool showsBusy, double waitingForWorker, Attempt attempt,
               QObject* context, Done done, Check check);
  std::shared_ptr<Watcher> watch();

  Zumbrel link_;
  Timers* timers_;
  WorkerState state_ = WorkerState::starting;
  int64_t restarts_ = 0;
  int64_t inFlight_ = 0;
  std::map<QString, int64_t> inFlightByTag_;
  std::optional<QString> lastError_;
  std::optional<ZumbrelWorkerBundle> bundle_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
  std::vector<std::shared_ptr<Zumbrel::Stream>> streams_;
};

}  // namespace ambervale::client
