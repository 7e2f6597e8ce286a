// The pure layouts: the user's calendar, the time grid's strip, clipping and lanes, its geometry
// (also on days when the clocks change), the month grid's cells and chips, the year's busy days.
#include <gtest/gtest.h>

#include "testing/app/calendar_fixture.h"
#include "ambervale/calendar/month_grid.h"
#include "ambervale/calendar/time_grid.h"

namespace ambervale::calendar {
namespace {

using namespace testing;

// A time that does not exist moves on to the first one after the gap, and a time that occurs twice
// means the earlier of the two.
TEST(CalendarContext, SettingATimeSkippedOrRepeatedByAClockChange) {
  const CalendarContext c = pinned();
  // 29 March 2026: 02:00 jumps to 03:00. 25 October 2026: 03:00 falls back to 02:00.
  EXPECT_EQ(c.dateBySetting(QDate(2026, 3, 29), 2, 30, 0), at("2026-03-29 03:00"));
  // Later on the same day the change has no effect: the wall clock time is kept as asked.
  EXPECT_EQ(c.dateBySetting(QDate(2026, 3, 29), 9, 0, 0), at("2026-03-29 09:00"));
  const auto repeated = c.dateBySetting(QDate(2026, 10, 25), 2, 30, 0);
  ASSERT_TRUE(repeated);
  // Compared in UTC because 02:30 names two instants that day. The first is still in summer time,
  // two hours ahead, hence 00:30.
  EXPECT_EQ(repeated->toUTC(), QDateTime(QDate(2026, 10, 25), QTime(0, 30), QTimeZone::utc()));
  EXPECT_EQ(c.addDays(day("2026-10-25"), 1).toUTC(), day("2026-10-26").toUTC());
  // A day is a step of the calendar, not 24 hours; with the repeated hour this one lasts 25.
  EXPECT_EQ(day("2026-10-25").secsTo(c.addDays(day("2026-10-25"), 1)), 25 * 3600);
}

// Intervals run from a start up to, but not including, the start of the next one. Steps keep the
// time of day.
TEST(CalendarContext, IntervalsAndStepsWithoutWrapping) {
  const CalendarContext c = pinned();
  EXPECT_EQ(c.interval(Unit::week, at("2026-12-16 10:00")), (Interval{day("2026-12-14"), day("2026-12-21")}));
  // The same Wednesday with weeks beginning on Sunday: the week starts one day earlier, on the
  // 13th.
  EXPECT_EQ(pinned({}, Qt::Sunday).interval(Unit::week, at("2026-12-16 10:00")).start, day("2026-12-13"));
  EXPECT_EQ(c.interval(Unit::month, at("2026-02-10 10:00")), (Interval{day("2026-02-01"), day("2026-03-01")}));
  EXPECT_EQ(c.interval(Unit::year, at("2026-02-10 10:00")), (Interval{day("2026-01-01"), day("2027-01-01")}));
  // February 2027 has no 31st, so the day falls back to the month's last one and does not run over
  // into March.
  EXPECT_EQ(c.add(Unit::month, 1, at("2027-01-31 08:15")), at("2027-02-28 08:15"));
  EXPECT_EQ(c.add(Unit::day, -1, at("2026-03-01 12:00")), at("2026-02-28 12:00"));
  EXPECT_EQ(c.add(Unit::week, 1, at("2026-12-30 12:00")), at("2027-01-06 12:00"));
}

struct LaneCase {
  const char* name;
  std::vector<EventItem> events;
  std::vector<std::tuple<const char*, int, int>> want;  // id, lane, lanes in start order
};

// A cluster is a run of events linked by overlaps. Each event gets the lowest free lane, and all
// events of a cluster share its number of lanes, so they come out equally wide. In the chain case
// E3 starts at 10:15, after E1 has left lane 0 at 10:00, and takes that lane; it still counts two
// lanes because E2 links it to E1.
TEST(TimeGridLanes, Table) {
  const std::vector<LaneCase> cases = {
      {"touching events make two clusters",
       {timed("E1", "2026-12-14 09:00", "2026-12-14 10:00"), timed("E2", "2026-12-14 10:00", "2026-12-14 11:00")},
       {{"E1", 0, 1}, {"E2", 0, 1}}},
      {"a freed lane is reused",
       {timed("E1", "2026-12-14 09:00", "2026-12-14 11:00"), timed("E2", "2026-12-14 09:30", "2026-12-14 10:00"),
        timed("E3", "2026-12-14 10:00", "2026-12-14 10:30")},
       {{"E1", 0, 2}, {"E2", 1, 2}, {"E3", 1, 2}}},
      {"a chain keeps one cluster",
       {timed("E1", "2026-12-14 09:00", "2026-12-14 10:00"), timed("E2", "2026-12-14 09:30", "2026-12-14 10:30"),
        timed("E3", "2026-12-14 10:15", "2026-12-14 11:00")},
       {{"E1", 0, 2}, {"E2", 1, 2}, {"E3", 0, 2}}},
      {"equal events keep their order",
       {timed("E1", "2026-12-14 09:00", "2026-12-14 10:00"), timed("E2", "2026-12-14 09:00", "2026-12-14 10:00")},
       {{"E1", 0, 2}, {"E2", 1, 2}}},
      {"two carried over from the day before",
       {timed("A", "2026-12-13 22:00", "2026-12-14 01:00"), timed("B", "2026-12-13 23:00", "2026-12-14 00:30")},
       {{"A", 0, 2}, {"B", 1, 2}}},
      {"all-day and 24-hour events are no blocks",
       {event("D", day("2026-12-14"), day("2026-12-15"), true), timed("F", "2026-12-14 09:00", "2026-12-15 09:00"),
        timed("T", "2026-12-14 12:00", "2026-12-14 13:00")},
       {{"T", 0, 1}}},
  };
  for (const auto& c : cases) {
    TimeGrid g(pinned(), {day("2026-12-14")}, c.events);
    const auto placed = g.timed(day("2026-12-14"));
    // Has to be fatal: the loop below indexes want by the position in placed.
    ASSERT_EQ(placed.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].item.occurrence.id.toStdString(), std::get<0>(c.want[i])) << c.name;
      EXPECT_EQ(placed[i].lane, std::get<1>(c.want[i])) << c.name << " " << i;
      EXPECT_EQ(placed[i].lanes, std::get<2>(c.want[i])) << c.name << " " << i;
    }
  }
}

