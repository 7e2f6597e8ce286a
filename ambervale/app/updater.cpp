/*
 * Brings the update layer's reports, from whatever thread, to one property on the GUI thread, and
 * passes the user's check on to the layer.
 */
#include "ambervale/app/updater.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace ambervale::app {

bool Updater::willInstallOnQuit(bool programActive, std::function<void()> installNow) {
  if (programActive) return false;
  // Queued even when called on the GUI thread, so the caller has its answer before the install
  // begins.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(installNow), Qt::QueuedConnection);
  return true;
}

UpdaterViewModel::UpdaterViewModel(std::unique_ptr<Updater> updater, std::function<void()> activate, QObject* parent)
    : QObject(parent), updater_(std::move(updater)), activate_(std::move(activate)) {
  updater_->start([self = QPointer<UpdaterViewModel>(this)](bool on) {
    // The layer may report from its own thread; the property changes on the GUI thread only.
    if (self && QThread::currentThread() == self->thread()) {
      self->assign(on);
      return;
    }
    // Posted to the application object because self may be gone by then; the pointer is tested
    // again when the call runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, on] {
          if (self) self->assign(on);
        },
        Qt::QueuedConnection);
  });
}

void UpdaterViewModel::assign(bool on) {
  // A repeated report emits nothing.
  if (on == canCheck_) return;
  canCheck_ = on;
  emit canCheckForUpdatesChanged();
}

void UpdaterViewModel::checkForUpdates() {
  if (activate_) activate_();
  updater_->checkForUpdates();
}

}  // namespace ambervale::app
