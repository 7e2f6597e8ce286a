// For tests: a damaged page of an index that its quick check finds.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "archive/db.h"
#include "base/file.h"

namespace ambervale::archive::testing {

// Overwrites the first 16 bytes of the root page of the table or index called name.
inline void SpoilRootPage(const std::filesystem::path& db, const std::string& name) {
  int64_t page = 0, size = 0;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    {
      auto st = db::Stmt::Prepare(h, "SELECT (SELECT rootpage FROM sqlite_master WHERE name = ?), "
                                     "(SELECT page_size FROM pragma_page_size)");
      ASSERT_TRUE(st);
      st->bind(1, name);
      ASSERT_TRUE(st->step().value_or(false));
      page = st->int64(0);
      size = st->int64(1);
    }
    sqlite3_close(h);
  }
  ASSERT_GT(page, 1);
  auto bytes = ReadFile(db);
  ASSERT_TRUE(bytes);
  ASSERT_GE(static_cast<int64_t>(bytes->size()), page * size);
  std::fill_n(bytes->begin() + (page - 1) * size, 16, '\xff');
  ASSERT_TRUE(WriteFileAtomic(db, *bytes));
}

}  // namespace ambervale::archive::testing
