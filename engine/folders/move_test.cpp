// The file helpers of a folder move: the lexical folder test, the tree copy, and the move with a
// rename that fails as it does across disks.
#include "engine/folders/move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/file.h"
#include "engine/disk/space.h"
#include "testing/engine_support.h"
#include "testing/forgetful_files.h"

namespace ambervale::engine {
namespace {
using testing::TempDir;
namespace fs = std::filesystem;

// The chmod after the write gives exactly the mode asked for, whatever the process's file-creation
// mask. An existing file is truncated first, so a test can also use this to swap a file's content
// for a longer one.
void put(const fs::path& p, const std::string& data, mode_t mode = 0600) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Uses lstat, so a link answers with its own bits and not its target's. The failure check is an
// EXPECT because a fatal gtest ASSERT cannot stand in a function that returns a value.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every entry below root (relative path → kind, mode and, for files, the bytes).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Keys are relative to root, so trees under two different folders compare equal when their
    // content does.
    const std::string rel = it->path().lexically_relative(root).string();
    // symlink_status does not follow links: the link in the sample tree shows up as "other", not
    // as the regular file it may point to.
    const auto st = it->symlink_status();
    std::string what = fmt::format("{:o} ", modeOf(it->path()));
    if (st.type() == fs::file_type::regular) what += "file " + *ReadFile(it->path());
    else if (st.type() == fs::file_type::directory) what += "dir";
    else what += "other";
    out[rel] = what;
  }
  return out;
}

// An archive-like tree: private folders and files, a link and a pipe that a copy leaves out.
void sampleTree(const fs::path& root) {
  // The file sizes add up to the totals the tests expect: 3000 + 5000 + 13 for the card + 700 =
  // 8713 bytes.
  put(root / "mail/2026/01/a.eml", std::string(3000, 'a'));
  put(root / "mail/2026/02/b.eml", std::string(5000, 'b'));
  put(root / "contacts.vcf", "BEGIN:VCARD\r\n", 0644);
  put(root / "index.nosync/ambervale.db", std::string(700, 'd'));
  // The two folders get different modes, so a copy that gave every folder one fixed mode would
  // show up in the comparison.
  ASSERT_EQ(::chmod((root / "mail").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((root / "mail/2026").c_str(), 0750), 0);
  fs::create_symlink("/etc/passwd", root / "mail/link.eml");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
}

// Takes its map by value, so the caller's listing keeps the link and the pipe and can still be
// compared with the untouched original.
std::map<std::string, std::string> withoutOddOnes(std::map<std::string, std::string> t) {
  t.erase("mail/link.eml");
  t.erase("pipe");
  return t;
}

// Puts the tree at from on a disk of its own: a rename between a name below it and one outside
// fails with EXDEV.
void ownDisk(ambervale::testing::ForgetfulFiles& files, const fs::path& from) {
  // The callback holds its own copy of from, since it is called long after this function has
  // returned.
  files.refuseRename = [from](const fs::path& a, const fs::path& b, unsigned) {
    auto below = [&](const fs::path& p) {
      // With from "/t/from", the path "/t/from/mail" gives "mail" and from itself gives ".", both
      // below; "/t/to" gives "../to", whose first part marks it as outside.
      const fs::path rel = p.lexically_relative(from);
      return !rel.empty() && *rel.begin() != "..";
    };
    // Only a rename that crosses the border is refused. from to its target gives EXDEV and sends
    // move into the copy, while the copy's own renames, such as ".partial-to" to "to", have both
    // names outside and go through.
    return below(a) != below(b) ? EXDEV : 0;
  };
}

TEST(Same, CleansPathsLexically) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // "/" must survive the stripping of trailing slashes, a difference in case alone makes another
  // folder, and a parent is not the same as its child.
  const std::vector<Case> cases = {
      {"/data/Ambervale/me@x.com", "/data/Ambervale/me@x.com/", true},
      {"/data//Ambervale/me@x.com", "/data/Ambervale/me@x.com", true},
      {"/data/./Ambervale/other/../me@x.com", "/data/Ambervale/me@x.com", true},
      {"/", "/", true},
      {"/data/Ambervale/Me@x.com", "/data/Ambervale/me@x.com", false},
      {"/data/Ambervale", "/data/Ambervale/me@x.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(CopyTree, CopiesFoldersAndFilesWithTheirModesAndLeavesOutTheRest) {
  TempDir tmp;
  sampleTree(tmp / "from");
  std::vector<int64_t> heard;
  ASSERT_TRUE(copyTree(Context::Unbounded(), tmp / "from", tmp / "to", [&](int64_t n) { heard.push_back(n); }));
  // Comparing whole listings checks names, modes and bytes at once, and an entry too many in the
  // copy fails it as surely as a missing one.
  EXPECT_EQ(tree(tmp / "to"), withoutOddOnes(tree(tmp / "from")));
  EXPECT_EQ(modeOf(tmp / "to/mail/2026/01/a.eml"), 0600u);
  EXPECT_EQ(modeOf(tmp / "to/mail"), 0700u);
  // After each file, in name order: contacts.vcf, index.nosync/…, mail/2026/01/…, mail/2026/02/….
  EXPECT_EQ(heard, (std::vector<int64_t>{13, 713, 3713, 8713}));
  EXPECT_EQ(*treeSize(tmp / "to"), 8713);
}

TEST(CopyFile, LeavesNoPartialFileWhenItFails) {
  TempDir tmp;
  put(tmp / "a.eml", "x");
  // Nothing makes the parent folder, so creating "a.eml.partial" in it already fails, and copyFile
  // must not have made the folder on the way.
  auto r = copyFile(tmp / "a.eml", tmp / "missing/a.eml");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(tmp / "missing"));
  ASSERT_TRUE(fs::create_directory(tmp / "dir"));
  ASSERT_EQ(*copyFile(tmp / "a.eml", tmp / "dir/a.eml"), 1);
  EXPECT_EQ(fs::directory_iterator(tmp / "dir")->path().filename(), "a.eml");  // no .partial beside it
}

TEST(Move, OnOneDiskRenames) {
  TempDir tmp;
  sampleTree(tmp / "from");
  const auto before = tree(tmp / "from");
  int heard = 0;
  auto r = move(Context::Unbounded(), tmp / "from", tmp / "to", [&](int64_t) { ++heard; });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(tmp / "from"));
  // A rename carries the link and the pipe along, so the whole listing must match here, unlike
  // after a copy.
  EXPECT_EQ(tree(tmp / "to"), before);
  // Progress is reported by the tree copy alone; a plain rename never calls it.
  EXPECT_EQ(heard, 0);
}

