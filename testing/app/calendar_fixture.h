// Test ground of the calendar views: a user's calendar pinned to Berlin, US English and Monday
// weeks, a fixed now, and occurrences written as local wall-clock times.
#pragma once

#include <QDateTime>
#include <nlohmann/json.hpp>

#include "ambervale/calendar/calendar_types.h"

namespace ambervale::calendar::testing {

// Turns readable date strings into calendar items and their JSON form, so a test can hand the same
// occurrence to a view directly or as a reply. Text goes through at or day into a Berlin time,
// event stores it as epoch milliseconds, and occurrenceJson copies those numbers unchanged. Every
// time is built in this one zone, so results don't depend on the machine's own.
inline QTimeZone berlin() { return QTimeZone("Europe/Berlin"); }

inline CalendarContext pinned(QDateTime now = {}, Qt::DayOfWeek first = Qt::Monday) {
  CalendarContext c;
  c.zone = berlin();
  c.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  c.firstDay = first;
  // A default-constructed now is invalid and becomes Wednesday, so a Monday week runs from 14 to
  // 20 December.
  if (!now.isValid()) now = QDateTime(QDate(2026, 12, 16), QTime(10, 30), berlin());
  c.now = [now] { return now; };
  return c;
}

// "2026-12-14 09:00" in Berlin.
inline QDateTime at(const char* text) {
  // fromString reads the text in the machine's zone, so only its date and time are kept and placed
  // in Berlin: 09:00 on 2026-12-14 is 08:00 UTC, 1797235200000 ms.
  return QDateTime(QDateTime::fromString(QString::fromUtf8(text), "yyyy-MM-dd HH:mm").date(),
                   QDateTime::fromString(QString::fromUtf8(text), "yyyy-MM-dd HH:mm").time(), berlin());
}
inline QDateTime day(const char* date) { return QDate::fromString(QString::fromUtf8(date), Qt::ISODate).startOfDay(berlin()); }

inline EventItem event(const char* id, QDateTime start, QDateTime end, bool allDay = false,
                       const char* calendar = "work", const char* email = "a@x") {
  EventItem e;
  e.email = QString::fromUtf8(email);
  e.occurrence.id = QString::fromUtf8(id);
  e.occurrence.calendar = QString::fromUtf8(calendar);
  // The id doubles as the summary, so a test can find an event by its shown title.
  e.occurrence.summary = QString::fromUtf8(id);
  e.occurrence.allDay = allDay;
  e.occurrence.start = start.toMSecsSinceEpoch();
  e.occurrence.end = end.toMSecsSinceEpoch();
  e.occurrence.timeZone = QStringLiteral("Europe/Berlin");
  return e;
}
inline EventItem timed(const char* id, const char* start, const char* end) { return event(id, at(start), at(end)); }

// The occurrence as the worker's "occurrences" reply carries it.
inline nlohmann::json occurrenceJson(const EventItem& e) {
  const auto& o = e.occurrence;
  // The email is left out, and meeting, organizer, status and link are constants, not read from
  // the item.
  return {{"id", o.id.toStdString()},
          {"series", o.series.toStdString()},
          {"calendar", o.calendar.toStdString()},
          {"summary", o.summary.toStdString()},
          {"location", o.location.toStdString()},
          {"description", o.description.toStdString()},
          {"allDay", o.allDay},
          {"start", o.start},
          {"end", o.end},
          {"timeZone", o.timeZone.toStdString()},
          {"meeting", ""},
          {"organizer", ""},
          {"status", "confirmed"},
          {"link", ""}};
}

}  // namespace ambervale::calendar::testing
