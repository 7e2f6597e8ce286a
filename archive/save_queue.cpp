// Batched saves of one producer on a few threads.
#include "archive/save_queue.h"

#include <algorithm>

namespace ambervale::archive {

// At least one thread is started even for a count of 0 or less, since otherwise nothing would take
// the jobs. The threads use the other members at once, which is why threads_ is declared last.
SaveQueue::SaveQueue(std::shared_ptr<Store> st, Options o) : st_(std::move(st)), o_(o) {
  for (int i = 0; i < std::max(o_.threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

Result<void> SaveQueue::put(std::string raw, MessageMeta meta) {
  std::unique_lock l(mu_);
  // Bytes are freed when a save ends, but places in the queue as soon as a batch is taken. With a
  // bound of 64 MiB and 60 MiB waiting, a message of 5 MiB has to wait.
  roomCv_.wait(l, [&] {
    return failed_ || waiting_ == 0 ||
           (waiting_ + raw.size() <= o_.waitingBytes && jobs_.size() < std::max<size_t>(o_.waitingCount, 1));
  });
  if (failed_) return std::unexpected(*failed_);
  // Counted before the move below empties raw.
  waiting_ += raw.size();
  jobs_.push_back({std::move(raw), std::move(meta)});
  jobCv_.notify_one();
  return {};
}

void SaveQueue::abandon(const Error& why) {
  std::lock_guard l(mu_);
  if (!failed_) failed_ = why;
  // Only the queued bytes are taken off; those of running saves stay counted until their threads
  // come back.
  for (const Job& dropped : jobs_) waiting_ -= dropped.raw.size();
  jobs_.clear();
  roomCv_.notify_all();
  idleCv_.notify_all();
}

Result<void> SaveQueue::drain() {
  std::unique_lock l(mu_);
  idleCv_.wait(l, [&] { return jobs_.empty() && busy_ == 0; });
  if (failed_) return std::unexpected(*failed_);
  return {};
}

Result<void> SaveQueue::finish() {
  std::unique_lock l(mu_);
  idleCv_.wait(l, [&] { return jobs_.empty() && busy_ == 0; });
  closing_ = true;
  jobCv_.notify_all();
  // The threads need mu_ to see closing_ and return, so joining them with it held would never end.
  l.unlock();
  threads_.clear();  // joined
  l.lock();
  if (failed_) return std::unexpected(*failed_);
  return {};
}

int64_t SaveQueue::saved() {
  std::lock_guard l(mu_);
  return saved_;
}

size_t SaveQueue::waiting() {
  std::lock_guard l(mu_);
  return waiting_;
}

void SaveQueue::work() {
  std::unique_lock l(mu_);
  for (;;) {
    jobCv_.wait(l, [&] { return closing_ || !jobs_.empty(); });
    // Jobs still queued are taken even when closing; a thread ends only once none are left.
    if (jobs_.empty()) return;
    // What waits, up to a batch: a thread that finds little takes little, so a slow producer's
    // messages are not held back for company.
    std::vector<Job> batch;
    size_t bytes = 0;
    while (!jobs_.empty() && batch.size() < std::max<size_t>(o_.batch, 1)) {
      bytes += jobs_.front().raw.size();
      batch.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    ++busy_;
    l.unlock();
    std::vector<Store::Outgoing> out;
    out.reserve(batch.size());
    for (const Job& j : batch) out.push_back({j.raw, j.meta});
    std::vector<Result<void>> rs = st_->SaveMessages(out);
    l.lock();
    --busy_;
    // Given back whether the saves succeeded or not, since these bytes no longer wait.
    waiting_ -= bytes;
    for (const auto& r : rs) {
      if (r) {
        ++saved_;
      } else if (!failed_) {
        // The loop goes on after this, so messages of the same batch that were saved still count
        // in saved_.
        failed_ = r.error();
        for (const Job& dropped : jobs_) waiting_ -= dropped.raw.size();
        jobs_.clear();
      }
    }
    roomCv_.notify_all();
    idleCv_.notify_all();
  }
}

}  // namespace ambervale::archive
