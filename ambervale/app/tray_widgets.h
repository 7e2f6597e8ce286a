// The tray icon and its menu, rendering MenuBarMenu's rows; absent where the desktop has no tray.
#pragma once

#include <memory>

#include <QMenu>
#include <QSystemTrayIcon>

#include "ambervale/app/menu_bar_menu.h"

namespace ambervale::app {

class TrayMenu : public QObject {
  Q_OBJECT
 public:
  TrayMenu(StatusModel& model, MenuBarMenu& menu, QObject* parent = nullptr);
  // The menu as rendered now (tests grab it).
  QMenu* menu() { return &menu_; }
  // Shows the icon; false where the desktop has no tray.
  bool show();

 private:
  void render();
  StatusModel& model_;
  std::vector<MenuBarMenu::Row> shown_;  // the rows menu_'s actions show, one action each
  MenuBarMenu& rows_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  QString iconName_;
};

}  // namespace ambervale::app
