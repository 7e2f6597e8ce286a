// The calendar screen over a scripted worker model: range and loaded windows, the keyed load with
// per-account failures and the generation guard, hidden calendars, colours, the header, the draft.
#include <functional>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ambervale/calendar/calendar_screen.h"
#include "testing/app/calendar_fixture.h"
#include "testing/app/fake_worker_model.h"

namespace ambervale::calendar {
namespace {

using namespace testing;
using Json = nlohmann::json;
using Model = client::FakeWorkerModel<api::Status>;

// Builds one calendar as the worker's "calendars" answer gives it. The name follows from the id,
// so tests vary only what the screen decides on: whether events can be created in it, and whether
// its colour text can be parsed.
Json calendarJson(const char* id, bool writable = true, const char* color = "#3f51b5") {
  return {{"id", id}, {"name", std::string("Cal ") + id}, {"color", color}, {"timeZone", "Europe/Berlin"},
          {"writable", writable}};
}

// Each test gets its own ini file, so a stored span never leaks from one test into the next. dir
// must stay declared before settings: settings is opened on a path inside it, and members are
// destroyed in reverse order, so the directory outlives the file's last write. All screens of one
// test share the model, whose list of sent requests grows until clearSent().
struct Screen : ::testing::Test {
  QTemporaryDir dir;
  QSettings settings{dir.filePath("s.ini"), QSettings::IniFormat};
  Model model;

