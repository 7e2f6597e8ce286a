/*
 * Tries both folder checks on the running system's /proc, /sys and /dev and on temporary folders
 * with links in them. The tables pair a path with the exact error text, where an empty text means
 * the path is accepted; the error quotes the path as given, not where it leads. FolderForFiles
 * relies on OffKernelFileSystems, so what the second refuses the first must refuse too. Write
 * permission is tested last, in a child process when the tests run as root.
 */
#include "base/folder_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ambervale {
namespace {

namespace fs = std::filesystem;

fs::path tempDir() {
  // An array, not a pointer to a literal, because mkdtemp fills in the X's in place.
  char tmpl[] = "/tmp/folder-check-test-XXXXXX";
  return mkdtemp(tmpl);
}

TEST(FolderForFiles, RefusesTheRootAndTheKernelsFileSystems) {
  const fs::path dir = tempDir();
  struct Case {
    std::string in, want;
  };
  // "//" is the root as well, which shows that the path is normalized before it is compared. The
  // temporary folder is the one row that has to pass all the checks, writing included.
  for (const auto& c : {
           Case{"/", "/ is the root of the file system, not a folder for an archive"},
           Case{"//", "// is the root of the file system, not a folder for an archive"},
           Case{"/proc", "/proc is on the system's proc file system, which holds no files"},
           Case{"/proc/self", "/proc/self is on the system's proc file system, which holds no files"},
           Case{"/sys", "/sys is on the system's sysfs file system, which holds no files"},
           Case{dir.string(), ""},
       }) {
    SCOPED_TRACE(c.in);
    auto r = FolderForFiles(c.in);
    // Success is turned into an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(r ? "" : r.error().text(), c.want);
  }
  fs::remove_all(dir);
}

// Files and folders, there or yet to be made, on the kernel's own file systems; links followed.
TEST(OffKernelFileSystems, RefusesProcSysAndDevices) {
  const fs::path dir = tempDir();
  // The link itself lies in an ordinary folder; only following it reveals proc.
  fs::create_symlink("/proc/self/environ", dir / "environ");
  struct stat devs {}, root {};
  // The same condition as in the code under test: when /dev is just a folder on the root's file
  // system, /dev/null has to be accepted.
  const bool devOwn = ::stat("/dev", &devs) == 0 && ::stat("/", &root) == 0 && devs.st_dev != root.st_dev;
  struct Case {
    std::string in, want;
  };
  // The not/yet rows end at the last folder that exists: /proc/self for one, the temporary folder
  // for the other. "/" passes here, as only FolderForFiles refuses the root.
  for (const auto& c : {
           Case{"/proc/self/environ", "/proc/self/environ is on the system's proc file system, which holds no files"},
           Case{(dir / "environ").string(),
                (dir / "environ").string() + " is on the system's proc file system, which holds no files"},
           Case{"/proc/self/not/yet", "/proc/self/not/yet is on the system's proc file system, which holds no files"},
           Case{"/sys/kernel", "/sys/kernel is on the system's sysfs file system, which holds no files"},
           Case{"/dev/null", devOwn ? "/dev/null is on the system's devices file system, which holds no files" : ""},
           Case{dir.string(), ""},
           Case{(dir / "not/yet").string(), ""},
           Case{"/", ""},
       }) {
    SCOPED_TRACE(c.in);
    auto r = OffKernelFileSystems(c.in);
    EXPECT_EQ(r ? "" : r.error().text(), c.want);
  }
  fs::remove_all(dir);
}

// Ways through /proc that lead back out of it (the working folder, the root seen from a process)
// are refused wherever they lead; so is a link into them. A link to a person's folder is judged
// by that folder.
TEST(OffKernelFileSystems, RefusesWaysThroughProcWhereverTheyLead) {
  const fs::path dir = tempDir();
  // Leads through /proc to the working folder, so a check of the final place alone could accept
  // it.
  fs::create_symlink("/proc/self/cwd", dir / "cwd");
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "fine");
  // A relative target is read from the folder holding the link, so this names /tmp/real, not the
  // folder made above.
  fs::create_symlink("../real", dir / "relative");
  // /proc/self is itself a link to the process's numbered folder; the number is tried directly
  // too.
  const std::string pid = std::to_string(::getpid());
  auto refused = [](const std::string& p) { return p + " is on the system's proc file system, which holds no files"; };
  struct Case {
    std::string in, want;
  };
  // In the row with ../../proc, the two steps up from the temporary folder reach /, and the walk
  // then enters proc. In real/../relative it goes into real, back up, and through the link to
  // /tmp/real; if that is missing, /tmp is judged.
  for (const auto& c : {
           Case{"/proc/self/cwd", refused("/proc/self/cwd")},
           Case{"/proc/self/root/tmp", refused("/proc/self/root/tmp")},
           Case{"/proc/" + pid + "/cwd", refused("/proc/" + pid + "/cwd")},
           Case{"/proc/self/root/tmp/not/yet", refused("/proc/self/root/tmp/not/yet")},
           Case{"/proc/self/environ", refused("/proc/self/environ")},
           Case{(dir / "cwd").string(), refused((dir / "cwd").string())},
           Case{(dir / "cwd/sub").string(), refused((dir / "cwd/sub").string())},
           Case{(dir / "../../proc/self/cwd").string(), refused((dir / "../../proc/self/cwd").string())},
           Case{(dir / "fine").string(), ""},
           Case{(dir / "fine/not/yet").string(), ""},
           Case{(dir / "real/../relative").string(), ""},
       }) {
    SCOPED_TRACE(c.in);
    auto r = OffKernelFileSystems(c.in);
    EXPECT_EQ(r ? "" : r.error().text(), c.want);
    auto f = FolderForFiles(c.in);
    // Accepted rows are not asserted for FolderForFiles: fine/not/yet does not exist, so its write
    // check fails although the path is off the kernel's file systems.
    if (!c.want.empty()) {
      EXPECT_FALSE(f);
    }
  }
  fs::remove_all(dir);
}

// Another user's private folder, tried from a child that runs as that other user when the test
// runs as root (root itself may write anywhere).
TEST(FolderForFiles, RefusesAFolderThisProcessMayNotWrite) {
  const fs::path dir = tempDir();
  ::chmod(dir.c_str(), 0755);
  const std::string want = dir.string() + " is not a folder ambervale may write to";
  // Without root's rights, taking the write bits off one's own folder is enough.
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0555);
    auto r = FolderForFiles(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), want);
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, since after setuid the process may no longer change it. Exit code 2
      // tells a failed switch from a wrong answer, which gives 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto r = FolderForFiles(dir);
      ::_exit(!r && r.error().text() == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::chmod(dir.c_str(), 0700);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ambervale
