// The corpus finder's report: a test whose corpus is missing is skipped by name, and fails under
// CI=true. Each way is seen in a run of this binary of its own.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/corpora.h"
#include "testing/temp_dir.h"

namespace ambervale {
namespace {

TEST(CorpusFinder, DISABLED_CorpusThatIsMissing) {
  AMBERVALE_NEED_CORPUS(testing::SharedCorpus("no-such-corpus"));
  ADD_FAILURE() << "ran without its corpus";
}

TEST(CorpusFinder, AMissingCorpusSkipsTheTestByNameAndFailsItUnderCI) {
  testing::TempDir t;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto run = [&](const std::string& ci, std::string& out) {
    const std::string file = (t / "out").string();
    const std::string cmd = ci + " '" + self +
                            "' --gtest_filter=CorpusFinder.DISABLED_CorpusThatIsMissing "
                            "--gtest_also_run_disabled_tests > '" + file + "' 2>&1";
    const int status = std::system(cmd.c_str());
    out = ReadFile(file).value_or("");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run("env -u CI", out), 0) << out;
  EXPECT_NE(out.find("[  SKIPPED ] CorpusFinder.DISABLED_CorpusThatIsMissing"), std::string::npos) << out;
  EXPECT_NE(out.find("no corpus at " + testing::SharedCorpus("no-such-corpus").string()), std::string::npos) << out;
  EXPECT_EQ(out.find("ran without its corpus"), std::string::npos) << out;

  EXPECT_NE(run("env CI=true", out), 0) << out;
  EXPECT_NE(out.find("[  FAILED  ] CorpusFinder.DISABLED_CorpusThatIsMissing"), std::string::npos) << out;
  EXPECT_NE(out.find("(under CI=true)"), std::string::npos) << out;
}

}  // namespace
}  // namespace ambervale
