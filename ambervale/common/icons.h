// The symbol names the views use ("leaf", "tray", ...) and the desktop icon each stands for: a
// freedesktop theme name, with a small bundled picture where themes have none.
#pragma once

#include <QString>

namespace ambervale::common {

struct IconName {
  QString theme;    // freedesktop icon name; empty: none
  QString bundled;  // resource path of the bundled picture; empty: none
};

// The icon for a symbol name; unknown names give the theme's generic folder.
IconName iconFor(const QString& symbol);

}  // namespace ambervale::common
