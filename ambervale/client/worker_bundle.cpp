/*
 * Keeps a runnable copy of the bundled worker in the user's data folder and decides when to
 * overwrite it. prepare() finds the source, makes the target folder, clears superseded names and
 * then asks shouldReplace(); restoreFromBundle() uses the same two paths but copies without
 * asking. The decision runs from cheap checks to costly ones: presence, usability, equal bytes,
 * printed versions, digests. A copy is written by a forked child to a temporary file, checked
 * there and then put in place. Failures travel back as values whose kind selects the text shown.
 */
#include "ambervale/client/worker_bundle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include "ambervale/client/note.h"
#include "base/crypto.h"
#include "base/file.h"

namespace ambervale::client {
namespace fs = std::filesystem;
namespace {

using Error = ZumbrelWorkerBundleError;
using Kind = ZumbrelWorkerBundleError::Kind;

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString sysText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

std::optional<std::string> sha256(const QString& path) {
  auto data = ambervale::ReadFile(path.toStdString());
  if (!data) return std::nullopt;
  return ambervale::Sha256Hex(*data);
}

// Whether both files hold the same bytes; false when either cannot be read.
bool sameBytes(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  // Different sizes settle the answer before either file is opened or read.
  if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  constexpr qint64 kChunk = 1 << 20;
  while (!fa.atEnd()) {
    const QByteArray x = fa.read(kChunk), y = fb.read(kChunk);
    // An empty read before the end means a read error; treating it as a difference also ends the
    // loop.
    if (x.isEmpty() || x != y) return false;
  }
  return fb.atEnd();
}

// Joins the numerals of one version piece and ignores the rest: "v1" gives 1 and "2-beta3" gives
// 23. A piece without numerals, or with a number too large for 64 bits, gives 0.
int64_t piece(QStringView p) {
  QString digits;
  for (QChar c : p) {
    if (c.isNumber()) digits += c;
  }
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return 0;  // another script's numeral
  }
  bool ok = false;
  qint64 n = digits.toLongLong(&ok);
  return ok ? n : 0;
}

}  // namespace

QString ZumbrelWorkerBundleError::description() const {
  switch (kind) {
    case Kind::notInBundle:
      return "no worker named " + path + " in the application bundle";
    case Kind::cannotCreateDirectory:
      return "cannot create " + path + ": " + reason;
    case Kind::copyFailed:
      return "cannot copy the worker out of the bundle: " + reason;
    case Kind::copiedWorkerIsUnusable:
      return "the worker copied to " + path + " does not look executable";
    case Kind::noApplicationSupport:
      return "cannot find Application Support";
  }
  return {};
}

std::expected<QString, Error> ZumbrelWorkerBundle::bundledPath() const {
  QStringList candidates;
  // A directory that is set is the sole candidate. Without one, the install layout is tried before
  // the program's own folder, and with no application object the list stays empty and ends in
  // notInBundle.
  if (!bundleDirectory.isEmpty()) {
    candidates << bundleDirectory + "/" + bundledName;
  } else if (QCoreApplication::instance()) {
    QString dir = QCoreApplication::applicationDirPath();
    candidates << dir + "/../lib/ambervale/" + bundledName << dir + "/" + bundledName;
  }
  for (const auto& c : candidates) {
    if (QFileInfo(c).isFile()) return QFileInfo(c).absoluteFilePath();
  }
  return std::unexpected(Error{Kind::notInBundle, bundledName, {}});
}

std::expected<QString, Error> ZumbrelWorkerBundle::writablePath() const {
  fs::path base = ambervale::DataHome();
  // A relative base is refused, since the copy's place would then change with the working
  // directory.
  if (base.empty() || !base.is_absolute()) return std::unexpected(Error{Kind::noApplicationSupport, {}, {}});
  fs::path dir = base / directoryName.toStdString();
  // Every folder made here is the user's alone: the worker keeps its settings and secrets beside.
  std::error_code ec;
  fs::path cur;
  // Each prefix of the path is made in turn, starting at "/", so every missing level gets mode
  // 0700 rather than just the last one. Levels that exist answer EEXIST and keep the mode they
  // have.
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
  }
  // EEXIST is also the answer when a plain file has the name, so the result is checked to be a
  // folder.
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(Error{Kind::cannotCreateDirectory, qs(dir.string()), qs(ec.message())});
  return qs((dir / bundledName.toStdString()).string());
}

