#include "ambervale/common/ports_widgets.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace ambervale::common {

std::optional<QStringList> DialogPanels::open(const Open& o) {
  QFileDialog d(parent_, o.message, o.directory);
  d.setLabelText(QFileDialog::Accept, o.prompt.isEmpty() ? QStringLiteral("Open") : o.prompt);
  if (o.folders && !o.files) {
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
  } else {
    d.setFileMode(o.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!o.canCreateFolders) d.setOption(QFileDialog::ReadOnly);
  if (!o.types.isEmpty()) {
    QStringList patterns;
    for (const auto& t : o.types) patterns << QStringLiteral("*.") + t;
    d.setNameFilter(patterns.join(QLatin1Char(' ')));
  }
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  return d.selectedFiles();
}

std::optional<QString> DialogPanels::save(const QString& message, const QString& directory, const QString& name) {
  QString path = QFileDialog::getSaveFileName(parent_, message, directory + QLatin1Char('/') + name);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<int> MessageBoxAlerts::ask(const QString& title, const QString& message, const QStringList& buttons) {
  // As the desktop's alerts read: the title as the message text, the message under it; the first
  // button is the default.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), title, QMessageBox::NoButton, parent_);
  box.setInformativeText(message);
  box.setWindowModality(Qt::ApplicationModal);
  std::vector<QPushButton*> made;
  for (const auto& b : buttons) made.push_back(box.addButton(b, QMessageBox::ActionRole));
  if (!made.empty()) box.setDefaultButton(made.front());
  box.exec();
  for (size_t i = 0; i < made.size(); ++i) {
    if (box.clickedButton() == made[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool DesktopWorkspace::openAllowed(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool DesktopWorkspace::openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void DesktopWorkspace::reveal(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ErrorMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Without a desktop theme (a bare X server, the offscreen platform) Qt looks only in "hicolor",
// which holds none of these names: the system's icon folders and Adwaita serve then.
void useSystemThemeWithoutDesktop() {
  const QString theme = QIcon::themeName();
  if (!theme.isEmpty() && theme != QStringLiteral("hicolor")) return;
  QStringList paths = QIcon::themeSearchPaths();
  QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (dataDirs.isEmpty()) dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
  for (const QString& d : dataDirs) {
    const QString icons = d + QStringLiteral("/icons");
    if (!paths.contains(icons) && QFileInfo(icons).isDir()) paths.append(icons);
  }
  QIcon::setThemeSearchPaths(paths);
  for (const QString& p : paths) {
    if (QFileInfo(p + QStringLiteral("/Adwaita/index.theme")).isFile()) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
      return;
    }
  }
}

QIcon icon(const QString& symbol) {
  static const bool themed = (useSystemThemeWithoutDesktop(), true);
  (void)themed;
  IconName n = iconFor(symbol);
  QIcon fallback = n.bundled.isEmpty() ? QIcon() : QIcon(n.bundled);
  if (n.theme.isEmpty()) return fallback;
  return QIcon::fromTheme(n.theme, fallback);
}

}  // namespace ambervale::common
