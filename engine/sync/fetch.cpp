// The download pool and the account's fetch and fetchOne over it.
#include "engine/sync/fetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/text.h"

#include "engine/account.h"
#include "engine/disk/room.h"
#include "engine/engine.h"

namespace ambervale::engine {

bool validMessageId(std::string_view id) { return archive::ValidMessageID(id); }

double RateMeter::step(int64_t f, Time now, double rate) {
  const double seconds = std::chrono::duration<double>(now - last_).count();
  double out = -1;
  if (seconds > 0 && f > count_) {
    const double sample = static_cast<double>(f - count_) / seconds;
    out = rate == 0 ? sample : 0.7 * rate + 0.3 * sample;
  }
  last_ = now;
  count_ = f;
  return out;
}

namespace {

// The state one download's workers share.
class Pool {
 public:
  Pool(const Context& parent, const std::vector<std::string>& ids, int64_t base, int64_t total,
       const DownloadSteps& steps)
      : ids_(ids), base_(base), total_(total), steps_(steps), meter_(steps.now()) {
    auto [c, cancel] = parent.withCancel();
    ctx_ = c;
    cancel_ = cancel;
  }
  ~Pool() { cancel_(); }

  const Context& ctx() const { return ctx_; }

  // One worker: takes the next id in list order until none is left or the download ended.
  void work() {
    for (;;) {
      if (ctx_.done()) return;
      const size_t i = next_.fetch_add(1);
      if (i >= ids_.size()) return;
      if (auto r = steps_.fetchOne(ctx_, ids_[i]); !r) {
        fail(r.error());
        continue;
      }
      done(done_.fetch_add(1) + 1);
    }
  }

  std::optional<Error> firstError() {
    std::lock_guard l(errMu_);
    return first_;
  }

 private:
  void fail(const Error& e) {
    {
      std::lock_guard l(errMu_);
      if (first_) return;
      first_ = e;
    }
    cancel_();
  }

  void done(int64_t f) {
    const int64_t n = static_cast<int64_t>(ids_.size());
    if (f % 25 == 0 || f == n) {
      steps_.progress(base_ + f, total_);
      steps_.needed(n - f);
      std::lock_guard l(meterMu_);  // taken before the status lock, held while the rate is set
      if (double r = meter_.step(f, steps_.now(), rate_); r >= 0) {
        rate_ = r;
        steps_.rate(r);
      }
    }
    if (f % 50 == 0) {
      if (auto r = steps_.room(); !r) fail(r.error());
    }
    if (f % 100 == 0) {
      steps_.counts();
    } else if (steps_.tally && dueForTally()) {
      steps_.tally();
    }
  }

  bool dueForTally() {
    const Time now = steps_.now();
    std::lock_guard l(tallyMu_);
    if (now - tallied_ < std::chrono::seconds(1)) return false;
    tallied_ = now;
    return true;
  }

