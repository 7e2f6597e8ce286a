// The calendar screen and its grids on the offscreen platform over fixture occurrences: what is
// drawn where, what clicks do, and screenshots of a week, a month and a year.
#include <algorithm>

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCharFormat>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ambervale/calendar/calendar_view_widgets.h"
#include "ambervale/calendar/event_sheets_widgets.h"
#include "testing/app/calendar_fixture.h"
#include "testing/app/calendar_widgets_fixture.h"
#include "ambervale/calendar/grids_widgets.h"
#include "testing/app/fake_worker_model.h"

namespace ambervale::calendar {
namespace {

using namespace testing;
using Json = nlohmann::json;
using Model = client::FakeWorkerModel<api::Status>;

// Builds on the fixture's event(), then sets the texts, read as UTF-8. allDay comes after cal
// here, so an all-day item has to name its calendar too.
EventItem named(const char* id, const char* summary, QDateTime s, QDateTime e, const char* cal = "work",
                bool allDay = false, const char* location = "") {
  EventItem i = event(id, s, e, allDay, cal);
  i.occurrence.summary = QString::fromUtf8(summary);
  i.occurrence.location = QString::fromUtf8(location);
  return i;
}

// A busy week in December 2026, with overlaps, an all-day event and a month's worth around it.
std::vector<EventItem> fixtureWeek() {
  // The tests count on these dates. Monday the 14th has four timed events, two of them in "home";
  // the 3rd has nine, enough to overfill a month cell. An all-day end is exclusive: "Office
  // closed" runs from the 18th to the 19th and covers the 18th alone.
  return {
      named("hol", "Office closed", day("2026-12-18"), day("2026-12-19"), "home", true),
      named("trip", "Trip to Lisbon", day("2026-12-19"), day("2026-12-21"), "home", true),
      named("s1", "Stand-up", at("2026-12-14 09:00"), at("2026-12-14 09:15"), "work"),
      named("r1", "Design review", at("2026-12-14 10:00"), at("2026-12-14 12:00"), "work", false, "Room 4"),
      named("r2", "Budget call", at("2026-12-14 10:30"), at("2026-12-14 11:30"), "home"),
      named("r3", "Lunch with Ada", at("2026-12-14 11:00"), at("2026-12-14 12:30"), "home", false, "Canteen"),
      named("s2", "Stand-up", at("2026-12-15 09:00"), at("2026-12-15 09:15"), "work"),
      named("w1", "Planning", at("2026-12-16 13:00"), at("2026-12-16 15:00"), "work"),
      named("w2", "1:1 with Sam", at("2026-12-16 14:00"), at("2026-12-16 14:30"), "work"),
      named("d1", "Dentist", at("2026-12-17 08:30"), at("2026-12-17 09:30"), "home", false, "Main St 5"),
      named("late", "Release", at("2026-12-17 21:00"), at("2026-12-17 23:30"), "work"),
      named("m1", "Quarterly report", at("2026-12-03 14:00"), at("2026-12-03 15:00"), "work"),
      named("m2", "Team dinner", at("2026-12-03 19:00"), at("2026-12-03 22:00"), "home"),
      named("m3", "Call with Tokyo", at("2026-12-03 07:00"), at("2026-12-03 08:00"), "work"),
      named("m4", "Gym", at("2026-12-03 18:00"), at("2026-12-03 19:00"), "home"),
      named("m5", "Invoices", at("2026-12-03 16:00"), at("2026-12-03 16:30"), "work"),
      named("m6", "Piano", at("2026-12-03 17:00"), at("2026-12-03 17:45"), "home"),
      named("m7", "Haircut", at("2026-12-03 12:00"), at("2026-12-03 12:30"), "home"),
      named("m8", "Review notes", at("2026-12-03 10:00"), at("2026-12-03 11:00"), "work"),
      named("m9", "Parcel pickup", at("2026-12-03 12:30"), at("2026-12-03 12:45"), "home"),
      named("y1", "Conference", day("2026-06-08"), day("2026-06-12"), "work", true),
      named("y2", "Birthday", day("2026-03-21"), day("2026-03-22"), "home", true),
  };
}

// What a view needs to run: settings in a temporary file and a model with canned answers. dir is
// declared before settings because the path of settings comes from it. The view takes both model
// and settings by reference, so a test declares its Rig before the view and the view is destroyed
// first.
struct Rig {
  QTemporaryDir dir;
  QSettings settings{dir.filePath("defaults.ini"), QSettings::IniFormat};
  Model model;
  explicit Rig(CalendarSpan span) {
    // Stored before any view is built, so that the view opens in this span.
    settings.setValue(kSpanKey, rawValue(span));
    // The ids are those the fixture events carry as their calendar. Joined to the account they
    // also name the toggles, as in "a@x|home".
    model.answer("calendars", Json::array({{{"id", "work"}, {"name", "Work"}, {"color", "#3f51b5"},
                                            {"timeZone", "Europe/Berlin"}, {"writable", true}},
                                           {{"id", "home"}, {"name", "Home"}, {"color", "#e67c73"},
                                            {"timeZone", "Europe/Berlin"}, {"writable", true}}}));
    // The whole fixture goes into one answer, March and June included, so the same Rig serves the
    // day, week, month and year tests.
    Json list = Json::array();
    for (const auto& e : fixtureWeek()) list.push_back(occurrenceJson(e));
    model.answer("occurrences", list);
  }
  // Shows the view and lets it settle before returning it, so a test can read geometry, visibility
  // and loaded events straight away. Only the locale varies; the rest of the context stays as
  // pinned() gives it.
  std::unique_ptr<CalendarView> view(const QLocale& locale = QLocale(QLocale::English, QLocale::UnitedStates)) {
    CalendarContext ctx = pinned();
    ctx.locale = locale;
    auto v = std::make_unique<CalendarView>(model, settings, ctx, QStringList{"a@x"}, 0);
    v->resize(1180, 760);
    v->show();
    settle();
    return v;
  }
};

TEST(CalendarWidgets, AWeekWithOverlapsAndTheAllDayStrip) {
  Rig rig(CalendarSpan::week);
  auto v = rig.view();
  auto* grid = qobject_cast<TimeGridView*>(v->currentGrid());
  ASSERT_TRUE(grid);
  ASSERT_TRUE(grid->grid());
  EXPECT_EQ(grid->grid()->days().size(), 7);
  EXPECT_TRUE(grid->strip()->isVisible());
  // The earliest block starts 08:30: the area shows 07:00 at its top.
  EXPECT_EQ(grid->grid()->firstScrollHour(), 7);
  // An hour is 48 pixels high and midnight lies 6 below the top of the body, so 07:00 is at 6 +
  // 336 = 342. The bar stops 6 short of that, at 336.
  EXPECT_NEAR(grid->scrollArea()->verticalScrollBar()->value(), 6 + 7 * 48 - 6, 1);
  const auto monday = grid->grid()->timed(day("2026-12-14"));
  ASSERT_EQ(monday.size(), 4u);
  // Index 0 is the 09:00 stand-up, which overlaps nothing. Index 1 is the design review, 10:00 to
  // 12:00; the budget call and the lunch both run beside it from 11:00 to 11:30, hence three
  // lanes.
  EXPECT_EQ(monday[1].lanes, 3);
  auto* picker = v->findChild<QCalendarWidget*>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->selectedDate(), QDate(2026, 12, 16));
  // US English weeks start on Sunday, so this Monday does not come from the locale the view was
  // given.
  EXPECT_EQ(picker->firstDayOfWeek(), Qt::Monday);
  keep(*v, "calendar_week");

