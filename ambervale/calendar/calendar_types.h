// The small types every calendar view shares: the span of the calendar screen, one calendar of
// one account and one occurrence as the views show it.
#pragma once

#include <array>
#include <optional>

#include <QDateTime>
#include <QString>

#include "ambervale/api/calendars.h"
#include "ambervale/calendar/calendar_context.h"

namespace ambervale::calendar {

enum class CalendarSpan { day, week, month, year };
inline constexpr std::array kSpans{CalendarSpan::day, CalendarSpan::week, CalendarSpan::month, CalendarSpan::year};

// "Day", "Week", "Month", "Year".
QString rawValue(CalendarSpan s);
// Exactly one of the four raw values, else none.
std::optional<CalendarSpan> spanFrom(const QString& text);
Unit unitOf(CalendarSpan s);

struct CalendarItem {
  QString email;
  api::CalendarInfo info;
  QString id() const { return email + u'|' + info.id; }
  bool operator==(const CalendarItem&) const = default;
};

struct EventItem {
  QString email;
  api::Occurrence occurrence;
  QString id() const { return email + u'|' + occurrence.id; }
  QDateTime start() const;  // the occurrence's own instants (ms / 1000)
  QDateTime end() const;
  // Where the grids of ctx place it: an all-day occurrence covers its dates as its own zone
  // counts them, from the start of the first to the start of the day after the last in ctx.
  QDateTime start(const CalendarContext& ctx) const;
  QDateTime end(const CalendarContext& ctx) const;
  // The summary, or "(no title)" when it is empty.
  QString title() const;
  bool operator==(const EventItem&) const = default;
};

// ctx counting days in the zone an occurrence's all-day dates belong to: the worker gives them as
// midnights of the event's own zone, which may lie on the day before in the user's. ctx itself
// for a timed occurrence or a zone it does not know.
CalendarContext datesOf(const api::Occurrence& o, const CalendarContext& ctx);

inline constexpr const char* kNoTitle = "(no title)";
QDateTime instant(qint64 ms);

// A calendar's colour "#rrggbb" as sRGB components 0…1; none (the accent colour) for a text that
// is not 7 characters or whose last six are no base-16 number. The first character is not read.
struct Rgb {
  double red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};
std::optional<Rgb> colorOf(const std::optional<CalendarItem>& item);

}  // namespace ambervale::calendar
