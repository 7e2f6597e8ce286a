/*
 * Checks the paths that QSettings derives from the organisation and application names, and the
 * one-time copy, using INI files in a temporary directory for everything that is written.
 */
#include "ambervale/app/program_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace ambervale::app {
namespace {

TEST(ProgramSettings, LiveUnderTheProgramsOwnName) {
  nameTheProgram();
  // The application name belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  const QString name = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName("ambervale");
  EXPECT_TRUE(QSettings().fileName().endsWith("/ambervale/ambervale.conf")) << QSettings().fileName().toStdString();
  EXPECT_TRUE(oldSettingsPath().endsWith("/Unknown Organization/ambervale.conf")) << oldSettingsPath().toStdString();
  QCoreApplication::setApplicationName(name);
}

TEST(ProgramSettings, TheOldFileIsTakenOverOnce) {
  QTemporaryDir dir;
  const QString oldPath = dir.filePath("Unknown Organization/ambervale.conf");
  {
    // The inner scope matters: the destructor writes the keys out, and takeOverOldSettings looks
    // for the file on disk.
    QSettings old(oldPath, QSettings::IniFormat);
    old.setValue("loginNoteDismissed", true);
    old.setValue("calendarSpan", "week");
  }
  QSettings now(dir.filePath("ambervale/ambervale.conf"), QSettings::IniFormat);
  EXPECT_TRUE(takeOverOldSettings(now, oldPath));
  EXPECT_EQ(now.value("loginNoteDismissed").toBool(), true);
  EXPECT_EQ(now.value("calendarSpan").toString(), "week");
  EXPECT_TRUE(QFile::exists(oldPath));  // left as it was

  // Once the program has a file of its own, the old one is never read again.
  {
    QSettings old(oldPath, QSettings::IniFormat);
    old.setValue("calendarSpan", "month");
  }
  // The files now differ, "month" in the old one and "day" in the new, so a second copy would show
  // up as "month".
  now.setValue("calendarSpan", "day");
  now.sync();
  EXPECT_FALSE(takeOverOldSettings(now, oldPath));
  EXPECT_EQ(now.value("calendarSpan").toString(), "day");

  // Nothing old: nothing taken.
  QSettings fresh(dir.filePath("other/ambervale.conf"), QSettings::IniFormat);
  EXPECT_FALSE(takeOverOldSettings(fresh, dir.filePath("missing.conf")));
}

}  // namespace
}  // namespace ambervale::app
