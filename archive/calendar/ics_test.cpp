/*
 * Checks the writer of iCalendar text, mostly against exact strings. Events and calendars come
 * from JSON or plain structs, the write functions append to one string, and whole outputs are
 * compared with their order, escaping, folding and CRLF endings. Smaller tests pin the parts: time
 * values, UTC stamps, the calendar's name and the choice of which events are written.
 */
#include "archive/calendar/ics.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace ambervale::archive {
namespace {

Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

TEST(ICS, TimeValues) {
  struct Case {
    EventTime t;
    const char* want;
  };
  // 10:00+01:00 in July is 09:00 UTC and so 11:00 on Berlin's summer clock: the wall time is
  // worked out from the instant, not copied. An unknown zone falls back to UTC. Text that is no
  // time passes through without its line breaks, so it cannot open a content line of its own.
  for (const auto& c : {
           Case{{"2024-03-05", "", ""}, ";VALUE=DATE:20240305"},
           Case{{"", "2024-03-05T10:00:00+01:00", "Europe/Berlin"}, ";TZID=Europe/Berlin:20240305T100000"},
           Case{{"", "2024-07-05T10:00:00+01:00", "Europe/Berlin"}, ";TZID=Europe/Berlin:20240705T110000"},
           Case{{"", "2024-03-05T10:00:00+01:00", "Mars/Olympus"}, ":20240305T090000Z"},
           Case{{"", "2024-03-05T10:00:00.250+01:00", ""}, ":20240305T090000Z"},
           Case{{"", "garbage", "Europe/Berlin"}, ":garbage"},
           Case{{"", "", ""}, ":"},
           Case{{"", "bad\r\nX:1", ""}, ":badX:1"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ics(c.t), c.want);
  }
}

// Fractions are cut off and offsets turned into UTC. An empty result marks an unreadable time, for
// which an event's stamp needs another source.
TEST(ICS, StampIsUTCOrEmpty) {
  EXPECT_EQ(icsStamp("2024-03-05T10:00:00.123+01:00"), "20240305T090000Z");
  EXPECT_EQ(icsStamp("2024-03-05T09:00:00Z"), "20240305T090000Z");
  EXPECT_EQ(icsStamp("yesterday"), "");
  EXPECT_EQ(icsStamp(""), "");
}

TEST(ICS, CalendarNameAndDecoding) {
  struct Case {
    const char* json;
    const char* want;
  };
  // summaryOverride wins over summary, and id serves when both are missing.
  for (auto c : {Case{R"({"id":"c@x","summary":"Work","summaryOverride":"Mine"})", "Mine"},
                 Case{R"({"id":"c@x","summary":"Work"})", "Work"}, Case{R"({"id":"c@x"})", "c@x"}}) {
    auto cal = Calendar::Decode(c.json);
    ASSERT_TRUE(cal.has_value());
    EXPECT_EQ(cal->Name(), c.want);
  }
  auto cal = Calendar::Decode(R"({"id":"a","defaultReminders":[{"method":"popup","minutes":10}]})");
  ASSERT_TRUE(cal.has_value());
  ASSERT_EQ(cal->DefaultReminders.size(), 1u);
  EXPECT_EQ(cal->DefaultReminders[0].minutes, 10);
  // Wrong types are an error rather than an empty field: a number as id, or an array in place of
  // the object.
  EXPECT_FALSE(Calendar::Decode(R"({"id":5})").has_value());
  EXPECT_FALSE(Calendar::Decode("[1]").has_value());
}

TEST(ICS, GoldenEvent) {
  // The string is raw, so the JSON decoder sees the backslash escapes and makes real line breaks
  // and quotes of them. Some entries are there to be dropped: the attendee without an email, the
  // second tel:+1-555, the empty uri and the attachment without a fileUrl.
  const char* json = R"({
    "id": "ev1_20240305T090000Z", "iCalUID": "ev1@google.com", "status": "confirmed",
    "summary": "Plan, review; ship", "description": "line1\nline2", "location": "Room 1",
    "start": {"dateTime": "2024-03-05T10:00:00+01:00", "timeZone": "Europe/Berlin"},
    "end": {"dateTime": "2024-03-05T11:00:00+01:00", "timeZone": "Europe/Berlin"},
    "originalStartTime": {"dateTime": "2024-03-05T09:00:00Z"},
    "recurringEventId": "ev1",
    "recurrence": ["RRULE:FREQ=WEEKLY\r\nBEGIN:VALARM"],
    "created": "2024-01-01T00:00:00Z", "updated": "2024-02-01T12:30:00.5Z",
    "transparency": "transparent", "visibility": "private",
    "htmlLink": "https://calendar.test/e?x=1", "hangoutLink": "https://meet.test/abc",
    "organizer": {"email": "boss@x.test", "displayName": "The \"Boss\""},
    "attendees": [{"email": "a@x.test", "displayName": "Ann\r\nX-EVIL:1", "responseStatus": "accepted"},
                  {"email": "b@x.test", "responseStatus": "needsAction"},
                  {"displayName": "No Mail", "responseStatus": "declined"},
                  {"email": "c@x.test", "responseStatus": "declined"},
                  {"email": "d@x.test", "responseStatus": "tentative"}],
    "sequence": 3,
    "conferenceData": {"entryPoints": [
      {"entryPointType": "video", "uri": "https://meet.test/abc", "label": "meet.test/abc"},
      {"entryPointType": "phone", "uri": "tel:+1-555", "label": "+1 555"},
      {"entryPointType": "more", "uri": "https://more.test"},
      {"entryPointType": "sip", "uri": "tel:+1-555"},
      {"entryPointType": "sip", "uri": "sip:x@y"},
      {"entryPointType": "video", "uri": ""}]},
    "attachments": [{"fileUrl": "https://drive.test/f", "title": "Notes \"v2\"", "mimeType": "application/pdf"},
                    {"fileUrl": "https://drive.test/g"}, {"title": "no url"}],
    "reminders": {"useDefault": false, "overrides": [{"method": "email", "minutes": 30}]}
  })";
  auto ev = Event::Decode(json);
  ASSERT_TRUE(ev.has_value());
  Calendar cal{.ID = "c", .Summary = "Cal"};
  std::string out;
  // The time passed in is 2030, yet DTSTAMP must show 2024: a readable updated time takes
  // precedence.
  writeEvent(out, *ev, cal, at("2030-01-01T00:00:00Z"));
  // The first CONFERENCE line breaks after exactly 75 bytes, the folding limit of iCalendar. Line
  // breaks in the rule and in an attendee's name vanish, the one in the description becomes a
  // backslash and n, and double quotes inside parameters turn into single ones. The hangout link
  // equals a listed entry point, so it adds no further CONFERENCE line.
  std::string want =
      "BEGIN:VEVENT\r\n"
      "UID:ev1@google.com\r\n"
      "DTSTAMP:20240201T123000Z\r\n"
      "LAST-MODIFIED:20240201T123000Z\r\n"
      "CREATED:20240101T000000Z\r\n"
      "RECURRENCE-ID:20240305T090000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20240305T100000\r\n"
      "DTEND;TZID=Europe/Berlin:20240305T110000\r\n"
      "RRULE:FREQ=WEEKLYBEGIN:VALARM\r\n"
      "SUMMARY:Plan\\, review\\; ship\r\n"
      "DESCRIPTION:line1\\nline2\r\n"
      "LOCATION:Room 1\r\n"
      "STATUS:CONFIRMED\r\n"
      "TRANSP:TRANSPARENT\r\n"
      "ORGANIZER;CN=\"The 'Boss'\":mailto:boss@x.test\r\n"
      "ATTENDEE;CN=\"AnnX-EVIL:1\";PARTSTAT=ACCEPTED:mailto:a@x.test\r\n"
      "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:b@x.test\r\n"
      "ATTENDEE;PARTSTAT=DECLINED:mailto:c@x.test\r\n"
      "ATTENDEE;PARTSTAT=TENTATIVE:mailto:d@x.test\r\n"
      "URL:https://calendar.test/e?x=1\r\n"
      "SEQUENCE:3\r\n"
      "CLASS:PRIVATE\r\n"
      "CONFERENCE;VALUE=URI;FEATURE=VIDEO;LABEL=\"meet.test/abc\":https://meet.test/\r\n abc\r\n"
      "CONFERENCE;VALUE=URI;FEATURE=PHONE;LABEL=\"+1 555\":tel:+1-555\r\n"
      "CONFERENCE;VALUE=URI;FEATURE=MODERATOR:https://more.test\r\n"
      "CONFERENCE;VALUE=URI;FEATURE=VIDEO:sip:x@y\r\n"
      "X-GOOGLE-CONFERENCE:https://meet.test/abc\r\n"
      "ATTACH;FMTTYPE=application/pdf;FILENAME=\"Notes 'v2'\":https://drive.test/f\r\n"
      "ATTACH:https://drive.test/g\r\n"
      "BEGIN:VALARM\r\n"
      "ACTION:DISPLAY\r\n"
      "DESCRIPTION:Plan\\, review\\; ship\r\n"
      "TRIGGER:-PT30M\r\n"
      "END:VALARM\r\n"
      "END:VEVENT\r\n";
  EXPECT_EQ(out, want);
}

