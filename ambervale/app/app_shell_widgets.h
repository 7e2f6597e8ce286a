// The program's objects for its whole life, made in the order start-up needs: the update layer;
// the hand-over to a copy that already runs; then the listener for later copies, the worker model
// (which copies and starts the worker, and shows the status kept from the last run until the
// worker's first), the login item, the window "main" and the tray.
#pragma once

#include <memory>

#include <QObject>
#include <QPointer>

#include "ambervale/api/status.h"
#include "ambervale/app/hand_over.h"
#include "ambervale/app/kept_status.h"
#include "ambervale/app/login_item.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/app/menu_bar_menu.h"
#include "ambervale/app/tray_widgets.h"
#include "ambervale/app/updater.h"
#include "ambervale/client/zumbrel_model.h"

namespace ambervale::app {

class AppShell : public QObject {
  Q_OBJECT
 public:
  // Runs start-up; when another copy of this user runs, hands over to it and ends the process.
  AppShell();
  ~AppShell() override;
  // Opens or fronts the window "main" and brings the program to the front.
  void openMain();
  // Stops the worker (when one runs), then ends the program.
  void quit();

 private:
  std::unique_ptr<UpdaterViewModel> updater_;
  std::unique_ptr<SingleInstance> copies_;
  std::unique_ptr<client::ZumbrelModel<api::Status>> model_;
  std::unique_ptr<QSettings> defaults_;
  std::unique_ptr<KeptStatus> kept_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<MenuBarMenu> menu_;
  std::unique_ptr<TrayMenu> tray_;
  std::unique_ptr<HandOver> handOver_;
  QPointer<MainWindow> window_;
};

}  // namespace ambervale::app
