// The ports' desktop forms: Qt's panels and message boxes, the desktop's URL and file handlers,
// the file manager over D-Bus, and icons from the theme with bundled fallbacks.
#pragma once

#include <vector>

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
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

// Adds the choices to box with their roles and sets the buttons Return and Escape press; the
// buttons in the choices' order.
std::vector<QPushButton*> addChoices(QMessageBox& box, const Choices& choices);

// Return and Enter, while the focus is inside host, press the button questionKeys names for the
// focused one; the button Return presses without a focus is drawn as the default. buttons are the
// choices' buttons in their order.
void bindQuestionKeys(QWidget* host, const std::vector<QPushButton*>& buttons, const Choices& choices);

class MessageBoxAlerts : public Alerts {
 public:
  explicit MessageBoxAlerts(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<int> ask(const QString& title, const QString& message, const Choices& buttons) override;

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

// Makes button the default of a screen that is not a dialog: Return and Enter press it wherever the
// focus is in its window while the button is visible and enabled (a control that takes Return for
// itself, such as a text field, keeps it).
void makeScreenDefault(QPushButton* button);

// The icon of a symbol name.
QIcon icon(const QString& symbol);

}  // namespace ambervale::common
