/*
 * Converts between instants and the days, units and wall-clock times of one zone. Reading goes
 * through local(), which shows an instant in the zone; the way back goes through dateBySetting(),
 * which looks for the instant that shows a given wall time. add() changes the date alone between
 * the two, so a step across a clock change keeps the hour. What cannot be formed comes back as an
 * invalid QDateTime or as nullopt, for callers to test.
 */
#include "ambervale/calendar/calendar_context.h"

#include <algorithm>

namespace ambervale::calendar {

CalendarContext CalendarContext::system() {
  CalendarContext c;
  c.zone = QTimeZone::systemTimeZone();
  c.locale = QLocale();
  c.firstDay = c.locale.firstDayOfWeek();
  c.now = [] { return QDateTime::currentDateTimeUtc(); };
  return c;
}

Interval CalendarContext::interval(Unit u, const QDateTime& t) const {
  const QDate d = date(t);
  QDate first, next;
  switch (u) {
    case Unit::day:
      first = d;
      next = d.addDays(1);
      break;
    case Unit::week:
      // Adding 7 keeps the remainder from going negative: with Sunday (7) first, a Wednesday (3)
      // gives (3 - 7 + 7) % 7 = 3 days back.
      first = d.addDays(-((d.dayOfWeek() - static_cast<int>(firstDay) + 7) % 7));
      next = first.addDays(7);
      break;
    case Unit::month:
      first = QDate(d.year(), d.month(), 1);
      next = first.addMonths(1);
      break;
    case Unit::year:
      first = QDate(d.year(), 1, 1);
      next = first.addYears(1);
      break;
  }
  if (!first.isValid() || !next.isValid()) {
    const QDateTime s = startOfDay(d);
    return {s, s.addSecs(86400)};
  }
  return {startOfDay(first), startOfDay(next)};
}

QDateTime CalendarContext::add(Unit u, int n, const QDateTime& t) const {
  const QDateTime l = local(t);
  QDate d = l.date();
  switch (u) {
    case Unit::day: d = d.addDays(n); break;
    case Unit::week: d = d.addDays(qint64(n) * 7); break;
    case Unit::month: d = d.addMonths(n); break;
    case Unit::year: d = d.addYears(n); break;
  }
  if (!d.isValid()) return {};
  const QTime time = l.time();
  if (auto r = dateBySetting(d, time.hour(), time.minute(), time.second())) {
    return r->addMSecs(time.msec());
  }
  return {};
}

std::optional<QDateTime> CalendarContext::dateBySetting(QDate d, int h, int m, int s) const {
  if (!d.isValid() || !zone.isValid()) return std::nullopt;
  // The wall time as if it were UTC; an instant u shows it when u + offset(u) equals it.
  const qint64 wall = QDateTime(d, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() + h * 3600 + m * 60 + s;
  const auto offsetAt = [&](qint64 utc) { return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, QTimeZone::utc())); };
  std::optional<qint64> best;
  // The offsets a day before and after cover both sides of a change. If clocks go back from +2 to
  // +1 at 03:00, 02:30 yields 00:30 and 01:30 UTC; both pass the check and the earlier wins.
  for (int o : {offsetAt(wall - 86400), offsetAt(wall + 86400), offsetAt(wall)}) {
    const qint64 u = wall - o;
    if (offsetAt(u) == o && (!best || u < *best)) best = u;
  }
  if (!best) {
    // Skipped by a clock change: the first instant after the gap is the transition itself.
    const QDateTime from = QDateTime::fromSecsSinceEpoch(wall - offsetAt(wall - 86400), QTimeZone::utc());
    // The estimate can lie past the change, so the search starts a day earlier to have the
    // transition still ahead.
    const auto tr = zone.nextTransition(from.addSecs(-86400));
    if (!tr.atUtc.isValid()) return std::nullopt;
    best = tr.atUtc.toSecsSinceEpoch();
  }
  return QDateTime::fromSecsSinceEpoch(*best, zone);
}

double CalendarContext::wallSeconds(QDate d, const QDateTime& t) const {
  const QDateTime l = local(t);
  return static_cast<double>(d.daysTo(l.date())) * 86400.0 + l.time().msecsSinceStartOfDay() / 1000.0;
}

}  // namespace ambervale::calendar
