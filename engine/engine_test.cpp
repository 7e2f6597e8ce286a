/*
 * Checks the engine's settings, OAuth client, token storage, status and request refusals against
 * real files in a temporary folder. The tests build an engine with Engine::New, drive it through
 * its public requests, and then read back the status, the log lines or the files on disk. Private
 * parts such as the options in force and the token items are reached through internals(). Only the
 * last test calls Start, so elsewhere no account runs and what is seen comes from the settings
 * alone.
 */
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::LogLines;
using testing::TempDir;

// Keeps the support and exports folders inside tmp, so a test does not touch the user's own. The
// other fields stay zero or empty and take their defaults; with no keychain service named, tokens
// go to files. Callers declare log before the engine, so it is destroyed after it.
Options optionsIn(const TempDir& tmp, LogLines* log = nullptr) {
  Options o;
  o.Support = tmp / "support";
  o.Exports = tmp / "exports";
  if (log) o.Log = log->sink();
  return o;
}

TEST(EngineNew, ZeroOptionsTakeTheDefaults) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  // The default support folder is resolved during New, so the variable is needed for this call
  // alone. It is removed before the first assertion, because a failing ASSERT returns at once and
  // would leave it set for later tests.
  auto e = Engine::New({});
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(e) << e.error().text();
  const Options& o = internals(**e).options();
  EXPECT_EQ(o.Support, tmp / "data/ambervale");
  EXPECT_EQ(o.MailEvery, 15s);
  EXPECT_EQ(o.ContactsEvery, 15min);
  EXPECT_EQ(o.WaitEvery, 10s);
  EXPECT_EQ(o.HistoryEvery, 5min);
  EXPECT_EQ(o.Exports, HomeDir() / "Downloads");
  // Zero is kept here instead of being replaced in New: the number is worked out on each
  // fetchers() call, so that a later SetSpeed can change it.
  EXPECT_EQ(o.Fetchers, 0);
  // What accounts see of them.
  const AccountHost& host = **e;
  // These overrides are private in Engine, so they are called through the base class. With
  // Fetchers at 0 and no speed configured, 20 is the fastest preset's number.
  EXPECT_EQ(host.fetchers(), 20);
  const AccountHost::Intervals every = host.intervals();
  EXPECT_EQ(every.Mail, 15s);
  EXPECT_EQ(every.Contacts, 15min);
  EXPECT_EQ(every.History, 5min);
  EXPECT_EQ(every.FilesCheck, 1min);
  EXPECT_EQ(every.Room, 15s);
  EXPECT_EQ((*e)->ClientFile(), tmp / "data/ambervale/client_secret.json");
  // Nothing is written until something changes.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data/ambervale/config.json"));
}

TEST(EngineNew, UnreadableSettingsMakeNoEngine) {
  TempDir tmp;
  // Settings that exist but do not parse make New fail, unlike a missing file, which gives the
  // defaults. Only the start of the error is compared, since the rest is the cause's own text.
  ASSERT_TRUE(writePrivate(tmp / "support/config.json", "{not json"));
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().text().starts_with("reading the settings: ")) << e.error().text();
}

TEST(EngineNew, BadClientFileIsLoggedAndLeavesNoClient) {
  TempDir tmp;
  LogLines log;
  ::unsetenv("AMBERVALE_CLIENT_ID");
  // A bad client file, unlike bad settings, does not stop the engine from being made. The exact
  // count of one log line below also shows that New logs nothing else here.
  ASSERT_TRUE(writePrivate(tmp / "support/client_secret.json", R"({"web":{"client_id":"w"}})"));
  auto e = Engine::New(optionsIn(tmp, &log));
  ASSERT_TRUE(e);
  EXPECT_FALSE((*e)->Status().Client);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("reading the OAuth client: ")) << log.lines()[0];
}

TEST(EngineSettings, EmptySettingsFileAndItsFirstSave) {
  TempDir tmp;
  ASSERT_TRUE(writePrivate(tmp / "support/config.json", "{}"));
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  Status s = (*e)->Status();
  EXPECT_EQ(s.Archive, (HomeDir() / "Ambervale").string());
  EXPECT_EQ(s.Speed, "fastest");
  EXPECT_TRUE(s.Accounts.empty());
  EXPECT_EQ(ToJSON(s)["accounts"].dump(), "[]");

  ASSERT_TRUE((*e)->SetArchive({tmp.path()}));
  // The exact bytes are compared: two-space indent, no newline at the end, no speed key while none
  // was chosen, and an empty account list written as null although the status gives [].
  EXPECT_EQ(*ReadFile(tmp / "support/config.json"),
            "{\n  \"archive\": \"" + tmp.path().string() + "\",\n  \"accounts\": null\n}");
}

