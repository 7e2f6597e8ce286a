// Checking for the program's own updates: a small layer of our own. Without a configured feed
// (an https address whose downloads carry a verified signature) it cannot check, and the menu
// command "Check for App Updates…" stays disabled.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

namespace ambervale::app {

// The update layer. start() reports whether a check can start now, at once and on every change,
// from any thread.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual void start(std::function<void(bool)> canCheckChanged) = 0;
  // A check the user started, with the layer's own interface.
  virtual void checkForUpdates() = 0;

  // An update is ready to install at quit: while the program is frontmost it waits for the quit
  // (false); otherwise installNow is queued on the GUI thread and the answer is true.
  static bool willInstallOnQuit(bool programActive, std::function<void()> installNow);
};

// No feed: never able to check.
class NoFeedUpdater : public Updater {
 public:
  void start(std::function<void(bool)> canCheckChanged) override { canCheckChanged(false); }
  void checkForUpdates() override {}
};

class UpdaterViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
 public:
  // Starts the layer at once. activate brings the program to the front before a check.
  explicit UpdaterViewModel(std::unique_ptr<Updater> updater, std::function<void()> activate = {},
                            QObject* parent = nullptr);
  bool canCheckForUpdates() const { return canCheck_; }
  void checkForUpdates();

 signals:
  void canCheckForUpdatesChanged();

 private:
  void assign(bool on);
  std::unique_ptr<Updater> updater_;
  std::function<void()> activate_;
  bool canCheck_ = false;
};

}  // namespace ambervale::app
