// How a test that needs a Secret Service is reported without one: skipped, in the words the build
// reads as a skip, when none could start or the test ran outside run_with_keyring.sh; failed under
// CI=true; run when there is one. Each way is seen in a run of this binary of its own.
#include <string>

#include <gtest/gtest.h>

#include "testing/run_disabled.h"
#include "testing/secret_service.h"

namespace ambervale {
namespace {

TEST(SecretServiceNeed, DISABLED_TestThatNeedsIt) {
  AMBERVALE_NEED_SECRET_SERVICE(testing::KeyringScriptMissing());
  ADD_FAILURE() << "ran with a Secret Service";
}

TEST(SecretServiceNeed, WithoutOneTheTestIsSkippedInTheBuildsWordsAndFailsUnderCI) {
  auto run = [](const std::string& env, std::string& out) {
    return testing::RunDisabledTest("env -u CI -u AMBERVALE_KEYCHAIN_TEST " + env,
                                    "SecretServiceNeed.DISABLED_TestThatNeedsIt", out);
  };
  // The words of AMBERVALE_NO_SECRET_SERVICE in the build.
  const std::string skipped = "skipped: no Secret Service";
  struct Case {
    std::string env, why;
  };
  for (const Case& c : {Case{"AMBERVALE_KEYCHAIN_TEST=none", "none could start here"},
                        Case{"", "the test was not run under internal/keychain/run_with_keyring.sh"},
                        Case{"AMBERVALE_KEYCHAIN_TEST=absent", "this pass of run_with_keyring.sh runs without one"}}) {
    SCOPED_TRACE(c.env);
    std::string out;
    EXPECT_EQ(run(c.env, out), 0) << out;
    EXPECT_NE(out.find("[  SKIPPED ] SecretServiceNeed.DISABLED_TestThatNeedsIt"), std::string::npos) << out;
    EXPECT_NE(out.find(skipped + ": " + c.why), std::string::npos) << out;

    EXPECT_NE(run("CI=true " + c.env, out), 0) << out;
    EXPECT_NE(out.find("[  FAILED  ] SecretServiceNeed.DISABLED_TestThatNeedsIt"), std::string::npos) << out;
    EXPECT_NE(out.find("no Secret Service (under CI=true): " + c.why), std::string::npos) << out;
    EXPECT_EQ(out.find(skipped), std::string::npos) << "ctest would count the failure as a skip: " << out;
  }
  std::string out;
  EXPECT_NE(run("CI=true AMBERVALE_KEYCHAIN_TEST=session", out), 0);
  EXPECT_NE(out.find("ran with a Secret Service"), std::string::npos) << out;
}

}  // namespace
}  // namespace ambervale