  // A double click at 10:00 on Tuesday (column 2 of 7) opens the editor on a new draft from 10:00.
  QWidget* body = grid->scrollArea()->widget();
  // The hour labels take 52 pixels at the left and the seven days share the rest. 1.5 columns in
  // is the middle of Tuesday. The height is 6 + 480 + 10, about 12 minutes past ten, so the
  // expected 10:00 also shows that the start is rounded down.
  const double colW = (body->width() - 52.0) / 7;
  QTest::mouseDClick(body, Qt::LeftButton, {}, QPoint(int(52 + colW * 1.5), 6 + 10 * 48 + 10));
  settle();
  ASSERT_TRUE(v->screen().editing());
  EXPECT_EQ(v->screen().editing()->start, at("2026-12-15 10:00"));
  EXPECT_EQ(v->screen().editing()->end, at("2026-12-15 11:00"));
  ASSERT_TRUE(v->editorSheet());
  v->screen().dismissEditor();
  settle();
  EXPECT_FALSE(v->editorSheet());

  // A click on Monday's stand-up block opens its detail.
  const auto f = grid->grid()->frame(day("2026-12-14"), monday[0], colW);
  QTest::mouseClick(body, Qt::LeftButton, {}, QPoint(int(52 + f.rect.center().x()), int(6 + f.rect.center().y())));
  settle();
  ASSERT_TRUE(v->screen().chosen());
  EXPECT_EQ(v->screen().chosen()->occurrence.id, "s1");
  EXPECT_TRUE(v->detailSheet());
  v->screen().dismissDetail();
  settle();

