// Two real copies of a small program meeting through the single-copy socket.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// The listening copy answers only its own user: a connection from another user id (a child that
// drops to "nobody" before it connects, with the folders opened so that it can reach the socket)
// is closed without the copy's pid, and its reopen request is not taken.
TEST_F(SingleCopyTest, AConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the user id needs root";
  QProcess* first = run(kProbe, "org.example.ambervale");
  ASSERT_GT(listening(first), 0);
  auto path = ZumbrelSingleCopy::socketPath("org.example.ambervale");
  ASSERT_TRUE(path);
  const QStringList folders{dir.path(), runtime(), runtime() + "/ambervale"};
  for (const QString& f : folders) ::chmod(f.toUtf8().constData(), 0711);
  ::chmod(path->toUtf8().constData(), 0777);

  const std::string socketFile = path->toStdString();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", socketFile.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ::_exit(11);
    // The copy may have closed already: a plain write would end the child by SIGPIPE.
    (void)::send(fd, "reopen\n", 7, MSG_NOSIGNAL);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[64];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) ::_exit(12);
    // Closed without a word (a reset when the request was left unread), not left open.
    ::_exit(got == 0 || errno == ECONNRESET ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const QString& f : folders) ::chmod(f.toUtf8().constData(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: could not connect, 12: the copy answered, 13: left open";
  EXPECT_EQ(reopens(first), 0);
}

}  // namespace
}  // namespace ambervale::client
