/*
 * Translates spans to and from their text and units, places occurrences on the calendar and reads
 * calendar colours. Timed occurrences keep their instants; for all-day ones datesOf() supplies the
 * zone in which the date is read, and that date then becomes a start of day in the view's zone.
 */
#include "ambervale/calendar/calendar_types.h"

namespace ambervale::calendar {

// The text is both the button's label and the stored setting, so changing it makes an earlier
// stored choice unreadable to spanFrom().
QString rawValue(CalendarSpan s) {
  switch (s) {
    case CalendarSpan::day: return QStringLiteral("Day");
    case CalendarSpan::week: return QStringLiteral("Week");
    case CalendarSpan::month: return QStringLiteral("Month");
    case CalendarSpan::year: return QStringLiteral("Year");
  }
  return {};
}

std::optional<CalendarSpan> spanFrom(const QString& text) {
  for (CalendarSpan s : kSpans) {
    if (rawValue(s) == text) return s;
  }
  return std::nullopt;
}

Unit unitOf(CalendarSpan s) {
  switch (s) {
    case CalendarSpan::day: return Unit::day;
    case CalendarSpan::week: return Unit::week;
    case CalendarSpan::month: return Unit::month;
    case CalendarSpan::year: return Unit::year;
  }
  return Unit::day;
}

QDateTime instant(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

QDateTime EventItem::start() const { return instant(occurrence.start); }
QDateTime EventItem::end() const { return instant(occurrence.end); }
QDateTime EventItem::start(const CalendarContext& ctx) const {
  if (!occurrence.allDay) return start();
  // Midnight of 10 May in Tokyo is 15:00 UTC on 9 May. Read in Tokyo's zone it is still the 10th,
  // so a view in London starts it at its own 10 May.
  return ctx.startOfDay(datesOf(occurrence, ctx).date(start()));
}

QDateTime EventItem::end(const CalendarContext& ctx) const {
  if (!occurrence.allDay) return end();
  return ctx.startOfDay(datesOf(occurrence, ctx).date(end()));
}

CalendarContext datesOf(const api::Occurrence& o, const CalendarContext& ctx) {
  CalendarContext c = ctx;
  if (!o.allDay || o.timeZone.isEmpty()) return c;
  const QTimeZone own(o.timeZone.toUtf8());
  if (own.isValid()) c.zone = own;
  return c;
}

QString EventItem::title() const {
  return occurrence.summary.isEmpty() ? QString::fromUtf8(kNoTitle) : occurrence.summary;
}

std::optional<Rgb> colorOf(const std::optional<CalendarItem>& item) {
  if (!item) return std::nullopt;
  const QString& c = item->info.color;
  if (c.size() != 7) return std::nullopt;
  bool ok = false;
  const uint v = c.mid(1).toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  // "#ff8000" reads as 0xff8000: red 255 / 255 = 1, green 128 / 255 or about 0.5, blue 0.
  return Rgb{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

}  // namespace ambervale::calendar
