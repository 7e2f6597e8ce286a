/*
 * Runs the file helpers against the real file system: temporary folders under /tmp, and a /proc
 * file whose size stat does not tell. What lies on the disk afterwards is checked as well as the
 * returned value: contents, permission bits, the number of entries, and folders that must not have
 * appeared. Failures are told apart by their errno payload or by the name in their text.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace ambervale {
namespace {

namespace fs = std::filesystem;

fs::path tempDir() {
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
  char tmpl[] = "/tmp/base-test-XXXXXX";
  return mkdtemp(tmpl);
}

TEST(WriteFileAtomic, ReplacesAndLeavesNoTemporary) {
  fs::path dir = tempDir();
  fs::path f = dir / "a.json";
  ASSERT_TRUE(WriteFileAtomic(f, "one"));
  // Goes over an existing file with a mode of its own, which the file must have afterwards.
  ASSERT_TRUE(WriteFileAtomic(f, "two", {.mode = 0600}));
  EXPECT_EQ(*ReadFile(f), "two");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
  // Only a.json may be left; a forgotten temporary would make this 2.
  EXPECT_EQ(n, 1);
  // A write into a missing folder fails and names the folder.
  auto bad = WriteFileAtomic(dir / "missing" / "x", "y");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("missing"), std::string::npos);
  fs::remove_all(dir);
}

// Folders are made below a root that is there, never the root itself, nor outside it; a root
// renamed away keeps its name free.
TEST(MakeDirsIn, MakesBelowARootThatIsThereOnly) {
  fs::path dir = tempDir();
  const fs::path root = dir / "account";
  auto missing = MakeDirsIn(root, root / "mail/2026/12", 0755);
  ASSERT_FALSE(missing);
  ASSERT_NE(As<Errno>(missing.error()), nullptr);
  EXPECT_EQ(As<Errno>(missing.error())->code, ENOENT);
  EXPECT_FALSE(fs::exists(root));
  fs::create_directory(root);
  ASSERT_TRUE(MakeDirsIn(root, root / "mail/2026/12", 0700));
  ASSERT_TRUE(MakeDirsIn(root, root / "mail/2026/12", 0700));  // there already
  // The root itself is a valid target and leaves nothing to make.
  ASSERT_TRUE(MakeDirsIn(root, root, 0700));
  EXPECT_TRUE(fs::is_directory(root / "mail/2026/12"));
  EXPECT_FALSE(MakeDirsIn(root, dir / "beside", 0700));
  // Starts with root's own path but folds to the same folder as the line above, so comparing
  // prefixes would not be enough.
  EXPECT_FALSE(MakeDirsIn(root, root / "../beside", 0700));
  EXPECT_FALSE(fs::exists(dir / "beside"));
  fs::rename(root, dir / "away");
  EXPECT_FALSE(MakeDirsIn(root, root / "mail/2027", 0700));
  EXPECT_FALSE(fs::exists(root));
  fs::remove_all(dir);
}

TEST(ReadFile, MissingCarriesErrno) {
  auto r = ReadFile("/nonexistent/for/sure");
  ASSERT_FALSE(r);
  ASSERT_NE(As<Errno>(r.error()), nullptr);
  EXPECT_EQ(As<Errno>(r.error())->code, ENOENT);
}

TEST(ReadFileInto, ReusesOneBufferForLargerAndSmallerFiles) {
  fs::path dir = tempDir();
  std::string big(200000, 'x');
  // One odd byte deep inside shows that the contents arrive in place, not just in the right
  // length.
  big[123456] = 'y';
  ASSERT_TRUE(WriteFileAtomic(dir / "big", big));
  ASSERT_TRUE(WriteFileAtomic(dir / "small", "abc"));
  ASSERT_TRUE(WriteFileAtomic(dir / "empty", ""));
  std::string buf = "left over";
  ASSERT_TRUE(ReadFileInto(dir / "small", buf));
  EXPECT_EQ(buf, "abc");
  ASSERT_TRUE(ReadFileInto(dir / "big", buf));
  EXPECT_EQ(buf, big);
  // The buffer still holds 200000 bytes here; the result must be cut to 3.
  ASSERT_TRUE(ReadFileInto(dir / "small", buf));
  EXPECT_EQ(buf, "abc");
  ASSERT_TRUE(ReadFileInto(dir / "empty", buf));
  EXPECT_EQ(buf, "");
  // A file whose length stat does not tell is read to its end all the same.
  ASSERT_TRUE(ReadFileInto("/proc/self/status", buf));
  EXPECT_NE(buf.find("Name:"), std::string::npos);
  auto missing = ReadFileInto(dir / "none", buf);
  ASSERT_FALSE(missing);
  EXPECT_EQ(As<Errno>(missing.error())->code, ENOENT);
  // The buffer held the /proc text before, so the failed call itself must have emptied it.
  EXPECT_EQ(buf, "");
  fs::remove_all(dir);
}

TEST(UserPrivateDir, MadePrivateAndChecked) {
  fs::path dir = tempDir();
  // Changes the environment of the whole process, hence the unsetenv at the end. The folder needs
  // mode 0700, or UserPrivateDir would pass it over for the cache folder.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::chmod(dir.c_str(), 0700);
  auto p = UserPrivateDir("ambervale-test");
  ASSERT_TRUE(p) << p.error().text();
  struct stat st {};
  ::lstat(p->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(p->c_str(), 0755);
  // The folder is there with 0755 now: it is refused, not quietly set back to 0700.
  EXPECT_FALSE(UserPrivateDir("ambervale-test"));
  fs::remove_all(dir);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace ambervale