std::expected<QString, Error> ZumbrelWorkerBundle::prepare() const {
  auto bundled = bundledPath();
  if (!bundled) return std::unexpected(bundled.error());
  auto writable = writablePath();
  if (!writable) return std::unexpected(writable.error());
  // Runs before the choice, so old names are cleared even when the present copy is kept.
  removeSuperseded(*writable);
  if (shouldReplace(*bundled, *writable)) {
    if (auto c = copy(*bundled, *writable); !c) return std::unexpected(c.error());
  } else {
    Note("using the worker already on disk: " + *writable);
  }
  return *writable;
}

std::expected<QString, Error> ZumbrelWorkerBundle::restoreFromBundle() const {
  auto bundled = bundledPath();
  if (!bundled) return std::unexpected(bundled.error());
  auto writable = writablePath();
  if (!writable) return std::unexpected(writable.error());
  if (auto c = copy(*bundled, *writable); !c) return std::unexpected(c.error());
  return *writable;
}

std::optional<QString> ZumbrelWorkerBundle::bundledVersion() const {
  auto bundled = bundledPath();
  if (!bundled) return std::nullopt;
  return version(*bundled);
}

void ZumbrelWorkerBundle::removeSuperseded(const QString& besides) const {
  QString dir = QFileInfo(besides).path();
  for (const auto& name : supersededNames) {
    // The current worker survives even when its own name is listed. An empty name would mean the
    // folder itself, and one with a slash could lead out of it.
    if (name == bundledName || name.isEmpty() || name.contains('/')) continue;
    QString old = dir + "/" + name;
    // exists() follows links, so a link whose target is gone needs the second test.
    if (QFileInfo(old).exists() || QFileInfo(old).isSymLink()) {
      QFile::remove(old);
      Note("removed superseded worker: " + name);
    }
  }
}

bool ZumbrelWorkerBundle::shouldReplace(const QString& bundled, const QString& writable) const {
  if (!QFileInfo(writable).exists()) {
    Note("no worker on disk yet");
    return true;
  }
  if (!isUsable(writable)) {
    Note("the worker on disk is unusable, replacing it");
    return true;
  }
  // The bundle's very bytes are the same program: whatever the version runs printed, the copy
  // would be kept, so neither is started (each run costs a process start before the window shows).
  if (sameBytes(bundled, writable)) return false;
  auto onDisk = version(writable);
  auto inBundle = version(bundled);
  if (onDisk && inBundle) {
    // Only a strictly newer bundle replaces the copy. With 1.2.9 in the bundle and 1.2.10 on disk
    // the copy stays, so a worker that is ahead of the bundle is not set back.
    if (compare(*inBundle, *onDisk) == std::strong_ordering::greater) {
      Note("bundled worker " + *inBundle + " is newer than " + *onDisk + " on disk");
      return true;
    }
    return false;
  }
  if (onDisk) {
    Note("the bundled worker predates -version, keeping the one on disk");
    return false;
  }
  if (inBundle) {
    Note("the worker on disk predates -version");
    return true;
  }
  // A file that cannot be read has no digest, and the pair then counts as different, which leads
  // to a fresh copy.
  auto a = sha256(bundled), b = sha256(writable);
  if (a && b && *a == *b) return false;
  Note("neither worker reports a version and they differ");
  return true;
}

