// Test helpers: a fresh temporary folder per test and small message builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/file.h"

namespace ambervale::archive::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "archive-test-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    if (!p) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  // A test may have taken away the owner's rights to the folder, which would block removal, so
  // they are added back first. Errors go to ec, since a destructor must not throw.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(WriteFileAtomic(p, s).has_value()) << p;
}

}  // namespace ambervale::archive::testing
