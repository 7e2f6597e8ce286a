/*
 * Carries the calendar requests to JSON and reads calendars and occurrences back, with one field
 * list per struct serving writer, reader and hash alike. Only lastDate computes anything.
 */
#include "ambervale/api/calendars.h"

#include <cmath>

namespace ambervale::api {

QDateTime Occurrence::lastDate() const {
  const double seconds = static_cast<double>(last ? *last : end) / 1000.0;
  // The trip through seconds can leave the double a hair off a whole millisecond, so the product
  // is rounded, not cut: 1765929600000 becomes 1765929600.0 and comes back unchanged.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

AMBERVALE_API_FIELDS(CalendarInfo, id, name, color, timeZone, writable)
AMBERVALE_API_FIELDS(Occurrence, id, series, calendar, summary, location, description, allDay, start, end,
                     seriesStart, seriesEnd, timeZone, recurrence, repeats, last, meeting, organizer, attendees,
                     status, link)
AMBERVALE_API_FIELDS(CalendarsList, email)
AMBERVALE_API_FIELDS(OccurrencesList, email, from, to, calendars)
AMBERVALE_API_FIELDS(SaveEvent, email, calendar, id, summary, location, description, allDay, start, end, timeZone,
                     notify, repeats, through, series, was)
AMBERVALE_API_FIELDS(DeleteEvent, email, calendar, id, notify)

Json CalendarsList::toJson() const { return Writer::fields(*this); }
Json OccurrencesList::toJson() const { return Writer::fields(*this); }
Json SaveEvent::toJson() const { return Writer::fields(*this); }
Json DeleteEvent::toJson() const { return Writer::fields(*this); }

void read(Reader& r, CalendarInfo& c) { r.fields(c); }
void read(Reader& r, Occurrence& o) { r.fields(o); }

// The hash runs over members that the defaulted operator== compares too, so equal values hash
// alike, as QHash keys must.
size_t qHash(const CalendarInfo& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const Occurrence& v, size_t seed) { return Hasher::fields(v, seed); }

}  // namespace ambervale::api
