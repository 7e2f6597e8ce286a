/*
 * Stamps each line with the local time and keeps the newest in a bounded queue; the line is built
 * before the lock is taken, so formatting never holds up other threads.
 */
#include "cmd/worker/logbook.h"

#include <ctime>

namespace ambervale::worker {

void Logbook::add(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  std::string line = std::string(stamp) + "  " + std::string(text);
  std::lock_guard l(mu_);
  lines_.push_back(std::move(line));
  while (lines_.size() > kLogbookLines) lines_.pop_front();
}

std::vector<std::string> Logbook::copy() {
  std::lock_guard l(mu_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace ambervale::worker
