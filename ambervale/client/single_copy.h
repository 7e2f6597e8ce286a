// One copy of the program per user: the first copy listens on a socket in the user's private
// runtime folder ($XDG_RUNTIME_DIR/ambervale, mode 0700); a second copy that finds it asks it to
// show its main window and ends. Both sides check that the peer runs as the same user.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QLocalServer>
#include <QObject>

namespace ambervale::client {

class ZumbrelSingleCopy : public QObject {
  Q_OBJECT
 public:
  // "zumbrel.reopen." + appId; without one, the program's resolved executable path, else its
  // process name. Copies meet exactly when their names are equal.
  static QString reopenNotification(const QString& appId = {});
  // The socket that name maps to, the private folder made when missing.
  static std::expected<QString, QString> socketPath(const QString& appId = {});
  // The process id of another live copy of this user, or none (a stale socket, no copy, this
  // process itself).
  static std::optional<qint64> runningCopy(const QString& appId = {});
  // When another copy runs: asks it to reopen, prints a note and ends this copy (quitting the
  // event loop when it runs, else exiting with status 0). Otherwise returns at once.
  static void yieldToRunningCopy(const QString& appId = {});
  // Starts listening for reopen requests; none when another live copy already listens or the
  // socket cannot be made. Each request from a copy of this user emits reopenRequested().
  static std::unique_ptr<ZumbrelSingleCopy> reopenRequests(const QString& appId = {});

  QString path() const { return server_.fullServerName(); }

 signals:
  void reopenRequested();

 private:
  ZumbrelSingleCopy() = default;
  void accept();
  QLocalServer server_;
};

}  // namespace ambervale::client
