// How a test that needs a Secret Service (the sign-in keeps its tokens in one) is reported when
// none started: skipped, and by name, never passed; under CI=true, where one always starts, failed.
//
// Such a test runs under internal/keychain/run_with_keyring.sh, which starts a private one and
// says in AMBERVALE_KEYCHAIN_TEST whether it did, or starts one of its own
// (testing/private_secret_service.h, whose why() it gives the macro below). Each ctest entry that
// runs such tests holds nothing else and reads its output for the skip's words
// (SKIP_REGULAR_EXPRESSION, AMBERVALE_NO_SECRET_SERVICE in the build), so a skip shows in ctest's
// summary under the entry's name.
#pragma once

#include <stdlib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ambervale::testing {

// True under CI=true: there a missing Secret Service is a fault of the machine.
inline bool SecretServiceRequired() {
  const char* ci = ::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Why the private Secret Service of run_with_keyring.sh is not there; empty when it is.
inline std::string KeyringScriptMissing() {
  const char* mode = ::getenv("AMBERVALE_KEYCHAIN_TEST");
  if (mode == nullptr) return "the test was not run under internal/keychain/run_with_keyring.sh";
  if (std::string_view(mode) == "session") return "";
  if (std::string_view(mode) == "none") return "none could start here";
  return "this pass of run_with_keyring.sh runs without one";
}

}  // namespace ambervale::testing

// Skips the running test when why (the reason there is no Secret Service) is not empty, in the
// words the build reads as a skip; fails it instead under CI=true. In the test's body or SetUp.
#define AMBERVALE_NEED_SECRET_SERVICE(why)                                                 \
  do {                                                                                     \
    if (const std::string why_ = (why); !why_.empty()) {                                   \
      if (::ambervale::testing::SecretServiceRequired())                                   \
        FAIL() << "no Secret Service (under CI=true): " << why_;                           \
      GTEST_SKIP() << "skipped: no Secret Service: " << why_;                              \
    }                                                                                      \
  } while (0)
