// For the tests of how a test reports what it lacks: this binary run again for one of its disabled
// tests alone, under a given environment, as ctest would run that test.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace ambervale::testing {

// Runs `env` (a command line prefix such as "env -u CI") with this binary and the disabled test
// named (Suite.DISABLED_Name) alone; out is what it printed. Its exit status, -1 when none.
inline int RunDisabledTest(const std::string& env, const std::string& test, std::string& out) {
  TempDir t;
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const std::string file = (t / "out").string();
  const std::string cmd = env + " '" + self + "' --gtest_filter=" + test + " --gtest_also_run_disabled_tests > '" +
                          file + "' 2>&1";
  const int status = std::system(cmd.c_str());
  out = ReadFile(file).value_or("");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ambervale::testing
