// Saves of one producer (an import reading a mailbox) handed over in order and stored on a few
// threads, each taking a batch of what waits into one SaveMessages call: many messages are in
// flight at once, so their files reach the disk in large groups.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/store.h"
#include "base/error.h"

namespace ambervale::archive {

class SaveQueue {
 public:
  struct Options {
    int threads = 4;
    size_t batch = 256;                       // messages per SaveMessages call, at most
    size_t waitingBytes = size_t{64} << 20;  // bytes handed over and not yet saved, at most
    size_t waitingCount = 4096;              // messages handed over and not yet taken, at most
  };
  SaveQueue(std::shared_ptr<Store> st, Options o);
  explicit SaveQueue(std::shared_ptr<Store> st) : SaveQueue(std::move(st), Options{}) {}
  ~SaveQueue() { (void)finish(); }
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // Hands a message over; waits while the bytes waiting are at the bound (one message is always
  // let through, whatever its size). The first failure is kept: this and every later call answer
  // it, and what was waiting is dropped.
  Result<void> put(std::string raw, MessageMeta meta);
  // Drops what waits (a stopped import): the saves running finish, put and the saves after it
  // answer why (the first failure when there was one). Any thread may call it, at any time.
  void abandon(const Error& why);
  // Waits for the saves in hand, keeping the threads for more; the first failure, if any.
  Result<void> drain();
  // Waits for the saves in hand and ends the threads; the first failure, if any.
  Result<void> finish();
  // Messages durable so far.
  int64_t saved();
  // Bytes handed over and not yet durable: what the disk is still to take.
  size_t waiting();

 private:
  struct Job {
    std::string raw;
    MessageMeta meta;
  };
  void work();

  std::shared_ptr<Store> st_;
  const Options o_;
  std::mutex mu_;
  std::condition_variable jobCv_, roomCv_, idleCv_;
  std::deque<Job> jobs_;         // guarded by mu_
  size_t waiting_ = 0;           // bytes of jobs_ and of the saves running; guarded by mu_
  int busy_ = 0;                 // threads saving a batch; guarded by mu_
  int64_t saved_ = 0;            // guarded by mu_
  bool closing_ = false;         // guarded by mu_
  std::optional<Error> failed_;  // guarded by mu_
  std::vector<std::jthread> threads_;
};

}  // namespace ambervale::archive
