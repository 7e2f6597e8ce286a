// Calendars and events as the Calendar API sends them, their iCalendar text, and the shown
// occurrences computed from them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/calendar/ics_zone.h"
#include "base/clock.h"
#include "base/error.h"

namespace ambervale::archive {

struct Reminder {
  std::string method;
  int minutes = 0;
};

// What the store reads of a calendar-list entry.
struct Calendar {
  std::string ID, Summary, SummaryOverride, TimeZone;
  std::vector<Reminder> DefaultReminders;

  // The shown name: the override, else the summary, else the id.
  std::string Name() const;
  // Fails on text that is not a JSON object or a known key of the wrong type.
  static Result<Calendar> Decode(std::string_view json);
};

// A start, end or original start: an all-day date, or a date-time with an optional zone.
struct EventTime {
  std::string date, dateTime, timeZone;
};

struct EventPerson {
  std::string email, displayName;
};

struct Attendee {
  std::string email, displayName, responseStatus;
};

struct EntryPoint {
  std::string entryPointType, uri, label;
};

struct EventAttachment {
  std::string fileUrl, title, mimeType;
};

struct Reminders {
  bool useDefault = false;
  std::vector<Reminder> overrides;
};

// What the iCalendar writer and the occurrence expansion read of a stored event.
struct Event {
  std::string id, iCalUID, status, summary, description, location;
  std::optional<EventTime> start, end, originalStartTime;
  std::string recurringEventId;
  std::vector<std::string> recurrence;
  std::string created, updated, transparency, visibility, htmlLink, hangoutLink;
  std::optional<EventPerson> organizer;
  std::vector<Attendee> attendees;
  int sequence = 0;
  std::optional<Reminders> reminders;
  std::vector<EntryPoint> entryPoints;
  std::vector<EventAttachment> attachments;

  static Result<Event> Decode(std::string_view json);
};

// The parameters and value after a time property's name: ";VALUE=DATE:20240305",
// ";TZID=Europe/Berlin:20240305T100000", ":20240305T090000Z", or ":" and the text as it stands.
std::string ics(const EventTime& t);

// An RFC 3339 time as "20240305T090000Z" (fraction dropped); empty for any other text.
std::string icsStamp(std::string_view rfc3339);

// The calendar's header lines, from BEGIN:VCALENDAR to X-WR-TIMEZONE.
void writeCalendarHeader(std::string& out, const Calendar& cal);
// "END:VCALENDAR".
void writeCalendarFooter(std::string& out);
// One VEVENT; now stamps an event without an `updated` time.
void writeEvent(std::string& out, const Event& ev, const Calendar& cal, Time now);
// Whether the calendar file carries the event (a cancelled event only as an instance of a series).
bool writtenToFile(const Event& ev);

// The calendar's file relative to the account folder: calendars/<SafeName(name)>.ics. When other
// calendars of names (id → shown name, all stored calendars) give the same safe name, the one with
// the smallest id keeps it and the others add " (" + the first 8 characters of SafeName(id) + ")".
std::filesystem::path CalendarFile(std::string_view id, std::string_view name,
                                   const std::map<std::string, std::string>& names);

// One shown occurrence. Times are milliseconds since 1970.
struct Occurrence {
  std::string id, series, calendar, summary, location, description;
  bool allDay = false;
  int64_t start = 0, end = 0, seriesStart = 0, seriesEnd = 0;
  std::string timeZone;
  std::vector<std::string> recurrence;  // written as null when empty
  std::string repeats;
  int64_t last = 0;
  std::string meeting, organizer;
  std::vector<std::string> attendees;  // written as null when empty
  std::string status, link;
};
void to_json(nlohmann::ordered_json& j, const Occurrence& o);
void to_json(nlohmann::json& j, const Occurrence& o);

// One calendar as the app lists it.
struct CalendarInfo {
  std::string id, name, color, timeZone;
  bool writable = false;
};
void to_json(nlohmann::ordered_json& j, const CalendarInfo& c);
void to_json(nlohmann::json& j, const CalendarInfo& c);

// A series' stored times for the engine's edits. The recurrence lines are filled whenever the event
// decoded, has both times and its start could be read, also when err is set; the times only count
// when err is empty.
struct SeriesTimes {
  Time start = kZeroTime, end = kZeroTime;
  bool allDay = false;
  std::vector<std::string> recurrence;
  std::string zone;  // the name of the zone the start was read in (Zone::Named reads it back)
  std::optional<Error> err;
};

// A time read in a zone: its instant, the zone it is expressed in, and whether it is a date.
struct ZonedTime {
  Time t;
  Zone zone;
  bool allDay = false;
};
// A date is midnight in zone; a date-time keeps its written offset when it names no zone, and
// takes the machine's zone when it names one the system does not know.
Result<ZonedTime> at(const EventTime& t, const Zone& zone);

// The provider's instance id: "<series>_20240305" for all-day, "<series>_20240305T080000Z" else.
std::string instanceID(std::string_view seriesID, const ZonedTime& instant);

// FREQ of the first RRULE line that has one (such as "WEEKLY"), else empty.
std::string Frequency(const std::vector<std::string>& recurrence);

// The calendar's zone: its own when the system knows it, else the machine's.
Zone calendarZone(const Calendar& cal);

// Every field of an occurrence that comes from the event and its calendar.
Occurrence occurrence(const Event& ev, const Zone& zone, const Calendar& cal);

// The occurrences of one calendar that overlap (from, to), from its stored event texts in the order
// read: changed instances, expanded series less the instances stored apart, single events. note
// (when given) hears of each series shown once because it needs too many steps.
std::vector<Occurrence> calendarOccurrences(Time from, Time to, const Calendar& cal,
                                            const std::vector<std::string>& eventJSON,
                                            const std::function<void(const std::string&)>& note = {});

// Sorts stably by start, an all-day occurrence before a timed one at the same start.
void sortOccurrences(std::vector<Occurrence>& list);

}  // namespace ambervale::archive
