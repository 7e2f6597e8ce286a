/*
 * Checks the expansion of stored event JSON into occurrences, mostly for a Berlin calendar so that
 * the change to summer time shows up in the UTC results. The table test flattens the occurrences
 * to lines of text and compares whole lists, so their order counts as much as their content. The
 * other tests look at what those lines leave out, such as notes, JSON fields and the last day, and
 * call the sorting, frequency and id helpers directly.
 */
#include <gtest/gtest.h>

#include "archive/calendar/ics.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

// The parse result is dereferenced unchecked, so the literals passed in must be valid RFC 3339.
Time T(const char* rfc3339) { return *ParseRFC3339(rfc3339); }
std::string Ms(int64_t ms) { return FormatRFC3339UTC(FromUnixMillis(ms)); }

// "id series start end" per occurrence, in the order given.
std::vector<std::string> Brief(const std::vector<Occurrence>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) {
    // An event shown on its own has an empty series and prints as "-", which tells it apart from
    // an instance of a series.
    out.push_back(o.id + " " + (o.series.empty() ? "-" : o.series) + " " + Ms(o.start) + " " + Ms(o.end));
  }
  return out;
}

// Berlin is at +1 h until 2024-03-31T01:00Z and at +2 h after it; the expected UTC times below
// rest on this.
const Calendar kBerlin{.ID = "cal", .Summary = "Home", .TimeZone = "Europe/Berlin"};

