// The shell's tests: models inside a QCoreApplication, widgets inside a QApplication on the
// offscreen platform; neither needs a display.
#include <QStandardPaths>
#include <gtest/gtest.h>
#ifdef AMBERVALE_GUI_TEST
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
