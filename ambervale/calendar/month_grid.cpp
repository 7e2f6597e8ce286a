/*
 * Turns a calendar context, an interval and a set of events into what month and year views draw.
 * MonthGrid fixes its day list in the constructor, and rows(), cell() and weekday() index into
 * that list, so an index past its end gets an empty result. YearGrid instead walks its events
 * once, up front, into a set of day starts, and derives month days on request. Both treat
 * intervals as half-open: an end instant belongs to the next day or month.
 */
#include "ambervale/calendar/month_grid.h"

#include <algorithm>
#include <cmath>

#include <QSet>

#include "ambervale/common/format.h"

namespace ambervale::calendar {
namespace {

QString dayOfMonth(const QDateTime& d, const CalendarContext& ctx) { return common::skeletonDate(d, "d", ctx.locale, ctx.zone); }

}  // namespace

MonthGrid::MonthGrid(CalendarContext ctx, Interval month, QDateTime start, std::vector<EventItem> events)
    : ctx_(std::move(ctx)), month_(std::move(month)), start_(std::move(start)), events_(std::move(events)) {
  for (int i = 0; i < 42; ++i) {
    QDateTime d = ctx_.addDays(start_, i);
    if (d.isValid()) days_.push_back(d);
  }
}

// days_[35] opens the sixth week. A 31-day month whose first day sits at index 5 ends at index 35
// and needs six rows; from index 4 it ends at 34 and five do.
int MonthGrid::rows() const { return days_.size() > 35 && days_[35] < month_.end ? 6 : 5; }

MonthGrid::Cell MonthGrid::cell(int index) const {
  Cell c;
  if (index < 0 || index >= days_.size()) return c;
  c.day = days_[index];
  c.dayEnd = ctx_.addDays(c.day, 1);
  for (const auto& e : events_) {
    // Strict comparisons keep an event that ends at midnight out of the day starting then, while
    // one spanning several days lands in each of their cells.
    if (e.start(ctx_) < c.dayEnd && e.end(ctx_) > c.day) c.items.push_back(e);
  }
  c.inMonth = month_.start <= c.day && c.day < month_.end;
  c.isToday = ctx_.isToday(c.day);
  return c;
}

QString MonthGrid::weekday(int column) const {
  if (column < 0 || column >= days_.size()) return {};
  return common::skeletonDate(days_[column], "EEE", ctx_.locale, ctx_.zone);
}

QString MonthGrid::dayNumber(const QDateTime& day) const { return dayOfMonth(day, ctx_); }

MonthGrid::TimedLine MonthGrid::timedLine(double room, double title, double time, double gap) {
  room = std::max(0.0, room);
  // With room 100, time 30 and gap 4, a title of 60 needs 94 and keeps its time; one of 80 needs
  // 114 and stands alone.
  if (title + gap + time <= room) return {title, true};
  return {std::min(title, room), false};
}

QString MonthGrid::startTime(const EventItem& e) const {
  return common::styledDate(e.start(), common::DateStyle::omitted, common::TimeStyle::shortened, ctx_.locale, ctx_.zone);
}

// A height of 92 gives 68 / 17 = 4 lines, and 91 still only 3.
int MonthGrid::fit(double h) { return std::max(0, static_cast<int>(std::trunc((h - 24) / 17))); }

MonthGrid::Chips MonthGrid::chips(int n, int fit) {
  if (n <= fit) return {n, 0};
  // The caption uses up a line itself: 5 items with 3 lines give 2 chips and "3 more". With a
  // single line, 2 items give no chip and "2 more".
  const int shown = fit >= 2 ? fit - 1 : 0;
  return {shown, n - shown};
}

QString MonthGrid::moreText(int n) { return QStringLiteral("%1 more").arg(n); }

YearGrid::YearGrid(CalendarContext ctx, Interval year, const std::vector<EventItem>& events)
    : ctx_(std::move(ctx)), year_(std::move(year)) {
  for (const auto& e : events) {
    const QDateTime end = e.end(ctx_);
    QDateTime d = ctx_.startOfDay(e.start(ctx_));
    // Days before the year are never shown: start the walk at the year's first day.
    if (d < year_.start) d = year_.start;
    while (d.isValid() && d < end && d < year_.end) {
      // Keys are exact day starts, so isBusy() matches only such an instant; days shared by
      // several events collapse into one entry.
      busy_.insert(d);
      d = ctx_.addDays(d, 1);
    }
  }
}

QDateTime YearGrid::month(int i) const { return ctx_.add(Unit::month, i, year_.start); }

QList<QDateTime> YearGrid::monthDays(int i) const {
  const QDateTime m = month(i);
  QDateTime first = ctx_.interval(Unit::week, m).start;
  // Without a valid week interval the days run from the month's first day instead of a week's.
  if (!first.isValid()) first = m;
  QList<QDateTime> out;
  for (int k = 0; k < 42; ++k) {
    QDateTime d = ctx_.addDays(first, k);
    if (d.isValid()) out.push_back(d);
  }
  return out;
}

bool YearGrid::inMonth(int i, const QDateTime& d) const {
  const QDateTime m = month(i);
  return m <= d && d < ctx_.add(Unit::month, 1, m);
}

bool YearGrid::isCurrentMonth(int i) const {
  const QDate a = ctx_.date(month(i)), b = ctx_.date(ctx_.current());
  return a.year() == b.year() && a.month() == b.month();
}

QString YearGrid::monthName(int i) const { return common::skeletonDate(month(i), "LLLL", ctx_.locale, ctx_.zone); }
QString YearGrid::dayNumber(const QDateTime& d) const { return dayOfMonth(d, ctx_); }
QString YearGrid::narrowWeekday(const QDateTime& d) const { return common::skeletonDate(d, "EEEEE", ctx_.locale, ctx_.zone); }

// n columns need 190n + 24(n - 1), hence the extra 24 before dividing: width 658 gives 642 / 214 =
// 3, and 657 gives 2.
int YearGrid::columns(double width) { return std::max(1, static_cast<int>(std::floor((width - 40 + 24) / (190 + 24)))); }

}  // namespace ambervale::calendar
