/*
 * Makes the draft an event is edited in, blank through newOn and newAt or copied from an
 * occurrence, and picks the context its dates are read in.
 */
#include "ambervale/calendar/event_draft.h"

namespace ambervale::calendar {
namespace {

QDateTime fromMs(qint64 ms) {
  // Milliseconds divided in double precision, so fractions of a second survive.
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

}  // namespace

EventDraft EventDraft::newAt(const QDateTime& at, const std::optional<CalendarItem>& calendar) {
  EventDraft d;
  if (calendar) {
    d.email = calendar->email;
    d.calendar = calendar->info.id;
  }
  d.start = at;
  d.end = at.addSecs(3600);
  return d;
}

EventDraft EventDraft::newOn(const QDateTime& on, const std::optional<CalendarItem>& calendar, const CalendarContext& ctx) {
  // Without a 09:00 on that date, the given moment itself is the start.
  const auto nine = ctx.dateBySetting(ctx.date(on), 9, 0, 0);
  return newAt(nine.value_or(on), calendar);
}

EventDraft EventDraft::from(const api::Occurrence& o) {
  EventDraft d;
  d.occurrence = o;
  d.calendar = o.calendar;
  d.summary = o.summary;
  d.location = o.location;
  d.notes = o.description;
  d.allDay = o.allDay;
  d.start = fromMs(o.start);
  // An all-day draft ends on its last day, not at the occurrence's end.
  d.end = o.allDay ? o.lastDate() : fromMs(o.end);
  d.repeats = o.repeats.value_or(QString());
  return d;
}

CalendarContext EventDraft::dates(const CalendarContext& ctx) const {
  if (!allDay || !occurrence) return ctx;
  api::Occurrence own = *occurrence;
  // The draft may have become all-day after from() copied a timed occurrence.
  own.allDay = true;
  return datesOf(own, ctx);
}

}  // namespace ambervale::calendar
