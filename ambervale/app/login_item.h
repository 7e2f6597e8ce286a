// Open at login: the switch, and its one place on this system, the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/ambervale.desktop.
#pragma once

#include <optional>

#include <QObject>
#include <QString>

#include "ambervale/common/ports.h"

namespace ambervale::app {

// The autostart entry. enabled() is what the system holds: the file exists, reads as a desktop
// entry, is not hidden, and its Exec names an executable that exists.
class XdgAutostart : public common::LoginItemBackend {
 public:
  // configHome: the XDG config folder (empty: $XDG_CONFIG_HOME, else ~/.config); program: the
  // absolute path the entry starts.
  XdgAutostart(QString configHome, QString program);
  bool enabled() const override;
  // Writes the entry atomically (mode 0644), or removes it.
  std::optional<QString> set(bool on) override;
  QString path() const;

 private:
  QString configHome_, program_;
};

class LoginItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
 public:
  explicit LoginItem(common::LoginItemBackend& backend, QObject* parent = nullptr);
  bool enabled() const { return enabled_; }
  // Why the last set failed ("the system did not accept that: …"); none after a success.
  std::optional<QString> problem() const { return problem_; }
  // Asks for on or off, then reads back what the system holds, whether that worked or not.
  void set(bool on);
  // Reads the system's state again (the window does so whenever it comes on screen).
  void refresh();

 signals:
  void changed();

 private:
  common::LoginItemBackend& backend_;
  bool enabled_ = false;
  std::optional<QString> problem_;
};

}  // namespace ambervale::app
