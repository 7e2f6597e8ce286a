// The program's worker model: owns the worker client, keeps the newest status decoded as T, one
// problem text and whether another process holds the worker lock. Made once, on the GUI thread;
// a failed start leaves it without a worker for good (every call then fails "not running").
#pragma once

#include <chrono>
#include <memory>

#include "ambervale/client/worker_client.h"
#include "ambervale/client/worker_model.h"

namespace ambervale::client {

struct ModelOptions {
  ClientOptions client;
  // How long the worker must stay running, without a restart, before the give-up banner goes.
  std::chrono::milliseconds healthySpan = std::chrono::seconds(30);
};

// Selects the worker variant compiled into the program (none exists: it never runs).
struct CompiledInWorker {};

template <class T>
  requires detail::Decodable<T>
class ZumbrelModel : public WorkerModel<T> {
 public:
  static constexpr double kWait = 10.0;  // seconds every request waits for a running worker
  static constexpr int64_t kRestoreThreshold = 3;

  // The carried worker, copied out as bundle says, with the restore after repeated restarts.
  ZumbrelModel(ZumbrelWorkerBundle bundle, const QStringList& arguments, ModelOptions options = {},
               QObject* parent = nullptr)
      : WorkerModel<T>(parent), options_(std::move(options)) {
    auto path = bundle.prepare();
    if (!path) {
      failed(path.error().description(), false);
      return;
    }
    auto c = ZumbrelClient::Start(*path, arguments, options_.client);
    if (!c) {
      failed(c.error());
      return;
    }
    (*c)->setBundle(std::move(bundle));
    adopt(std::move(*c));
  }
  // The executable where it lies: no copy, no restore.
  ZumbrelModel(const QString& workerPath, const QStringList& arguments, ModelOptions options = {},
               QObject* parent = nullptr)
      : WorkerModel<T>(parent), options_(std::move(options)) {
    auto c = ZumbrelClient::Start(workerPath, arguments, options_.client);
    if (!c) {
      failed(c.error());
      return;
    }
    adopt(std::move(*c));
  }
  ZumbrelModel(CompiledInWorker, const QStringList& arguments, ModelOptions options = {}, QObject* parent = nullptr)
      : WorkerModel<T>(parent), options_(std::move(options)) {
    auto c = ZumbrelClient::StartCompiledIn(arguments, options_.client);
    if (!c) {
      failed(c.error());
      return;
    }
    adopt(std::move(*c));
  }

  // The client, for the quit command's stop; null after a failed start.
  ZumbrelClient* worker() const { return worker_.get(); }

  // Shows value as the status until the worker's first one arrives (the program's picture of an
  // earlier run while this one starts); nothing once the worker's own status is here.
  void seed(T value) {
    if (payload_.isEmpty()) this->apply(std::move(value));
  }
  // The worker's newest status as it sent it; empty until its first one.
  const QByteArray& latestPayload() const { return payload_; }

  bool hasWorker() const override { return worker_ != nullptr; }
  WorkerState workerState() const override { return worker_ ? worker_->state() : WorkerState::stopped; }
  qint64 workerRestarts() const override { return worker_ ? worker_->restarts() : -1; }
  bool isBusy() const override { return worker_ && worker_->isBusy(); }
  bool isBusy(const QString& tag) const override { return worker_ && worker_->isBusy(tag); }
  void stop() override {
    if (worker_) worker_->stop();
  }

 protected:
  void send(const std::string& name, const std::string& json, bool showsBusy, WorkerModelBase::Check check,
            WorkerModelBase::RawHandler answer) override {
    worker_->call(name, json, showsBusy, kWait, nullptr, std::move(answer), std::move(check));
  }

 private:
  void failed(const ZumbrelError& e) { failed(e.description(), e.kind == ZumbrelError::Kind::alreadyRunning); }
  void failed(const QString& text, bool alreadyRunning) {
    if (alreadyRunning) this->setAlreadyRunning();
    this->setProblem(text);
  }

  void adopt(std::unique_ptr<ZumbrelClient> c) {
    worker_ = std::move(c);
    ZumbrelClient* w = worker_.get();
    QObject::connect(w, &ZumbrelClient::changed, this, [this] { emit this->changed(); });
    QObject::connect(w, &ZumbrelClient::stateChanged, this, [this] { runChanged(); });
    QObject::connect(w, &ZumbrelClient::restartsChanged, this, [this] {
      runChanged();
      // After a recovery the watcher comes back once the supervisor counts afresh.
      if (rearm_ && worker_->restarts() < kRestoreThreshold) {
        rearm_ = false;
        watchRestarts();
      }
    });
    w->onEvent([this](QByteArray payload) { take(std::move(payload)); });
    if (QByteArray latest = w->latest(); !latest.isEmpty()) take(std::move(latest));
    watchRestarts();
  }

  void take(QByteArray payload) {
    auto v = DecodeReply<T>(payload);
    if (!v) return;
    payload_ = std::move(payload);
    this->apply(std::move(*v));
  }

  void watchRestarts() {
    worker_->restoreBundledWorkerAfterRepeatedRestarts(kRestoreThreshold, [self = QPointer<ZumbrelModel>(this)] {
      if (!self) return;
      self->giveUp();
      self->runChanged();
    });
  }

  // A healthy run is measured from the last change of the run state or the restart count.
  void runChanged() {
    ++run_;
    if (!this->gaveUp() || worker_->state() != WorkerState::running) return;
    worker_->timers().after(options_.healthySpan, this, [this, run = run_] {
      if (run != run_ || !this->gaveUp() || worker_->state() != WorkerState::running) return;
      this->recovered();
      rearm_ = true;
    });
  }

  ModelOptions options_;
  std::unique_ptr<ZumbrelClient> worker_;
  uint64_t run_ = 0;
  bool rearm_ = false;
  QByteArray payload_;
};

}  // namespace ambervale::client