  // Hiding a calendar removes its blocks at once and sends nothing.
  const size_t sent = rig.model.sent().size();
  auto* home = v->findChild<QCheckBox*>("a@x|home");
  ASSERT_TRUE(home);
  home->setChecked(false);
  // There is no settle() between the toggle and this check, so the grid must have changed within
  // the call itself. The budget call and the lunch go; the stand-up and the design review stay.
  EXPECT_EQ(grid->grid()->timed(day("2026-12-14")).size(), 2u);
  EXPECT_EQ(rig.model.sent().size(), sent);
}

TEST(CalendarWidgets, DayAndWeekScrollToTheEarliestHourEachTimeTheyAreShown) {
  Rig rig(CalendarSpan::week);
  auto v = rig.view();
  auto* grid = qobject_cast<TimeGridView*>(v->currentGrid());
  ASSERT_TRUE(grid);
  QScrollBar* bar = grid->scrollArea()->verticalScrollBar();
  const int earliest = 6 + 7 * 48 - 6;
  EXPECT_NEAR(bar->value(), earliest, 1);
  // Finds a span button by its object name and settles after the click, so the new grid is laid
  // out and scrolled before the bar is read.
  const auto click = [&](const char* name) {
    auto* b = v->findChild<QPushButton*>(name);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    settle();
  };
  bar->setValue(0);  // the user looks at midnight
  click("spanMonth");
  click("spanWeek");
  // The very same widget comes back, still holding the 0 set above unless showing it scrolls
  // again. That is what the next check tells apart.
  EXPECT_EQ(v->currentGrid(), grid);
  EXPECT_NEAR(bar->value(), earliest, 1) << "Week shown again";
  bar->setValue(0);
  // Day shows Wednesday the 16th, whose first event starts at 13:00. The expected position is
  // still 07:00: a late start does not push the morning out of sight.
  click("spanDay");
  EXPECT_NEAR(bar->value(), earliest, 1) << "Day shown";
  // 100 is neither the top nor the 336 of a fresh scroll, so a jump to either would be noticed.
  bar->setValue(100);
  v->screen().load();  // a reload while Day stays on screen does not move it
  settle();
  EXPECT_EQ(bar->value(), 100);
}

TEST(CalendarWidgets, TheMonthPickerSetsTheDayByArrowKeysAndByMouse) {
  Rig rig(CalendarSpan::day);
  auto v = rig.view();
  auto* picker = v->findChild<QCalendarWidget*>();
  // The picker's inner table handles the arrow keys and holds the day cells, so keys and clicks go
  // there and not to the picker itself.
  auto* table = picker->findChild<QAbstractItemView*>();
  ASSERT_TRUE(table);
  // A widget gets keyboard focus only in an active window, so activation has to be complete before
  // setFocus().
  v->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  table->setFocus();
  // The picker knows dates only. The time is taken before the first key to check that each step
  // changes the date and keeps the hour.
  const QTime time = v->screen().context().local(v->screen().day()).time();
  struct Case {
    Qt::Key key;
    QDate want;
  };
  // Each step starts where the last one ended: 16 to 17, a week down to 24, back to 23, a week up
  // to 16. Changing the order changes the expected dates.
  for (const auto& c : {Case{Qt::Key_Right, QDate(2026, 12, 17)}, Case{Qt::Key_Down, QDate(2026, 12, 24)},
                        Case{Qt::Key_Left, QDate(2026, 12, 23)}, Case{Qt::Key_Up, QDate(2026, 12, 16)}}) {
    QTest::keyClick(table, c.key);
    settle();
    EXPECT_EQ(v->screen().context().date(v->screen().day()), c.want) << c.key;
    EXPECT_EQ(v->screen().context().local(v->screen().day()).time(), time) << "the time of day stays";
  }
  EXPECT_EQ(v->screen().title(), "Wednesday, December 16, 2026");
  // A click on another day's cell: the 9th sits one row above the 16th.
  const QModelIndex now = table->currentIndex();
  const QModelIndex up = table->model()->index(now.row() - 1, now.column());
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(up).center());
  settle();
  EXPECT_EQ(v->screen().context().date(v->screen().day()), QDate(2026, 12, 9));
}

