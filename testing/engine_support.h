// What the engine's tests share: the one fresh folder, the engine's log lines, an engine made
// for a test and a file that cannot be read.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "testing/temp_dir.h"

namespace ambervale::engine::testing {

using ambervale::testing::TempDir;

// The engine made from o once tune (when given) has changed it; nothing, and a test failure, when
// it cannot be made.
inline std::unique_ptr<Engine> TunedEngine(Options o, const std::function<void(Options&)>& tune) {
  if (tune) tune(o);
  auto made = Engine::New(std::move(o));
  if (!made) {
    ADD_FAILURE() << made.error().text();
    return nullptr;
  }
  return std::move(*made);
}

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
