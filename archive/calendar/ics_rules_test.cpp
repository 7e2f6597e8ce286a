/*
 * Drives RuleSet from calendar lines to instants and compares most outcomes as UTC text. Hand-made
 * cases fix the handling of bounds, zones, exclusions and clock changes; further tests cover
 * refused lines, the step limit and concurrent calls. The last test gathers the lines of each
 * event block in a libical corpus and checks the number of instances against the one the block
 * states.
 */
#include "archive/calendar/ics_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "testing/corpora.h"

namespace ambervale::archive {
namespace {

// Dereferences the parse result unchecked, so it is for well-formed literals only.
Time T(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

std::vector<std::string> Texts(const std::vector<Time>& ts) {
  std::vector<std::string> out;
  for (Time t : ts) out.push_back(FormatRFC3339UTC(t));
  return out;
}

TEST(RuleSet, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char *lo, *hi;
    std::vector<std::string> want;
  };
  // In the case with an RDATE list the rule gives midnights of 4, 5 and 6 March; the 5th is
  // excluded, the 6th comes from two sources but is returned once, and the 11th sits exactly on
  // the upper bound, since midnight in Berlin is 23:00 UTC the day before. The EXRULE runs from
  // the same Monday start and strikes 9 and 10 March. In the spring gap 02:30 is read at +01:00,
  // giving 01:30 UTC.
  const std::vector<Case> cases = {
      {"both bounds included",
       {"DTSTART;TZID=UTC:20240301T090000", "RRULE:FREQ=DAILY"},
       "2024-03-02T09:00:00Z", "2024-03-04T09:00:00Z",
       {"2024-03-02T09:00:00Z", "2024-03-03T09:00:00Z", "2024-03-04T09:00:00Z"}},
      {"wall time kept over the change to summer time",
       {"DTSTART;TZID=Europe/Berlin:20240329T090000", "RRULE:FREQ=DAILY;COUNT=4"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-29T08:00:00Z", "2024-03-30T08:00:00Z", "2024-03-31T07:00:00Z",
        "2024-04-01T07:00:00Z"}},
      {"UNTIL in UTC at an instance includes it",
       {"DTSTART;TZID=Europe/Berlin:20240301T100000", "RRULE:FREQ=DAILY;UNTIL=20240303T090000Z"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-01T09:00:00Z", "2024-03-02T09:00:00Z", "2024-03-03T09:00:00Z"}},
      {"UNTIL in UTC before the instance's wall time in a zone west of UTC",
       {"DTSTART;TZID=America/New_York:20240301T200000", "RRULE:FREQ=DAILY;UNTIL=20240303T000000Z"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-02T01:00:00Z"}},
      {"EXDATE as midnight in the zone, RDATE list, RRULE and RDATE on one instant once",
       {"DTSTART;TZID=Europe/Berlin:20240304T000000", "RRULE:FREQ=DAILY;COUNT=3",
        "EXDATE;TZID=Europe/Berlin:20240305", "RDATE;TZID=Europe/Berlin:20240306,20240310,20240311"},
       "2024-01-01T00:00:00Z", "2024-03-10T23:00:00Z",
       {"2024-03-03T23:00:00Z", "2024-03-05T23:00:00Z", "2024-03-09T23:00:00Z",
        "2024-03-10T23:00:00Z"}},
      {"EXDATE in UTC and a bare EXDATE in the default zone",
       {"DTSTART:20240301T090000Z", "RRULE:FREQ=DAILY;COUNT=4", "EXDATE:20240302T090000Z",
        "EXDATE;VALUE=DATE-TIME:20240304T090000"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-01T09:00:00Z", "2024-03-03T09:00:00Z"}},
      {"RDATE period counts by its start",
       {"DTSTART;TZID=UTC:20240301T090000", "RDATE;VALUE=PERIOD:20240401T100000Z/PT1H"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z", {"2024-04-01T10:00:00Z"}},
      {"EXRULE removes its instants",
       {"DTSTART;TZID=UTC:20240304T090000", "RRULE:FREQ=DAILY;COUNT=7",
        "EXRULE:FREQ=WEEKLY;BYDAY=SA,SU"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-04T09:00:00Z", "2024-03-05T09:00:00Z", "2024-03-06T09:00:00Z",
        "2024-03-07T09:00:00Z", "2024-03-08T09:00:00Z"}},
      {"a start that does not match its rule is not an instance",
       {"DTSTART;TZID=UTC:20240305T090000", "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-11T09:00:00Z", "2024-03-18T09:00:00Z"}},
      {"a wall time in the spring gap takes the offset before it",
       {"DTSTART;TZID=Europe/Berlin:20240330T023000", "RRULE:FREQ=DAILY;COUNT=2"},
       "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z",
       {"2024-03-30T01:30:00Z", "2024-03-31T01:30:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rs = RuleSet::Parse(c.lines, Zone::UTC());
    ASSERT_TRUE(rs.has_value()) << rs.error().text();
    auto got = rs->Between(T(c.lo), T(c.hi));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(Texts(*got), c.want);
  }
}

// Each list is wrong in one place, the last by having no DTSTART. 2024-03-01 already fails by its
// length: ten characters match none of the accepted forms.
TEST(RuleSet, RefusesLinesItCannotRead) {
  for (std::vector<std::string> lines : std::vector<std::vector<std::string>>{
           {"DTSTART;TZID=UTC:20240301T090000", "RRULE:FREQ=FOO"},
           {"DTSTART;TZID=UTC:20240301T090000", "RRULE:"},
           {"DTSTART;TZID=Mars/Base:20240301T090000", "RRULE:FREQ=DAILY"},
           {"DTSTART;TZID=UTC:2024-03-01", "RRULE:FREQ=DAILY"},
           {"DTSTART;TZID=UTC:20240301T090000", "EXDATE:yesterday"},
           {"DTSTART;TZID=UTC:20240301T090000", "X-ODD:1"},
           {"RRULE:FREQ=DAILY"},
       }) {
    SCOPED_TRACE(lines.back());
    EXPECT_FALSE(RuleSet::Parse(lines, Zone::UTC()).has_value());
  }
}

// The instants of Local depend on the machine, so that zone is merely parsed. The fixed offset can
// be checked exactly: 09:00 less 5:30 is 03:30 UTC.
TEST(RuleSet, LocalAndFixedZonesAreNamedZones) {
  ASSERT_TRUE(RuleSet::Parse({"DTSTART;TZID=Local:20240301T090000", "RRULE:FREQ=DAILY"}, Zone::UTC())
                  .has_value());
  auto rs = RuleSet::Parse({"DTSTART;TZID=UTC+0530:20240301T090000", "RRULE:FREQ=DAILY;COUNT=1"},
                           Zone::UTC());
  ASSERT_TRUE(rs.has_value());
  auto got = rs->Between(T("2024-01-01T00:00:00Z"), T("2025-01-01T00:00:00Z"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Texts(*got), std::vector<std::string>{"2024-03-01T03:30:00Z"});
}

// From 1990 to March 2024 there are about 18 million minutes, so even the MINUTELY rule is far
// past the default 500000 steps. The rule with COUNT=5 gets a shortened search instead of an early
// refusal, but 30 February never comes, so its count stays unmet and the error is the same.
TEST(RuleSet, StepCapStopsRunawayRules) {
  struct Case {
    const char* rule;
  };
  for (auto c : {Case{"RRULE:FREQ=SECONDLY"}, Case{"RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"},
                 Case{"RRULE:FREQ=SECONDLY;COUNT=5;BYMONTH=2;BYMONTHDAY=30"},
                 Case{"RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=31"}}) {
    SCOPED_TRACE(c.rule);
    auto rs = RuleSet::Parse({"DTSTART;TZID=UTC:19900101T000000", c.rule}, Zone::UTC());
    ASSERT_TRUE(rs.has_value());
    auto got = rs->Between(T("2024-03-01T00:00:00Z"), T("2024-03-08T00:00:00Z"));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), kTooManySteps)) << got.error().text();
  }
  // Under the cap a fine rule from far back still ends by its count.
  auto rs = RuleSet::Parse({"DTSTART;TZID=UTC:19900101T000000", "RRULE:FREQ=SECONDLY;COUNT=3"},
                           Zone::UTC());
  ASSERT_TRUE(rs.has_value());
  // The window opens before the start, so the first three seconds of 1990 lie inside. The estimate
  // exceeds the limit here too; the call succeeds because the count is met.
  auto got = rs->Between(T("1980-01-01T00:00:00Z"), T("2024-03-08T00:00:00Z"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 3u);
}

TEST(RuleSet, ExpandsFromManyThreadsAtOnce) {
  auto rs = RuleSet::Parse({"DTSTART;TZID=Europe/Berlin:20240101T090000", "RRULE:FREQ=DAILY;BYDAY=MO,WE"},
                           Zone::UTC());
  ASSERT_TRUE(rs.has_value());
  auto want = rs->Between(T("2024-01-01T00:00:00Z"), T("2025-01-01T00:00:00Z"));
  ASSERT_TRUE(want.has_value());
  // 2024 has 53 Mondays and 52 Wednesdays. 1 January 2025 is a Wednesday as well, but its 09:00 in
  // Berlin comes after the upper bound.
  ASSERT_EQ(want->size(), 105u);
  std::vector<std::vector<Time>> got(4);
  {
    // Leaving this block joins the threads, so got is not compared while one still writes. Each
    // thread fills its own element, and got does not grow meanwhile.
    std::vector<std::jthread> threads;
    for (auto& g : got) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          auto r = rs->Between(T("2024-01-01T00:00:00Z"), T("2025-01-01T00:00:00Z"));
          if (r) g = *r;
        }
      });
    }
  }
  for (const auto& g : got) EXPECT_EQ(g, *want);
}

// Unfolds libical-style folded lines (continuations start with a blank).
std::vector<std::string> Unfold(std::istream& in) {
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) {
    // getline leaves the carriage return of a CRLF ending in place, and it would land in the
    // middle of a joined line.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Drops just the one marking blank, so further blanks remain part of the text. A first line
    // that starts with a blank has nothing to join and stands alone.
    if (!l.empty() && (l[0] == ' ' || l[0] == '\t') && !lines.empty()) {
      lines.back() += l.substr(1);
    } else {
      lines.push_back(l);
    }
  }
  return lines;
}

TEST(RuleSet, CorpusCountsOfInstances) {
  const std::filesystem::path file = ambervale::testing::SharedCorpus("ical/libical-recur.txt");
  AMBERVALE_NEED_CORPUS(file);
  std::ifstream in(file);
  auto lines = Unfold(in);
  int blocks = 0;
  std::vector<std::string> rule;
  std::string description;
  // No size equals -1, so a block that states no number fails instead of passing unnoticed.
  int expect = -1;
  for (const auto& l : lines) {
    if (l == "BEGIN:VEVENT") {
      rule.clear();
      description.clear();
      expect = -1;
    } else if (l.starts_with("DTSTART") || l.starts_with("RRULE") || l.starts_with("EXRULE") ||
               l.starts_with("EXDATE") || l.starts_with("RDATE")) {
      rule.push_back(l);
    } else if (l.starts_with("DESCRIPTION")) {
      description = l;
    } else if (l.starts_with("X-EXPECT-NUMEVENTS:")) {
      expect = std::stoi(l.substr(19));
    } else if (l == "END:VEVENT") {
      ++blocks;
      SCOPED_TRACE(description);
      auto rs = RuleSet::Parse(rule, Zone::UTC());
      ASSERT_TRUE(rs.has_value()) << rs.error().text();
      auto got = rs->Between(T("1900-01-01T00:00:00Z"), T("2200-01-01T00:00:00Z"));
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(static_cast<int>(got->size()), expect);
    }
  }
  // Catches a truncated or empty corpus, with which the loop would check too little and still
  // pass.
  EXPECT_EQ(blocks, 57);
}

}  // namespace
}  // namespace ambervale::archive