TEST(Move, AcrossDisksCopiesBesideTheTargetAndNeverUsesAnOldCopy) {
  TempDir tmp;
  sampleTree(tmp / "from");
  const auto before = tree(tmp / "from");
  // What an interrupted move left: never taken for the archive.
  put(workFolder(tmp / "to") / "mail/2026/01/stale.eml", "stale");
  ambervale::testing::ForgetfulFiles files;
  ownDisk(files, tmp / "from");
  // The empty progress function is allowed: the walk tests it before each call.
  auto r = move(Context::Unbounded(), tmp / "from", tmp / "to", {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  // Had the old work folder been reused, stale.eml would appear here as an extra entry.
  EXPECT_EQ(tree(tmp / "to"), withoutOddOnes(before));
  EXPECT_EQ(tree(tmp / "from"), before) << "the original stays for the caller to remove";
  EXPECT_FALSE(fs::exists(workFolder(tmp / "to")));
  // A trailing slash leaves the path without a file name, so workFolder steps up to its parent
  // first; otherwise the work folder would land inside the target.
  EXPECT_EQ(workFolder(tmp / "to/"), tmp / ".partial-to");
}

TEST(Move, AMoveBackBuildsApartFromTheOldTreeStillBeingRemoved) {
  TempDir tmp;
  sampleTree(tmp / "from");
  const auto before = tree(tmp / "from");
  // The last move out of "to" is still removing the old tree there.
  const fs::path removing = removalFolder(tmp / "to");
  put(removing / "mail/2026/01/old.eml", "old");
  EXPECT_EQ(removing.parent_path(), tmp.path());
  EXPECT_TRUE(removing.filename().string().starts_with(".partial-to-"));
  // Each call draws four fresh random bytes, so two removals of the same folder get names of their
  // own.
  EXPECT_NE(removalFolder(tmp / "to"), removing);
  ambervale::testing::ForgetfulFiles files;
  ownDisk(files, tmp / "from");
  auto r = move(Context::Unbounded(), tmp / "from", tmp / "to", {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(tree(tmp / "to"), withoutOddOnes(before));
  // move clears exactly ".partial-to" before it copies; the longer name with the random suffix is
  // a different folder and must be left alone.
  EXPECT_EQ(*ReadFile(removing / "mail/2026/01/old.eml"), "old");
}

TEST(Move, ACopyThatFailsLeavesTheOriginalAndNoCopy) {
  struct Case {
    std::string name;
    // Runs inside the progress callback, so after each copied file, with the running total as
    // bytes.
    std::function<void(const fs::path& from, int64_t bytes, const std::function<void()>& stop)> during;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"stopped half-way", [](const fs::path&, int64_t bytes, const std::function<void()>& stop) {
         // The totals run 13, 713, 3713, so this first fires after a.eml. The walk checks the
         // context before the next entry, folder "02", and b.eml is never copied.
         if (bytes > 1000) stop();
       }, "the request was cancelled"},
      {"a file grows after the sizes were taken", [](const fs::path& from, int64_t bytes, const std::function<void()>&) {
         // At 713 bytes the mail folder is still to come, but move has already measured the
         // original at 8713. b.eml is then copied with 5010 bytes instead of 5000, which gives
         // 8723.
         if (bytes == 713) put(from / "mail/2026/02/b.eml", std::string(5010, 'b'));
       }, "the copy is 8723 bytes and the original 8713"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    sampleTree(tmp / "from");
    auto [ctx, cancel] = Context::Unbounded().withCancel();
    ambervale::testing::ForgetfulFiles files;
    ownDisk(files, tmp / "from");
    auto r = move(ctx, tmp / "from", tmp / "to", [&](int64_t n) { c.during(tmp / "from", n, cancel); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    // The EXDEV that started the copy must not come back as the answer: what failed is the copy,
    // not the rename.
    EXPECT_FALSE(crossDevice(r.error()));
    EXPECT_FALSE(fs::exists(tmp / "to"));
    EXPECT_FALSE(fs::exists(workFolder(tmp / "to")));
    EXPECT_TRUE(fs::exists(tmp / "from/mail/2026/02/b.eml"));
  }
}

// A move goes through the file-system seam, as a copy across disks or a rename on one disk: a
// crash after the move answered keeps the whole new archive, and a failure of any step is the
// answer, with the original untouched under its old name and no copy left.
TEST(Move, ACrashLeavesTheOldArchiveOrAWholeNewOneNeverAHalf) {
  struct Case {
    std::string name;
    bool acrossDisks;
    std::string failing;  // the seam's call that fails with EIO, "" for none
  };
  const std::vector<Case> cases = {
      {"across disks, nothing fails", true, ""},
      {"across disks, a file's rename", true, "rename"},
      {"across disks, the sync of the copy's disk", true, "syncDisk"},
      {"across disks, the sync of the new name's folder", true, "syncFolder"},
      {"on one disk, nothing fails", false, ""},
      {"on one disk, the rename", false, "rename"},
      {"on one disk, the sync of the folders", false, "syncFolder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    sampleTree(tmp / "from");
    const auto before = tree(tmp / "from");
    ASSERT_TRUE(fs::create_directory(tmp / "elsewhere"));
    // The target has another parent than the original, so a rename on one disk has two folders to
    // sync.
    const fs::path to = tmp / "elsewhere" / "to";
    ambervale::testing::ForgetfulFiles files;
    // An empty failing equals no call's name, so those cases run without a fault.
    files.fault = [&](std::string_view call, const fs::path&) { return call == c.failing ? EIO : 0; };
    if (c.acrossDisks) ownDisk(files, tmp / "from");
    auto r = move(Context::Unbounded(), tmp / "from", to, {});
    // The crash comes after move has answered and before anything is checked, so what follows sees
    // only what outlasts it.
    files.forgetUnsynced();
    EXPECT_FALSE(fs::exists(workFolder(to)));
    if (c.failing.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.acrossDisks) << "true: a copy was made";
      if (c.acrossDisks) {
        EXPECT_EQ(tree(to), withoutOddOnes(before));
        EXPECT_EQ(tree(tmp / "from"), before) << "left for the caller to remove";
      } else {
        EXPECT_EQ(tree(to), before);
        EXPECT_FALSE(fs::exists(tmp / "from"));
      }
    } else {
      ASSERT_FALSE(r);
      // Each step puts its own words in front, so only the system's text for EIO at the end is
      // common to the failing cases.
      EXPECT_TRUE(r.error().text().ends_with("Input/output error")) << r.error().text();
      // When the folder sync fails on one disk, the rename has already happened; this holds
      // because move renames the archive back. Across disks the original was never touched.
      EXPECT_EQ(tree(tmp / "from"), before);
      EXPECT_FALSE(fs::exists(to));
    }
  }
}

TEST(Move, ARenameThatFailsOtherwiseIsTheAnswer) {
  TempDir tmp;
  // The source does not exist, so the rename fails with something other than EXDEV and move
  // answers at once, without trying a copy.
  auto r = move(Context::Unbounded(), tmp / "nothing", tmp / "to", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("moving " + (tmp / "nothing").string() + " to ")) << r.error().text();
  EXPECT_FALSE(crossDevice(r.error()));
  EXPECT_TRUE(crossDevice(SystemError("renaming", EXDEV)));
  // The code is found through the wrapping error too, so callers may add words to an error without
  // hiding its cause.
  EXPECT_TRUE(crossDevice(Errorf("moving: {}", SystemError("renaming", EXDEV))));
}

TEST(Device, NamesTheDiskOfAPath) {
  TempDir tmp;
  auto d = device(tmp.path());
  ASSERT_TRUE(d);
  struct stat st {};
  ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
  // The answer must be the device number stat gives for the same path, and a path that does not
  // exist is an error rather than some default number.
  EXPECT_EQ(*d, static_cast<uint64_t>(st.st_dev));
  EXPECT_FALSE(device(tmp / "missing"));
}

}  // namespace
}  // namespace ambervale::engine
