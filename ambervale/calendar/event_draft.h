// The editable form of one calendar event: made new at a slot or on a day, or from an occurrence
// being changed; the event editor turns it into a "saveEvent" request.
#pragma once

#include <optional>

#include <QDateTime>
#include <QUuid>

#include "ambervale/calendar/calendar_types.h"

namespace ambervale::calendar {

struct EventDraft {
  QUuid id = QUuid::createUuid();
  std::optional<api::Occurrence> occurrence;  // none: a new event
  QString email, calendar, summary, location, notes;
  bool allDay = false;
  QDateTime start, end;  // all-day: an instant of the first day and the start of the last day
  QString repeats;       // "" or "DAILY", "WEEKLY", "MONTHLY", "YEARLY"
  bool notify = false;

  // A one-hour event from at, into calendar (none: no calendar chosen).
  static EventDraft newAt(const QDateTime& at, const std::optional<CalendarItem>& calendar);
  // 09:00–10:00 of the day holding on.
  static EventDraft newOn(const QDateTime& on, const std::optional<CalendarItem>& calendar, const CalendarContext& ctx);
  // A change of an existing occurrence; email is left empty for the caller.
  static EventDraft from(const api::Occurrence& o);

  // ctx counting days where the draft's all-day dates belong: the event's own zone for an
  // existing event (the zone the save names), the user's for a new one or a timed draft.
  CalendarContext dates(const CalendarContext& ctx) const;

  bool isNew() const { return !occurrence.has_value(); }
  bool recurring() const { return occurrence && !occurrence->series.isEmpty(); }
};

}  // namespace ambervale::calendar
