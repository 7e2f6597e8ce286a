// The calendar requests: one account's calendars, the occurrences within a span (repeating events
// expanded), saving an event, one occurrence or a whole series, and deleting.
#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "ambervale/api/json.h"
#include "ambervale/api/status.h"

namespace ambervale::api {

struct CalendarInfo {
  QString id, name, color, timeZone;
  bool writable = false;
  bool operator==(const CalendarInfo&) const = default;
};

struct Occurrence {
  QString id, series, calendar, summary, location, description;
  bool allDay = false;
  qint64 start = 0, end = 0;  // ms since 1970, UTC; end exclusive
  std::optional<qint64> seriesStart, seriesEnd;
  QString timeZone;
  std::optional<QStringList> recurrence;
  std::optional<QString> repeats;
  std::optional<qint64> last;
  QString meeting, organizer;
  std::optional<QStringList> attendees;
  QString status, link;

  bool operator==(const Occurrence&) const = default;
  // The instant the views take as the end date: last when present (0 included), else end.
  QDateTime lastDate() const;
};

struct CalendarsList {
  QString email;
  static constexpr std::string_view name = "calendars";
  using Reply = List<CalendarInfo>;
  Json toJson() const;
};

struct OccurrencesList {
  QString email;
  qint64 from = 0, to = 0;
  QStringList calendars;  // empty: all the account's calendars
  static constexpr std::string_view name = "occurrences";
  using Reply = List<Occurrence>;
  Json toJson() const;
};

struct SaveEvent {
  QString email, calendar, id, summary, location, description;
  bool allDay = false;
  QString start, end;  // yyyy-MM-dd for an all-day event, else RFC 3339 with the offset
  QString timeZone;
  bool notify = false;
  QString repeats;
  bool through = true;
  QString series;
  qint64 was = 0;
  static constexpr std::string_view name = "saveEvent";
  using Reply = EmptyReply;
  Json toJson() const;
};

struct DeleteEvent {
  QString email, calendar, id;
  bool notify = false;
  static constexpr std::string_view name = "deleteEvent";
  using Reply = Status;
  Json toJson() const;
};

void read(Reader& r, CalendarInfo& c);
void read(Reader& r, Occurrence& o);

size_t qHash(const CalendarInfo& v, size_t seed = 0);
size_t qHash(const Occurrence& v, size_t seed = 0);

}  // namespace ambervale::api