// The Day title in the room a window of its least size leaves (820 less the sidebar) and in a
// wide one: a whole form, shorter where the room is short, on a line of its own above the controls
// when even that would not fit beside them; never letters cut off at an edge.
TEST(CalendarWidgets, TheDayTitleFitsItsRoomAtEveryWidth) {
  Rig rig(CalendarSpan::day);
  auto v = rig.view();
  auto* title = v->findChild<QLabel*>("title");
  ASSERT_TRUE(title);
  // The first form is the full title; a shorter one on screen must carry it as its tooltip.
  const QStringList forms = v->screen().titles();
  struct Case {
    int width;
    const char* picture;
  };
  for (auto [width, picture] : {Case{580, "calendar_day_least"}, Case{960, "calendar_day_1200"}, Case{1360, "calendar_day_1600"}}) {
    SCOPED_TRACE(width);
    v->resize(width, 460);
    settle();
    const QString shown = title->text();
    EXPECT_TRUE(forms.contains(shown)) << "a whole form, not a cut one: " << shown.toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width()) << shown.toStdString();
    if (shown != forms.front()) {
      EXPECT_EQ(title->toolTip(), forms.front());
    }
    for (auto* b : v->findChildren<QAbstractButton*>()) {
      // geometry() is relative to the parent, so only buttons with the same parent as the title
      // can be compared with it.
      if (b->isVisible() && b->parentWidget() == title->parentWidget()) {
        EXPECT_FALSE(title->geometry().intersects(b->geometry())) << b->text().toStdString();
      }
    }
    keep(*v, picture);
  }
  v->resize(1360, 460);
  settle();
  EXPECT_EQ(title->text(), "Wednesday, December 16, 2026") << "whole where there is room";
}

TEST(CalendarWidgets, AWeekWithoutAllDayEventsHasNoStrip) {
  TimeGridView view({});
  view.resize(800, 600);
  view.show();
  // One day with a single timed event at 10:00: nothing to put in the strip, and the scroll hour
  // is still 7.
  view.setGrid(TimeGrid(pinned(), {day("2026-12-14")}, {named("a", "A", at("2026-12-14 10:00"), at("2026-12-14 11:00"))}));
  settle();
  EXPECT_FALSE(view.strip()->isVisible());
  EXPECT_EQ(view.grid()->firstScrollHour(), 7);
}