  // The span is not a constructor argument: the screen picks it up from the settings, so it has to
  // be stored before the screen is built. A second call in the same test overwrites the stored
  // value.
  std::unique_ptr<CalendarScreen> make(QStringList emails, CalendarSpan span = CalendarSpan::week) {
    settings.setValue(kSpanKey, rawValue(span));
    auto s = std::make_unique<CalendarScreen>(model, settings, pinned(), emails, 0);
    return s;
  }
  // Runs a fixed number of event loop passes instead of waiting for a condition. That is enough
  // for the chained requests of several accounts, and it also lets a test show that nothing was
  // sent.
  void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
};

// range() is the period the header names, loaded() the one requested from the worker; they differ
// only for Month here. Ends are exclusive: Wednesday 16 December in Week gives Monday 14 to Monday
// 21. The 25 October row is the day Berlin leaves summer time, 25 hours long, so its end must be
// the next midnight and not the start plus 24 hours.
TEST_F(Screen, RangeAndLoadedWindows) {
  struct Case {
    CalendarSpan span;
    const char* day;
    const char *rangeStart, *rangeEnd, *loadedStart, *loadedEnd;
  };
  const std::vector<Case> cases = {
      {CalendarSpan::day, "2026-12-16", "2026-12-16", "2026-12-17", "2026-12-16", "2026-12-17"},
      {CalendarSpan::week, "2026-12-16", "2026-12-14", "2026-12-21", "2026-12-14", "2026-12-21"},
      // July 2026 begins on a Wednesday: the window starts on the Monday before, for 42 days.
      {CalendarSpan::month, "2026-07-20", "2026-07-01", "2026-08-01", "2026-06-29", "2026-08-10"},
      {CalendarSpan::year, "2026-07-20", "2026-01-01", "2027-01-01", "2026-01-01", "2027-01-01"},
      {CalendarSpan::day, "2026-10-25", "2026-10-25", "2026-10-26", "2026-10-25", "2026-10-26"},
  };
  for (const auto& c : cases) {
    auto s = make({}, c.span);
    // An afternoon time shows that the windows are cut at midnight and do not start from the
    // chosen moment.
    s->setDay(at((std::string(c.day) + " 15:00").c_str()));
    EXPECT_EQ(s->range(), (Interval{day(c.rangeStart), day(c.rangeEnd)})) << rawValue(c.span).toStdString();
    EXPECT_EQ(s->loaded(), (Interval{day(c.loadedStart), day(c.loadedEnd)})) << rawValue(c.span).toStdString();
  }
}

// One load walks the accounts one after another, asking for the calendars and then the occurrences
// of each. A refusal for b@x skips only that account's occurrences and is kept as the problem,
// while c@x is still loaded.
TEST_F(Screen, LoadsEachAccountInOrderAndGoesOnAfterAFailure) {
  model.answerWith("calendars", [](const Json& b) -> Model::Answer {
    if (b["email"] == "b@x") return std::unexpected(client::ZumbrelError::Refused("no such account"));
    return Json::array({calendarJson(b["email"] == "a@x" ? "work" : "home")});
  });
  // A is answered before A2 although A2 starts a day earlier, and A and C start together, so the
  // result shows both the sorting and how ties are broken.
  const auto a = event("A", at("2026-12-15 09:00"), at("2026-12-15 10:00"), false, "work", "a@x");
  const auto a2 = event("A2", at("2026-12-14 09:00"), at("2026-12-14 10:00"), false, "work", "a@x");
  const auto c = event("C", at("2026-12-15 09:00"), at("2026-12-15 11:00"), false, "home", "c@x");
  model.answerWith("occurrences", [&](const Json& b) -> Model::Answer {
    if (b["email"] == "a@x") return Json::array({occurrenceJson(a), occurrenceJson(a2)});
    return Json::array({occurrenceJson(c)});
  });
  auto s = make({"a@x", "b@x", "c@x"}, CalendarSpan::month);
  s->refresh();
  settle();
  const auto sent = model.sent();
  QStringList names;
  // Joins request name and account, so that one string checks the order, the skipped request of
  // b@x and the absence of extra requests.
  for (const auto& r : sent) names << r.name + u':' + QString::fromStdString(r.body["email"].get<std::string>());
  EXPECT_EQ(names.join(','), "calendars:a@x,occurrences:a@x,calendars:b@x,calendars:c@x,occurrences:c@x");
  const auto occ = model.sent("occurrences").front().body;
  // The request covers the loaded window, not the month itself. December 2026 begins on a Tuesday,
  // so the window starts on Monday 30 November and ends 42 days later, on 11 January.
  EXPECT_EQ(occ["from"], day("2026-11-30").toMSecsSinceEpoch());
  EXPECT_EQ(occ["to"], day("2027-01-11").toMSecsSinceEpoch());
  // The calendar list goes out empty even though the account's calendars have just been answered.
  EXPECT_EQ(occ["calendars"], Json::array());
  // Loading does not raise the busy sign, unlike the requests that save or delete an event.
  EXPECT_FALSE(model.sent().front().showsBusy);

  ASSERT_EQ(s->calendars().size(), 2u);
  // The id joins account and calendar id with a bar, so equal calendar ids in two accounts stay
  // apart.
  EXPECT_EQ(s->calendars()[1].id(), "c@x|home");
  QStringList ids;
  for (const auto& e : s->events()) ids << e.id();
  EXPECT_EQ(ids.join(','), "a@x|A2,a@x|A,c@x|C");  // by start; equal starts keep the account order
  EXPECT_EQ(s->problem().value_or(""), "b@x: no such account");
  // Both loaded calendars are writable; the first in account order is taken.
  EXPECT_EQ(s->writable()->id(), "a@x|work");

  // Another day of the same window loads nothing; a new window loads again.
  model.clearSent();
  s->setDay(at("2026-12-20 10:00"));
  settle();
  EXPECT_TRUE(model.sent().empty());
  // The single day lies inside the 42 days already loaded, yet it is a different window, so it is
  // requested afresh.
  s->setSpan(CalendarSpan::day);
  settle();
  EXPECT_FALSE(model.sent().empty());
}

// Covers the two ends of loading: an empty account list, and a switch to a smaller window inside
// the one already loaded.
TEST_F(Screen, NoAccountsSendNothingAndAWeekToDaySwitchLoads) {
  auto none = make({});
  none->refresh();
  settle();
  EXPECT_TRUE(model.sent().empty());
  // A load with no accounts still counts as finished, without a request and without a problem.
  EXPECT_EQ(none->loadsFinished(), 1);
  EXPECT_FALSE(none->problem());
  EXPECT_FALSE(none->canCreate());

  model.answer("calendars", Json::array({calendarJson("ro", false)}));
  model.answer("occurrences", Json::array());
  auto s = make({"a@x"});
  s->refresh();
  settle();
  EXPECT_FALSE(s->canCreate());  // read-only calendars only
  model.clearSent();
  // The week shown is 14 to 21 December, so moving to the 18th leaves the loaded window as it is.
  s->setDay(at("2026-12-18 09:00"));  // inside the shown week
  settle();
  EXPECT_TRUE(model.sent().empty());
  s->setSpan(CalendarSpan::day);
  settle();
  // One account means one occurrences request for the new window.
  EXPECT_EQ(model.sent("occurrences").size(), 1u);
  // setSpan() also stores the choice, in the exact spelling that storedSpan() accepts.
  EXPECT_EQ(settings.value(kSpanKey).toString(), "Day");
}

TEST_F(Screen, ASupersededLoadIsDropped) {
  // While held, answers wait until deliver() releases them one at a time, which lets the second
  // load begin before the first has heard anything.
  model.hold(true);
  model.answerOnce("calendars", Json::array({calendarJson("old")}));
  model.answer("calendars", Json::array({calendarJson("new")}));
  model.answer("occurrences", Json::array());
  auto s = make({"a@x"});
  s->refresh();
  s->load();  // a second load starts before the first has answered
  // The first delivery brings "old" to the superseded load, which drops it and asks for no
  // occurrences. The next two bring "new" and then its occurrences. If the old load went on, the
  // calendars or the finished count would differ.
  model.deliver();
  model.deliver();
  model.deliver();
  ASSERT_EQ(s->calendars().size(), 1u);
  EXPECT_EQ(s->calendars()[0].info.id, "new");
  EXPECT_EQ(s->loadsFinished(), 1);
}

// Day and Week scroll their grid each time they come on screen, and again once that window's
// occurrences are in; nothing else scrolls it.
TEST_F(Screen, TheTimeGridScrollsEachTimeDayOrWeekComesOnScreen) {
  model.answer("calendars", Json::array({calendarJson("work")}));
  model.answer("occurrences", Json::array());
  // Holding the answers makes the time between showing a window and having its occurrences visible
  // to the steps below.
  model.hold(true);
  auto s = make({"a@x"}, CalendarSpan::week);
  s->refresh();
  struct Step {
    const char* what;
    std::function<void()> act;
    // While the occurrences are still loading a scroll stays due, so taking it twice gives true
    // both times. Once they are in, the first take uses it up and the second gives false.
    bool wantFirst, wantAgain;  // taken once, then taken again at once
  };
  // The steps run on one screen and each starts where the last one ended, so their order matters.
  // Two deliveries answer one load of the single account: its calendars, then its occurrences.
  // Going back to Week without delivering therefore leaves the scroll due until the following
  // step.
  const std::vector<Step> steps = {
      {"first show, loading", [] {}, true, true},
      {"its occurrences in", [&] { model.deliver(); model.deliver(); }, true, false},
      {"a reload of the same week", [&] { s->load(); model.deliver(); model.deliver(); }, false, false},
      {"another day of the week", [&] { s->setDay(at("2026-12-17 10:00")); }, false, false},
      {"Month", [&] { s->setSpan(CalendarSpan::month); model.deliver(); model.deliver(); }, false, false},
      {"back to Week, loading", [&] { s->setSpan(CalendarSpan::week); }, true, true},
      {"its occurrences in", [&] { model.deliver(); model.deliver(); }, true, false},
      {"Day", [&] { s->setSpan(CalendarSpan::day); model.deliver(); model.deliver(); }, true, false},
      {"the screen shown again", [&] { s->shown(); }, true, false},
      {"Year, then a day picked in it", [&] { s->setSpan(CalendarSpan::year); s->show(at("2026-03-03 10:00")); model.deliver(); model.deliver(); }, true, false},
  };
  for (const auto& st : steps) {
    st.act();
    // No settle() is needed in between, because deliver() has the answer handled before it
    // returns.
    const bool first = s->takeTimeGridScroll();
    const bool again = s->takeTimeGridScroll();
    EXPECT_EQ(first, st.wantFirst) << st.what;
    EXPECT_EQ(again, st.wantAgain) << st.what;
  }
}

// titles() lists the forms from longest to shortest and title() is the first of them. fitTitle()
// then chooses by measured width, and titleBesideControls() decides whether the title shares the
// row with the controls.
TEST_F(Screen, TitlesPerWidthAndLocale) {
  struct Case {
    QLocale locale;
    CalendarSpan span;
    QStringList forms;
  };
  const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  const std::vector<Case> cases = {
      {en, CalendarSpan::day, {"Wednesday, December 16, 2026", "Wed, Dec 16, 2026", "Dec 16, 2026"}},
      {de, CalendarSpan::day, {"Mittwoch, 16. Dezember 2026", "Mi., 16. Dez. 2026", "16. Dez. 2026"}},
      {en, CalendarSpan::week, {"December 2026", "Dec 2026"}},
      {en, CalendarSpan::year, {"2026"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString() + " " + rawValue(c.span).toStdString());
    settings.setValue(kSpanKey, rawValue(c.span));
    CalendarContext ctx = pinned();
    // make() builds its screens with the pinned context, so a screen in another locale is
    // constructed directly here.
    ctx.locale = c.locale;
    CalendarScreen s(model, settings, ctx, {}, 0);
    EXPECT_EQ(s.titles(), c.forms);
    EXPECT_EQ(s.titles().front(), s.title());
  }
  // Ten points a character: the first form that fits, else a cut after a whole word.
  const auto measure = [](const QString& t) { return static_cast<int>(t.size()) * 10; };
  const QStringList day = {"Wednesday, December 16, 2026", "Wed, Dec 16, 2026", "Dec 16, 2026"};
  struct Width {
    int width;
    const char* want;
  };
  // The long form has 28 characters and needs 280, the middle one 17 and needs 170, the short one
  // 12 and needs 120. At 119 the short form is cut after "Dec 16" without its comma, 70 wide with
  // the ellipsis. At 60 only "Dec" and the ellipsis fit, needing 40, and at 39 the ellipsis alone
  // is left.
  for (auto [width, want] : {Width{400, "Wednesday, December 16, 2026"}, Width{280, "Wednesday, December 16, 2026"},
                             Width{279, "Wed, Dec 16, 2026"}, Width{170, "Wed, Dec 16, 2026"},
                             Width{169, "Dec 16, 2026"}, Width{119, "Dec 16\u2026"}, Width{60, "Dec\u2026"},
                             Width{39, "\u2026"}}) {
    EXPECT_EQ(CalendarScreen::fitTitle(day, width, measure).toStdString(), want) << width;
  }
  EXPECT_EQ(CalendarScreen::fitTitle({}, 100, measure), "");
  // The row: the title beside the controls while its shortest form fits there.
  struct Row {
    // The title stays beside the controls while the room is at least both widths together: 500 +
    // 120 fits in 620 but not in 619.
    int room, controls, shortest;
    bool beside;
  };
  for (auto [room, controls, shortest, beside] :
       {Row{900, 500, 120, true}, Row{620, 500, 120, true}, Row{619, 500, 120, false}, Row{400, 500, 120, false}}) {
    EXPECT_EQ(CalendarScreen::titleBesideControls(room, controls, shortest), beside) << room;
  }
}

// The grids are Gregorian in every locale: titles, month names and day numbers name the Gregorian
// months and year, in the locale's digits (16 December 2026 is 25 Azar 1405 in Iran's calendar
// and 2569 in Thailand's).
TEST_F(Screen, TitlesAndNamesAreGregorianInEveryLocale) {
  struct Case {
    QLocale locale;
    const char *month, *year, *december, *january, *sixteen;
  };
  // Persian and Egyptian Arabic bring their own digits as well as month names, while Thai keeps
  // the digits 0 to 9 and so shows that names and digits are chosen separately.
  const std::vector<Case> cases = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "December 2026", "2026", "December", "January", "16"},
      {QLocale(QLocale::Persian, QLocale::Iran), "دسامبر ۲۰۲۶", "۲۰۲۶", "دسامبر", "ژانویه", "۱۶"},
      {QLocale(QLocale::Thai, QLocale::Thailand), "ธันวาคม 2026", "2026", "ธันวาคม", "มกราคม", "16"},
      {QLocale(QLocale::Arabic, QLocale::Egypt), "ديسمبر ٢٠٢٦", "٢٠٢٦", "ديسمبر", "يناير", "١٦"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    CalendarContext ctx = pinned();
    ctx.locale = c.locale;
    settings.setValue(kSpanKey, rawValue(CalendarSpan::month));
    CalendarScreen month(model, settings, ctx, {}, 0);
    EXPECT_EQ(month.title(), QString::fromUtf8(c.month));
    EXPECT_EQ(month.monthGrid().dayNumber(day("2026-12-16")), QString::fromUtf8(c.sixteen));
    // The span is read when a screen is built, so it is stored anew before the second screen; the
    // first one is already constructed as Month.
    settings.setValue(kSpanKey, rawValue(CalendarSpan::year));
    CalendarScreen year(model, settings, ctx, {}, 0);
    EXPECT_EQ(year.title(), QString::fromUtf8(c.year));
    const YearGrid g = year.yearGrid();
    // The grid counts months from 0, while QLocale counts them from 1, hence 11 here and 12 below
    // for December.
    EXPECT_EQ(g.monthName(0), QString::fromUtf8(c.january));
    EXPECT_EQ(g.monthName(11), QString::fromUtf8(c.december));
    EXPECT_EQ(g.dayNumber(day("2026-12-16")), QString::fromUtf8(c.sixteen));
    // The picker's names come from the same Gregorian months.
    EXPECT_EQ(c.locale.standaloneMonthName(12), QString::fromUtf8(c.december));
  }
}

// Hiding a calendar filters what is already loaded, so both lists and grid change without a
// request. Colours and the stored span fall back to a defined result when their text cannot be
// read.
TEST_F(Screen, HiddenCalendarsColoursAndTheStoredSpan) {
  model.answer("calendars", Json::array({calendarJson("work"), calendarJson("home", true, "3f51b5")}));
  const auto w = event("W", at("2026-12-15 09:00"), at("2026-12-15 10:00"), false, "work");
  const auto h = event("H", at("2026-12-15 11:00"), at("2026-12-15 12:00"), false, "home");
  model.answer("occurrences", Json::array({occurrenceJson(w), occurrenceJson(h)}));
  auto s = make({"a@x"});
  s->refresh();
  settle();
  ASSERT_EQ(s->visible().size(), 2u);
  // Taken before the calendar is hidden and shown again, to compare with the count afterwards.
  const int sent = static_cast<int>(model.sent().size());
  s->setShown(s->calendars()[0], false);
  ASSERT_EQ(s->visible().size(), 1u);
  EXPECT_EQ(s->visible()[0].occurrence.id, "H");
  // The time grid is built from the visible events: of the two on this day only H is left.
  EXPECT_EQ(s->timeGrid().timed(day("2026-12-15")).size(), 1u);
  s->setShown(s->calendars()[0], true);
  EXPECT_EQ(s->visible().size(), 2u);
  EXPECT_EQ(static_cast<int>(model.sent().size()), sent);

  // The hex pairs 3f, 51 and b5 are 63, 81 and 181, each divided by 255.
  EXPECT_EQ(s->color(w), (Rgb{63 / 255.0, 81 / 255.0, 181 / 255.0}));
  EXPECT_FALSE(s->color(h));  // "3f51b5": six characters
  // One value is a digit short; the other has the right length but no hex digits.
  for (const char* bad : {"#3f51b", "#zzzzzz"}) {
    EXPECT_FALSE(colorOf(CalendarItem{"a@x", {"x", "x", bad, "", true}})) << bad;
  }
  EXPECT_FALSE(colorOf(std::nullopt));

  // The match is exact, including case: "day" is not "Day" and falls back to Week like an unknown
  // word.
  for (const char* stored : {"Fortnight", "day", ""}) {
    settings.setValue(kSpanKey, stored);
    EXPECT_EQ(storedSpan(settings), CalendarSpan::week) << stored;
  }
  settings.setValue(kSpanKey, "Year");
  EXPECT_EQ(storedSpan(settings), CalendarSpan::year);
}

TEST_F(Screen, HeaderTitlesStepsAndHelpTexts) {
  auto s = make({}, CalendarSpan::month);
  s->setDay(at("2027-01-31 08:00"));
  EXPECT_EQ(s->title(), "January 2027");
  // 31 January plus a month is held to the last day of February, the 28th in 2027, and the time of
  // day is kept.
  s->move(1);
  EXPECT_EQ(s->day(), at("2027-02-28 08:00"));
  EXPECT_EQ(s->title(), "February 2027");
  EXPECT_EQ(s->previousHelp(), "Previous month");
  EXPECT_EQ(s->nextHelp(), "Next month");

  s->setSpan(CalendarSpan::week);
  s->setDay(at("2026-12-31 12:00"));
  EXPECT_EQ(s->title(), "December 2026");  // the week of Monday 28 December
  // Seven days on from 31 December is 7 January, whose week starts on Monday the 4th, and the
  // title follows into the new year.
  s->move(1);
  EXPECT_EQ(s->range().start, day("2027-01-04"));
  EXPECT_EQ(s->title(), "January 2027");

  s->setSpan(CalendarSpan::day);
  s->setDay(at("2026-03-01 12:00"));
  s->move(-1);
  EXPECT_EQ(s->day(), at("2026-02-28 12:00"));
  EXPECT_EQ(s->title(), "Saturday, February 28, 2026");
  s->setSpan(CalendarSpan::year);
  // today() moves the day but leaves the span alone.
  s->today();
  EXPECT_EQ(s->title(), "2026");
  EXPECT_EQ(s->span(), CalendarSpan::year);
  // show() does both: it moves to the given day and switches to the Day span, which is how a day
  // picked in Year opens.
  s->show(day("2026-05-04"));
  EXPECT_EQ(s->span(), CalendarSpan::day);
  EXPECT_EQ(s->day(), day("2026-05-04"));
  EXPECT_EQ(s->gridDays(), QList<QDateTime>{day("2026-05-04")});
}

// Follows the sheets from the chosen event to the editor. The detail reports with its event's id
// and the editor with its draft's id, so a report that comes late can be told from one of the
// sheet now open.
TEST_F(Screen, SheetsAndTheirLateReports) {
  model.answer("calendars", Json::array({calendarJson("work")}));
  const auto w = event("W", at("2026-12-15 09:00"), at("2026-12-15 10:00"), false, "work");
  model.answer("occurrences", Json::array({occurrenceJson(w)}));
  auto s = make({"a@x"});
  s->refresh();
  settle();
  const int loads = s->loadsFinished();

  s->open(s->events()[0]);
  ASSERT_TRUE(s->chosen());
  EventDraft d = EventDraft::from(s->events()[0].occurrence);
  // An edit report closes the detail and opens the editor on its draft. The draft made from an
  // occurrence has no account, so the screen fills it in.
  s->detailDone("a@x|W", EventAction::edit(d));
  EXPECT_FALSE(s->chosen());
  ASSERT_TRUE(s->editing());
  EXPECT_EQ(s->editing()->email, "a@x");
  const QUuid first = s->editing()->id;

  s->editorDone(first, false);
  EXPECT_FALSE(s->editing());
  settle();
  EXPECT_EQ(s->loadsFinished(), loads);  // cancelling loads nothing

  // A save that finishes after its editor was replaced by a newer one closes only its own.
  s->create(at("2026-12-15 14:00"));
  ASSERT_TRUE(s->editing());
  EXPECT_EQ(s->editing()->start, at("2026-12-15 14:00"));
  EXPECT_EQ(s->editing()->calendar, "work");
  // The id belongs to the editor that has gone, so the open one stays. The true still means that
  // data changed, so one load runs.
  s->editorDone(first, true);
  EXPECT_TRUE(s->editing());
  settle();
  EXPECT_EQ(s->loadsFinished(), loads + 1);

  s->dismissEditor();
  s->newEvent();
  EXPECT_EQ(s->editing()->start, at("2026-12-16 09:00"));  // "now" is 16 December
  s->dismissEditor();

  s->open(s->events()[0]);
  // The key does not match the open sheet, so that sheet stays; the matching report below closes
  // it.
  s->detailDone("a@x|other", EventAction::changed());  // a late delete of another sheet
  EXPECT_TRUE(s->chosen());
  s->detailDone("a@x|W", EventAction::none());
  EXPECT_FALSE(s->chosen());
}

// The three ways to make a draft: newAt() keeps the exact moment, newOn() uses only the date, and
// from() copies an occurrence.
TEST(Draft, FromASlotADayAndAnOccurrence) {
  const CalendarItem cal{"a@x", {"work", "Work", "#000000", "Europe/Berlin", true}};
  const QDateTime odd = at("2026-12-14 10:37").addMSecs(12'500);
  // 10:37:12.5 is not rounded to a slot, and the end is one hour later.
  const auto slot = EventDraft::newAt(odd, cal);
  EXPECT_EQ(slot.start, odd);
  EXPECT_EQ(slot.end, odd.addSecs(3600));
  EXPECT_EQ(slot.email, "a@x");
  EXPECT_EQ(slot.calendar, "work");
  EXPECT_TRUE(slot.isNew());
  const auto bare = EventDraft::newAt(odd, std::nullopt);
  EXPECT_TRUE(bare.email.isEmpty());
  EXPECT_TRUE(bare.calendar.isEmpty());
  // Each draft has an id of its own, even two made from the same occurrence; the screen matches an
  // editor's report by it.
  EXPECT_NE(slot.id, bare.id);

  // Only the date counts here: one minute before midnight still gives 09:00 to 10:00 of that same
  // day.
  const auto late = EventDraft::newOn(at("2026-12-14 23:59"), cal, pinned());
  EXPECT_EQ(late.start, at("2026-12-14 09:00"));
  EXPECT_EQ(late.end, at("2026-12-14 10:00"));
  api::Occurrence o;
  o.id = "i1";
  o.series = "s1";
  o.calendar = "work";
  o.summary = "Stand-up";
  o.location = "Room 4";
  o.description = "Notes";
  // The extra 250 milliseconds show that the start is copied exactly.
  o.start = at("2026-12-14 09:00").toMSecsSinceEpoch() + 250;
  o.end = at("2026-12-14 09:15").toMSecsSinceEpoch();
  o.last = at("2026-12-20 00:00").toMSecsSinceEpoch();
  o.repeats = "WEEKLY";
  const auto timedDraft = EventDraft::from(o);
  EXPECT_EQ(timedDraft.end, at("2026-12-14 09:15"));  // last ignored for a timed event
  EXPECT_EQ(timedDraft.start.toMSecsSinceEpoch(), o.start);
  EXPECT_EQ(timedDraft.repeats, "WEEKLY");
  EXPECT_EQ(timedDraft.notes, "Notes");
  // An occurrence does not name its account, so whoever opens the editor has to set it before
  // saving.
  EXPECT_TRUE(timedDraft.email.isEmpty());
  EXPECT_FALSE(timedDraft.notify);
  EXPECT_TRUE(timedDraft.recurring());
  EXPECT_NE(EventDraft::from(o).id, timedDraft.id);

  o.allDay = true;
  // An all-day draft ends on the last day it covers, taken from last and not from the exclusive
  // end.
  EXPECT_EQ(EventDraft::from(o).end, at("2026-12-20 00:00"));
  o.last.reset();
  o.repeats.reset();
  // Without last, the end of the occurrence is used even for an all-day event.
  EXPECT_EQ(EventDraft::from(o).end, at("2026-12-14 09:15"));
  EXPECT_EQ(EventDraft::from(o).repeats, "");
}

}  // namespace
}  // namespace ambervale::calendar
