// The program's start, as a person sees it: from the moment the program's process is started to
// the window shown and to the first list of mail on screen, over the real worker (copied and
// started as the program does) and the fake Google, offscreen. Each start is a fresh process
// running the program's own shell; every screen the window shows on the way is listed, so a
// screen that flashes before the list shows up in the figures.
// Needs a Secret Service for the sign-in it prepares; run it as
//   internal/keychain/run_with_keyring.sh build-rel/bench/app_start_run [starts=5] [messages=300] [ACCOUNT]
// ACCOUNT, when given, is an account folder made before (a copy of bench/scale_run's
// FOLDER/archive/big@example.com): the signed-in account is pointed at it and its mail sync held,
// so each start opens that archive as it is. Work on a copy: the worker writes to it.
// Prints one line a figure: "window shown" and "first list shown" (medians), after one line a start
// with the screens on the way and when the application, the shell and the worker's first status
// were there.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include "testing/app/signed_in_worker.h"
#include "ambervale/app/app_shell_widgets.h"
#include "testing/app/start_watch.h"
#include "ambervale/app/texts.h"
#include "ambervale/common/ports_widgets.h"
#include "bench/kept_account.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace ground = api::testing;

namespace {

constexpr const char* kEmail = "me@example.com";
constexpr const char* kStartedAt = "AMBERVALE_BENCH_STARTED_AT";

// The monotonic clock every process of the machine shares, in ms.
double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string message(int i) {
  return "From: Sender <sender@example.org>\r\nTo: " + std::string(kEmail) + "\r\nSubject: Note " +
         std::to_string(i) + "\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\nMessage-ID: <n" + std::to_string(i) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nLine " + std::to_string(i) + "\r\n";
}

// One start in this process, as the program's main makes it; prints
// "<window ms> <list ms>\t<screen>|<screen>|...\t<app> <shell> <first status>", counted from the parent's start of this process.
int startOnce(int argc, char** argv) {
  const double startedAt = qEnvironmentVariable(kStartedAt).toDouble();
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(app::text::kAppName));
  QApplication::setDesktopFileName(QStringLiteral("ambervale"));
  QApplication::setWindowIcon(common::icon(QStringLiteral("ambervale")));
  QApplication::setQuitOnLastWindowClosed(false);
  const double appMade = nowMs() - startedAt;
  app::AppShell shell;
  const double shellMade = nowMs() - startedAt;
  app::MainWindow* w = nullptr;
  for (QWidget* t : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<app::MainWindow*>(t)) w = m;
  }
  if (!w) return 2;
  // The first status from the worker itself (one kept from an earlier run is shown before).
  double firstStatus = -1;
  QObject::connect(&w->routing().model(), &client::WorkerModelBase::stateChanged, w, [&] {
    if (firstStatus < 0) firstStatus = nowMs() - startedAt;
  });
  // The watch's clock reads the time since the parent started this process.
  QElapsedTimer since;
  since.start();
  const double before = nowMs() - startedAt;
  app::StartSeen seen = app::watchStart(*w, since);
  std::string path;
  for (const auto& s : seen.screens) path += (path.empty() ? "" : "|") + s;
  std::printf("%.1f %.1f\t%s\t%.0f %.0f %.0f\n", seen.window < 0 ? -1 : seen.window + before,
              seen.list < 0 ? -1 : seen.list + before, path.c_str(), appMade, shellMade, firstStatus);
  std::fflush(stdout);
  shell.quit();
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc > 1 && std::string(argv[1]) == "--start") return startOnce(argc, argv);
  if (!ground::haveKeyring()) {
    std::printf("app_start_run: needs a Secret Service (run it under run_with_keyring.sh); skipped\n");
    return 0;
  }
  QCoreApplication qapp(argc, argv);
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int messages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  const QString kept = argc > 3 ? QDir(QString::fromLocal8Bit(argv[3])).absolutePath() : QString();
  if (!kept.isEmpty() && !bench::holdsArchive(kept)) {
    std::fprintf(stderr, "%s holds no account archive\n", argv[3]);
    return 2;
  }

  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  for (int i = 0; i < messages; ++i) account.mail->add(message(i), {"INBOX"});
  ground::WorkerHome home(google.base());

  // The account signed in and synced once, in a run of its own, as before any start a person waits for.
  if (!bench::signInRun(QStringLiteral(AMBERVALE_START_PREPARE), home.secret, home.archive, kEmail)) return 1;
  if (!kept.isEmpty() && !bench::pointAtKept(google, kept, kEmail)) return 1;

  std::vector<double> windows, lists;
  for (int i = 0; i < starts; ++i) {
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kStartedAt, QString::number(nowMs(), 'f', 3));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
      std::fprintf(stderr, "start %d failed: %s\n", i + 1, p.readAllStandardOutput().constData());
      return 1;
    }
    // The last line is the figures; the bridge's notes come before it.
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n').last();
    QStringList parts = out.split('\t');
    const QStringList times = parts.value(0).split(' ');
    if (parts.size() != 3 || times.size() != 2) {
      std::fprintf(stderr, "start %d printed %s\n", i + 1, out.toStdString().c_str());
      return 1;
    }
    const double window = times[0].toDouble(), list = times[1].toDouble();
    const QStringList on = parts[2].split(' ');  // application made, shell made, first worker status
    std::printf("start %d: window shown %.0f ms, first list shown %.0f ms, screens: %s (application made %s ms, "
                "shell made %s ms, the worker's first status %s ms)\n",
                i + 1, window, list, parts[1].replace('|', QStringLiteral(" > ")).toStdString().c_str(),
                on.value(0).toStdString().c_str(), on.value(1).toStdString().c_str(), on.value(2).toStdString().c_str());
    windows.push_back(window);
    lists.push_back(list);
  }
  const std::string what = kept.isEmpty() ? std::to_string(messages) + " messages" : "the archive " + kept.toStdString();
  std::printf("window shown (median of %d starts, %s): %.0f ms\n", starts, what.c_str(), median(windows));
  std::printf("first list shown (median of %d starts, %s): %.0f ms (goal 1000 ms)\n", starts, what.c_str(),
              median(lists));
  return 0;
}
