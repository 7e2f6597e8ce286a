/*
 * Tests how OAuth credentials are found and parsed, what random states look like, when granted
 * scopes suffice and which endpoint URLs come from a base. The parser, scope and host tests run
 * tables of cases, with a SCOPED_TRACE to name the failing one. The LoadCredentials tests share a
 * fixture that gives each test its own folder and clears the client variables before and after it,
 * because the environment belongs to the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "google/hosts.h"
#include "google/oauth.h"

namespace ambervale::google {
namespace {

namespace fs = std::filesystem;

// A case with an empty error must parse to the given id and secret; otherwise the error text must
// match exactly. Unknown fields are ignored and a missing secret is accepted, but a missing or
// empty id is not.
TEST(ParseClientSecret, TakesOnlyDesktopClients) {
  struct Case {
    const char* in;
    std::string id, secret, error;
  };
  const Case cases[] = {
      {R"({"installed":{"client_id":"i","client_secret":"s","x":1},"other":2})", "i", "s", ""},
      {R"({"installed":{"client_id":"i"}})", "i", "", ""},
      {R"({"installed":{"client_id":""},"web":{}})", "", "",
       "that is a web application client; create one of type Desktop app"},
      {R"({"web":{"client_id":"w"}})", "", "",
       "that is a web application client; create one of type Desktop app"},
      {R"({})", "", "", "no OAuth client in that file"},
      {R"({"installed":{"client_secret":"s"}})", "", "", "no OAuth client in that file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseClientSecret(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->clientId, c.id);
      EXPECT_EQ(r->clientSecret, c.secret);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto bad = ParseClientSecret("nope");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("not a client_secret.json: ")) << bad.error().text();
  // The JSON library's error must stay attached as the cause, not only appear in the text.
  ASSERT_NE(bad.error().cause(), nullptr);
}

class LoadCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("creds-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    unsetenv("AMBERVALE_CLIENT_ID");
    unsetenv("AMBERVALE_CLIENT_SECRET");
  }
  void TearDown() override {
    unsetenv("AMBERVALE_CLIENT_ID");
    unsetenv("AMBERVALE_CLIENT_SECRET");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Steps through no file, a file with the id variable empty, then the variable set while the file
// stays in place. The expectations hold for a build without its own client, which would win over
// both sources.
TEST_F(LoadCredentialsTest, EnvironmentThenFile) {
  fs::path file = dir_ / "client_secret.json";
  auto none = LoadCredentials(file);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->OK());

  ASSERT_TRUE(WriteFileAtomic(file, R"({"installed":{"client_id":"f","client_secret":"fs"}})"));
  setenv("AMBERVALE_CLIENT_ID", "", 1);  // empty counts as unset
  auto fromFile = LoadCredentials(file);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->clientId, "f");
  EXPECT_EQ(fromFile->clientSecret, "fs");

  setenv("AMBERVALE_CLIENT_ID", "e", 1);
  auto fromEnv = LoadCredentials(file);
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->clientId, "e");
  // The file's secret "fs" must not be paired with the environment's id.
  EXPECT_EQ(fromEnv->clientSecret, "");
  setenv("AMBERVALE_CLIENT_SECRET", "es", 1);
  EXPECT_EQ(LoadCredentials(file)->clientSecret, "es");
}

TEST_F(LoadCredentialsTest, UnreadableFileIsAnError) {
  // A path that exists but can't be read as a file must not pass for a missing one, which would
  // succeed with empty credentials.
  fs::create_directories(dir_ / "client_secret.json");  // a folder in its place
  EXPECT_FALSE(LoadCredentials(dir_ / "client_secret.json"));
}

TEST(RandomState, IsThirtyTwoURLSafeCharacters) {
  std::string a = RandomState(), b = RandomState();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(Granted, NeedsEveryScopeAsAWholeWord) {
  std::string all;
  // Two spaces after each scope make empty pieces between the words, which the check has to
  // tolerate.
  for (const auto& s : Scopes("https://www.googleapis.com/auth/")) all += s + "  ";
  std::string sendx = all;
  // The longer word still contains "gmail.send", so a plain substring search would accept it by
  // mistake.
  sendx.replace(sendx.find("gmail.send"), 10, "gmail.sendx");
  struct Case {
    const char* name;
    nlohmann::json extra;
    bool want;
  };
  // An answer without a usable scope text counts as granted; a scope list that lacks a needed one
  // does not.
  const Case cases[] = {
      {"no answer", nullptr, true},
      {"no scope", {{"access_token", "a"}}, true},
      {"empty scope", {{"scope", ""}}, true},
      {"scope not text", {{"scope", 5}}, true},
      {"all, runs of spaces", {{"scope", "\t" + all + "openid"}}, true},
      {"gmail.sendx only", {{"scope", sendx}}, false},
      {"one scope", {{"scope", "https://www.googleapis.com/auth/gmail.readonly"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthToken t;
    t.extra = c.extra;
    EXPECT_EQ(Granted(t), c.want);
  }
}

TEST(Hosts, EveryEndpointFromOneBase) {
  // The trailing slash of the base must not be doubled in the URLs.
  auto h = Hosts::FromBase("http://127.0.0.1:8123/");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->authURL, "http://127.0.0.1:8123/o/oauth2/v2/auth");
  EXPECT_EQ(h->tokenURL, "http://127.0.0.1:8123/token");
  EXPECT_EQ(h->revokeURL, "http://127.0.0.1:8123/revoke");
  EXPECT_EQ(h->gmailBase, "http://127.0.0.1:8123/gmail/v1/users/me");
  EXPECT_EQ(h->uploadBase, "http://127.0.0.1:8123/upload/gmail/v1/users/me");
  EXPECT_EQ(h->peopleBase, "http://127.0.0.1:8123/v1");
  EXPECT_EQ(h->calendarBase, "http://127.0.0.1:8123/calendar/v3");
  // The scope prefix and the account page stay Google's own, whatever the base is.
  EXPECT_EQ(h->scopePrefix, "https://www.googleapis.com/auth/");
  EXPECT_EQ(h->accountPage, "myaccount.google.com");

  struct Case {
    const char* base;
    bool ok;
  };
  // Plain http passes only for this machine's loopback names, and other hosts need https. A
  // missing or different scheme, a path or a user name is refused.
  for (auto [base, ok] : {Case{"http://localhost:1", true}, Case{"http://[::1]:9", true},
                          Case{"https://google.example", true}, Case{"http://google.example", false},
                          Case{"http://10.0.0.1:80", false}, Case{"ftp://127.0.0.1", false},
                          Case{"127.0.0.1:80", false}, Case{"http://127.0.0.1/x", false},
                          Case{"http://u@127.0.0.1", false}}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(Hosts::FromBase(base).has_value(), ok);
  }

  setenv("AMBERVALE_GOOGLE_BASE", "http://127.0.0.1:9", 1);
  EXPECT_EQ(Hosts::FromEnvironment()->tokenURL, "http://127.0.0.1:9/token");
  // Set but empty acts as unset and gives Google's own hosts.
  setenv("AMBERVALE_GOOGLE_BASE", "", 1);
  EXPECT_EQ(Hosts::FromEnvironment()->tokenURL, "https://oauth2.googleapis.com/token");
  unsetenv("AMBERVALE_GOOGLE_BASE");
}

}  // namespace
}  // namespace ambervale::google
