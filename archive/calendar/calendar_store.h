// The calendars face of an account's store: the calendars of the account with their events as the
// provider gives them, the iCalendar files written from them, and the occurrences the app shows.
//
// The calendar and event JSON is stored as given, with the few fields an order needs beside it; the
// files, the occurrences and the counts are read from it. Every method follows the store's lock
// rule (store.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "archive/calendar/ics.h"

namespace ambervale::archive {

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;

  // Brings the stored calendars in line with the provider's list of entries; the ids removed with
  // their events and files. A list with an entry that cannot be read removes nothing.
  virtual Result<std::vector<std::string>> SetCalendars(const std::vector<std::string>& entries) = 0;
  // Every stored calendar, by stored name without regard to ASCII case.
  virtual Result<std::vector<Calendar>> Calendars() = 0;
  // Calendars, and events whose stored status is not "cancelled" (unreadable JSON counts).
  virtual Result<std::pair<int64_t, int64_t>> EventCount() = 0;
  // Stores the event JSON as given; fails, storing nothing, when the text is not an event.
  virtual Result<void> SaveEvent(std::string_view calendarID, std::string_view event) = 0;
  // Deletes one event; an absent row is no error.
  virtual Result<void> DeleteEvent(std::string_view calendarID, std::string_view eventID) = 0;
  // Deletes the calendar's events whose ids are not in keep; the number deleted.
  virtual Result<int> DeleteEventsExcept(std::string_view calendarID, const std::set<std::string>& keep) = 0;
  // The calendar's file relative to the account folder, telling apart stored calendars whose
  // names give the same file name.
  virtual Result<std::filesystem::path> CalendarFile(const Calendar& cal) = 0;
  // Writes the calendar's iCalendar file atomically; the number of events written.
  virtual Result<int> WriteICS(const Calendar& cal) = 0;
  // The bytes of the calendar's iCalendar file, at the place CalendarFile gives it.
  virtual Result<std::string> ICS(const Calendar& cal) = 0;

  // The occurrences overlapping (from, to) of the calendars in the set (every calendar when the
  // set is empty), by start with all-day ones first on equal starts. note hears once of each
  // series that needs too many steps and is shown once instead.
  virtual Result<std::vector<Occurrence>> Occurrences(Time from, Time to,
                                                      const std::set<std::string>& calendars,
                                                      const std::function<void(const std::string&)>& note = {}) = 0;
  // Every stored calendar as the app lists it, in the order of Calendars.
  virtual Result<std::vector<CalendarInfo>> CalendarInfos() = 0;
  // The stored start, end and recurrence of an event, read in the machine's zone.
  virtual archive::SeriesTimes SeriesTimes(std::string_view calendarID, std::string_view eventID) = 0;
};

}  // namespace ambervale::archive
