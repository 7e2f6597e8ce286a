// Shared by the tests of this folder: a private cache folder per test and the bounded wait.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

namespace zumbrel::testing {

// A fresh folder that XDG_CACHE_HOME points at while the test runs, so locks never meet.
class CacheHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zumbrel-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// The tests' one wait (testing/wait.h).
using ::ambervale::testing::WaitUntil;

}  // namespace zumbrel::testing
