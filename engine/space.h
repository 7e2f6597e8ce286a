// Sizes as people read them, and the other small pieces of the survey and the loops.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ambervale::engine {

// "%.1f GB" from 1 GiB, "%d KB" below 1 MiB, else "%.0f MB".
std::string humanBytes(int64_t bytes);
// The survey's pause after failure i (from 0): 15 s doubling to at most 5 min.
std::chrono::microseconds surveyRetry(int i);
// The positions of the survey's samples among n ids: n × j ÷ m for j < m = min(n, 200).
std::vector<size_t> samplePositions(size_t n);

}  // namespace ambervale::engine
