/*
 * Checks the JSON form of the status records: the keys and their order, the derived words, and
 * instants in local time. Since instants depend on the process's time zone, tests that check them
 * set TZ, convert, and put the former value back.
 */
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "engine/status.h"

namespace ambervale::engine {
namespace {
using nlohmann::ordered_json;

// Iteration over ordered_json follows insertion order, so comparing this list checks the order as
// well as the names.
std::vector<std::string> keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Runs a test in a zone with summer time, so that both UTC offsets can be checked. TZ belongs to
// the whole process and must be restored for the tests that follow.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned. An empty optional means TZ
    // was unset, which differs from set to an empty text.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, AccountStatusWritesEveryKeyInOrder) {
  AccountStatus s;
  s.Email = "a@b.c";
  s.State = "idle";
  s.FullSync = true;
  s.Counts.Messages = 3;
  s.Rate = 0.25;
  // Midnight UTC plus half a second. Berlin is one hour ahead in winter, hence 01:00:00.5+01:00
  // below.
  s.LastSync = Time{std::chrono::seconds(1767225600)} + std::chrono::milliseconds(500);  // 2026-01-01
  // Midnight UTC again, but in summer time, hence 02:00:00+02:00 below.
  s.History.Last = Time{std::chrono::seconds(1782864000)};                                // 2026-07-01
  // Must come before ToJSON, which only copies the derived fields.
  words(s);
  ordered_json j = ToJSON(s);
  EXPECT_EQ(keys(j), (std::vector<std::string>{
                         "email", "dir", "state", "phase", "done", "total", "fullSync", "counts", "inGmail",
                         "measured", "rate", "limit", "free", "needed", "spaceNote", "lastSync", "nextSync",
                         "error", "contactsSync", "calendarsSync", "settingsSync", "backup", "history", "spam",
                         "export", "line", "percent", "perMinute", "timeLeft", "healthy"}));
  EXPECT_EQ(keys(j["counts"]), (std::vector<std::string>{"messages", "deleted", "bytes", "contacts",
                                                          "otherContacts", "calendars", "events"}));
  EXPECT_EQ(keys(j["contactsSync"]),
            (std::vector<std::string>{"state", "phase", "done", "lastSync", "error", "line"}));
  EXPECT_EQ(keys(j["backup"]),
            (std::vector<std::string>{"dir", "every", "state", "phase", "last", "next", "error"}));
  EXPECT_EQ(keys(j["history"]), (std::vector<std::string>{"last", "error"}));
  EXPECT_EQ(keys(j["export"]), (std::vector<std::string>{"state", "phase", "path", "error"}));

  EXPECT_EQ(j["lastSync"], "2026-01-01T01:00:00.5+01:00");
  EXPECT_EQ(j["history"]["last"], "2026-07-01T02:00:00+02:00");
  // A time never set is written in UTC form even while the zone is Berlin.
  EXPECT_EQ(j["nextSync"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["contactsSync"]["lastSync"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["counts"]["messages"], 3);
  EXPECT_EQ(j["rate"], 0.25);
  // 0.25 messages a second times 60.
  EXPECT_EQ(j["perMinute"], 15.0);
  EXPECT_EQ(j["line"], "Up to date");
  // The side's State was left empty, which stands for no round yet.
  EXPECT_EQ(j["contactsSync"]["line"], "Starting");
  EXPECT_EQ(j["healthy"], true);
}

TEST(StatusJSON, EngineKeysAndAnEmptyAccountList) {
  Status s;
  s.Archive = "/home/u/Ambervale";
  s.Speed = "fastest";
  ordered_json j = ToJSON(s);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"archive", "speed", "client", "signIn", "accounts"}));
  // Comparing the whole text also pins the nested sign-in keys and the empty array.
  EXPECT_EQ(j.dump(), R"({"archive":"/home/u/Ambervale","speed":"fastest","client":false,)"
                      R"("signIn":{"waiting":false,"url":"","error":""},"accounts":[]})");
}

// Stands outside the fixture, so it saves and restores TZ itself.
TEST(StatusJSON, UTCInstantsEndInZ) {
  const char* tz = std::getenv("TZ");
  std::optional<std::string> saved = tz ? std::optional<std::string>(tz) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  AccountStatus s;
  s.NextSync = Time{std::chrono::seconds(1767225600)};
  ordered_json j = ToJSON(s);
  // The instant is already text in j, so restoring the zone before the check cannot change it.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(j["nextSync"], "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace ambervale::engine