  const std::vector<std::string>& ids_;
  const int64_t base_, total_;
  const DownloadSteps& steps_;
  Context ctx_ = Context::Unbounded();
  std::function<void()> cancel_;
  std::atomic<size_t> next_{0};
  std::atomic<int64_t> done_{0};
  std::mutex errMu_;
  std::optional<Error> first_;  // guarded by errMu_
  std::mutex meterMu_;
  RateMeter meter_;    // guarded by meterMu_
  double rate_ = 0;    // guarded by meterMu_
  std::mutex tallyMu_;
  Time tallied_ = steps_.now();  // guarded by tallyMu_
};

}  // namespace

Result<void> download(const Context& ctx, const std::vector<std::string>& ids, int64_t base, int64_t total,
                      int workers, const DownloadSteps& steps) {
  if (ids.empty()) return {};
  if (auto r = steps.room(); !r) return r;
  Pool pool(ctx, ids, base, total, steps);
  struct RateBack {
    const DownloadSteps& s;
    ~RateBack() { s.rate(0); }
  } rateBack{steps};
  const int n = static_cast<int>(std::min<size_t>(std::max(workers, 1), ids.size()));
  steps.progress(base, total);
  {
    std::vector<std::jthread> threads;
    threads.reserve(n);
    for (int i = 0; i < n; ++i) threads.emplace_back([&pool] { pool.work(); });
  }  // joined: every worker has ended
  steps.counts();
  if (auto e = pool.firstError()) return std::unexpected(*e);
  if (auto e = ctx.err()) return std::unexpected(*e);
  return {};
}

Result<void> Account::fetchOne(const Context& ctx, const std::string& id, bool first) {
  auto listing = acted_.open();
  google::Message meta;
  auto raw = client_->RawMessage(ctx, id, &meta, first);
  if (!raw && Is(raw.error(), google::kNotFound)) return store_->MarkDeleted({id});
  if (!raw) return std::unexpected(raw.error());
  // Saved under the id asked for, whatever id the answer names.
  archive::MessageMeta m;
  m.ID = id;
  m.Thread = meta.threadId;
  m.Date = meta.internalDate;
  m.Snippet = std::move(meta.snippet);
  // The reserve holds message by message: the room for this one, beside the others being written.
  const auto bytes = static_cast<int64_t>(raw->size());
  if (auto r = roomToWrite(bytes, true); !r) return r;
  struct Unclaim {
    Account* a;
    int64_t bytes;
    ~Unclaim() { a->unclaimRoom(bytes); }
  } unclaim{this, bytes};
  auto saved = writeListed(listing, id, std::move(meta.labelIds), [&](const std::vector<std::string>& labels) {
    m.Labels = labels;
    return store_->SaveMessage(*raw, m);
  });
  if (saved) ++downloaded_;
  return saved;
}

Result<void> Account::writeListed(const ActionLog::Listing& listing, const std::string& id,
                                  std::vector<std::string> labels,
                                  const std::function<Result<void>(const std::vector<std::string>&)>& write) {
  uint64_t at = 0;
  if (auto r = write(acted_.apply(listing.from(), id, std::move(labels), &at)); !r) return r;
  // An action on id recorded after this look changes the archive after the write.
  if (acted_.after(at, id).empty()) return {};
  // Each action records itself and changes the archive under the change lock: holding it, every
  // action recorded since is done, and none can come between these.
  std::unique_lock changing(changing_);
  for (const auto& c : acted_.after(at, id)) {
    if (auto r = store_->AdjustLabels({id}, c.add, c.remove); !r) return r;
  }
  return {};
}

Result<void> Account::storeSent(const Context& ctx, const std::string& id) {
  if (!store_ || !client_ || !validMessageId(id)) return {};
  if (auto r = fetchOne(ctx, id, true); !r) return r;
  {
    std::lock_guard l(sentMu_);
    sent_.insert(id);
  }
  refreshCounts();
  return {};
}

Result<void> Account::fetch(const Context& ctx, const std::vector<std::string>& ids, int64_t base,
                            int64_t total, const std::function<void()>& kept) {
  if (ids.empty()) return {};
  // An id that cannot name a file can never be stored: leave it out rather than fail every round.
  std::vector<std::string> good;
  good.reserve(ids.size());
  for (const auto& id : ids) {
    if (validMessageId(id)) {
      good.push_back(id);
    } else {
      log(fmt::format("leaving out message id {}: not a valid id", Quote(id)));
    }
  }
  if (good.empty()) return {};
  Clock& clock = host_.clock();
  DownloadSteps steps;
  steps.fetchOne = [this](const Context& c, const std::string& id) { return fetchOne(c, id); };
  steps.progress = [this](int64_t done, int64_t tot) { progress("Downloading messages", done, tot); };
  // By what the archive holds so far: a guess made before the first messages came (or a survey's
  // figure of another time) gives way to the mailbox's own sizes as they arrive.
  steps.needed = [this](int64_t left) {
    const int64_t bytes = mulClamped(left, averageSize());
    updateStatus([&](AccountStatus& s) { s.Needed = bytes; });
  };
  steps.rate = [this](double r) { updateStatus([&](AccountStatus& s) { s.Rate = r; }); };
  steps.room = [this] { return roomFor(0); };
  steps.counts = [this, &kept] {
    refreshCounts();
    if (kept) kept();
    // A limit raised while the downloads go is kept too, not only at the pass's end: a kill
    // midway must not lose it.
    noteLimit();
  };
  steps.tally = [this] { refreshCounts(); };
  steps.now = [&clock] { return clock.now(); };
  auto r = download(ctx, good, base, total, host_.fetchers(), steps);
  if (!r) return r;
  updateStatus([&](AccountStatus& s) {
    s.Needed = 0;
    s.SpaceNote.clear();
  });
  return {};
}

}  // namespace ambervale::engine
