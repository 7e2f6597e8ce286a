/*
 * Tests the view model with a layer that can never check and with one reporting from a second
 * thread, then the answer given at quit. Queued work runs only when a test processes events, so
 * each can look at the state before and after delivery.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "ambervale/app/updater.h"

namespace ambervale::app {
namespace {

// An update layer that reports from a thread of its own.
class ThreadedUpdater : public Updater {
 public:
  // Kept so that the test can report later, from a thread it picks.
  std::function<void(bool)> report;
  int checks = 0;
  void start(std::function<void(bool)> canCheckChanged) override {
    report = std::move(canCheckChanged);
    report(false);
  }
  void checkForUpdates() override { ++checks; }
};

TEST(Updater, WithoutAFeedItCannotCheck) {
  UpdaterViewModel vm(std::make_unique<NoFeedUpdater>());
  QCoreApplication::processEvents();
  EXPECT_FALSE(vm.canCheckForUpdates());
}

TEST(Updater, ChangesFromAnotherThreadArriveOnTheGuiThread) {
  auto layer = std::make_unique<ThreadedUpdater>();
  // Taken before the move; the view model owns the layer, so this pointer is good only while vm
  // lives.
  ThreadedUpdater* u = layer.get();
  int activated = 0;
  UpdaterViewModel vm(std::move(layer), [&] { ++activated; });
  EXPECT_FALSE(vm.canCheckForUpdates());
  std::thread::id seenOn;
  QObject::connect(&vm, &UpdaterViewModel::canCheckForUpdatesChanged, [&] { seenOn = std::this_thread::get_id(); });
  // The join makes sure the report was posted before the next line looks.
  std::thread([u] { u->report(true); }).join();
  EXPECT_FALSE(vm.canCheckForUpdates());  // not yet: it is queued for the GUI thread
  QElapsedTimer t;
  t.start();
  while (!vm.canCheckForUpdates() && t.elapsed() < 5000) QCoreApplication::processEvents();
  EXPECT_TRUE(vm.canCheckForUpdates());
  EXPECT_EQ(seenOn, std::this_thread::get_id());
  vm.checkForUpdates();
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(u->checks, 1);
}

TEST(Updater, InstallsAtOnceOnlyInTheBackground) {
  int installed = 0;
  EXPECT_FALSE(Updater::willInstallOnQuit(true, [&] { ++installed; }));
  // Would run a wrongly queued install, so the zero below means none was queued.
  QCoreApplication::processEvents();
  EXPECT_EQ(installed, 0);
  EXPECT_TRUE(Updater::willInstallOnQuit(false, [&] { ++installed; }));
  EXPECT_EQ(installed, 0);  // queued, not run inside the answer
  QCoreApplication::processEvents();
  EXPECT_EQ(installed, 1);
}

}  // namespace
}  // namespace ambervale::app
