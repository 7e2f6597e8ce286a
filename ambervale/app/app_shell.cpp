/*
 * Builds the objects of the program's life, connects them, and ends the run. The hand-over to a
 * running copy comes before the worker model is made, and the window and tray come last because
 * they are built from the models. Requests to reopen and the menu both lead to openMain(), which
 * makes a new window when the old one is gone.
 */
#include "ambervale/app/app_shell.h"

#include <QApplication>

#include "ambervale/app/texts.h"

namespace ambervale::app {

AppShell::AppShell() {
  updater_ = std::make_unique<UpdaterViewModel>(std::make_unique<NoFeedUpdater>(), [this] {
    if (window_) window_->activateWindow();
  });
  client::ZumbrelSingleCopy::yieldToRunningCopy(QString::fromUtf8(kAppId));
  reopen_ = client::ZumbrelSingleCopy::reopenRequests(QString::fromUtf8(kAppId));
  if (reopen_) connect(reopen_.get(), &client::ZumbrelSingleCopy::reopenRequested, this, [this] { openMain(); });

  client::ZumbrelWorkerBundle bundle{.bundledName = QString::fromUtf8(kWorkerName),
                                     .directoryName = QString::fromUtf8(kWorkerDirectory)};
  model_ = std::make_unique<client::ZumbrelModel<api::Status>>(std::move(bundle), QStringList{});
  autostart_ = std::make_unique<XdgAutostart>(QString(), QCoreApplication::applicationFilePath());
  loginItem_ = std::make_unique<LoginItem>(*autostart_);
  menu_ = std::make_unique<MenuBarMenu>(*model_, [this] { openMain(); }, [this] { quit(); });

  window_ = new MainWindow(*model_, *updater_, [this] { quit(); });
  tray_ = std::make_unique<TrayMenu>(*model_, *menu_);
  tray_->show();
  window_->show();

  // The worker's start was refused because another process runs it: that copy takes over, once.
  auto handOver = [this] {
    if (handedOver_ || !model_->isAlreadyRunning()) return;
    handedOver_ = true;
    client::ZumbrelSingleCopy::yieldToRunningCopy(QString::fromUtf8(kAppId));
  };
  connect(model_.get(), &client::WorkerModelBase::alreadyRunningChanged, this, handOver);
  // Queued, so this check runs from the event loop once the constructor is done. It catches a
  // refusal that came before the signal was connected; handedOver_ keeps the two paths to one
  // hand-over.
  QMetaObject::invokeMethod(this, handOver, Qt::QueuedConnection);
}

// The window goes first, while the models it was built from still exist; members are destroyed
// only after this body.
AppShell::~AppShell() { delete window_.data(); }

void AppShell::openMain() {
  if (!window_) window_ = new MainWindow(*model_, *updater_, [this] { quit(); });
  window_->reopen();
}

void AppShell::quit() {
  if (model_->hasWorker()) model_->stop();
  QCoreApplication::quit();
}

}  // namespace ambervale::app
