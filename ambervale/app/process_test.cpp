// Two real copies of the program: the second hands over to the first and ends without a window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "ambervale/app/texts.h"
#include "ambervale/client/single_copy.h"

namespace ambervale::app {
namespace {

// Gives each test a temporary home with its own XDG folders, so the copies it starts find each
// other but no copy in the user's session. The fixture outlives the test body's QProcess objects,
// so the folders are still there while they run.
class TwoCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    for (const char* d : {"data", "cache", "config", "runtime"}) QDir(home_.path()).mkpath(d);
    // Owner-only access is what the XDG rules require of a runtime folder.
    QFile::setPermissions(home_.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", home_.path());
    env_.insert("XDG_DATA_HOME", home_.path() + "/data");
    env_.insert("XDG_CACHE_HOME", home_.path() + "/cache");
    env_.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    env_.insert("XDG_RUNTIME_DIR", home_.path() + "/runtime");
    // Lets the program run without a display.
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    // Keeps a value set in the caller's environment from reaching the copies.
    env_.remove("ZUMBREL_SERVE");
    // This process looks for copies in the same private folder.
    qputenv("XDG_RUNTIME_DIR", (home_.path() + "/runtime").toUtf8());
  }
  void start(QProcess& p) {
    p.setProcessEnvironment(env_);
    p.setProgram(AMBERVALE_PROGRAM);
    p.start();
    // This confirms only that the process was launched, not that it is listening yet.
    ASSERT_TRUE(p.waitForStarted(10000));
  }
  QTemporaryDir home_;
  QProcessEnvironment env_;
};

TEST_F(TwoCopies, TheSecondHandsOverAndEnds) {
  QProcess first;
  start(first);
  std::optional<qint64> running;
  QElapsedTimer t;
  t.start();
  // Polls every 50 ms for up to 30 seconds, because the first copy needs time before it can be
  // found.
  while (!(running = client::ZumbrelSingleCopy::runningCopy(kAppId)) && t.elapsed() < 30000) {
    // Fails at once with the program's error output if it died, instead of waiting out the limit.
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    QThread::msleep(50);
  }
  ASSERT_TRUE(running) << "the first copy never listened";
  // Matching the process id shows that the copy found is the one started here.
  EXPECT_EQ(*running, first.processId());

  QProcess second;
  start(second);
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  const QString out = QString::fromUtf8(second.readAllStandardOutput());
  EXPECT_TRUE(out.contains(QString("zumbrel: this application is already running (pid %1); showing that copy and "
                                   "quitting this one.")
                               .arg(first.processId())))
      << out.toStdString();
  // Handing over must leave the first copy running.
  EXPECT_EQ(first.state(), QProcess::Running);

  // Waits for the end so that the temporary home is not removed under a running program.
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(20000));
}

}  // namespace
}  // namespace ambervale::app