TEST(ICS, StampsRemindersAndHangoutWithoutEntryPoints) {
  // updated is unreadable, so DTSTAMP takes the time passed in and LAST-MODIFIED is absent; 05.9
  // seconds becomes 05, not 06. The unknown status and the default visibility produce no line, and
  // without iCalUID the id becomes the UID.
  auto ev = Event::Decode(R"({"id":"e2","updated":"soon","status":"weird","visibility":"default",
    "start":{"date":"2024-03-05"},"end":{"date":"2024-03-06"},
    "hangoutLink":"https://meet.test/h","reminders":{"useDefault":true}})");
  ASSERT_TRUE(ev.has_value());
  // useDefault pulls in both entries. Popup and email alike come out as DISPLAY, and without a
  // summary the alarm text is Reminder.
  Calendar cal{.ID = "c", .DefaultReminders = {{"popup", 10}, {"email", 60}}};
  std::string out;
  writeEvent(out, *ev, cal, at("2030-01-02T03:04:05.9Z"));
  std::string want =
      "BEGIN:VEVENT\r\n"
      "UID:e2\r\n"
      "DTSTAMP:20300102T030405Z\r\n"
      "DTSTART;VALUE=DATE:20240305\r\n"
      "DTEND;VALUE=DATE:20240306\r\n"
      "CONFERENCE;VALUE=URI;FEATURE=VIDEO:https://meet.test/h\r\n"
      "X-GOOGLE-CONFERENCE:https://meet.test/h\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT60M\r\nEND:VALARM\r\n"
      "END:VEVENT\r\n";
  EXPECT_EQ(out, want);

  // No reminders object: no alarm even with the calendar's defaults.
  auto plain = Event::Decode(R"({"id":"e3"})");
  ASSERT_TRUE(plain.has_value());
  // writeEvent appends, so the alarms of the first event would otherwise still be found.
  out.clear();
  writeEvent(out, *plain, cal, at("2030-01-02T03:04:05Z"));
  EXPECT_EQ(out.find("VALARM"), std::string::npos);
}

