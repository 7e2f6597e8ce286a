// The Month span's layout: up to 42 days from the first day of the week holding the month's first
// day, five or six week rows, and per cell its occurrences and how many of them get a chip.
#pragma once

#include <vector>

#include <QDateTime>
#include <QList>
#include <QSet>

#include "ambervale/calendar/calendar_types.h"

namespace ambervale::calendar {

class MonthGrid {
 public:
  struct Cell {
    QDateTime day, dayEnd;
    std::vector<EventItem> items;
    bool inMonth = false;
    bool isToday = false;
  };
  // Which items of a cell get chips and whether the "N more" caption follows.
  struct Chips {
    int shown = 0;
    int more = 0;  // 0: no caption
    bool operator==(const Chips&) const = default;
  };

  MonthGrid(CalendarContext ctx, Interval month, QDateTime start, std::vector<EventItem> events);

  const QList<QDateTime>& days() const { return days_; }
  int rows() const;
  Cell cell(int index) const;
  // The weekday labels of the seven columns.
  QString weekday(int column) const;
  QString dayNumber(const QDateTime& day) const;
  // A timed chip's start time.
  QString startTime(const EventItem& e) const;
  const Interval& month() const { return month_; }
  const CalendarContext& context() const { return ctx_; }

  // A timed chip's line of room points after its dot: the title has the room first, and the start
  // time follows it only when both fit whole (gap apart); else the title takes the line alone.
  struct TimedLine {
    double title = 0;  // the title's width, elided below its own
    bool time = false;
    bool operator==(const TimedLine&) const = default;
  };
  static TimedLine timedLine(double room, double title, double time, double gap);
  // How many chip lines a cell h points high holds.
  static int fit(double h);
  static Chips chips(int n, int fit);
  // "%lld more" with the number.
  static QString moreText(int n);

 private:
  CalendarContext ctx_;
  Interval month_;
  QDateTime start_;
  std::vector<EventItem> events_;
  QList<QDateTime> days_;
};

// The Year span: twelve mini-months with the days on which something takes place.
class YearGrid {
 public:
  YearGrid(CalendarContext ctx, Interval year, const std::vector<EventItem>& events);
  // The first instants of busy days.
  const QSet<QDateTime>& busyDays() const { return busy_; }
  bool isBusy(const QDateTime& day) const { return busy_.contains(day); }
  // Month i (0…11): its first instant, its 42 days and its end.
  QDateTime month(int i) const;
  QList<QDateTime> monthDays(int i) const;
  bool inMonth(int i, const QDateTime& d) const;
  bool isCurrentMonth(int i) const;
  QString monthName(int i) const;
  QString narrowWeekday(const QDateTime& d) const;
  // The day of the month in the locale's digits, as the month grid writes it.
  QString dayNumber(const QDateTime& d) const;
  const CalendarContext& context() const { return ctx_; }
  // Columns of at least 190 points, 24 apart, within 20-point margins.
  static int columns(double width);

 private:
  CalendarContext ctx_;
  Interval year_;
  QSet<QDateTime> busy_;
};

}  // namespace ambervale::calendar
