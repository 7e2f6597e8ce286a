// Sizes as people read them, the room of a volume, the sizes and devices of folders, and the other
// small pieces of the survey, the loops and the room checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ambervale::engine {

// Free and total bytes of the volume that holds a path.
struct Space {
  int64_t Free = 0;
  int64_t Total = 0;
};

// Decimal units with one decimal, as the program's pages show sizes: "340 bytes", "1.2 MB",
// "660.8 MB", "2.0 GB".
std::string humanBytes(int64_t bytes);
// a and b as humanBytes writes them, with more decimals (up to three, then whole grouped bytes)
// where one decimal would make two different sizes read alike ("1.96 GB free … leaves 2.00 GB").
std::pair<std::string, std::string> humanBytesApart(int64_t a, int64_t b);
// The survey's pause after failure i (from 0): 15 s doubling to at most 5 min.
std::chrono::microseconds surveyRetry(int i);
// The positions of the survey's samples among n ids: n × j ÷ m for j < m = min(n, 200).
std::vector<size_t> samplePositions(size_t n);

// The bytes counted before a tree walk failed; rides on treeSize's error (As<PartialSize>).
struct PartialSize {
  int64_t bytes = 0;
};
// The summed sizes of the regular files below folder. Links are never followed and folders, links,
// pipes, sockets and devices count nothing; a file whose size cannot be read is skipped. A walk
// error ends the walk and is the answer, with the bytes counted so far as a PartialSize payload.
Result<int64_t> treeSize(const std::filesystem::path& folder);
// True when both paths can be examined and lie on the same device.
bool sameDisk(const std::filesystem::path& a, const std::filesystem::path& b);
// The device number of the disk that holds path, or the error of looking it up.
Result<uint64_t> device(const std::filesystem::path& path);
// Where the disk that holds path is mounted: the highest folder above it on the same device (path
// itself when it cannot be examined).
std::filesystem::path mountPoint(const std::filesystem::path& path);

}  // namespace ambervale::engine