TEST(CalendarWidgets, AMonthWithMoreCells) {
  Rig rig(CalendarSpan::month);
  auto v = rig.view();
  v->screen().setDay(at("2026-12-10 12:00"));
  settle();
  auto* grid = qobject_cast<MonthGridView*>(v->currentGrid());
  ASSERT_TRUE(grid);
  // 1 December 2026 is a Tuesday, so the Monday rows start on 30 November and on 7, 14, 21 and 28
  // December: five.
  EXPECT_EQ(grid->grid()->rows(), 5);
  // 3 December holds nine occurrences; a cell of this height fits fewer.
  const int cellH = (grid->height() - (QFontMetrics(captionFont(grid)).height() + 8)) / 5;
  const auto chips = MonthGrid::chips(9, MonthGrid::fit(cellH));
  EXPECT_GT(chips.more, 0);
  keep(*v, "calendar_month");

  // A click on a day number shows that day in the Day span.
  const double w = grid->width() / 7.0;
  const double headH = QFontMetrics(captionFont(grid)).height() + 8;
  const double rowH = (grid->height() - headH) / 5;
  // The first row starts on Monday 30 November, so its third column, from 2w to 3w, is 2 December.
  // The day number is near the right edge, hence 10 pixels in from 3w.
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(int(3 * w - 10), int(headH + 0 * rowH + 10)));  // Wed 2 Dec
  settle();
  EXPECT_EQ(v->screen().span(), CalendarSpan::day);
  EXPECT_EQ(v->screen().day(), day("2026-12-02"));
  EXPECT_TRUE(qobject_cast<TimeGridView*>(v->currentGrid()));
}

TEST(CalendarWidgets, AYear) {
  Rig rig(CalendarSpan::year);
  auto v = rig.view();
  auto* grid = qobject_cast<YearGridView*>(v->currentGrid());
  ASSERT_TRUE(grid);
  EXPECT_TRUE(grid->grid()->isBusy(day("2026-06-09")));
  EXPECT_TRUE(grid->grid()->isBusy(day("2026-12-03")));
  // The conference ends on the 12th exclusively, so the 11th is its last busy day.
  EXPECT_FALSE(grid->grid()->isBusy(day("2026-06-12")));
  keep(*v, "calendar_year");
  EXPECT_EQ(v->findChild<QToolButton*>("newEvent")->isEnabled(), true);
}

// The header's title, the picker's month and year and the year's month names agree on the
// Gregorian month the grid shows, in each locale's digits and names.
TEST(CalendarWidgets, TitlesAndThePickerNameTheMonthTheGridShows) {
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Persian, QLocale::Iran),
                                QLocale(QLocale::Thai, QLocale::Thailand), QLocale(QLocale::Arabic, QLocale::Egypt)}) {
    SCOPED_TRACE(locale.name().toStdString());
    for (CalendarSpan span : {CalendarSpan::month, CalendarSpan::year}) {
      // A fresh Rig for every pair, so no stored span or loaded state carries over from the last
      // one.
      Rig rig(span);
      auto v = rig.view(locale);
      auto* picker = v->findChild<QCalendarWidget*>();
      ASSERT_TRUE(picker);
      // Qt's own object names for the buttons inside QCalendarWidget.
      auto* monthButton = picker->findChild<QToolButton*>("qt_calendar_monthbutton");
      auto* yearButton = picker->findChild<QToolButton*>("qt_calendar_yearbutton");
      ASSERT_TRUE(monthButton && yearButton);
      const QString pickerMonth = monthButton->text(), pickerYear = yearButton->text();
      EXPECT_EQ(pickerMonth, locale.standaloneMonthName(12));
      auto* title = v->findChild<QLabel*>("title");
      ASSERT_TRUE(title);
      if (span == CalendarSpan::month) {
        // Contained, not equal: the order and the words around month and year differ by locale.
        EXPECT_TRUE(title->text().contains(pickerMonth)) << title->text().toStdString();
        EXPECT_TRUE(title->text().contains(pickerYear)) << title->text().toStdString();
        if (locale.language() == QLocale::Persian) keep(*v, "calendar_month_fa");
      } else {
        EXPECT_EQ(title->text(), pickerYear);
        auto* grid = qobject_cast<YearGridView*>(v->currentGrid());
        ASSERT_TRUE(grid);
        // monthName() counts from 0 and QLocale from 1, so 11 here and 12 above are both December.
        EXPECT_EQ(grid->grid()->monthName(11), pickerMonth);
        if (locale.language() == QLocale::Persian) {
          keep(*v, "calendar_year_fa");
          keep(*picker, "calendar_picker_fa");
        }
      }
    }
  }
}

