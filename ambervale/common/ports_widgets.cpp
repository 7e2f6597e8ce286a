#include "ambervale/common/ports_widgets.h"

#include <functional>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace ambervale::common {

namespace {

// A file panel whose message stands inside it, above the file list, where a window title would be
// cut. On the heap, since the parent may go while the panel's own event loop runs.
std::optional<QStringList> runPanel(QWidget* parent, const QString& message,
                                    const std::function<void(QFileDialog&)>& setUp) {
  QPointer<QDialog> outer = new QDialog(parent);
  outer->setObjectName(QStringLiteral("FilePanel"));
  outer->setWindowTitle(QCoreApplication::applicationName());
  outer->setWindowModality(Qt::ApplicationModal);
  auto* v = new QVBoxLayout(outer);
  auto* text = new QLabel(message);
  text->setObjectName(QStringLiteral("PanelMessage"));
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setVisible(!message.isEmpty());
  auto* files = new QFileDialog(outer);
  files->setWindowFlags(Qt::Widget);
  files->setOption(QFileDialog::DontUseNativeDialog);
  setUp(*files);
  // What the person types is the answer. Qt's panel selects the list's entries that match the
  // typed text as it goes, and where the name field has no focus (no active window) writes that
  // selection back into the field: "/proc" became "\"/\" \"proc\"" and the answer "/".
  if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    QObject::disconnect(name, SIGNAL(textChanged(QString)), files, SLOT(_q_autoCompleteFileName(QString)));
    QObject::connect(name, &QLineEdit::textEdited, files, [files] {
      for (auto* view : files->findChildren<QAbstractItemView*>()) {
        if (view->selectionModel()) view->selectionModel()->clearSelection();
      }
    });
  }
  v->addWidget(text);
  v->addWidget(files, 1);
  QObject::connect(files, &QDialog::finished, outer, &QDialog::done);
  outer->resize(720, 480);
  const int result = outer->exec();
  if (!outer) return std::nullopt;
  QStringList chosen = files->selectedFiles();
  delete outer;
  if (result != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace

std::optional<QStringList> DialogPanels::open(const Open& o) {
  return runPanel(parent_, o.message, [&o](QFileDialog& d) {
    d.setDirectory(o.directory);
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
  });
}

std::optional<QString> DialogPanels::save(const QString& message, const QString& directory, const QString& name) {
  const auto chosen = runPanel(parent_, message, [&](QFileDialog& d) {
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    d.setDirectory(directory);
    d.selectFile(name);
  });
  if (!chosen || chosen->front().isEmpty()) return std::nullopt;
  return chosen->front();
}

std::vector<QPushButton*> addChoices(QMessageBox& box, const Choices& choices) {
  std::vector<QPushButton*> made;
  for (const auto& c : choices) {
    const auto role = c.role == Choice::Role::cancel        ? QMessageBox::RejectRole
                      : c.role == Choice::Role::destructive ? QMessageBox::DestructiveRole
                                                            : QMessageBox::AcceptRole;
    made.push_back(box.addButton(c.text, role));
  }
  const QuestionKeys keys = questionKeys(choices);
  bindQuestionKeys(&box, made, choices);
  if (keys.returnKey) box.setDefaultButton(made[*keys.returnKey]);
  if (keys.escapeKey) box.setEscapeButton(made[*keys.escapeKey]);
  return made;
}

void bindQuestionKeys(QWidget* host, const std::vector<QPushButton*>& buttons, const Choices& choices) {
  // Qt's own Return handling follows the default and auto-default flags, which a focused
  // destructive button would take: the shortcut decides instead.
  const QuestionKeys keys = questionKeys(choices);
  for (size_t i = 0; i < buttons.size(); ++i) {
    buttons[i]->setAutoDefault(false);
    buttons[i]->setDefault(keys.returnKey && static_cast<size_t>(*keys.returnKey) == i);
  }
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(QKeySequence(key), host);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, host, [buttons, choices] {
      std::optional<int> focused;
      for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->hasFocus()) focused = static_cast<int>(i);
      }
      const QuestionKeys k = questionKeys(choices, focused);
      if (!k.returnKey) return;
      QPushButton* b = buttons[static_cast<size_t>(*k.returnKey)];
      if (b->isVisible() && b->isEnabled()) b->click();
    });
  }
}

std::optional<int> MessageBoxAlerts::ask(const QString& title, const QString& message, const Choices& buttons) {
  // As the desktop's alerts read: the title as the message text, the message under it.
  // On the heap: the parent may go while the question's own event loop runs, and takes the box
  // with it.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), title, QMessageBox::NoButton, parent_);
  box->setInformativeText(message);
  box->setWindowModality(Qt::ApplicationModal);
  const std::vector<QPushButton*> made = addChoices(*box, buttons);
  box->exec();
  if (!box) return std::nullopt;
  std::optional<int> chosen;
  for (size_t i = 0; i < made.size(); ++i) {
    if (box->clickedButton() == made[i]) chosen = static_cast<int>(i);
  }
  delete box;
  return chosen;
}

void makeScreenDefault(QPushButton* button) {
  button->setDefault(true);
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(QKeySequence(key), button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
      if (button->isVisible() && button->isEnabled()) button->click();
    });
  }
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