TEST(Occurrences, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    // The span is open at both ends for events that merely touch it: with 09:00 to 10:00, an event
    // of 08:00-09:00 and one of 10:00-11:00 are both out, while 08:30-09:30 is in.
    const char *from, *to;
    // Lists are compared unsorted. In the weekly case the moved instance of 12 March therefore
    // comes after the one of 26 March, because the instances the rule yields come first.
    std::vector<std::string> want;
  };
  // An instance's id keeps its original start: the one moved to 13 March is still
  // w_20240312T090000Z. Daily 09:00 in Berlin is 08:00Z on 30 March and 07:00Z on 31 March, so
  // UNTIL=20240331T070000Z still includes the second day. All-day ids carry the local date, so
  // d_20240402 starts at 22:00Z on 1 April. In the +05:30 case the EXDATE without a zone is read
  // in the event's own offset and removes 30 March.
  const std::vector<Case> cases = {
      {"one-day all-day event at midnight in the calendar zone",
       {R"({"id":"a","start":{"date":"2024-03-05"},"end":{"date":"2024-03-06"}})"},
       "2024-03-01T00:00:00Z", "2024-03-10T00:00:00Z",
       {"a - 2024-03-04T23:00:00Z 2024-03-05T23:00:00Z"}},
      {"ending at from or starting at to is out; spanning from is in",
       {R"({"id":"endsAtFrom","start":{"dateTime":"2024-03-05T08:00:00Z"},"end":{"dateTime":"2024-03-05T09:00:00Z"}})",
        R"({"id":"startsAtTo","start":{"dateTime":"2024-03-05T10:00:00Z"},"end":{"dateTime":"2024-03-05T11:00:00Z"}})",
        R"({"id":"spans","start":{"dateTime":"2024-03-05T08:30:00Z"},"end":{"dateTime":"2024-03-05T09:30:00Z"}})"},
       "2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z",
       {"spans - 2024-03-05T08:30:00Z 2024-03-05T09:30:00Z"}},
      {"moved Tuesday and cancelled instance of a weekly series",
       {R"({"id":"w","start":{"dateTime":"2024-03-05T10:00:00+01:00","timeZone":"Europe/Berlin"},
            "end":{"dateTime":"2024-03-05T11:00:00+01:00","timeZone":"Europe/Berlin"},
            "recurrence":["RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=4"]})",
        R"({"id":"w_20240312T090000Z","recurringEventId":"w",
            "originalStartTime":{"dateTime":"2024-03-12T10:00:00+01:00","timeZone":"Europe/Berlin"},
            "start":{"dateTime":"2024-03-13T15:00:00+01:00"},"end":{"dateTime":"2024-03-13T16:00:00+01:00"}})",
        R"({"id":"w_20240319T090000Z","recurringEventId":"w","status":"cancelled",
            "originalStartTime":{"dateTime":"2024-03-19T09:00:00Z"}})"},
       "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z",
       {"w_20240305T090000Z w 2024-03-05T09:00:00Z 2024-03-05T10:00:00Z",
        "w_20240326T090000Z w 2024-03-26T09:00:00Z 2024-03-26T10:00:00Z",
        "w_20240312T090000Z w 2024-03-13T14:00:00Z 2024-03-13T15:00:00Z"}},
      {"daily all-day series: ids end in the date, EXDATE as DATE removes a day",
       {R"({"id":"d","start":{"date":"2024-03-30"},"end":{"date":"2024-03-31"},
            "recurrence":["RRULE:FREQ=DAILY;COUNT=4","EXDATE;VALUE=DATE:20240401"]})"},
       "2024-03-01T00:00:00Z", "2024-04-10T00:00:00Z",
       {"d_20240330 d 2024-03-29T23:00:00Z 2024-03-30T23:00:00Z",
        "d_20240331 d 2024-03-30T23:00:00Z 2024-03-31T23:00:00Z",
        "d_20240402 d 2024-04-01T22:00:00Z 2024-04-02T22:00:00Z"}},
      {"daily 09:00 over the change to summer time, RDATE list added",
       {R"({"id":"s","start":{"dateTime":"2024-03-30T09:00:00+01:00","timeZone":"Europe/Berlin"},
            "end":{"dateTime":"2024-03-30T09:30:00+01:00","timeZone":"Europe/Berlin"},
            "recurrence":["RRULE:FREQ=DAILY;UNTIL=20240331T070000Z",
                          "RDATE;TZID=Europe/Berlin:20240402T090000,20240403T090000"]})"},
       "2024-03-01T00:00:00Z", "2024-04-10T00:00:00Z",
       {"s_20240330T080000Z s 2024-03-30T08:00:00Z 2024-03-30T08:30:00Z",
        "s_20240331T070000Z s 2024-03-31T07:00:00Z 2024-03-31T07:30:00Z",
        "s_20240402T070000Z s 2024-04-02T07:00:00Z 2024-04-02T07:30:00Z",
        "s_20240403T070000Z s 2024-04-03T07:00:00Z 2024-04-03T07:30:00Z"}},
      {"an instance from the day before that lasts over from",
       {R"({"id":"n","start":{"dateTime":"2024-03-01T22:00:00Z"},"end":{"dateTime":"2024-03-02T02:00:00Z"},
            "recurrence":["RRULE:FREQ=DAILY"]})"},
       "2024-03-05T00:00:00Z", "2024-03-05T12:00:00Z",
       {"n_20240304T220000Z n 2024-03-04T22:00:00Z 2024-03-05T02:00:00Z"}},
      {"a series written with an offset only keeps its wall time in that offset",
       {R"({"id":"o","start":{"dateTime":"2024-03-30T09:00:00+05:30"},"end":{"dateTime":"2024-03-30T10:00:00+05:30"},
            "recurrence":["RRULE:FREQ=DAILY;COUNT=2","EXDATE:20240330T090000"]})"},
       "2024-03-01T00:00:00Z", "2024-04-10T00:00:00Z",
       {"o_20240331T033000Z o 2024-03-31T03:30:00Z 2024-03-31T04:30:00Z"}},
      {"refused rule and a rule past the step cap are shown once at their own times",
       {R"({"id":"bad","start":{"dateTime":"2024-03-05T08:00:00Z"},"end":{"dateTime":"2024-03-05T09:00:00Z"},
            "recurrence":["RRULE:FREQ=FOO"]})",
        R"({"id":"fast","start":{"dateTime":"1990-01-01T00:00:00Z"},"end":{"dateTime":"2030-01-01T00:00:00Z"},
            "recurrence":["RRULE:FREQ=SECONDLY"]})"},
       "2024-03-01T00:00:00Z", "2024-03-10T00:00:00Z",
       {"bad - 2024-03-05T08:00:00Z 2024-03-05T09:00:00Z",
        "fast - 1990-01-01T00:00:00Z 2030-01-01T00:00:00Z"}},
      {"undecodable, id-less, cancelled and time-less events are left out",
       {"not json", R"({"start":{"dateTime":"2024-03-05T08:00:00Z"},"end":{"dateTime":"2024-03-05T09:00:00Z"}})",
        R"({"id":"c","status":"cancelled","start":{"dateTime":"2024-03-05T08:00:00Z"},"end":{"dateTime":"2024-03-05T09:00:00Z"}})",
        R"({"id":"nt","start":{"dateTime":"2024-03-05T08:00:00Z"}})",
        R"({"id":"bt","start":{"dateTime":"soon"},"end":{"dateTime":"2024-03-05T09:00:00Z"}})"},
       "2024-03-01T00:00:00Z", "2024-03-10T00:00:00Z", {}},
  };
  for (const auto& c : cases) {
    // Puts the case's name into the failure message, as all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Brief(calendarOccurrences(T(c.from), T(c.to), kBerlin, c.events)), c.want);
  }
}

