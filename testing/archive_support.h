// What the archive's tests share: small file builders, SQL peeks and index damage.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/db.h"
#include "base/file.h"
#include "testing/temp_dir.h"

namespace ambervale::archive::testing {

using ambervale::testing::TempDir;

inline void WriteText(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(WriteFileAtomic(p, s).has_value()) << p;
}

// The text of the first column of the first row that sql gives on the database file; "" when none.
inline std::string SqlText(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  std::string out;
  {
    auto st = db::Stmt::Prepare(h, sql);
    if (st && st->step().value_or(false)) out = st->text(0);
  }
  sqlite3_close(h);
  return out;
}

// Every regular file below dir/mail with its bytes.
inline std::map<std::filesystem::path, std::string> EmlFiles(const std::filesystem::path& dir) {
  std::map<std::filesystem::path, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "mail")) {
    if (e.is_regular_file()) out[e.path()] = ReadFile(e.path()).value_or("unreadable");
  }
  return out;
}

namespace damage {
// One page of the file, counted from 1.
inline std::string_view page(const std::string& file, int64_t n, int64_t size) {
  return std::string_view(file).substr(static_cast<size_t>((n - 1) * size), static_cast<size_t>(size));
}

inline uint32_t be(std::string_view s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The leaf pages of the b-tree rooted at root (interior index pages 0x02, leaves 0x0A).
inline void leaves(const std::string& file, int64_t n, int64_t size, std::vector<int64_t>& out) {
  std::string_view p = page(file, n, size);
  const size_t off = n == 1 ? 100 : 0;
  const int type = static_cast<unsigned char>(p[off]);
  if (type == 0x0A) {
    out.push_back(n);
    return;
  }
  ASSERT_EQ(type, 0x02) << "page " << n;
  const uint32_t cells = be(p, off + 3, 2);
  for (uint32_t c = 0; c < cells; ++c) leaves(file, be(p, be(p, off + 12 + 2 * c, 2), 4), size, out);
  leaves(file, be(p, off + 8, 4), size, out);
}

}  // namespace damage

// Flips one bit of the text of every seventh key in the leaves of the messages' id index (ids
// shaped f<5 digits>abc, hex as snapshots want them): the b-tree stays well formed (quick_check passes), the keys no longer
// match their rows.
inline void FlipIdKeys(const std::filesystem::path& db) {
  int64_t root = 0, size = 0;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    {
      auto st = db::Stmt::Prepare(
          h, "SELECT (SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_messages_1'), "
             "(SELECT page_size FROM pragma_page_size)");
      ASSERT_TRUE(st && st->step().value_or(false));
      root = st->int64(0);
      size = st->int64(1);
    }
    ASSERT_EQ(sqlite3_close(h), SQLITE_OK);
  }
  auto file = ReadFile(db);
  ASSERT_TRUE(file);
  std::vector<int64_t> pages;
  damage::leaves(*file, root, size, pages);
  ASSERT_FALSE(pages.empty());
  static const std::regex kKey("f\\d{5}abc");
  int seen = 0;
  for (int64_t n : pages) {
    const size_t base = static_cast<size_t>((n - 1) * size);
    const std::string p(damage::page(*file, n, size));
    for (auto it = std::sregex_iterator(p.begin(), p.end(), kKey); it != std::sregex_iterator(); ++it) {
      if (seen++ % 7 == 0) (*file)[base + it->position() + 4] ^= 0x01;
    }
  }
  ASSERT_GT(seen, 0);
  ASSERT_TRUE(WriteFileAtomic(db, *file));
}

}  // namespace ambervale::archive::testing
