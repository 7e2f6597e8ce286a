// The two screens that lead a new user in: choosing the OAuth client file (Setup) and signing in
// to the first account (FirstAccount). Stateless; their buttons call the window's actions, and
// Return presses the button.
#pragma once

#include <functional>

#include <QPushButton>
#include <QWidget>

#include "ambervale/common/ports.h"

namespace ambervale::app {

class Setup : public QWidget {
  Q_OBJECT
 public:
  Setup(std::function<void()> chooseClient, common::Workspace& workspace, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }
  // Opens the console's clients page.
  void openConsole();

 private:
  common::Workspace& workspace_;
  QPushButton* button_ = nullptr;
};

class FirstAccount : public QWidget {
  Q_OBJECT
 public:
  explicit FirstAccount(std::function<void()> signIn, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 private:
  QPushButton* button_ = nullptr;
};

// The console's OAuth clients page.
QString consoleClientsUrl();

}  // namespace ambervale::app