// An all-day event and one of a full 24 hours go to the strip, on each day they touch. The end is
// exclusive, so D, which ends at midnight, does not reach the 15th, while F, which ends there at
// 09:00, does.
TEST(TimeGridLayout, StripItemsAndClipping) {
  const auto full = timed("F", "2026-12-14 09:00", "2026-12-15 09:00");
  const auto allDay = event("D", day("2026-12-14"), day("2026-12-15"), true);
  TimeGrid g(pinned(), {day("2026-12-14"), day("2026-12-15")}, {allDay, full});
  EXPECT_TRUE(g.hasStrip());
  EXPECT_EQ(g.stripItems(day("2026-12-14")).size(), 2u);
  ASSERT_EQ(g.stripItems(day("2026-12-15")).size(), 1u);  // the all-day one ends at midnight
  EXPECT_EQ(g.stripItems(day("2026-12-15"))[0].occurrence.id, "F");
  EXPECT_FALSE(TimeGrid(pinned(), {day("2026-12-14")}, {timed("T", "2026-12-14 09:00", "2026-12-14 10:00")}).hasStrip());

  // One event seen from one day, with the block it should leave there; without a value the day
  // shows no block.
  struct Clip {
    EventItem e;
    const char* day;
    std::optional<std::pair<const char*, const char*>> block;
  };
  // An event over midnight is cut at the day's edge and appears on both days. One that has no
  // length, or ends before it starts, gets 15 minutes so that it can be seen and clicked. Without
  // length exactly at midnight it shows on neither day.
  const std::vector<Clip> clips = {
      {timed("N", "2026-12-13 22:00", "2026-12-14 02:00"), "2026-12-13", {{"2026-12-13 22:00", "2026-12-14 00:00"}}},
      {timed("N", "2026-12-13 22:00", "2026-12-14 02:00"), "2026-12-14", {{"2026-12-14 00:00", "2026-12-14 02:00"}}},
      {timed("Z", "2026-12-14 10:00", "2026-12-14 10:00"), "2026-12-14", {{"2026-12-14 10:00", "2026-12-14 10:15"}}},
      {timed("Z", "2026-12-14 00:00", "2026-12-14 00:00"), "2026-12-14", std::nullopt},
      {timed("Z", "2026-12-14 00:00", "2026-12-14 00:00"), "2026-12-13", std::nullopt},
      {timed("B", "2026-12-14 10:00", "2026-12-14 09:00"), "2026-12-14", {{"2026-12-14 10:00", "2026-12-14 10:15"}}},
  };
  for (const auto& c : clips) {
    TimeGrid t(pinned(), {day(c.day)}, {c.e});
    const auto p = t.timed(day(c.day));
    ASSERT_EQ(p.size(), c.block ? 1u : 0u) << c.day;
    if (!c.block) continue;
    EXPECT_EQ(p[0].start, at(c.block->first));
    EXPECT_EQ(p[0].end, at(c.block->second));
  }
}

