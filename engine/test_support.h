// What the engine's tests share: a fresh folder per test and an engine over it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace ambervale::engine::testing {

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "engine-test-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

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
