// Two real copies of a small program meeting through the single-copy socket.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ambervale/client/single_copy.h"

namespace ambervale::client {
namespace {

const QString kProbe = SINGLE_COPY_PROBE;

class SingleCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(runtime());
    ::chmod(runtime().toUtf8().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
  }
  void TearDown() override {
    for (auto& p : copies) {
      p->closeWriteChannel();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished();
    }
  }
  QString runtime() { return dir.path() + "/run"; }
  QProcess* run(const QString& program, const QString& id) {
    auto p = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime());
    p->setProcessEnvironment(env);
    p->start(program, {id});
    EXPECT_TRUE(p->waitForStarted());
    copies.push_back(std::move(p));
    return copies.back().get();
  }
  // Starts a copy that must end up listening; its pid.
  qint64 listening(QProcess* p) {
    while (!p->canReadLine()) {
      if (!p->waitForReadyRead(10000)) {
        ADD_FAILURE() << "no line from the copy: " << p->readAllStandardError().toStdString();
        return 0;
      }
    }
    QByteArray line = p->readLine().trimmed();
    EXPECT_TRUE(line.startsWith("listening ")) << line.toStdString();
    return line.mid(10).toLongLong();
  }
  // A copy that must hand over to pid: its note and exit status.
  void handsOver(QProcess* p, qint64 pid) {
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_EQ(p->readAllStandardOutput().toStdString(),
              "zumbrel: this application is already running (pid " + std::to_string(pid) +
                  "); showing that copy and quitting this one.\n");
  }
  int reopens(QProcess* p) {
    p->waitForReadyRead(300);
    return int(p->readAllStandardOutput().count("reopen\n"));
  }

  QTemporaryDir dir;
  std::vector<std::unique_ptr<QProcess>> copies;
};

TEST_F(SingleCopyTest, ASecondCopyHandsOverToTheFirst) {
  QProcess* first = run(kProbe, "org.example.ambervale");
  qint64 pid = listening(first);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ZumbrelSingleCopy::runningCopy("org.example.ambervale"), pid);
  handsOver(run(kProbe, "org.example.ambervale"), pid);
  EXPECT_EQ(reopens(first), 1);

  // Another application id is another program.
  QProcess* other = run(kProbe, "org.example.other");
  EXPECT_GT(listening(other), 0);
  struct stat st {};
  ASSERT_EQ(::stat((runtime() + "/ambervale").toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleCopyTest, ACopyThatEndedLeavesNoHandOver) {
  QProcess* first = run(kProbe, "org.example.ambervale");
  ASSERT_GT(listening(first), 0);
  ::kill(pid_t(first->processId()), SIGKILL);  // its socket file stays behind
  first->waitForFinished();
  EXPECT_FALSE(ZumbrelSingleCopy::runningCopy("org.example.ambervale"));
  QProcess* next = run(kProbe, "org.example.ambervale");
  EXPECT_GT(listening(next), 0) << "a stale socket is taken over";
  EXPECT_FALSE(ZumbrelSingleCopy::runningCopy("no.such.copy")) << "no other copy: start-up goes on";
}

TEST_F(SingleCopyTest, WithoutAnIdCopiesMeetByTheirExecutable) {
  QString link = dir.path() + "/through-a-link";
  QString other = dir.path() + "/another-copy";
  ASSERT_TRUE(QFile::link(kProbe, link));
  ASSERT_TRUE(QFile::copy(kProbe, other));
  ::chmod(other.toUtf8().constData(), 0755);
  QProcess* first = run(kProbe, "-");
  qint64 pid = listening(first);
  ASSERT_GT(pid, 0);
  handsOver(run(link, "-"), pid);
  EXPECT_EQ(reopens(first), 1);
  EXPECT_GT(listening(run(other, "-")), 0) << "a copy at another path is another program";
}

}  // namespace
}  // namespace ambervale::client