TEST(ICS, CalendarHeader) {
  std::string out;
  writeCalendarHeader(out, Calendar{.ID = "c", .Summary = "Home, family", .TimeZone = "Europe/Berlin"});
  writeCalendarFooter(out);
  EXPECT_EQ(out,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//ambervale//Google Calendar archive//EN\r\n"
            "CALSCALE:GREGORIAN\r\nX-WR-CALNAME:Home\\, family\r\nX-WR-TIMEZONE:Europe/Berlin\r\n"
            "END:VCALENDAR\r\n");
  out.clear();
  // With no zone set, the line is left out rather than written empty.
  writeCalendarHeader(out, Calendar{.ID = "c"});
  EXPECT_EQ(out.find("X-WR-TIMEZONE"), std::string::npos);
}

// A cancelled instance has to be written, since the series' rule would otherwise still produce
// that date. recurringEventId is what tells it from a cancelled single event, which is left out.
TEST(ICS, OnlyCancelledInstancesReachTheFile) {
  Event single{.id = "a", .status = "cancelled"};
  Event instance{.id = "b", .status = "cancelled", .recurringEventId = "s"};
  Event live{.id = "c", .status = "confirmed"};
  EXPECT_FALSE(writtenToFile(single));
  EXPECT_TRUE(writtenToFile(instance));
  EXPECT_TRUE(writtenToFile(live));
}

}  // namespace
}  // namespace ambervale::archive
