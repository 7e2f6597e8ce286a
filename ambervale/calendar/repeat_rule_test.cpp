/*
 * Checks the wording of repeat rules through repeatRule() alone, since its helpers are local to
 * their source file. A table covers rules read in full, rules that fall back to the frequency and
 * input that yields nothing, all in US English; a second test varies the locale. Both share one
 * start, which supplies the day for rules that name none.
 */
#include "ambervale/calendar/repeat_rule.h"

#include <gtest/gtest.h>

namespace ambervale::calendar {
namespace {

// A series starting on Tuesday 15 December 2026 at 09:00 in Berlin.
QDateTime tuesday() {
  // The start's weekday, day of month and date give "on Tuesday", "on day 15" and "on December 15"
  // below.
  const QTimeZone berlin("Europe/Berlin");
  return QDateTime(QDate(2026, 12, 15), QTime(9, 0), berlin);
}

TEST(RepeatRule, TheRuleInWords) {
  // repeats is filled in even where the rule itself is readable, so a parsing failure shows up as
  // a shortened sentence such as "Every week". In the UNTIL row with a time, 22:59:59 UTC is
  // 23:59:59 in Berlin, still March 1.
  struct Case {
    QStringList recurrence;
    QString repeats, want;
  } cases[] = {
      {{"RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=8"}, "WEEKLY", "Every week on Tuesday, 8 times"},
      {{"RRULE:FREQ=WEEKLY"}, "WEEKLY", "Every week on Tuesday"},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;WKST=SU"}, "WEEKLY", "Every 2 weeks on Monday, Wednesday and Friday"},
      {{"RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=1"}, "WEEKLY", "Every week on Tuesday and Thursday, once"},
      {{"RRULE:FREQ=DAILY;INTERVAL=3"}, "DAILY", "Every 3 days"},
      {{"RRULE:FREQ=DAILY;UNTIL=20270301T225959Z"}, "DAILY", "Every day, until March 1, 2027"},
      {{"RRULE:FREQ=DAILY;UNTIL=20270301"}, "DAILY", "Every day, until March 1, 2027"},
      {{"RRULE:FREQ=MONTHLY"}, "MONTHLY", "Every month on day 15"},
      {{"RRULE:FREQ=MONTHLY;BYDAY=-1FR"}, "MONTHLY", "Every month on the last Friday"},
      {{"RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU"}, "MONTHLY", "Every 2 months on the second Tuesday"},
      {{"RRULE:FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=12"}, "MONTHLY", "Every month on the last day, 12 times"},
      {{"RRULE:FREQ=YEARLY;COUNT=20003"}, "YEARLY", "Every year on December 15, 20,003 times"},
      // Exceptions leave the rule as it is.
      {{"EXDATE;TZID=Europe/Berlin:20261222T090000", "RRULE:FREQ=WEEKLY;BYDAY=TU"}, "WEEKLY", "Every week on Tuesday"},
      // Parts not read, two rules, none readable: the frequency alone, or nothing.
      {{"RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"}, "MONTHLY", "Every month"},
      {{"RRULE:FREQ=WEEKLY;BYDAY=TU", "RRULE:FREQ=WEEKLY;BYDAY=FR"}, "WEEKLY", "Every week"},
      {{"RRULE:FREQ=WEEKLY;BYDAY=XX"}, "WEEKLY", "Every week"},
      {{"RRULE:FREQ=WEEKLY;COUNT=0"}, "WEEKLY", "Every week"},
      {{}, "YEARLY", "Every year"},
      {{"RRULE:FREQ=SECONDLY"}, "", ""},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    // The joined recurrence lines name the failing row, and the loop carries on with the rest.
    EXPECT_EQ(repeatRule(c.recurrence, c.repeats, tuesday(), QLocale(QLocale::English, QLocale::UnitedStates)), c.want)
        << c.recurrence.join(" | ").toStdString();
  }
}

// Counts and dates in the locale's digits and grouping.
TEST(RepeatRule, CountsAndDatesFollowTheLocale) {
  const QString de = repeatRule({"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=1200"}, "WEEKLY", tuesday(), QLocale(QLocale::German));
  // Only the number follows the locale: German groups 1200 with a dot, while the words stay
  // English.
  EXPECT_EQ(de, "Every 2 weeks on Tuesday, 1.200 times");
  const QString fa = repeatRule({"RRULE:FREQ=DAILY;COUNT=8"}, "DAILY", tuesday(), QLocale(QLocale::Persian, QLocale::Iran));
  // U+06F8 is the Persian digit eight.
  EXPECT_EQ(fa, QString("Every day, ") + QString::fromUtf8("\u06f8") + " times");
}

}  // namespace
}  // namespace ambervale::calendar
