// The worker's in-memory log: the newest 300 lines, each "HH:MM:SS  text" in local time.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::worker {

inline constexpr size_t kLogbookLines = 300;

class Logbook {
 public:
  // Appends the line with the time of day; drops the oldest beyond 300.
  void add(std::string_view text);
  // A copy of the lines, oldest first (empty when there are none).
  std::vector<std::string> copy();

 private:
  std::mutex mu_;  // a leaf: taken under any other lock, never the other way round
  std::deque<std::string> lines_;  // guarded by mu_
};

}  // namespace ambervale::worker