// A rule by the second from 1990 needs about a billion steps to reach 2024, far past the step cap.
// That series produces a note, while the series with a refused rule falls back to a single showing
// without one.
TEST(Occurrences, RunawaySeriesIsNotedOnce) {
  std::vector<std::string> notes;
  auto list = calendarOccurrences(
      T("2024-03-01T00:00:00Z"), T("2024-03-10T00:00:00Z"), kBerlin,
      {R"({"id":"fast","start":{"dateTime":"1990-01-01T00:00:00Z"},"end":{"dateTime":"1990-01-01T00:00:01Z"},
           "recurrence":["RRULE:FREQ=SECONDLY"]})",
       R"({"id":"bad","start":{"dateTime":"2024-03-05T08:00:00Z"},"end":{"dateTime":"2024-03-05T09:00:00Z"},
           "recurrence":["RRULE:FREQ=FOO"]})"},
      [&](const std::string& n) { notes.push_back(n); });
  // Comparing the whole vector also proves that nothing was noted for "bad".
  EXPECT_EQ(notes, std::vector<std::string>{
                       "calendar Home: the series fast repeats too often to expand; shown once"});
  ASSERT_EQ(list.size(), 1u);  // the runaway series at its own (past) times is outside the span
  EXPECT_EQ(list[0].id, "bad");
}

// The span covers 6 March alone, so the daily series from 5 March gives exactly its second
// instance. This lets the instance's own times differ from seriesStart and seriesEnd.
TEST(Occurrences, FieldsOfAnExpandedInstance) {
  auto list = calendarOccurrences(
      T("2024-03-06T00:00:00Z"), T("2024-03-07T00:00:00Z"), kBerlin,
      {R"({"id":"s","summary":"Standup","location":"Room","description":"daily","status":"confirmed",
           "htmlLink":"https://cal.test/s","hangoutLink":"https://meet.test/h",
           "conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:1"},
                                            {"entryPointType":"video","uri":"https://meet.test/v"}]},
           "organizer":{"email":"o@x.test"},
           "attendees":[{"email":"a@x.test","displayName":"Ann"},{"email":"b@x.test"},{}],
           "start":{"dateTime":"2024-03-05T10:00:00+01:00","timeZone":"Europe/Berlin"},
           "end":{"dateTime":"2024-03-05T10:15:00+01:00","timeZone":"Europe/Berlin"},
           "recurrence":["EXDATE:20240101T000000Z","RRULE:FREQ=DAILY;COUNT=5"]})"});
  ASSERT_EQ(list.size(), 1u);
  // The video entry point wins over both the phone entry and hangoutLink. Attendees show the
  // display name, else the e-mail, else an empty string, so {} still holds a place. "repeats" is
  // found although an EXDATE line comes first, and for a timed event "last" equals the end.
  nlohmann::ordered_json want = {
      {"id", "s_20240306T090000Z"}, {"series", "s"}, {"calendar", "cal"}, {"summary", "Standup"},
      {"location", "Room"}, {"description", "daily"}, {"allDay", false},
      {"start", UnixMillis(T("2024-03-06T09:00:00Z"))}, {"end", UnixMillis(T("2024-03-06T09:15:00Z"))},
      {"seriesStart", UnixMillis(T("2024-03-05T09:00:00Z"))},
      {"seriesEnd", UnixMillis(T("2024-03-05T09:15:00Z"))}, {"timeZone", "Europe/Berlin"},
      {"recurrence", {"EXDATE:20240101T000000Z", "RRULE:FREQ=DAILY;COUNT=5"}}, {"repeats", "DAILY"},
      {"last", UnixMillis(T("2024-03-06T09:15:00Z"))}, {"meeting", "https://meet.test/v"},
      {"organizer", "o@x.test"}, {"attendees", {"Ann", "b@x.test", ""}}, {"status", "confirmed"},
      {"link", "https://cal.test/s"}};
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(nlohmann::ordered_json(list[0]).dump(), want.dump());
}

