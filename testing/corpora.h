// Where the tests find test data that is not the project's own, and how a case that lacks it is
// reported: skipped by name, never passed; under CI=true, where every corpus is there, failed.
//
// A test that reads a corpus has "Corpus" in its name: the build lists each such test with ctest
// on its own, so a skip shows in ctest's summary.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ambervale::testing {

// The shared corpora: shared/corpora beside the project, or beside a folder above it (a work
// tree deeper down sees the same one). Empty when there is none.
inline std::filesystem::path SharedCorpora() {
  for (std::filesystem::path p = AMBERVALE_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::is_directory(p / "shared/corpora", ec)) return p / "shared/corpora";
    if (p == p.parent_path()) break;
  }
  return {};
}

// A file or folder of the shared corpora, such as "mime/cpython-msg_02.eml" (where it would be,
// when the corpora are missing).
inline std::filesystem::path SharedCorpus(std::string_view part) {
  std::filesystem::path root = SharedCorpora();
  return (root.empty() ? std::filesystem::path(AMBERVALE_SOURCE_DIR).parent_path() / "shared/corpora" : root) / part;
}

// A file or folder of enmime's test mail as Debian ships it (golang-github-jhillyerd-enmime-dev,
// which scripts/install-deps installs), such as "mail/attachment.raw".
inline std::filesystem::path EnmimeCorpus(std::string_view part) {
  return std::filesystem::path("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata") / part;
}

// True under CI=true: there a missing corpus is a fault of the machine, not a plain clone.
inline bool CorporaRequired() {
  const char* ci = ::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// The running test's name holds "Corpus" (see above).
inline bool NamedForCorpus() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr && (std::string(info->test_suite_name()) + "." + info->name()).find("Corpus") != std::string::npos;
}

// "no corpus at <path>" when the corpus file or folder at path is missing; empty when it is there.
inline std::string MissingCorpus(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? "" : "no corpus at " + path.string();
}

}  // namespace ambervale::testing

// Skips the running test, by name, when the corpus file or folder at path is missing; fails it
// under CI=true. Use it in the test's body (or its fixture's SetUp).
#define AMBERVALE_NEED_CORPUS(path)                                                                  \
  do {                                                                                               \
    if (!::ambervale::testing::NamedForCorpus()) FAIL() << "a test that reads a corpus has \"Corpus\" in its name"; \
    if (const std::string missing_ = ::ambervale::testing::MissingCorpus(path); !missing_.empty()) { \
      if (::ambervale::testing::CorporaRequired()) FAIL() << missing_ << " (under CI=true)";         \
      GTEST_SKIP() << missing_;                                                                      \
    }                                                                                                \
  } while (0)
