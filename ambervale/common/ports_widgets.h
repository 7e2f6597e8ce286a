// The ports' desktop forms: Qt's panels and message boxes, the desktop's URL and file handlers,
// the file manager over D-Bus, and icons from the theme with bundled fallbacks.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "ambervale/common/icons.h"
#include "ambervale/common/ports.h"

namespace ambervale::common {

class DialogPanels : public Panels {
 public:
  explicit DialogPanels(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<QStringList> open(const Open& o) override;
  std::optional<QString> save(const QString& message, const QString& directory, const QString& name) override;

 private:
  QPointer<QWidget> parent_;
};

class MessageBoxAlerts : public Alerts {
 public:
  explicit MessageBoxAlerts(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<int> ask(const QString& title, const QString& message, const QStringList& buttons) override;

 private:
  QPointer<QWidget> parent_;
};

class DesktopWorkspace : public Workspace {
 public:
  bool openFile(const QString& path) override;
  // org.freedesktop.FileManager1.ShowItems; without a file manager on the bus, the parent folder.
  void reveal(const QString& path) override;

 protected:
  bool openAllowed(const QUrl& url) override;
};

// The icon of a symbol name.
QIcon icon(const QString& symbol);

}  // namespace ambervale::common
