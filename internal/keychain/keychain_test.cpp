/*
 * Checks Item and the secret_service functions against a real Secret Service, an absent one and
 * plain files. KeychainTest gives each test its own folder, service name and item, with the
 * fallback file in a subfolder that does not exist at the start. Tests that need a certain
 * environment begin with NEEDS_MODE and return early elsewhere; the file-only ones run in each
 * mode, since FileOnly keeps Item off the keychain. The helpers look at the results from outside
 * Item, through the file system and secret-tool.
 */
#include "internal/keychain/keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/forgetful_files.h"
#include "testing/secret_service.h"

namespace ambervale::keychain {
namespace {

namespace fs = std::filesystem;

// Set by run_with_keyring.sh: "session" (a private Secret Service), "absent" (a bus that does not
// exist) or "none" (no daemon could start).
std::string Mode() {
  // getenv gives null for an unset variable, which must not reach the std::string constructor;
  // unset therefore reads as an empty mode.
  const char* m = std::getenv("AMBERVALE_KEYCHAIN_TEST");
  return m ? m : "";
}

// A test of the session pass that finds no Secret Service is skipped (failed under CI=true). In
// the pass that is not its own a test ends at once, without a skip: it runs in the other (each
// test is a ctest entry of its own, which runs both passes and would be counted skipped).
#define NEEDS_MODE(want)                                                                  \
  do {                                                                                    \
    if (Mode() != (want)) {                                                               \
      if (std::string(want) == "session" && Mode() != "absent")                           \
        AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());      \
      if (Mode().empty()) GTEST_SKIP() << "runs under run_with_keyring.sh";               \
      std::cout << "runs in the " << (want) << " pass of run_with_keyring.sh\n";          \
      return;                                                                             \
    }                                                                                     \
  } while (0)

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("keychain-" + std::to_string(::getpid()) + "-" + name);
    // An earlier process with the same id may have left this folder behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    item_.Service = "org.ambervale.test." + name;
    item_.Account = "google:ann@example.com";
    // The tokens folder is not created here, so that a file-only Save has to make it and its
    // permissions can be checked.
    item_.File = (dir_ / "tokens" / "ann@example.com.json").string();
  }
  void TearDown() override {
    // The result is dropped because many tests have already removed the item or never stored one.
    if (Mode() == "session") (void)secret_service::Del(item_.Service, item_.Account);
    fs::remove_all(dir_);
  }
  // Puts a fallback file in place without going through Item. It makes the parent folder itself,
  // since SetUp leaves that out.
  void writeFile(const std::string& s) {
    fs::create_directories(fs::path(item_.File).parent_path());
    ASSERT_TRUE(WriteFileAtomic(item_.File, s));
  }
  // A failed read gives a marker that no test stores, so a comparison fails with a readable text.
  std::string fileText() { return ReadFile(item_.File).value_or("<missing>"); }
  // The names in the token file's folder: the file alone once a save is done, no temporary.
  std::vector<std::string> folderNames() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(item_.File).parent_path()))
      out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
  // Items the Secret Service holds for the test's service and account, counted by a real client.
  int itemCount() {
    // The values are put in single quotes for the shell, so neither the service nor the account
    // may contain one.
    std::string cmd = "secret-tool search --all service '" + item_.Service + "' account '" +
                      item_.Account + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    // -1 differs from each count the tests expect, so a failed start cannot pass for an empty
    // keychain.
    if (!p) return -1;
    // secret-tool starts each item it prints with a line in square brackets, so counting lines
    // that begin with '[' counts items.
    int n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) n += line[0] == '[';
    ::pclose(p);
    return n;
  }

  fs::path dir_;
  Item item_;
};

TEST_F(KeychainTest, NothingStoredAnywhereIsNoError) {
  NEEDS_MODE("session");
  auto r = item_.Load();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->has_value());
  // Remove succeeds here although Del reports kNotInKeychain, because Item::Remove does not count
  // that as a failure.
  EXPECT_TRUE(item_.Remove());
  auto missing = secret_service::Get(item_.Service, item_.Account);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), kNotInKeychain));
  EXPECT_EQ(missing.error().text(), "not in the keychain");
}

TEST_F(KeychainTest, SecretOnlyInTheFileMovesIntoTheKeychain) {
  NEEDS_MODE("session");
  writeFile(R"({"access_token":"a"})");
  auto first = item_.Load();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->value_or("<none>"), R"({"access_token":"a"})");
  EXPECT_FALSE(fs::exists(item_.File));
  EXPECT_EQ(secret_service::Get(item_.Service, item_.Account).value_or("<none>"),
            R"({"access_token":"a"})");
  // The file is gone by now, so this second load can only be answered by the keychain.
  auto second = item_.Load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value_or("<none>"), R"({"access_token":"a"})");
}

TEST_F(KeychainTest, SaveUpdatesOneItemAndDropsTheFile) {
  NEEDS_MODE("session");
  writeFile("old");
  ASSERT_TRUE(item_.Save("one"));
  EXPECT_FALSE(fs::exists(item_.File));
  ASSERT_TRUE(item_.Save("two"));
  EXPECT_EQ(item_.Load()->value_or("<none>"), "two");
  // Two saves must leave one item. Load alone would not show a duplicate, hence the count by an
  // outside client.
  EXPECT_EQ(itemCount(), 1);
  ASSERT_TRUE(item_.Remove());
  EXPECT_FALSE(item_.Load()->has_value());
  EXPECT_EQ(itemCount(), 0);
}

