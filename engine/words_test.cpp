/*
 * Checks the number and time texts and the status words with tables of inputs and expected
 * results. rec builds a status with the few fields a row needs, words fills in its derived texts
 * in place, and the test reads them back from the same object. Fields that rec does not take are
 * set by the test before words runs. Each loop sets a trace, so a failure names the row it came
 * from.
 */
#include <gtest/gtest.h>

#include <climits>

#include "engine/status.h"

namespace ambervale::engine {
namespace {

TEST(Count, PutsCommasBetweenThousands) {
  struct Case {
    int64_t n;
    std::string_view want;
  };
  // The rows cover the grouping at its edges. 48211 has five digits, so two stand before the
  // comma, while 1234567 has one digit before its first. INT64_MIN has no positive counterpart in
  // int64, which is why count takes the magnitude in unsigned arithmetic.
  for (auto [n, want] : {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{48211, "48,211"},
                         Case{1234567, "1,234,567"}, Case{-1234567, "-1,234,567"}, Case{-5, "-5"},
                         Case{INT64_MIN, "-9,223,372,036,854,775,808"}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(count(n), want);
  }
}

TEST(Counted, TheNounFitsTheCount) {
  struct Case {
    int64_t n;
    std::string_view want;
  };
  // Only exactly 1 takes the singular. -1 gets the plural because counted compares the signed
  // value, not its magnitude.
  for (auto [n, want] : {Case{1, "1 contact"}, Case{0, "0 contacts"}, Case{2, "2 contacts"},
                         Case{20003, "20,003 contacts"}, Case{-1, "-1 contacts"}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(counted(n, "contact", "contacts"), want);
  }
}

TEST(Duration, SaysMinutesAndHours) {
  struct Case {
    double m;
    std::string_view want;
  };
  // Below 60 the value rounds to whole minutes, and the branch is chosen before rounding, so 59.6
  // reads "60 min" and not "1 h". From 60 on it rounds to five minutes: 62 / 5 rounds to 12,
  // giving 60, and 97 / 5 rounds to 19, giving 95. 1e300 is clamped to 1e9 minutes, which is
  // 16666666 hours and 40 minutes.
  for (auto [m, want] : {Case{0.4, "a minute"}, Case{-3, "a minute"}, Case{1, "1 min"}, Case{2.5, "3 min"},
                         Case{59.4, "59 min"}, Case{59.6, "60 min"}, Case{60, "1 h"}, Case{62, "1 h"},
                         Case{97, "1 h 35 min"}, Case{150, "2 h 30 min"}, Case{1e300, "16666666 h 40 min"}}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(duration(m), want);
  }
  // NaN compares false with everything, so duration must test for it by itself; infinity is caught
  // by the same clamp as 1e300.
  EXPECT_EQ(duration(std::numeric_limits<double>::quiet_NaN()), "a minute");
  EXPECT_EQ(duration(std::numeric_limits<double>::infinity()), "16666666 h 40 min");
}

// A total of 0, the default, means no known size: the line then shows no figures and the percent
// stays 0.
AccountStatus rec(std::string state, std::string phase = "", int64_t done = 0, int64_t total = 0) {
  AccountStatus s;
  s.State = std::move(state);
  s.Phase = std::move(phase);
  s.Done = done;
  s.Total = total;
  return s;
}

TEST(Words, LineByState) {
  struct Case {
    AccountStatus s;
    std::string_view line;
    bool healthy;
  };
  auto full = rec("idle");
  full.FullSync = true;
  auto measured = rec("choosing");
  measured.Measured = true;
  auto keeping = rec("unavailable");
  // Only the words "keeping this folder" inside the error pick the line; the name and the age
  // around them do not reach it.
  keeping.Error = "studio is keeping this folder (5m0s ago): …";
  auto waiting = rec("unavailable");
  waiting.Error = "/Volumes/x is not there";
  // An import that stopped, by its failure or by a kill the start found, after a sync that went well.
  auto stopped = full;
  // Copied from full, so this row also shows that a stopped import wins over "Up to date". The
  // match is on the start of the error, and the file and cause after it are dropped.
  stopped.Error = "Takeout import stopped: takeout.zip: damaged";
  auto unfinished = rec("idle");
  unfinished.Error = std::string(kImportUnfinished);
  auto otherError = full;
  // The same words further inside an error do not count, so FullSync decides the line here.
  otherError.Error = "the move stopped: Takeout import stopped";
  auto downloading = rec("syncing", "Downloading messages", 0, 500);
  downloading.Limit = 100;
  // Line and health are decided separately. A stopped import leaves an idle account healthy, and
  // an empty or unknown state reads "Starting" like the real one but is not healthy. Importing
  // with its usual phase and no total falls to the branch that lowercases the phase, hence the
  // repeated words.
  std::vector<Case> cases = {
      {full, "Up to date", true},
      {rec("idle"), "Syncing", true},
      {stopped, "Takeout import stopped", true},
      {unfinished, "Takeout import stopped", true},
      {otherError, "Up to date", true},
      {rec("moving"), "Moving", true},
      {rec("moving", "Moving", 1500, 20480), "Moving 1,500 of 20,480 MB", true},
      {rec("paused"), "Paused", false},
      {rec("syncing", "Listing messages", 500, 1000), "Listing messages 500 of 1,000 (50%)", true},
      {downloading, "Downloading messages 0 of 500 (0%), about 5 min left", true},
      {rec("syncing", "Reading the folder"), "Reading the folder", true},
      {rec("syncing"), "Syncing", true},
      {measured, "Choose where to keep it", true},
      {rec("choosing", "Counting messages", 1500, 48211), "Counting messages 1,500 of 48,211", true},
      {rec("choosing"), "Measuring the mailbox", true},
      {rec("retrying"), "Trying again soon", false},
      {rec("disk-full"), "Paused: the disk is nearly full", false},
      {rec("importing", "Importing from Takeout", 12, 340), "Importing from Takeout: 12 of 340 MB", true},
      {rec("importing", "Importing from Takeout"), "Importing from Takeout: importing from takeout", true},
      {rec("importing", "Listing Gmail"), "Importing from Takeout: listing gmail", true},
      {rec("importing"), "Importing from Takeout", true},
      {rec("signed-out"), "Signed out", false},
      {keeping, "Another computer is keeping its folder", false},
      {waiting, "Waiting for its folder", false},
      {rec("starting"), "Starting", true},
      {rec(""), "Starting", false},
      {rec("whatever"), "Starting", false},
  };
  // Taken by reference and not const, since words writes its results into the status.
  for (auto& c : cases) {
    SCOPED_TRACE(c.s.State + " " + c.s.Phase);
    words(c.s);
    EXPECT_EQ(c.s.Words.Line, c.line);
    EXPECT_EQ(c.s.Words.Healthy, c.healthy);
  }
}

TEST(Words, PercentRateAndTimeLeft) {
  struct Case {
    std::string phase;
    int64_t done, total;
    double rate;
    int64_t limit;
    int64_t percent;
    double perMinute;
    std::string_view timeLeft;
  };
  // The percent is rounded down and held at 99 until done reaches total, and at 100 beyond it.
  // Rate is per second: 2.5 gives 150 a minute, and 500 / 150 rounds to 3 min. A rate of 0 falls
  // back to the limit, and a rate above the limit is cut to it, so 760 a minute becomes 749 and
  // 7490 messages take 10 min. Time left appears only while downloading messages.
  for (const auto& c : {
           Case{"Downloading messages", 999, 1000, 0, 0, 99, 0, ""},
           Case{"Downloading messages", 1000, 1000, 0, 0, 100, 0, ""},
           Case{"Downloading messages", 1200, 1000, 0, 0, 100, 0, ""},
           Case{"Downloading messages", 5, 0, 0, 0, 0, 0, ""},
           Case{"Downloading messages", 0, 500, 0, 150, 0, 150, "3 min"},
           Case{"Downloading messages", 0, 500, 2.5, 9999, 0, 150, "3 min"},
           Case{"Downloading messages", 0, 7490, 760.0 / 60, 749, 0, 749, "10 min"},  // one figure: the limit
           Case{"Downloading messages", 0, 500, 0, 100, 0, 100, "5 min"},
           Case{"Listing messages", 0, 500, 0, 100, 0, 100, ""},
           Case{"Downloading messages", 0, INT64_MAX, 0, 1, 0, 1, "16666666 h 40 min"},
           Case{"Downloading messages", INT64_MAX - 1, INT64_MAX, 0, 0, 99, 0, ""},
       }) {
    SCOPED_TRACE(c.phase + " " + std::to_string(c.done) + "/" + std::to_string(c.total));
    AccountStatus s = rec("syncing", c.phase, c.done, c.total);
    s.Rate = c.rate;
    s.Limit = c.limit;
    words(s);
    EXPECT_EQ(s.Words.Percent, c.percent);
    EXPECT_DOUBLE_EQ(s.Words.PerMinute, c.perMinute);
    EXPECT_EQ(s.Words.TimeLeft, c.timeLeft);
  }
}

TEST(Words, SideLines) {
  struct Case {
    std::string state, phase;
    std::string_view line;
  };
  // An empty side state reads "Starting" here because the account is idle; under a paused account
  // it would read "Paused".
  for (const auto& c : {Case{"", "", "Starting"}, Case{"idle", "", "Synced"}, Case{"syncing", "", "Syncing"},
                        Case{"syncing", "Other contacts", "Syncing Other contacts"},
                        Case{"retrying", "", "Trying again soon"}, Case{"signed-out", "", "Signed out"},
                        Case{"needs-sign-in", "", "Sign in again to allow this"}, Case{"odd", "", "Starting"}}) {
    SCOPED_TRACE(c.state);
    AccountStatus s = rec("idle");
    s.Contacts.State = c.state;
    s.Contacts.Phase = c.phase;
    // All three sides get the same input, so a side that words skipped or treated differently
    // would fail.
    s.Calendars = s.Contacts;
    s.Settings = s.Contacts;
    words(s);
    EXPECT_EQ(s.Contacts.Line, c.line);
    EXPECT_EQ(s.Calendars.Line, c.line);
    EXPECT_EQ(s.Settings.Line, c.line);
  }
}

}  // namespace
}  // namespace ambervale::engine
