// The user's calendar as every calendar view reads it: a time zone, a locale, the first day of the
// week and "now". Tests pin all four; the program takes the system's. Days are represented by their
// first instant in the zone; all arithmetic keeps the wall-clock time, as people count days.
#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace ambervale::calendar {

// The unit one step of the calendar screen moves by.
enum class Unit { day, week, month, year };

struct Interval {
  QDateTime start, end;  // end exclusive
  bool operator==(const Interval&) const = default;
};

struct CalendarContext {
  QTimeZone zone;
  QLocale locale;
  Qt::DayOfWeek firstDay = Qt::Monday;
  std::function<QDateTime()> now;

  // The system's zone, locale and first weekday, with the wall clock.
  static CalendarContext system();

  QDateTime current() const { return now ? now() : QDateTime::currentDateTimeUtc(); }
  // t seen in the zone.
  QDateTime local(const QDateTime& t) const { return t.toTimeZone(zone); }
  QDate date(const QDateTime& t) const { return local(t).date(); }
  QDateTime startOfDay(QDate d) const { return d.startOfDay(zone); }
  QDateTime startOfDay(const QDateTime& t) const { return startOfDay(date(t)); }
  // The unit that holds t, from its first instant to the first instant of the next.
  Interval interval(Unit u, const QDateTime& t) const;
  // t moved by n units without wrapping (the 31st plus a month is the month's last day), keeping
  // its wall-clock time.
  QDateTime add(Unit u, int n, const QDateTime& t) const;
  QDateTime addDays(const QDateTime& t, int n) const { return add(Unit::day, n, t); }
  // h:m:s on day d: a time a clock change skips gives the first instant after the gap, a time it
  // repeats gives the first of the two; none when the day cannot be formed.
  std::optional<QDateTime> dateBySetting(QDate d, int h, int m, int s) const;
  bool isToday(const QDateTime& t) const { return date(t) == date(current()); }
  // The locale's weekend: the days that are not its working days (Friday alone in Iran).
  bool isWeekend(Qt::DayOfWeek d) const { return !locale.weekdays().contains(d); }
  // Seconds of wall-clock time from the start of day d to t (86 400 at the next midnight, also on
  // days of 23 or 25 hours).
  double wallSeconds(QDate d, const QDateTime& t) const;
};

}  // namespace ambervale::calendar