TEST_F(KeychainTest, SecretsRoundTripExactly) {
  NEEDS_MODE("session");
  // The explicit length 3 keeps the NUL and the b after it; without it the string would end at
  // "a". All three secrets go to the same item, so each save also replaces one of another length.
  for (std::string s : {std::string(), std::string("a\0b", 3), std::string(20000, 'x')}) {
    SCOPED_TRACE(s.size());
    ASSERT_TRUE(item_.Save(s));
    auto r = item_.Load();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->has_value());  // an empty secret is not "nothing"
    EXPECT_EQ(**r, s);
  }
}

// Follows a file-only item through save, load and remove. Where a Secret Service runs, it also
// checks that Save put nothing there and that Remove left a separately stored secret alone.
TEST_F(KeychainTest, FileOnlyNeverTouchesTheKeychain) {
  item_.FileOnly = true;
  ASSERT_TRUE(item_.Save("tok"));
  struct stat folder {}, file {};
  ASSERT_EQ(::stat(fs::path(item_.File).parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(item_.File.c_str(), &file), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: owner only, for the
  // folder as for the file.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(fileText(), "tok");
  EXPECT_FALSE(fs::exists(item_.File + ".tmp"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"ann@example.com.json"});
  EXPECT_EQ(item_.Load()->value_or("<none>"), "tok");
  if (Mode() == "session") {
    EXPECT_TRUE(Is(secret_service::Get(item_.Service, item_.Account).error(), kNotInKeychain));
    // Stored directly, past Item, so that the file-only Remove below has something it could
    // wrongly delete. TearDown clears it.
    ASSERT_TRUE(secret_service::Set(item_.Service, item_.Account, "kept"));
  }
  ASSERT_TRUE(item_.Remove());
  EXPECT_FALSE(fs::exists(item_.File));
  EXPECT_FALSE(item_.Load()->has_value());
  if (Mode() == "session") {
    EXPECT_EQ(secret_service::Get(item_.Service, item_.Account).value_or(""), "kept");
  }
}

// A link lies at the file's name plus ".tmp" and points to another file. Save picks a different
// temporary name, so the link's target must keep its text.
TEST_F(KeychainTest, FileOnlyDoesNotFollowAPlantedTemporary) {
  item_.FileOnly = true;
  fs::create_directories(fs::path(item_.File).parent_path());
  fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "precious"; }
  fs::create_symlink(victim, item_.File + ".tmp");
  ASSERT_TRUE(item_.Save("tok"));
  EXPECT_EQ(ReadFile(victim).value_or(""), "precious");
  EXPECT_EQ(fileText(), "tok");
  // The token must be a regular file of its own, not the link moved into place.
  EXPECT_FALSE(fs::is_symlink(item_.File));
}

// With no path and no keychain there is no storage: saving fails, but loading finds nothing and
// removing has nothing to do, and both of those succeed.
TEST_F(KeychainTest, FileOnlyWithoutAPath) {
  item_.FileOnly = true;
  item_.File.clear();
  auto s = item_.Save("tok");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "nowhere to keep it");
  auto l = item_.Load();
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->has_value());
  EXPECT_TRUE(item_.Remove());
}

// Four threads save the same item 20 times each. The saves share one lock per item, so none may
// fail or leave a temporary behind.
TEST_F(KeychainTest, ConcurrentSavesOfOneItemNeverCollide) {
  item_.FileOnly = true;
  std::vector<std::jthread> savers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    savers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!item_.Save("token-" + std::to_string(t))) ++failures;
      }
    });
  }
  // Destroying the jthreads joins them, so the checks below run after the last save.
  savers.clear();
  EXPECT_EQ(failures, 0);
  // Which thread saves last is open, so only the common prefix can be checked.
  EXPECT_TRUE(fileText().starts_with("token-"));
  EXPECT_FALSE(fs::exists(item_.File + ".tmp"));
  EXPECT_EQ(folderNames(), std::vector<std::string>{"ann@example.com.json"});
}

TEST_F(KeychainTest, FileOnlySaveSurvivesACrash) {
  item_.FileOnly = true;
  // The old token is in place before files exists, so only the second save is put to the test.
  ASSERT_TRUE(item_.Save("old"));
  ambervale::testing::ForgetfulFiles files;
  ASSERT_TRUE(item_.Save("new"));
  files.forgetUnsynced();
  EXPECT_EQ(fileText(), "new");
  EXPECT_EQ(folderNames(), std::vector<std::string>{"ann@example.com.json"});
}

TEST_F(KeychainTest, MissingSecretServiceIsAnErrorNotAFallBack) {
  NEEDS_MODE("absent");
  writeFile("from-file");
  // Load consults the file only after kNotInKeychain. Another failure is returned even though a
  // usable file is there.
  auto l = item_.Load();
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().text().starts_with("keychain: ")) << l.error().text();
  EXPECT_TRUE(l.error().text().ends_with(")")) << l.error().text();

  auto s = item_.Save("new");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("keychain: "));
  // Save unlinks the file only after the keychain accepted the secret, so the failed save leaves
  // the old token readable.
  EXPECT_EQ(fileText(), "from-file");

  // The file cannot go either (a folder with content stands in its place): the keychain's error
  // is the one reported.
  fs::remove(item_.File);
  // unlink cannot remove a folder, so Remove meets two failures; it keeps the first one it noted.
  fs::create_directories(fs::path(item_.File) / "x");
  auto r = item_.Remove();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("keychain: ")) << r.error().text();
}

}  // namespace
}  // namespace ambervale::keychain
