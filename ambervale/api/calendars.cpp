#include "ambervale/api/calendars.h"

#include <cmath>

namespace ambervale::api {

QDateTime Occurrence::lastDate() const {
  const double seconds = static_cast<double>(last ? *last : end) / 1000.0;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

Json CalendarsList::toJson() const { return Writer().put("email", email).json(); }

Json OccurrencesList::toJson() const {
  return Writer().put("email", email).put("from", from).put("to", to).put("calendars", calendars).json();
}

Json SaveEvent::toJson() const {
  return Writer()
      .put("email", email)
      .put("calendar", calendar)
      .put("id", id)
      .put("summary", summary)
      .put("location", location)
      .put("description", description)
      .put("allDay", allDay)
      .put("start", start)
      .put("end", end)
      .put("timeZone", timeZone)
      .put("notify", notify)
      .put("repeats", repeats)
      .put("through", through)
      .put("series", series)
      .put("was", was)
      .json();
}

Json DeleteEvent::toJson() const {
  return Writer().put("email", email).put("calendar", calendar).put("id", id).put("notify", notify).json();
}

void read(Reader& r, CalendarInfo& c) {
  r.req("id", c.id);
  r.req("name", c.name);
  r.req("color", c.color);
  r.req("timeZone", c.timeZone);
  r.req("writable", c.writable);
}

void read(Reader& r, Occurrence& o) {
  r.req("id", o.id);
  r.req("series", o.series);
  r.req("calendar", o.calendar);
  r.req("summary", o.summary);
  r.req("location", o.location);
  r.req("description", o.description);
  r.req("allDay", o.allDay);
  r.req("start", o.start);
  r.req("end", o.end);
  r.opt("seriesStart", o.seriesStart);
  r.opt("seriesEnd", o.seriesEnd);
  r.req("timeZone", o.timeZone);
  r.opt("recurrence", o.recurrence);
  r.opt("repeats", o.repeats);
  r.opt("last", o.last);
  r.req("meeting", o.meeting);
  r.req("organizer", o.organizer);
  r.opt("attendees", o.attendees);
  r.req("status", o.status);
  r.req("link", o.link);
}

size_t qHash(const CalendarInfo& v, size_t seed) {
  return Hasher(seed)(v.id)(v.name)(v.color)(v.timeZone)(v.writable).value();
}
size_t qHash(const Occurrence& v, size_t seed) {
  return Hasher(seed)(v.id)(v.series)(v.calendar)(v.summary)(v.location)(v.description)(v.allDay)(v.start)(v.end)(
             v.seriesStart)(v.seriesEnd)(v.timeZone)(v.recurrence)(v.repeats)(v.last)(v.meeting)(v.organizer)(
             v.attendees)(v.status)(v.link)
      .value();
}

}  // namespace ambervale::api
