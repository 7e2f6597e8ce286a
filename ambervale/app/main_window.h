// The window "main": titled "ambervale", 1200 × 760, with the application menu. Its content
// shows a busy indicator until the first status and then each account's one-line state.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ambervale/app/menu_bar_menu.h"
#include "ambervale/app/updater.h"

namespace ambervale::app {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(StatusModel& model, UpdaterViewModel& updater, std::function<void()> quit, QWidget* parent = nullptr);
  // Shows and fronts the window (also after it was closed).
  void reopen();
  QAction* checkForUpdatesAction() const { return checkForUpdates_; }

 private:
  void render();
  StatusModel& model_;
  UpdaterViewModel& updater_;
  QStackedWidget* stack_ = nullptr;
  QWidget* accounts_ = nullptr;
  QVBoxLayout* lines_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
};

}  // namespace ambervale::app
