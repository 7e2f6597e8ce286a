// A bridge for tests of the layers above it: replies are scripted per request, events are
// pushed by the test with the real bridge's merging (only the newest waits), and every string it
// hands out is counted until freed. One per test binary: the event loop may still wait in it.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "ambervale/client/link.h"

namespace ambervale::client::testing {

class FakeBridge {
 public:
  // A reply text, or none for a NULL result.
  using Reply = std::optional<std::string>;
  using Script = std::function<Reply(const std::string& name, const std::string& payload)>;

  static FakeBridge& get() {
    static FakeBridge* b = new FakeBridge;
    return *b;
  }

  Bridge bridge() {
    return Bridge{
        .start = [this](const char* path, const char* args) { return give(onStart(path, args)); },
        .call = [this](const char* n, const char* p) { return give(onCall(n, p)); },
        .request = [this](const char* p) { return give(onCall("", p)); },
        .latest = [this]() { return give(latestReply()); },
        .waitForEvent = [this]() { return give(waitEvent()); },
        .state = [this]() { return give(lockedReply(stateReply_)); },
        .restarts = [this]() { return give(lockedReply(restartsReply_)); },
        .stop = [this]() {
          std::lock_guard g(mu_);
          ++stops_;
        },
        .free = [this](char* s) {
          if (!s) return;
          std::lock_guard g(mu_);
          ++freed_;
          std::free(s);
        },
    };
  }

  // Back to a fresh bridge; a loop still waiting from the last test is released first.
  void reset() {
    {
      std::lock_guard g(mu_);
      script_ = [](const std::string&, const std::string&) -> Reply { return "{}"; };
      startReply_ = "{}";
      stateReply_ = R"({"p":"running"})";
      restartsReply_ = R"({"p":0})";
      calls_.clear();
      starts_.clear();
      stops_ = 0;
    }
    releaseWaiter();
    std::lock_guard g(mu_);
    latest_.clear();
    given_ = freed_ = 0;
  }

  void setScript(Script s) {
    std::lock_guard g(mu_);
    script_ = std::move(s);
  }
  void setStartReply(std::string r) {
    std::lock_guard g(mu_);
    startReply_ = std::move(r);
  }
  void setState(std::string reply) {
    std::lock_guard g(mu_);
    stateReply_ = std::move(reply);
  }
  void setRestarts(int64_t n) {
    std::lock_guard g(mu_);
    restartsReply_ = R"({"p":)" + std::to_string(n) + "}";
  }
  void setRestartsReply(std::string r) {
    std::lock_guard g(mu_);
    restartsReply_ = std::move(r);
  }
  // An event with this payload text (empty: {} as the bridge gives before any event).
  void push(std::string payload) {
    {
      std::lock_guard g(mu_);
      latest_ = std::move(payload);
      ++seq_;
    }
    cv_.notify_all();
  }
  void setLatest(std::string payload) {
    std::lock_guard g(mu_);
    latest_ = std::move(payload);
  }
  bool waiting() {
    std::lock_guard g(mu_);
    return waiters_ > 0;
  }
  // How many waits have begun so far.
  int64_t waitsBegun() {
    std::lock_guard g(mu_);
    return waitsBegun_;
  }

  struct Call {
    std::string name, payload;
  };
  std::vector<Call> calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  std::vector<std::string> starts() {
    std::lock_guard g(mu_);
    return starts_;
  }
  int stops() {
    std::lock_guard g(mu_);
    return stops_;
  }
  // Strings handed out and not yet freed.
  int64_t outstanding() {
    std::lock_guard g(mu_);
    return given_ - freed_;
  }

 private:
  FakeBridge() { reset(); }

  char* give(const Reply& r) {
    if (!r) return nullptr;
    char* s = static_cast<char*>(std::malloc(r->size() + 1));
    std::memcpy(s, r->c_str(), r->size() + 1);
    std::lock_guard g(mu_);
    ++given_;
    return s;
  }
  Reply onStart(const char* path, const char* args) {
    std::lock_guard g(mu_);
    starts_.push_back(std::string(path ? path : "") + "|" + (args ? args : ""));
    return startReply_;
  }
  Reply onCall(const char* n, const char* p) {
    Script s;
    {
      std::lock_guard g(mu_);
      calls_.push_back({n ? n : "", p ? p : ""});
      s = script_;
    }
    return s(n ? n : "", p ? p : "");
  }
  Reply lockedReply(const std::string& r) {
    std::lock_guard g(mu_);
    return r;
  }
  Reply latestReply() {
    std::lock_guard g(mu_);
    return latest_.empty() ? std::string("{}") : R"({"p":)" + latest_ + "}";
  }
  Reply waitEvent() {
    std::unique_lock g(mu_);
    ++waiters_;
    ++waitsBegun_;
    cv_.wait(g, [&] { return seen_ < seq_; });
    --waiters_;
    seen_ = seq_;
    return latest_.empty() ? std::string("{}") : R"({"p":)" + latest_ + "}";
  }
  // Wakes a loop that waits from an earlier test and lets it finish.
  void releaseWaiter() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      {
        std::lock_guard g(mu_);
        if (waiters_ == 0) return;
      }
      push("");
      QCoreApplication::processEvents();
      QThread::msleep(1);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Script script_;
  std::string startReply_, stateReply_, restartsReply_, latest_;
  uint64_t seq_ = 0, seen_ = 0;
  int waiters_ = 0;
  int64_t waitsBegun_ = 0;
  std::vector<Call> calls_;
  std::vector<std::string> starts_;
  int stops_ = 0;
  int64_t given_ = 0, freed_ = 0;
};

// Runs the GUI thread's event loop until pred holds (or 10 s pass).
inline bool SpinUntil(const std::function<bool()>& pred) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

}  // namespace ambervale::client::testing
