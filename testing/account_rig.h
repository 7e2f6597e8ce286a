// An account over a real store and a fake clock, for the tests of snapshots, history and backups.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/store.h"
#include "base/crypto.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/history/snapshots.h"
#include "testing/engine_support.h"

namespace ambervale::engine::testing {

inline std::string SnapshotMessage(int n) {
  return fmt::format("From: a{0}@example.org\r\nTo: me@example.com\r\nSubject: note {0}\r\n"
                     "Message-ID: <n{0}@example.org>\r\n\r\nbody {0} {1}\r\n",
                     n, std::string(static_cast<size_t>(n % 50), 'z'));
}

// The archive's state as a snapshot would record it.
struct ArchiveState {
  std::vector<archive::Entry> entries;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> files;  // path → hash
};

// The clock of a rig's tasks: a fake clock that also counts the sleeps begun, so a test can tell
// that a task it woke went round and sleeps again. A sleep counted here takes its deadline before
// it is counted and sees every later move of the clock or kick, so nothing is missed.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(FakeClock& inner) : inner_(inner) {}
  Time now() override { return inner_.now(); }
  Wake sleepUntil(const Context& ctx, Time t, WakeQueue* wake = nullptr) override {
    {
      std::lock_guard l(mu_);
      ++begun_;
      cv_.notify_all();
    }
    return inner_.sleepUntil(ctx, t, wake);
  }
  uint64_t begun() {
    std::lock_guard l(mu_);
    return begun_;
  }
  // Waits until at least n sleeps have begun.
  void waitFor(uint64_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return begun_ >= n; });
  }

 private:
  FakeClock& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t begun_ = 0;  // guarded by mu_
};

class AccountRig {
 public:
  explicit AccountRig(std::function<void(Options&)> tune = {}) {
    Options o;
    o.Support = tmp_ / "support";
    o.Log = log_.sink();
    o.Clk = &counting_;
    o.DiskSpace = [this](const std::filesystem::path&) -> Result<Space> { return Space{free_, free_}; };
    if (tune) tune(o);
    auto e = Engine::New(std::move(o));
    EXPECT_TRUE(e) << e.error().text();
    engine_ = std::move(*e);
    account_ = std::make_shared<Account>(*engine_, "Me@Example.com");
    auto st = archive::Store::Open(dir(), clock_);
    EXPECT_TRUE(st) << st.error().text();
    store_ = *st;
    account_->setStore(store_);
  }
  ~AccountRig() {
    account_.reset();
    if (store_) (void)store_->Close();
  }

  std::filesystem::path dir() const { return tmp_ / "acct"; }
  std::filesystem::path root() const { return tmp_.path(); }
  FakeClock& clock() { return clock_; }
  CountingClock& sleeps() { return counting_; }
  LogLines& log() { return log_; }
  Account& account() { return *account_; }
  std::shared_ptr<Account> shared() { return account_; }
  archive::Store& store() { return *store_; }
  Engine& engine() { return *engine_; }
  void setFree(int64_t free) { free_ = free; }

  // Saves message n with its labels, dated n hours after a fixed start.
  void save(int n, std::vector<std::string> labels = {"INBOX"}) {
    archive::MessageMeta m;
    m.ID = fmt::format("{:x}", 0x1000 + n);
    m.Thread = fmt::format("{:x}", 0x9000 + n / 2);
    m.Labels = std::move(labels);
    m.Date = 1767225600000 + int64_t{n} * 3600 * 1000;
    ASSERT_TRUE(store_->SaveMessage(SnapshotMessage(n), m));
  }
  static std::string id(int n) { return fmt::format("{:x}", 0x1000 + n); }
  void labels(const std::vector<archive::LabelName>& names) { ASSERT_TRUE(store_->SetLabelNames(names)); }
  void setting(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir() / "settings");
    ASSERT_TRUE(WriteFileAtomic(dir() / "settings" / name, text));
  }

  ArchiveState state() {
    ArchiveState s;
    auto e = store_->Entries();
    EXPECT_TRUE(e);
    s.entries = *e;
    s.labels = *store_->LabelNames();
    auto files = account_->takeoutFiles();
    EXPECT_TRUE(files);
    for (const auto& [p, bytes] : *files) s.files[p] = Sha256Hex(bytes);
    return s;
  }

  Result<bool> backUp(const std::filesystem::path& tree, bool history, const Context& ctx = Context::Unbounded(),
                      std::function<void(const std::string&)> progress = {}) {
    if (!progress) progress = [](const std::string&) {};
    return account_->backUp(ctx, tree, history, progress);
  }

 private:
  TempDir tmp_;
  LogLines log_;
  FakeClock clock_{Time{std::chrono::seconds(1767225600)}};
  CountingClock counting_{clock_};
  int64_t free_ = int64_t{1} << 40;
  std::unique_ptr<Engine> engine_;
  std::shared_ptr<Account> account_;
  std::shared_ptr<archive::Store> store_;
};

// Runs one of an account's tasks on its own thread under a context the test ends; every step waits
// until the task sleeps again.
class AccountTask {
 public:
  AccountTask(AccountRig& rig, void (Account::*body)(const Context&)) : rig_(rig) {
    auto [ctx, cancel] = Context::Unbounded().withCancel();
    cancel_ = cancel;
    const uint64_t before = rig.sleeps().begun();
    thread_ = std::jthread([this, body, ctx] { (rig_.account().*body)(ctx); });
    rig.sleeps().waitFor(before + 1);
  }
  ~AccountTask() {
    cancel_();
    thread_.join();
  }
  // Moves the clock by d, which ends the task's sleep.
  void after(std::chrono::microseconds d) {
    wake([&] { rig_.clock().advance(d); });
  }
  // Wakes the task through wake.
  void wake(const std::function<void()>& wake) {
    const uint64_t before = rig_.sleeps().begun();
    wake();
    rig_.sleeps().waitFor(before + 1);
  }

 private:
  AccountRig& rig_;
  std::function<void()> cancel_;
  std::jthread thread_;
};

inline void ExpectSameEntries(const std::vector<archive::Entry>& got, const std::vector<archive::Entry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].ID);
    EXPECT_EQ(got[i].ID, want[i].ID);
    EXPECT_EQ(got[i].Thread, want[i].Thread);
    EXPECT_EQ(got[i].Date, want[i].Date);
    EXPECT_EQ(got[i].Labels, want[i].Labels);
    EXPECT_EQ(got[i].Deleted, want[i].Deleted);
  }
}

}  // namespace ambervale::engine::testing
