// The client against the real ambervale-worker built in this tree, through the real bridge: the
// copy out of the build tree, a call, status events, a killed worker restarted, the give-up after
// repeated stops and its recovery. The bridge exists once per process, so the tests share one
// model and run in file order. Our timers move by hand; the supervisor's pauses are real.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "ambervale/client/zumbrel_model.h"

namespace ambervale::client {
namespace {

using namespace std::chrono_literals;

struct Status {
  std::string version, speed;
  static std::expected<Status, std::string> fromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("version") || !j["version"].is_string() || !j.contains("speed") ||
        !j["speed"].is_string()) {
      return std::unexpected("version, speed: missing or not texts");
    }
    return Status{j["version"].get<std::string>(), j["speed"].get<std::string>()};
  }
};

struct SetSpeed {
  static constexpr std::string_view name = "setSpeed";
  std::string speed;
  nlohmann::json toJson() const { return {{"speed", speed}}; }
  using Reply = Status;
};

// The worker processes this test started (children running the worker).
std::vector<pid_t> workers() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  while (dirent* e = ::readdir(d)) {
    pid_t pid = pid_t(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(f, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(ambervale-worke") == std::string::npos) continue;
    char state = 0;
    pid_t ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z') {
      out.push_back(pid);
    }
  }
  ::closedir(d);
  return out;
}

class RealWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir;
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      qputenv(v, (dir->path() + "/" + v).toUtf8());
      QDir().mkpath(dir->path() + "/" + v);
    }
    timers = new FakeTimers;
    QFileInfo worker(AMBERVALE_WORKER);
    ZumbrelWorkerBundle bundle{"ambervale-worker", "ambervale/bin", {}, true, worker.absolutePath()};
    model = new ZumbrelModel<Status>(bundle, {"-quiet"}, ModelOptions{ClientOptions{Bridge::Real(), timers}});
  }
  static void TearDownTestSuite() {
    model->stop();
    delete model;
    delete timers;
    delete dir;
  }
  // Runs the event loop with our clock at 20 times real speed until pred holds (60 s at most).
  // With the clock held, only the worker's real time passes: a request to a running worker and
  // its status event need none of our timers.
  enum class Pace { moving, held };
  static bool pump(const std::function<bool()>& pred, Pace pace = Pace::moving) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
      if (t.elapsed() > 60000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(5);
      if (pace == Pace::moving) timers->advance(100ms);
    }
    return true;
  }
  // Runs the event loop while our clock moves on by d.
  static void settle(std::chrono::milliseconds d) {
    auto until = timers->now() + d;
    while (timers->now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(5);
      timers->advance(100ms);
    }
  }
  static QString copy() { return dir->path() + "/XDG_DATA_HOME/ambervale/bin/ambervale-worker"; }
  static ino_t inode() {
    struct stat st {};
    return ::stat(copy().toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
  }
  // Kills the running worker and waits until the supervisor runs a new one.
  static pid_t killAndAwaitNext() {
    auto before = workers();
    EXPECT_EQ(before.size(), 1u);
    if (before.size() != 1) return 0;
    ::kill(before[0], SIGKILL);
    pid_t next = 0;
    EXPECT_TRUE(pump([&] {
      auto now = workers();
      if (now.size() == 1 && now[0] != before[0]) next = now[0];
      return next != 0 && model->workerState() == WorkerState::running;
    }));
    return next;
  }

  static inline QTemporaryDir* dir;
  static inline FakeTimers* timers;
  static inline ZumbrelModel<Status>* model;
};

