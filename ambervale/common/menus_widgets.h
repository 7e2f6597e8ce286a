// Menus shown without a nested event loop. A menu run with exec() keeps the widgets under it on
// the stack while the loop delivers status, replies and deferred deletes; one deleted there (a
// viewer rebuilt, a list replaced) takes the menu with it and the caller returns into freed memory.
#pragma once

#include <QMenu>
#include <QPoint>

namespace ambervale::common {

// Shows the menu at a global point and returns at once. The menu belongs to its parent and is
// gone once it closes, or with its parent when that goes first.
inline void popUp(QMenu* menu, const QPoint& global) {
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->popup(global);
}

}  // namespace ambervale::common
