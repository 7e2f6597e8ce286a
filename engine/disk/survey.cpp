// The mailbox survey: how many messages an account without a folder has, and about how much room
// they need, measured from an even sample.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "engine/account.h"
#include "engine/disk/space.h"
#include "engine/engine.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;

namespace {
constexpr int64_t kSamples = 200;

// Hands ids from the feeder to the workers one at a time, like an unbuffered channel.
class Handoff {
 public:
  // Blocks until a worker took id; false once ctx ended (the id is skipped).
  bool put(const Context& ctx, const std::string& id) {
    std::unique_lock l(mu_);
    slot_ = id;
    cv_.notify_all();
    bool taken = ctx.wait(l, cv_, [&] { return !slot_; });
    if (!taken) slot_.reset();
    return taken;
  }
  void close() {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::optional<std::string> take() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return slot_ || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<std::string> id = std::move(slot_);
    slot_.reset();
    cv_.notify_all();
    return id;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;  // guarded by mu_
  bool closed_ = false;              // guarded by mu_
};
}  // namespace

std::chrono::microseconds surveyRetry(int i) {
  std::chrono::microseconds p = 15s * (int64_t{1} << std::clamp(i, 0, 6));
  return std::min<std::chrono::microseconds>(p, 5min);
}

std::vector<size_t> samplePositions(size_t n) {
  const size_t m = std::min<size_t>(n, kSamples);
  std::vector<size_t> out;
  out.reserve(m);
  for (size_t j = 0; j < m; ++j) out.push_back(static_cast<size_t>(static_cast<unsigned __int128>(n) * j / m));
  return out;
}

Result<std::pair<int64_t, int64_t>> Account::measure(const Context& ctx) {
  auto profile = client_->Profile(ctx);
  if (!profile) return std::unexpected(profile.error());
  std::vector<std::string> ids;
  auto listed = listAll(ctx, "Counting messages", profile->messagesTotal, [&](const google::MessagePage& page) {
    for (const auto& m : page.messages) ids.push_back(m.id);
    return static_cast<int64_t>(ids.size());
  });
  if (!listed) return std::unexpected(listed.error());
  const int64_t n = static_cast<int64_t>(ids.size());
  updateStatus([&](AccountStatus& s) { s.InGmail = n; });
  if (n == 0) return std::pair<int64_t, int64_t>{0, 0};

  const std::vector<size_t> positions = samplePositions(ids.size());
  const int64_t m = static_cast<int64_t>(positions.size());
  std::mutex mu;  // taken before the status mutex, never after
  int64_t sum = 0, measured = 0;
  std::optional<Error> kept;
  Handoff handoff;
  int workers = host_.fetchers();
  if (workers <= 0) workers = 20;
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        AccountTaskScope scope;
        while (auto id = handoff.take()) {
          auto size = client_->MessageSize(ctx, *id);
          std::lock_guard l(mu);
          if (size) {
            sum += *size;
            ++measured;
          } else if (!size.error().is(google::kNotFound)) {
            kept = size.error();
          }
          progress("Measuring the mailbox", measured, m);
        }
      });
    }
    for (size_t pos : positions) {
      if (!handoff.put(ctx, ids[pos])) break;
    }
    handoff.close();
  }
  if (kept) return std::unexpected(*kept);
  if (ctx.done()) return std::unexpected(*ctx.err());
  if (measured == 0) return std::pair<int64_t, int64_t>{n, 0};
  // The average first, then times n: the order of the estimate as the app expects it.
  return std::pair<int64_t, int64_t>{n, (sum / measured) * n};
}

void Account::survey(const Context& ctx) {
  for (int i = 0;; ++i) {
    auto r = measure(ctx);
    if (ctx.done()) return;
    if (!r && google::Revoked(r.error())) {
      signedOutByGoogle(r.error());
      return;
    }
    if (r) {
      log(fmt::format("{} messages in Gmail, about {}", count(r->first), humanBytes(r->second)));
      updateStatus([&](AccountStatus& s) {
        s.Phase.clear();
        s.Done = 0;
        s.Total = 0;
        s.Error.clear();
        s.InGmail = r->first;
        s.Needed = r->second;
        s.Measured = true;
      });
      return;
    }
    updateStatus([&](AccountStatus& s) {
      s.Phase.clear();
      s.Error = "Measuring the mailbox failed, trying again: " + google::InWords(r.error());
    });
    if (host_.clock().sleepFor(ctx, surveyRetry(i)) == Wake::Ended) return;
  }
}

}  // namespace ambervale::engine
