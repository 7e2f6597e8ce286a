// Test ground of the calendar's widget tests: pictures under the build folder, and a settled loop.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace ambervale::calendar::testing {

inline void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

inline void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace ambervale::calendar::testing
