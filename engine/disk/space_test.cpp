/*
 * Checks folder sizes and device comparison on real files in a temporary folder, with links, a
 * pipe and missing paths as the odd cases.
 */
#include "engine/disk/space.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {

// Makes the parent folders first, since ofstream does not create them.
void writeBytes(const std::filesystem::path& p, size_t n) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(TreeSize, CountsRegularFilesOnlyAndFollowsNoLink) {
  testing::TempDir t;
  const auto root = t / "tree";
  writeBytes(root / "a", 100);
  writeBytes(root / "sub/b", 20);
  writeBytes(root / "sub/deeper/c", 3);
  writeBytes(t / "outside/big", 5000);
  std::filesystem::create_symlink(t / "outside", root / "link-to-folder");
  std::filesystem::create_symlink(t / "outside/big", root / "link-to-file");
  // A pipe nobody writes to: opening it to read would block, so the walk has to go by its type.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto n = treeSize(root);
  ASSERT_TRUE(n) << n.error().text();
  // 100 + 20 + 3; the 5000 bytes outside are reachable only through the two links.
  EXPECT_EQ(*n, 123);
}

TEST(TreeSize, AMissingFolderIsAnErrorWithNothingCounted) {
  testing::TempDir t;
  auto n = treeSize(t / "nothing");
  ASSERT_FALSE(n);
  const PartialSize* p = As<PartialSize>(n.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->bytes, 0);
}

TEST(SameDisk, ComparesDevicesOfPathsThatExist) {
  testing::TempDir t;
  writeBytes(t / "a/f", 1);
  std::filesystem::create_directories(t / "b");
  EXPECT_TRUE(sameDisk(t / "a", t / "b"));
  EXPECT_TRUE(sameDisk(t / "a/f", t / "b"));
  // A missing path on either side gives false, not an error.
  EXPECT_FALSE(sameDisk(t / "a", t / "missing"));
  EXPECT_FALSE(sameDisk(t / "missing", t / "a"));
  // /proc is a file system of its own everywhere this runs.
  EXPECT_FALSE(sameDisk(t / "a", "/proc"));
}

}  // namespace
}  // namespace ambervale::engine
