/*
 * Lets one process per key listen on a local socket, and lets a later process find it there and
 * hand over. The listener writes its pid as a line to each accepted peer; the later process reads
 * that line, sends "reopen" and ends, and the listener turns the word into a signal. Both ends
 * derive the socket path from the same key, and both compare the peer's user id with their own
 * before they use what it sends. A program starting up calls yieldToRunningCopy() first and
 * reopenRequests() once that has returned.
 */
#include "ambervale/client/single_copy.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include "ambervale/client/note.h"
#include "base/file.h"

namespace ambervale::client {
namespace {

constexpr int kWaitMs = 2000;

// The peer of a connected local socket runs as this user.
bool sameUser(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Connects to the copy listening at path: its pid, with the socket left open for a request.
std::optional<qint64> reach(const QString& path, QLocalSocket& s) {
  s.connectToServer(path);
  if (!s.waitForConnected(kWaitMs)) return std::nullopt;
  if (!sameUser(s.socketDescriptor())) return std::nullopt;
  // The pid line may arrive in pieces, so this waits for a whole line. The limit applies to each
  // wait, and a peer that closes or stays silent gives none.
  while (!s.canReadLine()) {
    if (!s.waitForReadyRead(kWaitMs)) return std::nullopt;
  }
  bool ok = false;
  qint64 pid = s.readLine().trimmed().toLongLong(&ok);
  if (!ok || pid <= 0 || pid == ::getpid()) return std::nullopt;
  return pid;
}

}  // namespace

QString ZumbrelSingleCopy::reopenNotification(const QString& appId) {
  QString key = appId;
  // Resolving the link gives a program started through a symbolic link the same key as one started
  // directly.
  if (key.isEmpty()) key = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (key.isEmpty() && QCoreApplication::instance()) key = QCoreApplication::applicationName();
  return QStringLiteral("zumbrel.reopen.") + key;
}

std::expected<QString, QString> ZumbrelSingleCopy::socketPath(const QString& appId) {
  auto dir = ambervale::UserPrivateDir("ambervale");
  if (!dir) return std::unexpected(QString::fromStdString(dir.error().text()));
  // Socket paths hold at most 108 bytes, so the name is hashed.
  QByteArray h = QCryptographicHash::hash(reopenNotification(appId).toUtf8(), QCryptographicHash::Sha256).toHex();
  // The file name is 32 hex digits plus ".sock", 37 characters however long the id is.
  return QString::fromStdString(dir->string()) + "/" + QString::fromLatin1(h.left(32)) + ".sock";
}

std::optional<qint64> ZumbrelSingleCopy::runningCopy(const QString& appId) {
  auto path = socketPath(appId);
  if (!path) return std::nullopt;
  QLocalSocket s;
  return reach(*path, s);
}

void ZumbrelSingleCopy::yieldToRunningCopy(const QString& appId) {
  auto path = socketPath(appId);
  if (!path) return;
  QLocalSocket s;
  auto pid = reach(*path, s);
  if (!pid) return;
  s.write("reopen\n");
  // The write is only buffered so far, and the process may exit below before an event loop could
  // send it.
  s.waitForBytesWritten(kWaitMs);
  s.disconnectFromServer();
  Note("this application is already running (pid " + QString::number(*pid) +
       "); showing that copy and quitting this one.");
  // quit() has no effect before an event loop runs, so without one the process has to exit here.
  if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0) {
    QCoreApplication::quit();
    return;
  }
  std::exit(0);
}

std::unique_ptr<ZumbrelSingleCopy> ZumbrelSingleCopy::reopenRequests(const QString& appId) {
  auto path = socketPath(appId);
  if (!path) return nullptr;
  // listen() fails on a name that exists, and a killed copy leaves its file behind. Connecting
  // tells a live listener from such a leftover.
  if (QFileInfo::exists(*path)) {
    QLocalSocket probe;
    probe.connectToServer(*path);
    if (probe.waitForConnected(kWaitMs)) return nullptr;  // a live copy holds it
    QFile::remove(*path);                                  // left by a copy that ended
  }
  std::unique_ptr<ZumbrelSingleCopy> c(new ZumbrelSingleCopy);
  // The option takes effect when the socket is made, so it has to precede listen().
  c->server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!c->server_.listen(*path)) return nullptr;
  QObject::connect(&c->server_, &QLocalServer::newConnection, c.get(), &ZumbrelSingleCopy::accept);
  return c;
}

void ZumbrelSingleCopy::accept() {
  // One newConnection signal may stand for several waiting peers, so the queue is drained.
  while (QLocalSocket* s = server_.nextPendingConnection()) {
    if (!sameUser(s->socketDescriptor())) {
      s->abort();
      s->deleteLater();
      continue;
    }
    QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] {
      while (s->canReadLine()) {
        if (s->readLine().trimmed() == "reopen") emit reopenRequested();
      }
    });
    // Sent without waiting for a request, because reach() reads the pid before its caller writes
    // anything.
    s->write(QByteArray::number(qint64(::getpid())) + "\n");
    s->flush();
  }
}

}  // namespace ambervale::client