// The earliest hour starts at 8 and moves up only for an earlier block on any of the days. An
// event carried over from the day before begins at midnight here and gives 0.
TEST(TimeGridLayout, EarliestHour) {
  const auto earliest = [](std::vector<EventItem> e) {
    return TimeGrid(pinned(), {day("2026-12-14"), day("2026-12-15")}, e).earliest();
  };
  EXPECT_EQ(earliest({}), 8);
  EXPECT_EQ(earliest({timed("A", "2026-12-15 06:30", "2026-12-15 07:00")}), 6);
  EXPECT_EQ(earliest({timed("A", "2026-12-13 23:00", "2026-12-14 01:00")}), 0);
  EXPECT_EQ(earliest({timed("A", "2026-12-14 10:00", "2026-12-14 11:00")}), 8);
  // Scrolling leaves one hour of room above the earliest one: 8 gives 7.
  EXPECT_EQ(TimeGrid(pinned(), {day("2026-12-14")}, {}).firstScrollHour(), 7);
}

TEST(TimeGridGeometry, FramesSlotsAndTheNowLine) {
  const auto d = day("2026-12-14");
  TimeGrid three(pinned(), {d},
                 {timed("A", "2026-12-14 09:00", "2026-12-14 11:00"), timed("B", "2026-12-14 09:10", "2026-12-14 11:00"),
                  timed("C", "2026-12-14 09:20", "2026-12-14 11:00")});
  const auto p = three.timed(d);
  ASSERT_EQ(p.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // In a column 304 wide the three lanes step by 100 from an inset of 2 and are 98 wide, so they
    // begin at 2, 102 and 202.
    const auto f = three.frame(d, p[i], 304);
    EXPECT_DOUBLE_EQ(f.rect.width(), 98);
    EXPECT_DOUBLE_EQ(f.rect.x(), 2 + 100 * i);
  }
  // Only 00:00 to 00:05 lies on this day: 5 minutes at 48 an hour are 4 high, drawn as 14 so that
  // the block stays visible. The details still name the real start of the evening before.
  TimeGrid carried(pinned(), {d}, {timed("L", "2026-12-13 23:50", "2026-12-14 00:05")});
  const auto f = carried.frame(d, carried.timed(d)[0], 200);
  EXPECT_DOUBLE_EQ(f.rect.y(), 0);
  EXPECT_DOUBLE_EQ(f.raw, 4);
  EXPECT_DOUBLE_EQ(f.rect.height(), 14);
  EXPECT_EQ(carried.details(carried.timed(d)[0].item), "11:50\u202fPM");

  // Slots are half hours, rounded down: 100 / 48 is a little past two o'clock and gives 02:00, and
  // the last half pixel of the day gives 23:30, not the next midnight.
  EXPECT_EQ(three.slotAt(d, 100), at("2026-12-14 02:00"));
  EXPECT_EQ(three.slotAt(d, 0), at("2026-12-14 00:00"));
  EXPECT_EQ(three.slotAt(d, 24 * 48 - 0.5), at("2026-12-14 23:30"));
  EXPECT_DOUBLE_EQ(three.columnHeight(), 1152);

  TimeGrid today(pinned(), {day("2026-12-16"), day("2026-12-17")}, {});
  // The pinned clock stands at 10:30 on 16 December 2026, so the line lies at 10.5 hours.
  EXPECT_DOUBLE_EQ(*today.nowY(day("2026-12-16")), 10.5 * 48);
  EXPECT_FALSE(today.nowY(day("2026-12-17")));
}