TEST(EngineSettings, UnknownSpeedIsKeptButFastestRuns) {
  TempDir tmp;
  LogLines log;
  ASSERT_TRUE(writePrivate(tmp / "support/config.json", R"({"archive":"/x","speed":"turbo"})"));
  auto e = Engine::New(optionsIn(tmp, &log));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->Status().Speed, "fastest");
  ASSERT_TRUE((*e)->SetArchive({tmp.path()}));
  // SetArchive rewrites the whole file, so finding the name afterwards shows that the configured
  // speed is held apart from the preset that runs.
  EXPECT_NE(ReadFile(tmp / "support/config.json")->find("\"speed\": \"turbo\""), std::string::npos);

  // Names are matched with their case, and an empty one does not mean the default. "turbo" is
  // refused as a request even though the settings file may hold it.
  for (std::string_view bad : {"Gentle", "", "turbo"}) {
    auto r = (*e)->SetSpeed({std::string(bad)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no speed \"" + std::string(bad) + "\"");
  }
  ASSERT_TRUE((*e)->SetSpeed({"gentle"}));
  EXPECT_EQ((*e)->Status().Speed, "gentle");
  EXPECT_EQ(static_cast<const AccountHost&>(**e).fetchers(), 2);
  EXPECT_TRUE(log.has("downloading at gentle speed"));
  // A second engine on the same support folder sees only what is on disk, so SetSpeed must have
  // saved before it returned.
  auto again = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Status().Speed, "gentle");
}

TEST(EngineSettings, SetArchiveWantsAnExistingFolderByFullPath) {
  TempDir tmp;
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  ASSERT_TRUE(writeAtomic(tmp / "file", "x"));
  struct Case {
    std::string path, want;
  };
  // The order of the checks shows in the first case: relative/x does not exist either, but the
  // answer is about the path not being full.
  for (const auto& c : {Case{"relative/x", "relative/x is not a full path"},
                        Case{(tmp / "missing").string(), (tmp / "missing").string() + " is not there"},
                        Case{(tmp / "file").string(), (tmp / "file").string() + " is not a folder"}}) {
    auto r = (*e)->SetArchive({c.path});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The path is checked before anything is saved, so a refused request does not even create the
  // settings file.
  EXPECT_FALSE(std::filesystem::exists(tmp / "support/config.json"));
}

TEST(EngineSettings, SetClientKeepsTheFileAndPutsTheClientInForce) {
  TempDir tmp;
  LogLines log;
  ::unsetenv("AMBERVALE_CLIENT_ID");
  auto e = Engine::New(optionsIn(tmp, &log));
  ASSERT_TRUE(e);
  EXPECT_FALSE((*e)->Status().Client);
  const std::string good = R"({"installed":{"client_id":"id-1.apps","client_secret":"s"}})";
  ASSERT_TRUE(writeAtomic(tmp / "good.json", good));
  ASSERT_TRUE(writeAtomic(tmp / "web.json", R"({"web":{"client_id":"w","client_secret":"s"}})"));
  EXPECT_FALSE((*e)->SetClient({tmp / "missing.json"}));
  auto web = (*e)->SetClient({tmp / "web.json"});
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error().text(), "that is a web application client; create one of type Desktop app");
  // The client is parsed before its bytes are kept; otherwise a refused file would replace a
  // working one.
  EXPECT_FALSE(std::filesystem::exists((*e)->ClientFile()));

  ASSERT_TRUE((*e)->SetClient({tmp / "good.json"}));
  EXPECT_TRUE((*e)->Status().Client);
  EXPECT_EQ(*ReadFile((*e)->ClientFile()), good);
  struct stat st {};
  ASSERT_EQ(::stat((*e)->ClientFile().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: the secret is readable
  // by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(log.has("OAuth client id-1.apps added"));
}

TEST(EngineSettings, SetClientReadsOnlyASmallRegularFile) {
  TempDir tmp;
  ::unsetenv("AMBERVALE_CLIENT_ID");
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  const std::string good = R"({"installed":{"client_id":"id-1.apps","client_secret":"s"}})";
  ASSERT_TRUE(writeAtomic(tmp / "good.json", good));
  // Opening a FIFO for reading normally blocks until a writer appears, so a SetClient that did so
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((tmp / "pipe.json").c_str(), 0600), 0);
  // The link's target is a valid client, so the refusal is for the link itself.
  std::filesystem::create_symlink(tmp / "good.json", tmp / "link.json");
  // 2 << 20 is 2,097,152 spaces. Leading spaces are valid JSON, so the size is the one thing wrong
  // with this file.
  ASSERT_TRUE(writeAtomic(tmp / "big.json", std::string(2 << 20, ' ') + good));
  struct Case {
    std::string path, err;
  } cases[] = {
      {"/dev/zero", "not a regular file"},            // never ends
      {(tmp / "pipe.json").string(), "not a regular file"},  // never answers
      {(tmp / "link.json").string(), "not a regular file"},
      {(tmp / "big.json").string(), "larger than 1 MB"},
      {"client_secret.json", "client_secret.json is not a full path"},  // never the worker's own folder
  };
  for (const auto& c : cases) {
    auto r = (*e)->SetClient({c.path});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.err);
  }
  EXPECT_FALSE((*e)->Status().Client);
}

