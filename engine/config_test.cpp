/*
 * Checks the settings format, the presets, the address rules and the private file helpers against
 * real files in temporary folders. The format tests parse text, encode it again and compare whole
 * strings, so member order and indentation count as part of the result. The file tests look at
 * modes, leftover names and links after each write, since a write that reports success could still
 * leave those wrong.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "engine/config.h"
#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {
using testing::TempDir;
namespace fs = std::filesystem;

TEST(Config, EmptyObjectTakesTheDefaults) {
  auto cfg = ParseConfig("{}");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->Archive, (HomeDir() / "Ambervale").string());
  EXPECT_EQ(cfg->Speed, "");
  EXPECT_TRUE(cfg->Accounts.empty());
  // With no "accounts" member the list was never set, so null is written and not [].
  EXPECT_EQ(EncodeConfig(*cfg), "{\n  \"archive\": \"" + cfg->Archive + "\",\n  \"accounts\": null\n}");
}

TEST(Config, RoundTripKeepsEveryFieldAndLeavesOutTheEmptyOnes) {
  // Laid out exactly as EncodeConfig prints it, with the same member order and two-space indent;
  // any change to that order there must be made here too.
  const std::string text = R"({
  "archive": "/data/Ambervale",
  "speed": "turbo",
  "accounts": [
    {
      "email": "Plain@Example.com"
    },
    {
      "email": "full@example.com",
      "dir": "/data/Ambervale/full@example.com",
      "paused": true,
      "backup": {
        "dir": "/media/me/disk",
        "every": 24,
        "keep": 3
      },
      "spam": true,
      "held": "/data/Ambervale/full@example.com"
    }
  ]
})";
  auto cfg = ParseConfig(text);
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->Speed, "turbo");  // kept as written, though not a preset
  EXPECT_EQ(SpeedFor(cfg->Speed).Name, "fastest");
  ASSERT_EQ(cfg->Accounts.size(), 2u);
  EXPECT_EQ(cfg->Accounts[1].Backup->Every, 24);
  EXPECT_EQ(cfg->Accounts[1].Held, "/data/Ambervale/full@example.com");
  EXPECT_EQ(EncodeConfig(*cfg), text);
  // Comparing addresses of objects shows that the entry itself is returned and not a copy.
  EXPECT_EQ(cfg->account("plain@EXAMPLE.com"), &cfg->Accounts[0]);
  EXPECT_EQ(cfg->account("nobody@example.com"), nullptr);
}

TEST(Config, ListOnceSetStaysAListWhenEmptied) {
  auto cfg = ParseConfig(R"({"archive":"/a","accounts":[{"email":"x@y.z","unknown":1}],"other":true})");
  ASSERT_TRUE(cfg) << cfg.error().text();
  // Clearing the list leaves accountsListed true, which is what turns the output into [] here and
  // null in the second half. The unknown members are dropped on the way.
  cfg->Accounts.clear();
  EXPECT_EQ(EncodeConfig(*cfg), "{\n  \"archive\": \"/a\",\n  \"accounts\": []\n}");
  auto nulled = ParseConfig(R"({"archive":"/a","accounts":null,"speed":null})");
  ASSERT_TRUE(nulled);
  EXPECT_EQ(EncodeConfig(*nulled), "{\n  \"archive\": \"/a\",\n  \"accounts\": null\n}");
}

TEST(Config, RefusesWhatIsNotASettingsFile) {
  // In turn: two syntax errors, a top level that is not an object, accounts that is not a list,
  // and a wrong type inside an account. The syntax errors and the last case travel as exceptions,
  // the other two as failures returned by the parser.
  for (std::string_view bad : {"", "{", "[1]", R"({"accounts":{}})", R"({"accounts":[{"paused":"yes"}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseConfig(bad));
  }
}

TEST(Speed, PresetsByExactName) {
  EXPECT_EQ(SpeedNamed("gentle")->Fetchers, 2);
  EXPECT_DOUBLE_EQ(SpeedNamed("balanced")->Share, 0.5);
  EXPECT_EQ(SpeedNamed("fastest")->Fetchers, 20);
  // Preset names match by exact case, unlike addresses.
  EXPECT_EQ(SpeedNamed("Gentle"), nullptr);
  EXPECT_EQ(SpeedNamed(""), nullptr);
  EXPECT_EQ(SpeedFor("").Name, "fastest");
}

TEST(Address, RefusesWhatWouldNameAnotherPlace) {
  // The explicit length 3 keeps the NUL inside the view; built from the bare literal, it would end
  // after "a" and be accepted.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("../x"), std::string_view("a/b@c.d"), std::string_view("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(checkAddress(bad));
  }
  EXPECT_TRUE(checkAddress("..x@example.com"));
  EXPECT_EQ(lowerEmail("Ünïcode.Ä@Example.COM"), "ünïcode.ä@example.com");
}

// Uses lstat, so a link would report its own mode and not its target's. The mask 07777 also shows
// set-id and sticky bits. If lstat fails, the test is marked failed and 0 comes back.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, WritePrivateMakesPrivateFolderAndFile) {
  TempDir tmp;
  const auto file = tmp / "support/tokens/a@b.json";
  ASSERT_TRUE(writePrivate(file, "one"));
  EXPECT_EQ(modeOf(tmp / "support/tokens"), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  // The second write meets an existing folder and file, and must replace the contents without
  // complaint.
  ASSERT_TRUE(writePrivate(file, "two"));
  EXPECT_EQ(*ReadFile(file), "two");
  // No temporary is left beside it.
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(tmp / "support/tokens")) names.push_back(f.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a@b.json"});
}

TEST(PrivateFiles, WritesAtOnceEachUseTheirOwnTemporary) {
  TempDir tmp;
  // Both writers share one signature, so the same race runs against each.
  for (auto write : {&writePrivate, &writeAtomic}) {
    const auto file = tmp / "same.json";
    std::atomic<int> failed = 0;
    {
      // The inner block matters: leaving it destroys the vector, which joins the threads, so the
      // checks below see finished writes.
      std::vector<std::jthread> writers;
      for (int i = 0; i < 50; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        writers.emplace_back([&, i] {
          if (!write(file, "writer " + std::to_string(i))) ++failed;
        });
      }
    }
    EXPECT_EQ(failed, 0);
    // Which writer comes last is not fixed, so just the common prefix is checked.
    EXPECT_EQ(ReadFile(file)->rfind("writer ", 0), 0u);
    size_t entries = 0;
    for (const auto& f : std::filesystem::directory_iterator(tmp.path())) entries += f.is_regular_file();
    // A temporary left behind by one of the 50 writers would raise this count above 1.
    EXPECT_EQ(entries, 1u);
    // Clears the folder so the second writer starts from nothing and its count is its own.
    std::filesystem::remove(file);
  }
}

TEST(PrivateFiles, StaleTemporaryOrPlantedLinkIsNeverFollowed) {
  TempDir tmp;
  const auto file = tmp / "config.json";
  const auto victim = tmp / "victim";
  ASSERT_TRUE(writeAtomic(victim, "keep"));
  // The link sits at a name a fixed-suffix temporary would use. Opening it for writing would
  // overwrite victim through the link.
  std::filesystem::create_symlink(victim, tmp / "config.json.tmp");
  ASSERT_TRUE(writePrivate(file, "settings"));
  EXPECT_EQ(*ReadFile(victim), "keep");
  EXPECT_EQ(*ReadFile(file), "settings");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

TEST(PrivateFiles, WriteAtomicReplacesThroughPartialFile) {
  TempDir tmp;
  const auto file = tmp / "x.json";
  ASSERT_TRUE(writeAtomic(file, "old"));
  // A leftover partial file from a crash is never written into or renamed over the file.
  ASSERT_TRUE(writeAtomic(tmp / ".partial-x.json", "leftover junk"));
  ASSERT_TRUE(writeAtomic(file, "new"));
  EXPECT_EQ(*ReadFile(file), "new");
  EXPECT_EQ(modeOf(file), 0600u);
  // The name without a random ending is a neighbour's file to the writer, so its contents must
  // survive.
  EXPECT_EQ(*ReadFile(tmp / ".partial-x.json"), "leftover junk");
  // Unlike writePrivate, writeAtomic makes no folders, so a missing parent is a failure.
  EXPECT_FALSE(writeAtomic(tmp / "missing/x.json", "no folder"));
}

TEST(Support, AnOpenFolderIsTightenedALinkIsLeft) {
  TempDir tmp;
  const fs::path dir = tmp / "ambervale";
  ASSERT_TRUE(MakeDirs(dir, 0700));
  struct Case {
    mode_t before, after;
    bool tightened;
  };
  // The last case returns false because nothing had to change: the result says whether the mode
  // was tightened, not whether the folder is private.
  for (auto [before, after, tightened] : {Case{0755, 0700, true}, Case{0711, 0700, true}, Case{0700, 0700, false}}) {
    ::chmod(dir.c_str(), before);
    EXPECT_EQ(tightenSupport(dir), tightened) << std::oct << before;
    struct stat st {};
    ::stat(dir.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
  }
  // A link to someone's open folder is not this folder to change.
  const fs::path open = tmp / "open";
  ASSERT_TRUE(MakeDirs(open, 0700));
  ::chmod(open.c_str(), 0755);
  fs::create_directory_symlink(open, tmp / "link");
  EXPECT_FALSE(tightenSupport(tmp / "link"));
  struct stat st {};
  ::stat(open.c_str(), &st);
  // stat reads the target's own mode, which must still be 0755 after the call through the link.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Support, DataHomeOrAPrivateFolderOfTheUser) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  auto s = DefaultSupport();
  ASSERT_TRUE(s);
  // The variable holds an absolute path, so it is used and "ambervale" is appended to it.
  EXPECT_EQ(*s, tmp / "data/ambervale");

  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace ambervale::engine