TEST(TimeGridGeometry, WallClockOnDaysTheClocksChange) {
  // Fall back: a 25-hour day; 23:00 local still lies at the 23:00 line and its column ends at 24 h.
  const auto autumn = day("2026-10-25");
  TimeGrid g(pinned(), {autumn}, {timed("Late", "2026-10-25 23:00", "2026-10-25 23:30")});
  // Positions come from the wall clock and not from the time elapsed: by 23:00 this day has run
  // for 24 hours, yet the line is at 23 * 48 = 1104.
  EXPECT_DOUBLE_EQ(g.y(autumn, at("2026-10-25 23:00")), 23 * 48);
  // The next midnight ends the column at 1152. Counted by elapsed time it would be 1200 and fall
  // below the grid.
  EXPECT_DOUBLE_EQ(g.y(autumn, pinned().addDays(autumn, 1)), 24 * 48);
  EXPECT_EQ(g.slotAt(autumn, 22 * 48 + 5), at("2026-10-25 22:00"));
  EXPECT_EQ(g.timed(autumn)[0].end, at("2026-10-25 23:30"));
  // Spring forward: a 23-hour day; 03:00 local lies at the 03:00 line; a click at 02:00 gives 03:00.
  const auto spring = day("2026-03-29");
  TimeGrid s(pinned(), {spring}, {});
  EXPECT_DOUBLE_EQ(s.y(spring, at("2026-03-29 03:00")), 3 * 48);
  EXPECT_EQ(s.slotAt(spring, 2 * 48 + 1), at("2026-03-29 03:00"));
  // The label of the skipped hour reads 3:00 as well, in step with the slot a click there gives.
  // Later hours carry their own labels.
  EXPECT_EQ(s.hourLabel(2), "3:00\u202fAM");
  EXPECT_EQ(s.hourLabel(13), "1:00\u202fPM");
}

