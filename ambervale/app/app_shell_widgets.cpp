/*
 * Starts the program, carries the last status over to the next run, and shuts down. On start the
 * kept status seeds the worker model; from then on a state change that has a payload is offered
 * back to the store. The window and tray are made after everything they are given, and quit()
 * stops the worker before it writes the settings out.
 */
#include "ambervale/app/app_shell_widgets.h"

#include <QApplication>

#include "ambervale/app/single_copy_port.h"
#include "ambervale/app/texts.h"

namespace ambervale::app {

AppShell::AppShell() {
  updater_ = std::make_unique<UpdaterViewModel>(std::make_unique<NoFeedUpdater>(), [this] {
    if (window_) window_->activateWindow();
  });
  copies_ = std::make_unique<SocketSingleInstance>(QString::fromUtf8(kAppId));
  copies_->yieldToRunningCopy();
  copies_->listen([this] { openMain(); });

  client::ZumbrelWorkerBundle bundle{.bundledName = QString::fromUtf8(kWorkerName),
                                     .directoryName = QString::fromUtf8(kWorkerDirectory)};
  model_ = std::make_unique<client::ZumbrelModel<api::Status>>(std::move(bundle), QStringList{});
  // While the worker starts (its archives open first), the window shows the status kept last time.
  defaults_ = std::make_unique<QSettings>();
  kept_ = std::make_unique<KeptStatus>(*defaults_);
  // Seeded before stateChanged is connected below, so a signal from the seeding itself does not
  // offer the old status back to kept_.
  if (model_->hasWorker()) {
    if (auto s = kept_->load()) model_->seed(std::move(*s));
  }
  connect(model_.get(), &client::WorkerModelBase::stateChanged, this, [this] {
    if (!model_->latestPayload().isEmpty()) kept_->offer(*model_->state(), model_->latestPayload());
  });
  autostart_ = std::make_unique<XdgAutostart>(QString(), QCoreApplication::applicationFilePath());
  loginItem_ = std::make_unique<LoginItem>(*autostart_);
  menu_ = std::make_unique<MenuBarMenu>(*model_, [this] { openMain(); }, [this] { quit(); });

  window_ = new MainWindow(*model_, *updater_, *loginItem_, [this] { quit(); });
  tray_ = std::make_unique<TrayMenu>(*model_, *menu_);
  tray_->show();
  window_->show();

  // The worker's start was refused because another process runs it: that copy takes over, once.
  handOver_ = std::make_unique<HandOver>(*model_, *copies_);
  connect(model_.get(), &client::WorkerModelBase::alreadyRunningChanged, this, [this] { handOver_->check(); });
  QMetaObject::invokeMethod(this, [this] { handOver_->check(); }, Qt::QueuedConnection);
}

// Deleted here because members are destroyed after this body, and the window was built from
// several of them.
AppShell::~AppShell() { delete window_.data(); }

void AppShell::openMain() {
  if (!window_) window_ = new MainWindow(*model_, *updater_, *loginItem_, [this] { quit(); });
  window_->reopen();
}

void AppShell::quit() {
  if (model_->hasWorker()) model_->stop();
  // Writes pending settings to disk now, rather than leaving it to the destructor.
  defaults_->sync();
  QCoreApplication::quit();
}

}  // namespace ambervale::app
