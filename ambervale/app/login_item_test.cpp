/*
 * Runs the login switch against real files in a temporary config folder. The tests cover a full on
 * and off round, a folder that cannot be made, and a table of entries that should or should not
 * count as on. The test program itself serves as the program to start, since it surely exists and
 * is executable.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ambervale/app/login_item.h"

namespace ambervale::app {
namespace {

// A file that cannot be opened reads as empty text, so the checks on its content then fail.
QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Makes missing parent folders first. It returns void because ASSERT_TRUE needs that; a failed
// open leaves this helper only, not the calling test.
void write(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
}

TEST(LoginItem, WritesAndRemovesTheAutostartEntry) {
  QTemporaryDir config;
  const QString program = QCoreApplication::applicationFilePath();
  XdgAutostart backend(config.path(), program);
  LoginItem item(backend);
  EXPECT_FALSE(item.enabled());
  int changes = 0;
  QObject::connect(&item, &LoginItem::changed, [&] { ++changes; });
  item.set(true);
  EXPECT_TRUE(item.enabled());
  EXPECT_FALSE(item.problem());
  const QString entry = read(config.path() + "/autostart/ambervale.desktop");
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("Exec=\"" + program + "\"\n")) << entry.toStdString();
  using P = QFileDevice;
  // Qt also reports the current user's rights as separate flags; the mask leaves those out, so
  // only the owner, group and other bits are compared.
  const auto modes = P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadGroup | P::WriteGroup | P::ExeGroup |
                     P::ReadOther | P::WriteOther | P::ExeOther;
  EXPECT_EQ(QFileInfo(backend.path()).permissions() & modes, P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther);
  item.set(false);
  EXPECT_FALSE(item.enabled());
  EXPECT_FALSE(QFile::exists(backend.path()));
  // One signal for each of the two set() calls.
  EXPECT_EQ(changes, 2);
}

TEST(LoginItem, AnUnwritableAutostartFolderLeavesItOff) {
  QTemporaryDir config;
  // A file where the folder belongs: the folder cannot be made (a read-only folder does not stop
  // the root user these tests may run as).
  write(config.path() + "/autostart", "not a folder");
  XdgAutostart backend(config.path(), QCoreApplication::applicationFilePath());
  LoginItem item(backend);
  item.set(true);
  EXPECT_FALSE(item.enabled());
  ASSERT_TRUE(item.problem());
  EXPECT_TRUE(item.problem()->startsWith("the system did not accept that: ")) << item.problem()->toStdString();
  // No entry can exist below a plain file, so turning off has nothing to remove, succeeds and
  // clears the earlier problem.
  item.set(false);
  EXPECT_FALSE(item.problem());
}

TEST(LoginItem, OnlyAnEntryThatWouldStartCountsAsOn) {
  QTemporaryDir config;
  const QString program = QCoreApplication::applicationFilePath();
  XdgAutostart backend(config.path(), program);
  struct Case {
    const char* what;
    QString entry;
    bool enabled;
  };
  // The first case is accepted although its program is unquoted and has an argument. Each later
  // one breaks a single condition of enabled().
  const Case cases[] = {
      {"a plain entry", "[Desktop Entry]\nType=Application\nExec=" + program + " --x\n", true},
      {"hidden", "[Desktop Entry]\nExec=" + program + "\nHidden=true\n", false},
      {"a missing program", "[Desktop Entry]\nExec=/nonexistent/ambervale\n", false},
      {"a relative program", "[Desktop Entry]\nExec=ambervale\n", false},
      {"no Exec", "[Desktop Entry]\nType=Application\n", false},
      {"not a desktop entry", "Exec=" + program + "\n", false},
      {"a folder as program", "[Desktop Entry]\nExec=" + config.path() + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round overwrites the same entry, so no case sees the one before it.
    write(backend.path(), c.entry);
    EXPECT_EQ(backend.enabled(), c.enabled);
  }
}

}  // namespace
}  // namespace ambervale::app
