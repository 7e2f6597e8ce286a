// The corpus finder's report: a test whose corpus is missing is skipped by name, and fails under
// CI=true. Each way is seen in a run of this binary of its own.
#include <string>

#include <gtest/gtest.h>

#include "testing/corpora.h"
#include "testing/run_disabled.h"

namespace ambervale {
namespace {

TEST(CorpusFinder, DISABLED_CorpusThatIsMissing) {
  AMBERVALE_NEED_CORPUS(testing::SharedCorpus("no-such-corpus"));
  ADD_FAILURE() << "ran without its corpus";
}

TEST(CorpusFinder, AMissingCorpusSkipsTheTestByNameAndFailsItUnderCI) {
  auto run = [](const std::string& ci, std::string& out) {
    return testing::RunDisabledTest(ci, "CorpusFinder.DISABLED_CorpusThatIsMissing", out);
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
