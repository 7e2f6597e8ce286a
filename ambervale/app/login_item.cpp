/*
 * Turns opening at login on and off through a desktop entry file. XdgAutostart writes, removes and
 * reads the entry; LoginItem sits above any such backend and caches its answer for the interface.
 * After each change LoginItem asks the backend again, so the switch shows what the file says and
 * not what was requested.
 */
#include "ambervale/app/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include "ambervale/app/texts.h"

namespace ambervale::app {
namespace {

QString defaultConfigHome() {
  QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.config");
  return home;
}

// A desktop entry's Exec value with the program quoted the way desktop-entry files require.
QString quoted(const QString& program) {
  QString q = program;
  // The backslash must come first: replaced later, it would also double the backslashes put before
  // the other characters. A program named a"b becomes "a\"b".
  for (const char* c : {"\\", "\"", "`", "$"}) q.replace(QLatin1String(c), QLatin1String("\\") + QLatin1String(c));
  return QLatin1Char('"') + q + QLatin1Char('"');
}

// The program an Exec line starts: its first word, quotes and escapes removed.
QString execProgram(const QString& exec) {
  // Undoes quoted() and also accepts unquoted entries: "/opt/my app" --x gives /opt/my app, since
  // the space inside the quotes does not end the word.
  QString out;
  bool inQuotes = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    QChar c = exec[i];
    if (inQuotes && c == QLatin1Char('\\') && i + 1 < exec.size()) {
      out += exec[++i];
    } else if (c == QLatin1Char('"')) {
      inQuotes = !inQuotes;
    } else if (!inQuotes && c.isSpace()) {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

XdgAutostart::XdgAutostart(QString configHome, QString program)
    : configHome_(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome)), program_(std::move(program)) {}

QString XdgAutostart::path() const { return configHome_ + QStringLiteral("/autostart/ambervale.desktop"); }

bool XdgAutostart::enabled() const {
  QFile f(path());
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inEntry = false, sawEntry = false, hidden = false;
  QString exec;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Keys count only inside this group; an Exec under another heading is skipped. If a key is
      // repeated, the last one wins.
      inEntry = line == QLatin1String("[Desktop Entry]");
      sawEntry = sawEntry || inEntry;
      continue;
    }
    if (!inEntry) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Hidden")) hidden = value == QLatin1String("true");
    if (key == QLatin1String("Exec")) exec = value;
  }
  if (!sawEntry || hidden || exec.isEmpty()) return false;
  QFileInfo program(execProgram(exec));
  // A bare name such as ambervale is not looked up in PATH and counts as off. isFile() is needed
  // because a folder usually has its execute bit set too.
  return program.isAbsolute() && program.isFile() && program.isExecutable();
}

std::optional<QString> XdgAutostart::set(bool on) {
  if (!on) {
    QFile f(path());
    // An entry that is already absent is a success, so turning off twice reports nothing.
    if (f.exists() && !f.remove()) return f.errorString();
    return std::nullopt;
  }
  const QString dir = configHome_ + QStringLiteral("/autostart");
  if (!QDir().mkpath(dir)) return QStringLiteral("cannot make the folder ") + dir;
  // The text goes to a temporary file that replaces the entry at commit(), so a failure on the way
  // leaves the old entry in place.
  QSaveFile f(path());
  if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return f.errorString();
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\nType=Application\nName=ambervale\nExec=%1\nIcon=ambervale\n"
                            "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
                            .arg(quoted(program_));
  f.write(entry.toUtf8());
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  // An earlier failed write also makes commit() fail, so this one check covers both.
  if (!f.commit()) return f.errorString();
  return std::nullopt;
}

LoginItem::LoginItem(common::LoginItemBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend), enabled_(backend.enabled()) {}

void LoginItem::set(bool on) {
  auto failure = backend_.set(on);
  problem_ = failure ? std::optional<QString>(QString::fromUtf8(text::kLoginRefused) + *failure) : std::nullopt;
  enabled_ = backend_.enabled();
  // Emitted even when enabled_ stayed the same, because problem_ may have changed: a refused
  // switch must return to its old position and show why.
  emit changed();
}

// Leaves problem_ as it was and signals only a real change, so it can be called often.
void LoginItem::refresh() {
  const bool now = backend_.enabled();
  if (now == enabled_) return;
  enabled_ = now;
  emit changed();
}

}  // namespace ambervale::app
