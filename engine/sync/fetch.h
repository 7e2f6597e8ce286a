// Parallel download of messages: a hand-out of ids in list order to a pool of workers, the shared
// bookkeeping (progress every 25, room every 50, counts every 100) and the first-error stop.
// The pool knows nothing of accounts: the account hands it its steps (fetch.cpp, Account::fetch).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace ambervale::engine {

// Whether a provider's message id may name a file: [0-9A-Za-z]+.
bool validMessageId(std::string_view id);

// The smoothed download rate in messages a second: the first sample, then 0.7 × rate + 0.3 × sample.
class RateMeter {
 public:
  explicit RateMeter(Time start) : last_(start) {}
  // Takes the count f at now; returns the rate to show, or a negative number when it stays.
  double step(int64_t f, Time now, double rate);

 private:
  Time last_;
  int64_t count_ = 0;
};

// What one download does to the world around it.
struct DownloadSteps {
  std::function<Result<void>(const Context&, const std::string&)> fetchOne;
  std::function<void(int64_t done, int64_t total)> progress;  // "Downloading messages"
  std::function<void(int64_t left)> needed;                   // messages still to download
  std::function<void(double rate)> rate;                      // messages a second
  std::function<Result<void>()> room;                         // errDiskFull stops the download
  std::function<void()> counts;
  // The status's message counts again, at most once a second between the counts of every 100 (a
  // slow download's figure moves too); none: only those.
  std::function<void()> tally;
  std::function<Time()> now;
};

// Downloads ids with `workers` workers (at least 1); progress counts from base towards total. The
// first failure ends the download
// context and is the answer (the cancellations it causes are dropped); else the context's error.
// The room is checked before anything starts; rate is back at 0 on every way out.
Result<void> download(const Context& ctx, const std::vector<std::string>& ids, int64_t base, int64_t total,
                      int workers, const DownloadSteps& steps);

}  // namespace ambervale::engine