std::optional<QString> ZumbrelWorkerBundle::version(const QString& executable) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("ZUMBREL_SERVE");  // the version run must not serve or host
  env.remove("ZUMBREL_HOST");
  p.setProcessEnvironment(env);
  p.setStandardErrorFile(QProcess::nullDevice());
  p.setInputChannelMode(QProcess::ForwardedInputChannel);
  p.start(executable, {QStringLiteral("-version")}, QIODevice::ReadOnly);
  if (!p.waitForStarted(5000)) {
    p.kill();
    // The wait has no limit because the child has been killed; it is there to reap the process.
    p.waitForFinished(-1);
    return std::nullopt;
  }
  // Starts after the launch, so the time for starting and the time for answering are limited
  // separately, at 5000 ms each. A child that ignores terminate() costs another 500 ms before it
  // is killed.
  QElapsedTimer t;
  t.start();
  while (p.state() != QProcess::NotRunning && t.elapsed() < 5000) p.waitForFinished(20);
  if (p.state() != QProcess::NotRunning) {
    // Hung: ask, then make sure, and reap it either way.
    p.terminate();
    if (!p.waitForFinished(500)) {
      p.kill();
      p.waitForFinished(-1);
    }
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  QByteArray out = p.readAllStandardOutput();
  auto decode = QStringDecoder(QStringDecoder::Utf8);
  QString text = decode(out);
  // Output that is not valid UTF-8 counts as no version instead of being compared with replacement
  // characters in it.
  if (decode.hasError()) return std::nullopt;
  text = text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

bool ZumbrelWorkerBundle::isUsable(const QString& path) {
  QFileInfo info(path);
  if (!info.exists() || !info.isReadable()) return false;
  if (info.isFile() && info.size() <= 1023) return false;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // A file shorter than four bytes yields a shorter array, which cannot equal the magic.
  QByteArray head = f.read(4);
  return head == QByteArray("\x7f" "ELF", 4);
}

std::strong_ordering ZumbrelWorkerBundle::compare(const QString& a, const QString& b) {
  auto pa = a.split('.', Qt::SkipEmptyParts), pb = b.split('.', Qt::SkipEmptyParts);
  // Runs to the longer list, so "1.2" against "1.2.0" compares a 0 with the 0 and comes out equal.
  // Pieces compare as numbers: "1.2.10" is greater than "1.2.9" because 10 > 9, where text order
  // would say the opposite.
  for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    int64_t x = i < pa.size() ? piece(pa[i]) : 0;
    int64_t y = i < pb.size() ? piece(pb[i]) : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

namespace {

// Copies from into a new file tmp (mode 0755, synced) in a child process: 0, or the errno that
// stopped it. The writable descriptor then never sits in this process, where a thread starting
// a program (the supervisor starting the worker) could carry it into that program's exec, which
// would then fail with ETXTBSY on the copy.
int copyInChild(const std::string& from, const std::string& tmp) {
  // Other threads may hold locks at the fork, so the child keeps to plain system calls and a stack
  // buffer, and leaves through _exit(), which skips the parent's exit handlers and unflushed
  // output. Its exit status carries the errno back.
  pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) ::_exit(errno & 0xff);
    // O_EXCL makes the open fail if the name is already taken, a link included, instead of writing
    // into what is there.
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (out < 0) ::_exit(errno & 0xff);
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ::_exit(errno & 0xff);
      if (n == 0) break;
      // write() may take less than it was given: if 40000 of 65536 bytes go out, the next round
      // sends the remaining 25536 from offset 40000.
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) ::_exit(errno & 0xff);
        done += w;
      }
    }
    // The mode given to open() is cut by the umask (077 would leave 0700), so it is set again
    // here. The sync comes before the parent's rename, so the new name does not stand for data
    // that is not yet on disk.
    if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0 || ::close(out) != 0) ::_exit(errno & 0xff);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal has no errno to report, so a general I/O error stands in.
  return EIO;
}

}  // namespace

std::expected<void, Error> ZumbrelWorkerBundle::copy(const QString& from, const QString& to) {
  // Written beside the copy and renamed over it, so a supervisor starting that path in the
  // meantime runs the old file or the new one, never half of one.
  auto failed = [](QString reason) { return std::unexpected(Error{Kind::copyFailed, {}, std::move(reason)}); };
  fs::path dest = to.toStdString();
  auto file = ambervale::AtomicFile::Reserve(dest, {.mode = 0755, .tempPrefix = ".partial-" + dest.filename().string() + "."});
  if (int e = copyInChild(from.toStdString(), file.tempPath().string()); e != 0) return failed(sysText(e));
  // Checked before the commit, so a bad source leaves the present copy untouched. The error names
  // the destination, not the temporary file.
  if (!isUsable(qs(file.tempPath().string()))) return std::unexpected(Error{Kind::copiedWorkerIsUnusable, to, {}});
  if (auto c = file.commit(); !c) {
    // A system error is shown in the system's words; other errors bring their own text.
    const auto* e = ambervale::As<ambervale::Errno>(c.error());
    return failed(e ? sysText(e->code) : qs(c.error().text()));
  }
  Note("copied the worker from the bundle to " + to);
  return {};
}

}  // namespace ambervale::client
