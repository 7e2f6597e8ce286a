#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/store_impl.h"
#include "testing/archive_support.h"
#include "base/file.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;
using testing::WriteText;

TEST(SafeName, MapsWhatAFolderCannotHold) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a/b:c", "a-b-c"},
      {"\\*?\"<>|", "-------"},
      {".x", "_.x"},
      {"", "_"},
      {"é ü.txt", "é ü.txt"},
      {std::string("a\0b", 3), "a-b"},
      {"tab\there\x7f", "tab-here-"},
      {std::string(300, 'a'), std::string(255, 'a')},
      // A cut inside a character moves back to its start.
      {std::string(254, 'a') + "é", std::string(254, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SafeName(c.in), c.want);
  }
}

bool anyTemp(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(".tmp-")) return true;
  }
  return false;
}

TEST(WriteFile, WritesPrivateFileAndMakesFolders) {
  TempDir t;
  fs::path p = t / "a/b/c.eml";
  ASSERT_TRUE(writeFile(p, "one"));
  ASSERT_TRUE(writeFile(p, "two"));
  EXPECT_EQ(ReadFile(p).value_or(""), "two");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(anyTemp(p.parent_path()));
}

TEST(WriteFile, FailureLeavesNoTemporaryAndTheOldFile) {
  TempDir t;
  // The target is a folder that holds a file: the rename fails after the temporary was written.
  fs::path target = t / "box/x.eml";
  fs::create_directories(target);
  WriteText(target / "inside", "keep");
  auto r = writeFile(target, "new bytes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "writing " + target.string() + ": rename: Is a directory");
  EXPECT_FALSE(anyTemp(t / "box"));
  EXPECT_EQ(ReadFile(target / "inside").value_or(""), "keep");

  if (::geteuid() != 0) {
    // A read-only folder: no temporary can be made, and the old file stays.
    fs::path p = t / "ro/m.eml";
    WriteText(p, "old");
    fs::permissions(t / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(writeFile(p, "new"));
    fs::permissions(t / "ro", fs::perms::owner_all);
    EXPECT_EQ(ReadFile(p).value_or(""), "old");
    EXPECT_FALSE(anyTemp(t / "ro"));
  }
}

}  // namespace
}  // namespace ambervale::archive