TEST_F(RealWorker, StartsTheCopyAndFollowsItsStatus) {
  ASSERT_TRUE(model->hasWorker()) << model->problem().value_or("").toStdString();
  QFileInfo c(copy());
  ASSERT_TRUE(c.exists());
  EXPECT_EQ(c.permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
  ASSERT_TRUE(pump([] { return model->workerState() == WorkerState::running && model->state(); }));
  EXPECT_FALSE(model->state()->version.empty()) << "the worker's own status, read from its first event";

  std::optional<std::expected<Status, ZumbrelError>> reply;
  QObject view;
  model->call(SetSpeed{"gentle"}, true, &view, [&](auto r) { reply = r; });
  EXPECT_TRUE(model->isBusy("setSpeed"));
  ASSERT_TRUE(pump([&] { return reply.has_value(); }));
  ASSERT_TRUE(*reply) << reply->error().description().toStdString();
  EXPECT_EQ((*reply)->speed, "gentle");
  EXPECT_FALSE(model->isBusy());
  ASSERT_TRUE(pump([] { return model->state()->speed == "gentle"; })) << "the status event reaches the model";

  reply.reset();
  model->call(SetSpeed{"fast"}, false, &view, [&](auto r) { reply = r; });
  ASSERT_TRUE(pump([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->error(), ZumbrelError::Refused("no speed \"fast\""));
  EXPECT_FALSE(model->problem()) << "an awaited call leaves the problem alone";

  model->fire(SetSpeed{"fast"}, false);
  ASSERT_TRUE(pump([] { return model->problem().has_value(); }));
  EXPECT_EQ(model->problem(), QString("no speed \"fast\""));
  model->fire(SetSpeed{"balanced"}, false);
  ASSERT_TRUE(pump([] { return model->state()->speed == "balanced"; }));
  EXPECT_FALSE(model->problem()) << "the next status clears a refusal";
}

TEST_F(RealWorker, AKilledWorkerIsRestarted) {
  ASSERT_TRUE(pump([] { return model->workerState() == WorkerState::running; }));
  int64_t before = model->worker()->restarts();
  ASSERT_NE(killAndAwaitNext(), 0);
  ASSERT_TRUE(pump([&] { return model->worker()->restarts() == before + 1; }));
  std::optional<std::expected<Status, ZumbrelError>> reply;
  model->call(SetSpeed{"gentle"}, false, nullptr, [&](auto r) { reply = r; });
  ASSERT_TRUE(pump([&] { return reply.has_value(); }));
  EXPECT_TRUE(*reply) << "the restarted worker answers";
  EXPECT_EQ((*reply)->speed, "gentle") << "and reads the settings it wrote before";
}

TEST_F(RealWorker, GivesUpAfterRepeatedStopsAndRecoversAfterAHealthyRun) {
  ino_t original = inode();
  std::optional<int64_t> restoredAt;
  for (int kills = 0; !model->problem() && kills < 10; ++kills) {
    ASSERT_NE(killAndAwaitNext(), 0);
    settle(5s);  // a few of the watcher's cycles
    int64_t r = model->worker()->restarts();
    if (!restoredAt && inode() != original) restoredAt = r;
    if (!restoredAt) {
      EXPECT_LT(r, 3) << "copied out again once the count reached 3";
    }
  }
  ASSERT_TRUE(restoredAt);
  EXPECT_GE(*restoredAt, 3);
  EXPECT_EQ(model->problem(), QString(kKeepsStopping));
  EXPECT_EQ(model->worker()->restarts(), *restoredAt + 3);

  // The worker runs again: a status alone keeps the banner, a healthy run ends it. Our clock
  // stands still until the status is in: moving at 20 times real speed, it would pass the healthy
  // span while a loaded machine's worker still answers, and the banner would go first.
  model->fire(SetSpeed{"fastest"}, false);
  ASSERT_TRUE(pump([] { return model->state()->speed == "fastest"; }, Pace::held));
  EXPECT_EQ(model->problem(), QString(kKeepsStopping));
  ASSERT_TRUE(pump([] { return !model->problem().has_value(); }));
  EXPECT_EQ(model->workerState(), WorkerState::running);
}

TEST_F(RealWorker, StopEndsTheWorker) {
  ASSERT_EQ(workers().size(), 1u);
  model->stop();
  EXPECT_TRUE(workers().empty());
  EXPECT_EQ(model->worker()->link().state(), WorkerState::stopped);
}

}  // namespace
}  // namespace ambervale::client
