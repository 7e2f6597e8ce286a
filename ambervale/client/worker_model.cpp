/*
 * Every request takes one of two paths. call hands its outcome to a handler, while fire keeps only
 * a refusal, as the problem text. Both check for a worker first and then reach the subclass
 * through send; the QString forms only convert and forward. The problem text is shared with the
 * give-up state, so setProblem does the signalling and gaveUp_ decides whether a new status may
 * clear the text.
 */
#include "ambervale/client/worker_model.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>

namespace ambervale::client {
namespace {

std::string compact(const QJsonObject& body) {
  return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

void onGuiThread() {
  Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == qApp->thread());
}

}  // namespace

void WorkerModelBase::call(const std::string& name, const std::string& json, bool showsBusy,
                           QObject* context, RawHandler done, Check check) {
  onGuiThread();
  // A handler bound to a context that is gone by the answer is dropped.
  RawHandler guarded = [ctx = QPointer<QObject>(context), bound = context != nullptr,
                        done = std::move(done)](RawReply r) {
    // bound tells a context that was destroyed from one never given; ctx is null in both cases,
    // and a call without a context must still be answered.
    if (bound && !ctx) return;
    if (done) done(std::move(r));
  };
  if (!hasWorker()) {
    // Queued so that done runs after call has returned, as it does with a worker. Callers may
    // therefore finish their own setup after calling.
    QMetaObject::invokeMethod(
        this, [guarded = std::move(guarded)] { guarded(std::unexpected(ZumbrelError::NotRunning())); },
        Qt::QueuedConnection);
    return;
  }
  send(name, json, showsBusy, std::move(check), std::move(guarded));
}

void WorkerModelBase::call(const QString& name, const QJsonObject& body, bool showsBusy,
                           QObject* context, RawHandler done, Check check) {
  call(name.toStdString(), compact(body), showsBusy, context, std::move(done), std::move(check));
}

void WorkerModelBase::fire(const std::string& name, const std::string& json, bool showsBusy,
                           std::function<void()> then, Check check) {
  onGuiThread();
  if (!hasWorker()) {
    setProblem(ZumbrelError::NotRunning().description());
    return;
  }
  // then runs even when the model has gone; only the refusal text needs the model.
  send(name, json, showsBusy, std::move(check),
       [self = QPointer<WorkerModelBase>(this), then = std::move(then)](RawReply r) {
    // Only a refusal stops here. A failed or unreadable reply falls through and runs then, leaving
    // the problem text alone.
    if (!r && r.error().kind == ZumbrelError::Kind::refused) {
      if (self) self->setProblem(r.error().text);
      return;
    }
    if (then) then();
  });
}

void WorkerModelBase::fire(const QString& name, const QJsonObject& body, bool showsBusy,
                           std::function<void()> then) {
  fire(name.toStdString(), compact(body), showsBusy, std::move(then));
}

void WorkerModelBase::setProblem(std::optional<QString> p) {
  if (p == problem_) return;
  problem_ = std::move(p);
  emit problemChanged();
  emit changed();
}

void WorkerModelBase::setAlreadyRunning() {
  if (alreadyRunning_) return;
  alreadyRunning_ = true;
  emit alreadyRunningChanged();
  emit changed();
}

void WorkerModelBase::giveUp() {
  // Set before the text, so a slot on problemChanged already sees gaveUp() as true.
  gaveUp_ = true;
  setProblem(QString::fromUtf8(kKeepsStopping));
}

void WorkerModelBase::recovered() {
  if (!gaveUp_) return;
  gaveUp_ = false;
  // A refusal may have replaced the banner meanwhile; that newer text stays.
  if (problem_ == QString::fromUtf8(kKeepsStopping)) setProblem(std::nullopt);
}

void WorkerModelBase::statusArrived() {
  if (!gaveUp_) setProblem(std::nullopt);
}

}  // namespace ambervale::client
