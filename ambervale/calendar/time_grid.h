// The day and week grid's layout: which occurrences go to the all-day strip, which become timed
// blocks clipped to their day and laid out side by side in lanes, and where everything lies in a
// column. Positions follow the wall clock, so a day on which the clocks change still shows 03:00 at
// the 03:00 line.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QList>
#include <QRectF>

#include "ambervale/calendar/calendar_types.h"

namespace ambervale::calendar {

class TimeGrid {
 public:
  // One timed event laid out in one day column.
  struct Placed {
    EventItem item;
    QDateTime start, end;  // clipped to the day; end at least 15 minutes after the real start
    int lane = 0;
    int lanes = 1;
    QString id() const { return item.id(); }
  };
  struct Frame {
    QRectF rect;        // within the column
    double raw = 0;     // bottom − top before the 14-point minimum
  };

  TimeGrid(CalendarContext ctx, QList<QDateTime> days, std::vector<EventItem> events, double hour = 48,
           double gutter = 52);

  const QList<QDateTime>& days() const { return days_; }
  const std::vector<EventItem>& events() const { return events_; }
  double hour() const { return hour_; }
  double gutter() const { return gutter_; }
  const CalendarContext& context() const { return ctx_; }

  static bool isStripItem(const EventItem& e);
  bool hasStrip() const;
  std::vector<EventItem> stripItems(const QDateTime& day) const;
  std::vector<Placed> timed(const QDateTime& day) const;
  // The earliest hour worth showing, 0…8.
  int earliest() const;
  // The hour row scrolled to the top when the grid is first shown.
  int firstScrollHour() const { return std::max(earliest() - 1, 0); }

  double y(const QDateTime& day, const QDateTime& t) const;
  double columnHeight() const { return 24 * hour_; }
  Frame frame(const QDateTime& day, const Placed& p, double width) const;
  // The current-time line's position, only in today's column.
  std::optional<double> nowY(const QDateTime& day) const;
  // The start of the half hour a double click at y stands for; none when it cannot be formed.
  std::optional<QDateTime> slotAt(const QDateTime& day, double y) const;
  // The label of hour n (the short time of n:00), shared by every column.
  QString hourLabel(int n) const;
  // A block's details line: its own start time and " · " with the location when there is one.
  QString details(const EventItem& e) const;
  // The header cell's parts: the abbreviated weekday and the day of the month.
  QString weekday(const QDateTime& day) const;
  QString dayNumber(const QDateTime& day) const;

 private:
  CalendarContext ctx_;
  QList<QDateTime> days_;
  std::vector<EventItem> events_;
  double hour_, gutter_;
};

}  // namespace ambervale::calendar
