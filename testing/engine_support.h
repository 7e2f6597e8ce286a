// What the engine's tests share: the one fresh folder, the engine's log lines and a file that
// cannot be read.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "testing/temp_dir.h"

namespace ambervale::engine::testing {

using ambervale::testing::TempDir;

// Puts a pipe in the place of the file: reading it fails, for root too, and not as a missing file.
inline void PipeInPlaceOf(const std::filesystem::path& file) {
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

// Collects the engine's log lines.
class LogLines {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& s) {
      std::lock_guard l(mu_);
      lines_.push_back(s);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard l(mu_);
    return lines_;
  }
  bool has(std::string_view s) {
    std::lock_guard l(mu_);
    for (const auto& x : lines_) {
      if (x == s) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ambervale::engine::testing
