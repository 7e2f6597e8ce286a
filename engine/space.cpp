#include "engine/space.h"

#include <fmt/format.h>

namespace ambervale::engine {

std::string humanBytes(int64_t bytes) {
  constexpr double kGiB = 1024.0 * 1024 * 1024;
  constexpr int64_t kMiB = 1024 * 1024;
  if (bytes >= static_cast<int64_t>(kGiB)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGiB);
  if (bytes < kMiB) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{:.0f} MB", static_cast<double>(bytes) / kMiB);
}

}  // namespace ambervale::engine