TEST(MonthGridLayout, RowsCellsAndChips) {
  const CalendarContext c = pinned();
  // Builds the grid as the Month view needs it: the month's interval, and as its first cell the
  // start of the week that holds the 1st.
  const auto grid = [&](const char* month, std::vector<EventItem> e = {}) {
    const Interval m = c.interval(Unit::month, day(month));
    return MonthGrid(c, m, c.interval(Unit::week, m.start).start, e);
  };
  EXPECT_EQ(grid("2026-08-01").rows(), 6);  // Saturday the 1st: 31 days reach a sixth row
  EXPECT_EQ(grid("2026-09-01").rows(), 5);  // the sixth row would begin on 5 October
  EXPECT_EQ(grid("2027-02-01").rows(), 5);  // 1 February 2027 is a Monday: four rows, shown with five
  const auto feb = grid("2027-02-01");
  EXPECT_FALSE(feb.cell(28).inMonth);  // 1 March, dimmed
  EXPECT_TRUE(feb.cell(27).inMonth);
  EXPECT_EQ(feb.weekday(0), "Mon");

  // D ends at midnight and stays on one day, Z has no length at midnight and shows nowhere, Z10
  // has no length at 10:00 but is kept, and M covers three days.
  const auto dec = grid("2026-12-01", {event("D", day("2026-12-14"), day("2026-12-15"), true),
                                       timed("Z", "2026-12-15 00:00", "2026-12-15 00:00"),
                                       timed("Z10", "2026-12-15 10:00", "2026-12-15 10:00"),
                                       timed("M", "2026-12-15 22:00", "2026-12-17 02:00")});
  const auto ids = [&](int i) {
    QStringList out;
    for (const auto& e : dec.cell(i).items) out << e.occurrence.id;
    return out.join(',');
  };
  // December 2026 begins on a Tuesday: cell 0 is Monday 30 November.
  EXPECT_EQ(dec.cell(0).day, day("2026-11-30"));
  // Cell 14 is 14 days after 30 November, so the index equals the day of December throughout these
  // checks.
  EXPECT_EQ(ids(14), "D");
  EXPECT_EQ(ids(15), "Z10,M");
  EXPECT_EQ(ids(16), "M");
  EXPECT_EQ(ids(17), "M");
  EXPECT_EQ(ids(18), "");
  EXPECT_TRUE(dec.cell(16).isToday);

  // The height needed for the first chip line is 41. A cell too low even for its number gives 0,
  // not a negative count.
  EXPECT_EQ(MonthGrid::fit(40), 0);
  EXPECT_EQ(MonthGrid::fit(41), 1);
  EXPECT_EQ(MonthGrid::fit(10), 0);
  // The arguments are the items and the lines that fit, the result the chips shown and those left
  // over. If something is left over, one line is given up for the text that says so; with a single
  // line for two items that leaves no chip at all.
  EXPECT_EQ(MonthGrid::chips(5, 3), (MonthGrid::Chips{2, 3}));
  EXPECT_EQ(MonthGrid::chips(2, 1), (MonthGrid::Chips{0, 2}));
  EXPECT_EQ(MonthGrid::chips(1, 1), (MonthGrid::Chips{1, 0}));
  EXPECT_EQ(MonthGrid::chips(3, 0), (MonthGrid::Chips{0, 3}));
  EXPECT_EQ(MonthGrid::moreText(3), "3 more");
}