// The month picker marks the locale's weekend (Friday alone in Iran, Friday and Saturday in
// Egypt), not Saturday and Sunday everywhere; the chevrons are named for the step they take.
TEST(CalendarWidgets, ThePickerMarksTheLocalesWeekendAndTheStepsAreNamed) {
  struct Case {
    QLocale locale;
    std::vector<Qt::DayOfWeek> weekend;
  };
  for (const auto& c : {Case{QLocale(QLocale::English, QLocale::UnitedStates), {Qt::Saturday, Qt::Sunday}},
                        Case{QLocale(QLocale::Persian, QLocale::Iran), {Qt::Friday}},
                        Case{QLocale(QLocale::Thai, QLocale::Thailand), {Qt::Saturday, Qt::Sunday}},
                        Case{QLocale(QLocale::Arabic, QLocale::Egypt), {Qt::Friday, Qt::Saturday}}}) {
    SCOPED_TRACE(c.locale.name().toStdString());
    Rig rig(CalendarSpan::month);
    auto v = rig.view(c.locale);
    auto* picker = v->findChild<QCalendarWidget*>();
    ASSERT_TRUE(picker);
    // Wednesday is in none of the four weekends, so its colour stands for an ordinary day and the
    // test needs no fixed colour.
    const QColor plain = picker->weekdayTextFormat(Qt::Wednesday).foreground().color();
    std::vector<Qt::DayOfWeek> marked;
    for (int d = Qt::Monday; d <= Qt::Sunday; ++d) {
      const auto day = static_cast<Qt::DayOfWeek>(d);
      if (picker->weekdayTextFormat(day).foreground().color() != plain) marked.push_back(day);
    }
    std::vector<Qt::DayOfWeek> want = c.weekend;
    // marked is filled from Monday to Sunday and vectors compare in order, so want has to be in
    // the same order.
    std::ranges::sort(want);
    EXPECT_EQ(marked, want);
    if (c.locale.language() == QLocale::Persian) keep(*picker, "calendar_picker_fa_weekend");
    // Hides the fixture helper of the same name within this loop. It searches all tool buttons
    // under the view, the picker's included, and counts only visible ones.
    auto named = [&](const QString& name) {
      for (auto* b : v->findChildren<QToolButton*>()) {
        if (b->accessibleName() == name && b->isVisible()) return true;
      }
      return false;
    };
    EXPECT_TRUE(named("Previous month"));
    EXPECT_TRUE(named("Next month"));
    EXPECT_TRUE(named("Show previous month"));
    EXPECT_TRUE(named("Show next month"));
    // No button on screen is nameless.
    for (auto* b : v->findChildren<QToolButton*>()) {
      if (b->isVisible()) {
        EXPECT_FALSE(b->accessibleName().isEmpty() && b->text().isEmpty()) << b->objectName().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace ambervale::calendar
