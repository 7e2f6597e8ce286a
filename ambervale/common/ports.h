// Everything a view does that blocks or leaves the process goes through one of these ports, so
// models run in tests with scripted answers and the desktop forms live apart (ports_widgets.h).
#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ambervale::common {

// Open, save and folder panels; each answers the chosen path(s) or none when cancelled.
class Panels {
 public:
  virtual ~Panels() = default;
  struct Open {
    QString message, prompt, directory;
    bool files = true, folders = false, several = false, canCreateFolders = false;
    QStringList types;  // file name suffixes; empty: any
  };
  virtual std::optional<QStringList> open(const Open& o) = 0;
  virtual std::optional<QString> save(const QString& message, const QString& directory, const QString& name) = 0;
  // One folder, where new folders may be made; none when cancelled. An empty directory leaves
  // the start to the desktop.
  std::optional<QString> folder(const QString& message, const QString& prompt, const QString& directory = {});
};

// The folder that holds path (trailing separators ignored): "/a/b/" → "/a", "/a" → "/".
QString parentFolder(const QString& path);

// A question's button: a plain choice, the one that destroys something, or the way out.
struct Choice {
  enum class Role { accept, destructive, cancel };
  QString text;
  Role role = Role::accept;
  bool operator==(const Choice&) const = default;
};
using Choices = std::vector<Choice>;

// Which buttons Return and Escape press, as indexes into the choices (none: the key does nothing
// but close). Return presses the focused button (an index, or none) unless it is destructive, else
// the first plain choice, else the way out: never a destructive one. Escape answers as the way out.
struct QuestionKeys {
  std::optional<int> returnKey, escapeKey;
  bool operator==(const QuestionKeys&) const = default;
};
QuestionKeys questionKeys(const Choices& choices, std::optional<int> focused = std::nullopt);

// Warnings and questions; the answer is the index of the button chosen, none when dismissed
// without a way out.
class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual std::optional<int> ask(const QString& title, const QString& message, const Choices& buttons) = 0;
};

// Addresses, files and folders handed to the desktop.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens url only when it passes the one allow-list (https, http, mailto, tel); false otherwise.
  bool openUrl(const QUrl& url);
  virtual bool openFile(const QString& path) = 0;
  // Shows the file or folder in the file manager.
  virtual void reveal(const QString& path) = 0;

 protected:
  virtual bool openAllowed(const QUrl& url) = 0;
};

// Where the open-at-login entry lives; the system's answer, not the wish, is what counts.
class LoginItemBackend {
 public:
  virtual ~LoginItemBackend() = default;
  virtual bool enabled() const = 0;
  // Registers (true) or removes (false) the entry; the error's description on failure.
  virtual std::optional<QString> set(bool on) = 0;
};

// Wall-clock time for everything a view shows relative to now.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
  static Clock& system();
};

}  // namespace ambervale::common
