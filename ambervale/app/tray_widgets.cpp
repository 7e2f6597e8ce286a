/*
 * Keeps a tray icon and its menu in step with the model by rendering again on each change. While
 * the rows keep their shape the existing actions get new texts and enablement, so an open menu is
 * not torn down; another shape rebuilds them all. Clicks go back to MenuBarMenu by the row's kind.
 */
#include "ambervale/app/tray_widgets.h"

#include "ambervale/common/menu_text.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

TrayMenu::TrayMenu(StatusModel& model, MenuBarMenu& menu, QObject* parent)
    : QObject(parent), model_(model), rows_(menu) {
  icon_.setContextMenu(&menu_);
  connect(&model_, &client::WorkerModelBase::changed, this, [this] { render(); });
  // The signal covers later changes only, so the present state is rendered here.
  render();
}

bool TrayMenu::show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_.show();
  return true;
}

void TrayMenu::render() {
  const QString name = trayIconName(model_.state());
  if (name != iconName_) {
    iconName_ = name;
    icon_.setIcon(common::icon(name));
  }
  const std::vector<MenuBarMenu::Row> rows = rows_.rows();
  if (!shown_.empty() && MenuBarMenu::sameShape(shown_, rows)) {
    // Row i is action i, because the rebuild below adds one action for every row, separators
    // included.
    const QList<QAction*> actions = menu_.actions();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == MenuBarMenu::Kind::divider) continue;
      actions[static_cast<qsizetype>(i)]->setText(common::menuText(rows[i].text));
      actions[static_cast<qsizetype>(i)]->setEnabled(rows[i].enabled);
    }
    shown_ = rows;
    return;
  }
  shown_ = rows;
  // An action may be running its own trigger now: let it finish before it goes.
  for (QAction* old : menu_.actions()) {
    // Removing an action does not delete it; without the next line old ones would pile up under
    // the menu.
    menu_.removeAction(old);
    old->deleteLater();
  }
  for (const auto& row : rows) {
    if (row.kind == MenuBarMenu::Kind::divider) {
      menu_.addSeparator();
      continue;
    }
    // Account lines carry addresses and names, whose "&" must show as itself.
    QAction* a = menu_.addAction(common::menuText(row.text));
    a->setEnabled(row.enabled);
    if (row.kind == MenuBarMenu::Kind::line) continue;
    if (row.kind == MenuBarMenu::Kind::quit) a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(a, &QAction::triggered, this, [this, kind = row.kind] { rows_.trigger(kind); });
  }
}

}  // namespace ambervale::app
