#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/file.h"
#include "testing/forgetful_files.h"
#include "testing/temp_dir.h"

namespace ambervale {
namespace {

namespace fs = std::filesystem;
using testing::ForgetfulFiles;
using testing::TempDir;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// The seam's own check: a file renamed into place without its folder synced is lost in a crash,
// and the file it replaced is back; so the tests below can see a writer that forgets the folder.
TEST(ForgetfulFiles, LosesANameWhoseFolderWasNotSynced) {
  TempDir t;
  ASSERT_TRUE(WriteFileAtomic(t / "a", "old"));
  ForgetfulFiles files;
  auto fd = Files().create(t / "tmp", 0600);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(Files().write(*fd, "new"));
  ASSERT_TRUE(Files().sync(*fd));
  ASSERT_TRUE(Files().close(*fd));
  ASSERT_TRUE(Files().rename(t / "tmp", t / "a"));
  auto unsynced = Files().create(t / "b", 0600);
  ASSERT_TRUE(unsynced);
  ASSERT_TRUE(Files().write(*unsynced, "never synced"));
  ASSERT_TRUE(Files().close(*unsynced));
  files.forgetUnsynced();
  EXPECT_EQ(ReadFile(t / "a").value_or(""), "old");
  EXPECT_EQ(names(t.path()), std::vector<std::string>{"a"});
}

// A folder renamed into place is the same: back under its old name unless its new folder was
// synced, with what is known of its files; a sync of the whole disk keeps everything.
TEST(ForgetfulFiles, PutsBackAFolderRenamedWithoutItsFolderSynced) {
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "folder synced" : "not synced");
    TempDir t;
    ForgetfulFiles files;
    fs::create_directory(t / "work");
    auto fd = Files().create(t / "work/a", 0600);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(Files().write(*fd, "bytes"));
    ASSERT_TRUE(Files().syncDisk(*fd));
    ASSERT_TRUE(Files().write(*fd, " after"));
    ASSERT_TRUE(Files().close(*fd));
    ASSERT_TRUE(Files().rename(t / "work", t / "done", RENAME_NOREPLACE));
    if (synced) {
      ASSERT_TRUE(Files().syncFolder(t.path()));
    }
    files.forgetUnsynced();
    const fs::path now = t / (synced ? "done" : "work");
    EXPECT_EQ(names(t.path()), std::vector<std::string>{now.filename().string()});
    EXPECT_EQ(ReadFile(now / "a").value_or(""), "bytes");
  }
}

TEST(FileSystem, RenameWithoutReplacingRefusesATakenName) {
  TempDir t;
  ASSERT_TRUE(WriteFileAtomic(t / "a", "a"));
  ASSERT_TRUE(WriteFileAtomic(t / "b", "b"));
  auto r = Files().rename(t / "a", t / "b", RENAME_NOREPLACE);
  ASSERT_FALSE(r);
  const Errno* e = As<Errno>(r.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, EEXIST);
  ASSERT_TRUE(Files().rename(t / "a", t / "b", RENAME_EXCHANGE));
  EXPECT_EQ(ReadFile(t / "a").value_or(""), "b");
  EXPECT_EQ(ReadFile(t / "b").value_or(""), "a");
}

TEST(AtomicFile, ACommittedFileSurvivesACrash) {
  TempDir t;
  ASSERT_TRUE(WriteFileAtomic(t / "a", "old"));
  ForgetfulFiles files;
  auto f = AtomicFile::Create(t / "a");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("new "));
  ASSERT_TRUE(f->write("bytes"));
  ASSERT_TRUE(f->commit());
  ASSERT_TRUE(WriteFileAtomic(t / "b", "whole"));
  files.forgetUnsynced();
  EXPECT_EQ(ReadFile(t / "a").value_or(""), "new bytes");
  EXPECT_EQ(ReadFile(t / "b").value_or(""), "whole");
  EXPECT_EQ(names(t.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(AtomicFile, AnAbandonedOrUnfinishedFileLeavesNothing) {
  TempDir t;
  ASSERT_TRUE(WriteFileAtomic(t / "a", "old"));
  ForgetfulFiles files;
  {
    auto f = AtomicFile::Create(t / "a");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("dropped"));
  }
  auto explicitly = AtomicFile::Create(t / "a");
  ASSERT_TRUE(explicitly);
  ASSERT_TRUE(explicitly->write("dropped too"));
  explicitly->abandon();
  EXPECT_FALSE(explicitly->commit());
  EXPECT_EQ(names(t.path()), std::vector<std::string>{"a"});
  // A crash while a file is being written: its temporary is not there afterwards.
  auto crashed = AtomicFile::Create(t / "c");
  ASSERT_TRUE(crashed);
  ASSERT_TRUE(crashed->write("half"));
  files.forgetUnsynced();
  EXPECT_EQ(ReadFile(t / "a").value_or(""), "old");
  EXPECT_EQ(names(t.path()), std::vector<std::string>{"a"});
}

TEST(AtomicFile, AFailedRenameLeavesNoTemporaryAndAnswersItsError) {
  TempDir t;
  fs::create_directories(t / "box/x");
  ASSERT_TRUE(WriteFileAtomic(t / "box/x/inside", "keep"));
  auto f = AtomicFile::Create(t / "box/x");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("new"));
  auto r = f->commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "writing " + (t / "box/x").string() + ": rename: Is a directory");
  EXPECT_EQ(names(t / "box"), std::vector<std::string>{"x"});
  // The error sticks: nothing more is written or committed.
  EXPECT_EQ(f->write("more").error().text(), r.error().text());
  EXPECT_EQ(f->commit().error().text(), r.error().text());
}

TEST(AtomicFile, GivesTheModeExactlyOrNarrowedByTheUmask) {
  TempDir t;
  const mode_t was = ::umask(022);
  struct Case { const char* name; AtomicFileOptions opts; mode_t want; };
  for (const auto& c : {Case{"private", {}, 0600}, Case{"program", {.mode = 0755}, 0755},
                        Case{"for the person", {.mode = 0666, .umask = true}, 0644}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(t / c.name, "x", c.opts));
    struct stat st {};
    ASSERT_EQ(::stat((t / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
  }
  ::umask(was);
}

TEST(AtomicFile, AReservedTemporaryIsFilledElsewhereAndPutInPlace) {
  TempDir t;
  ForgetfulFiles files;
  auto f = AtomicFile::Reserve(t / "worker", {.mode = 0755, .tempPrefix = ".partial-worker-"});
  EXPECT_EQ(f.tempPath().parent_path(), t.path());
  EXPECT_TRUE(f.tempPath().filename().string().starts_with(".partial-worker-"));
  ASSERT_TRUE(WriteFileAtomic(f.tempPath(), "#!/bin/sh\n", {.mode = 0755}));
  ASSERT_TRUE(f.commit());
  files.forgetUnsynced();
  EXPECT_EQ(ReadFile(t / "worker").value_or(""), "#!/bin/sh\n");
  EXPECT_EQ(names(t.path()), std::vector<std::string>{"worker"});
  // Abandoned, the temporary that another process made goes too.
  {
    auto g = AtomicFile::Reserve(t / "worker");
    ASSERT_TRUE(WriteFileAtomic(g.tempPath(), "half"));
  }
  EXPECT_EQ(names(t.path()), std::vector<std::string>{"worker"});
}

}  // namespace
}  // namespace ambervale