// A timed chip in the Month view: the title has the line first; the time only beside a whole title.
TEST(MonthGridLayout, TheTitleHasTheRoomBeforeTheTime) {
  using L = MonthGrid::TimedLine;
  struct Case {
    const char* name;
    double room, title, time;
    L want;
  };
  // The fourth argument below is the gap, so 80 + 4 + 50 = 134 is the narrowest room for both. A
  // title wider than the room gets the whole room and is cut, and a negative room counts as 0.
  for (const auto& c : {Case{"both fit", 200, 80, 50, L{80, true}}, Case{"just fit", 134, 80, 50, L{80, true}},
                        Case{"a point short: the time goes", 133, 80, 50, L{80, false}},
                        Case{"a long title takes the line", 90, 140, 50, L{90, false}},
                        Case{"no room", -4, 30, 50, L{0, false}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MonthGrid::timedLine(c.room, c.title, c.time, 4), c.want);
  }
}

// The weekend is the locale's: the days that are not its working days.
TEST(CalendarContext, TheWeekendIsTheLocales) {
  struct Case {
    QLocale locale;
    QList<Qt::DayOfWeek> weekend;
  };
  for (const auto& c : {Case{QLocale(QLocale::English, QLocale::UnitedStates), {Qt::Saturday, Qt::Sunday}},
                        Case{QLocale(QLocale::Persian, QLocale::Iran), {Qt::Friday}},
                        Case{QLocale(QLocale::Thai, QLocale::Thailand), {Qt::Saturday, Qt::Sunday}},
                        Case{QLocale(QLocale::Arabic, QLocale::Egypt), {Qt::Friday, Qt::Saturday}}}) {
    SCOPED_TRACE(c.locale.name().toStdString());
    CalendarContext ctx;
    ctx.locale = c.locale;
    QList<Qt::DayOfWeek> weekend;
    // The days are gathered from Monday to Sunday, so each expected list has to be in that order
    // too: Friday before Saturday for Egypt.
    for (int d = Qt::Monday; d <= Qt::Sunday; ++d) {
      if (ctx.isWeekend(static_cast<Qt::DayOfWeek>(d))) weekend << static_cast<Qt::DayOfWeek>(d);
    }
    EXPECT_EQ(weekend, c.weekend);
  }
}

// An event marks each day it touches, cut to the year shown: O began in 1990 but marks only 1 and
// 2 January, and P stops at 31 December. D leaves out its exclusive end, 6 May, and Z, without
// length at midnight, marks nothing.
TEST(YearGridLayout, BusyDaysAndColumns) {
  const CalendarContext c = pinned();
  const Interval y = c.interval(Unit::year, day("2026-06-01"));
  YearGrid g(c, y,
             {timed("A", "2026-03-03 10:00", "2026-03-03 11:00"), timed("N", "2026-04-01 22:00", "2026-04-02 02:00"),
              event("D", day("2026-05-04"), day("2026-05-06"), true), timed("Z", "2026-06-01 00:00", "2026-06-01 00:00"),
              timed("Z10", "2026-06-02 10:00", "2026-06-02 10:00"), timed("P", "2026-12-30 10:00", "2027-01-03 10:00"),
              timed("O", "1990-01-01 10:00", "2026-01-02 10:00")});
  QStringList busy;
  for (const auto& d : g.busyDays()) busy << c.date(d).toString(Qt::ISODate);
  // Sorted first, so that the test does not depend on the order in which busyDays hands out its
  // days; ISO dates sort by time as text.
  busy.sort();
  EXPECT_EQ(busy.join(','),
            "2026-01-01,2026-01-02,2026-03-03,2026-04-01,2026-04-02,2026-05-04,2026-05-05,2026-06-02,2026-12-30,2026-12-31");
  // Six full weeks, starting with the Monday on or before the 1st. 1 January 2026 is a Thursday,
  // so the list opens with 29 December.
  EXPECT_EQ(g.monthDays(0).size(), 42);
  EXPECT_EQ(g.monthDays(0).front(), day("2025-12-29"));
  EXPECT_TRUE(g.isCurrentMonth(11));
  EXPECT_FALSE(g.isCurrentMonth(10));
  // Months count from 0, so 11 is the December of the pinned clock. The same month of another year
  // is not the current one.
  EXPECT_FALSE(YearGrid(c, c.interval(Unit::year, day("2025-06-01")), {}).isCurrentMonth(11));
  EXPECT_EQ(g.monthName(0), "January");
  EXPECT_EQ(g.narrowWeekday(day("2026-12-14")), "M");
  EXPECT_EQ(YearGrid::columns(1000), 4);
  // A width too small for a month still gives one column, which callers rely on when they divide
  // by the result.
  EXPECT_EQ(YearGrid::columns(100), 1);
}

TEST(YearGridLayout, DayNumbersInTheLocalesDigitsAsTheMonthGrid) {
  struct Case {
    QLocale locale;
    const char* want;  // 14 December 2026
  };
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "14"},
      {QLocale(QLocale::Arabic, QLocale::Egypt), "\u0661\u0664"},
      {QLocale(QLocale::Persian, QLocale::Iran), "\u06F1\u06F4"},
      {QLocale(QLocale::Bangla, QLocale::Bangladesh), "\u09E7\u09EA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    CalendarContext ctx = pinned();
    ctx.locale = c.locale;
    const Interval y = ctx.interval(Unit::year, day("2026-06-01"));
    const Interval m = ctx.interval(Unit::month, day("2026-12-01"));
    const MonthGrid month(ctx, m, ctx.interval(Unit::week, m.start).start, {});
    const YearGrid year(ctx, y, {});
    // The two grids must agree for each locale, whatever digits it uses.
    EXPECT_EQ(year.dayNumber(day("2026-12-14")).toStdString(), month.dayNumber(day("2026-12-14")).toStdString());
    // For Persian only that agreement is checked, not the literal digits.
    if (c.locale.language() != QLocale::Persian) {
      EXPECT_EQ(year.dayNumber(day("2026-12-14")), QString::fromUtf8(c.want));
    }
  }
}