TEST(Occurrences, AllDayLastDayAndLocalZone) {
  // No calendar zone and no start zone: the machine's zone, named "Local".
  Calendar noZone{.ID = "n"};
  // The span reaches days beyond both events, so they stay inside it whatever zone the machine is
  // in.
  auto list = calendarOccurrences(T("2024-03-01T00:00:00Z"), T("2024-03-20T00:00:00Z"), noZone,
                                  {R"({"id":"trip","start":{"date":"2024-03-05"},"end":{"date":"2024-03-08"}})",
                                   R"({"id":"t","start":{"dateTime":"2024-03-05T08:00:00Z"},"end":{"dateTime":"2024-03-05T09:00:00Z"}})"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].timeZone, "Local");
  EXPECT_TRUE(list[0].allDay);
  EXPECT_EQ(list[0].recurrence.size(), 0u);
  // Empty lists are written as null, not as [].
  EXPECT_TRUE(nlohmann::ordered_json(list[0])["recurrence"].is_null());
  EXPECT_TRUE(nlohmann::ordered_json(list[0])["attendees"].is_null());
  Zone local = Zone::Local();
  // The end date of an all-day event is exclusive: a trip from 5 to 8 March has 7 March as its
  // last day, and "last" is the local midnight that day begins with. The expected value is worked
  // out in the machine's zone so that the test passes anywhere.
  EXPECT_EQ(list[0].last, UnixMillis(local.instant(date::local_days(date::year(2024) / 3 / 7))));
  EXPECT_EQ(list[1].last, list[1].end);
}

// The order is by start, then all-day before timed, then as given. Three entries share start 5:
// "allday" moves ahead although it was listed after "timed1", and "timed1" stays before "timed2",
// which needs a stable sort.
TEST(Occurrences, SortPutsAllDayFirstAndKeepsOrderOtherwise) {
  std::vector<Occurrence> list = {{.id = "timed1", .start = 5}, {.id = "late", .start = 9},
                                  {.id = "allday", .allDay = true, .start = 5},
                                  {.id = "timed2", .start = 5}, {.id = "early", .start = 1}};
  sortOccurrences(list);
  std::vector<std::string> ids;
  for (const auto& o : list) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "allday", "timed1", "timed2", "late"}));
}

TEST(Occurrences, FrequencyOfRecurrenceLines) {
  struct Case {
    std::vector<std::string> lines;
    const char* want;
  };
  // The first RRULE that has a FREQ decides, wherever FREQ stands in it; "RRULE:COUNT=2" is passed
  // over for the next line. Both names are matched with regard to case, so "rrule:" and "freq="
  // give an empty result.
  for (const auto& c : {Case{{"EXDATE:20240101T000000Z", "RRULE:FREQ=MONTHLY;BYMONTHDAY=3"}, "MONTHLY"},
                        Case{{"RRULE:INTERVAL=2;FREQ=WEEKLY"}, "WEEKLY"},
                        Case{{"RRULE:COUNT=2", "RRULE:FREQ=DAILY"}, "DAILY"},
                        Case{{"rrule:FREQ=DAILY"}, ""}, Case{{"RRULE:freq=DAILY"}, ""}, Case{{}, ""}}) {
    EXPECT_EQ(Frequency(c.lines), c.want);
  }
}

TEST(Occurrences, InstanceIDs) {
  Zone berlin = *Zone::IANA("Europe/Berlin");
  // 23:00Z on 4 March is midnight of 5 March in Berlin; an all-day id takes the local date, not
  // the UTC one.
  EXPECT_EQ(instanceID("s", ZonedTime{T("2024-03-04T23:00:00Z"), berlin, true}), "s_20240305");
  // A timed id uses the UTC stamp even for a Berlin time, and the fraction .9 is dropped, not
  // rounded up.
  EXPECT_EQ(instanceID("s", ZonedTime{T("2024-03-05T08:00:00.9Z"), berlin, false}), "s_20240305T080000Z");
}

}  // namespace
}  // namespace ambervale::archive
