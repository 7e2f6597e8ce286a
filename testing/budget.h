// The learned Gmail budget an account's archive keeps, which the worker gives back to the account
// when it opens the folder: set far above what a test asks of the fake Google, so that a first
// sync of thousands of messages is not paced as a real account's is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "archive/store.h"

namespace ambervale::testing {

// Sets a budget of units a minute in the archive at dir, made when missing (a test failure when
// it cannot be).
inline void Budget(const std::filesystem::path& dir, int64_t units) {
  auto st = archive::Store::Open(dir);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_TRUE((*st)->Set("quotaLimit", std::to_string(units)));
  (void)(*st)->Close();
}

// Sets the high one in the archive at dir.
inline void HighBudget(const std::filesystem::path& dir) { Budget(dir, 10000000); }

}  // namespace ambervale::testing