TEST(EngineSettings, ConcurrentSetClientsAllSucceed) {
  TempDir tmp;
  ::unsetenv("AMBERVALE_CLIENT_ID");
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  ASSERT_TRUE(writeAtomic(tmp / "good.json", R"({"installed":{"client_id":"id-1.apps","client_secret":"s"}})"));
  std::atomic<int> failed = 0;
  {
    // Leaving this scope destroys the threads, which joins them, so failed is read only after all
    // 40 calls have ended.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 40; ++i) {
      callers.emplace_back([&] {
        if (!(*e)->SetClient({tmp / "good.json"})) ++failed;
      });
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE((*e)->Status().Client);
  // Nothing is left beside the file.
  int files = 0;
  for (const auto& f : std::filesystem::directory_iterator((*e)->ClientFile().parent_path())) {
    // Matches any name that contains client_secret.json, so a temporary file named after it would
    // raise the count above 1.
    files += f.path().filename().string().find("client_secret.json") != std::string::npos;
  }
  EXPECT_EQ(files, 1);
}

TEST(EngineTokens, FileModeAndKeychainModePlaces) {
  TempDir tmp;
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  keychain::Item it = internals(**e).tokenItem("Foo@X.com");
  EXPECT_TRUE(it.FileOnly);
  EXPECT_EQ(it.Account, "google:foo@x.com");
  EXPECT_EQ(it.File, (tmp / "support/tokens/foo@x.com.json").string());

  // Never having signed in is not an error: the Result succeeds and the optional inside it is
  // empty, hence the two separate checks.
  auto never = internals(**e).loadToken("Foo@X.com");
  ASSERT_TRUE(never) << never.error().text();
  EXPECT_FALSE(*never);

  google::OAuthToken tok;
  tok.accessToken = "at";
  tok.refreshToken = "rt";
  tok.tokenType = "Bearer";
  ASSERT_TRUE((*e)->saveToken("Foo@X.com", tok));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "support/tokens").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(it.File.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = internals(**e).loadToken("foo@x.COM");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->refreshToken, "rt");
  // Used as a file name this would give support/tokens/../x.json, which lies outside the token
  // folder, so the address must be refused.
  EXPECT_FALSE((*e)->saveToken("../x", tok));

  Options withKeychain = optionsIn(tmp);
  withKeychain.Keychain = "org.example.ambervale";
  auto k = Engine::New(withKeychain);
  ASSERT_TRUE(k);
  // Only the item is built here; no token is loaded or saved with it, so the test needs no working
  // keychain.
  keychain::Item kit = internals(**k).tokenItem("Foo@X.com");
  EXPECT_FALSE(kit.FileOnly);
  EXPECT_EQ(kit.Service, "org.example.ambervale");
  EXPECT_EQ(kit.Account, "google:foo@x.com");
}

TEST(EngineStatus, ConfiguredAccountsThatDoNotRunArePlaceholders) {
  TempDir tmp;
  ASSERT_TRUE(writePrivate(tmp / "support/config.json",
                           R"({"archive":"/x","accounts":[{"email":"One@Example.com"},{"email":"two@example.com"}]})"));
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  Status s = (*e)->Status();
  ASSERT_EQ(s.Accounts.size(), 2u);
  // The status keeps the configured spelling and order, although running accounts are keyed by the
  // lower-cased address.
  EXPECT_EQ(s.Accounts[0].Email, "One@Example.com");
  EXPECT_EQ(s.Accounts[0].State, "retrying");
  EXPECT_EQ(s.Accounts[0].Error, "the archive could not be opened");
  EXPECT_EQ(s.Accounts[0].Words.Line, "Trying again soon");
  EXPECT_FALSE(s.Accounts[0].Words.Healthy);
}

TEST(EngineExport, NeedsARunningAccountWithAFolder) {
  TempDir tmp;
  // The folder's parent is not the archive root /x, and only a missing root may be created, so
  // this folder stays unavailable after Start.
  ASSERT_TRUE(writePrivate(tmp / "support/config.json",
                           R"({"archive":"/x","accounts":[{"email":"a@example.com","dir":"/nowhere/at/all/a"}]})"));
  auto e = Engine::New(optionsIn(tmp));
  ASSERT_TRUE(e);
  auto none = (*e)->ExportMbox({"b@example.com", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no account b@example.com");
  // A request that names no account says so in words, not "no account " with nothing after it.
  auto unnamed = (*e)->Labels({""});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().text(), "the request names no account");
  (*e)->Start(Context::Unbounded());
  // The account is found whatever the case of the address, and the error repeats the request's
  // spelling, not the configured one.
  auto missing = (*e)->ExportMbox({"A@example.com", ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "A@example.com's folder is not available");
  // The account now exists and waits for its folder, so it reports its own state instead of the
  // "retrying" placeholder.
  EXPECT_EQ((*e)->Status().Accounts[0].State, "unavailable");
  (*e)->Stop();
}

}  // namespace
}  // namespace ambervale::engine