// A Berlin all-day event seen from New York: the worker gives Berlin's midnights, which are
// 18:00 of the day before there; every grid still shows it on its own dates.
TEST(AllDayDates, KeepTheirDaysInAZoneWestOfTheEvents) {
  // Both the current time and the zone are moved to New York, while the event helpers go on making
  // Berlin times.
  CalendarContext ny = pinned(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone("America/New_York")));
  ny.zone = QTimeZone("America/New_York");
  const auto nyDay = [&](const char* d) { return QDate::fromString(QString::fromUtf8(d), Qt::ISODate).startOfDay(ny.zone); };
  // As an instant the start is 15 December, 18:00 in New York. The dates have to be read in the
  // event's own zone and then placed at New York's midnights.
  const EventItem party = event("P", day("2026-12-16"), day("2026-12-17"), true);  // Europe/Berlin
  EXPECT_EQ(party.start(ny), nyDay("2026-12-16"));
  EXPECT_EQ(party.end(ny), nyDay("2026-12-17"));
  EventItem timedOne = timed("T", "2026-12-16 00:00", "2026-12-16 01:00");
  EXPECT_EQ(timedOne.start(ny), timedOne.start()) << "a timed event keeps its instants";
  EventItem unknown = party;
  // Without a usable zone the instant is read in New York, where it is still the 15th; the event
  // then shows a day early but is not lost.
  unknown.occurrence.timeZone = "Nowhere/Atlantis";
  EXPECT_EQ(unknown.start(ny), nyDay("2026-12-15")) << "an unknown zone falls back to the user's";

  const Interval m = ny.interval(Unit::month, nyDay("2026-12-01"));
  const MonthGrid month(ny, m, ny.interval(Unit::week, m.start).start, {party});
  QStringList cells;
  // All 42 cells are looked at, so a second appearance on a neighbouring day would be noticed as
  // well.
  for (int i = 0; i < 42; ++i) {
    if (!month.cell(i).items.empty()) cells << ny.date(month.cell(i).day).toString(Qt::ISODate);
  }
  EXPECT_EQ(cells.join(','), "2026-12-16");
  const TimeGrid week(ny, {nyDay("2026-12-15"), nyDay("2026-12-16"), nyDay("2026-12-17")}, {party}, 48, 52);
  // The days on both sides must stay empty: the one before would be hit by the raw start, the one
  // after by counting the end as part of the event.
  EXPECT_TRUE(week.stripItems(nyDay("2026-12-15")).empty());
  EXPECT_EQ(week.stripItems(nyDay("2026-12-16")).size(), 1u);
  EXPECT_TRUE(week.stripItems(nyDay("2026-12-17")).empty());
  YearGrid year(ny, ny.interval(Unit::year, nyDay("2026-06-01")), {party});
  // Fatal, because the next line dereferences the first busy day.
  ASSERT_EQ(year.busyDays().size(), 1);
  EXPECT_EQ(ny.date(*year.busyDays().begin()), QDate(2026, 12, 16));
}

}  // namespace
}  // namespace ambervale::calendar
