/*
 * Pins the rules of the shared helpers: which load of a key still counts, which buttons Return and
 * Escape press, which links open, how dates and figures read, and which icon a symbol gets. The
 * table-driven tests put the current row into the failure message, so one loop can hold many cases
 * and still show which one broke. Locales and the present moment are passed in, but the functions
 * that format in the local zone give the expected text only while the process runs in UTC.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ambervale/common/format.h"
#include "ambervale/common/icons.h"
#include "ambervale/common/keyed_task.h"
#include "ambervale/common/links.h"
#include "ambervale/common/ports.h"
#include "testing/app/recording_ports.h"

namespace ambervale::common {
namespace {

// Keys count apart: the second begin for "a@x" outdates the first ticket of that key and leaves
// the one for "b@y" current.
TEST(KeyedTask, OnlyTheNewestLoadOfAKeyIsTaken) {
  KeyedTask t;
  auto first = t.begin("a@x");
  auto other = t.begin("b@y");
  auto second = t.begin("a@x");
  EXPECT_FALSE(t.current(first));
  EXPECT_TRUE(t.current(second));
  EXPECT_TRUE(t.current(other));
  // Both callbacks push into the same vector, so its content shows which ran: late(1) must leave
  // nothing and fresh(2) must leave {2}.
  std::vector<int> taken;
  auto late = t.guard(first, [&](int v) { taken.push_back(v); });
  auto fresh = t.guard(second, [&](int v) { taken.push_back(v); });
  late(1);
  fresh(2);
  EXPECT_EQ(taken, std::vector<int>{2});
  // After cancelAll even the newest ticket of a key is no longer current, though no later begin
  // replaced it.
  t.cancelAll();
  EXPECT_FALSE(t.current(second));
  EXPECT_FALSE(t.current(other));
}

// Each expected pair is the Return key's index, then the Escape key's, counted in the order of the
// choices; nullopt means the key presses nothing. With Remove at 0 and Cancel at 1 both keys go to
// 1, while "Use It Anyway" at 0 with Cancel at 1 gives {0, 1}. A lone destructive button gets
// neither key, so it has to be pressed on purpose.
TEST(QuestionKeys, ReturnNeverDestroysAndEscapeIsTheWayOut) {
  using R = Choice::Role;
  struct Case {
    const char* name;
    Choices choices;
    QuestionKeys want;
  };
  for (const auto& c : {
           Case{"remove, cancel", {{"Remove", R::destructive}, {"Cancel", R::cancel}}, {1, 1}},
           Case{"cancel first", {{"Cancel", R::cancel}, {"Delete", R::destructive}}, {0, 0}},
           Case{"go on, cancel", {{"Use It Anyway", R::accept}, {"Cancel", R::cancel}}, {0, 1}},
           Case{"two choices, cancel", {{"One", R::accept}, {"All", R::accept}, {"Cancel", R::cancel}}, {0, 2}},
           Case{"destructive alone", {{"Delete", R::destructive}}, {std::nullopt, std::nullopt}},
           Case{"plain alone", {{"OK", R::accept}}, {0, std::nullopt}},
           Case{"none", {}, {std::nullopt, std::nullopt}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(questionKeys(c.choices), c.want);
  }
}

// Focus moves Return to the focused button, except when that button is destructive or the index is
// out of range; then Return falls back to what it presses without focus. In the four-button list
// focus 1 gives 1, but focus 2 (Delete) and focus 7 both give 0.
TEST(QuestionKeys, ReturnPressesTheFocusedButtonUnlessItDestroys) {
  using R = Choice::Role;
  const Choices remove{{"Remove", R::destructive}, {"Cancel", R::cancel}};
  const Choices several{{"One", R::accept}, {"All", R::accept}, {"Delete", R::destructive}, {"Cancel", R::cancel}};
  struct Case {
    const char* name;
    // A reference, so the two lists above must outlive the loop that reads them.
    const Choices& choices;
    std::optional<int> focused, returnKey;
  };
  for (const auto& c : {Case{"cancel focused", remove, 1, 1}, Case{"destructive focused", remove, 0, 1},
                        Case{"no focus", remove, std::nullopt, 1}, Case{"second plain focused", several, 1, 1},
                        Case{"cancel focused among plain", several, 3, 3},
                        Case{"destructive among plain", several, 2, 0}, Case{"focus out of range", several, 7, 0}}) {
    SCOPED_TRACE(c.name);
    const QuestionKeys k = questionKeys(c.choices, c.focused);
    EXPECT_EQ(k.returnKey, c.returnKey);
    // Escape must not depend on focus: the answer with a focused button is compared with the one
    // without.
    EXPECT_EQ(k.escapeKey, questionKeys(c.choices).escapeKey);
  }
}

TEST(Workspace, OpensOnlyTheAllowedSchemes) {
  RecordingWorkspace w;
  struct Case {
    const char* url;
    bool opened;
  };
  for (auto [url, opened] : {Case{"https://example.org/a", true}, Case{"http://example.org", true},
                             Case{"mailto:ada@example.org", true}, Case{"tel:+4420", true},
                             Case{"HTTPS://EXAMPLE.ORG", true}, Case{"file:///etc/passwd", false},
                             Case{"javascript:alert(1)", false}, Case{"data:text/html,<b>x</b>", false},
                             Case{"smb://server/share", false}, Case{"ambervale:x", false},
                             Case{"https://", false}, Case{"mailto:", false}}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(w.openUrl(QUrl(QString::fromUtf8(url))), opened);
  }
  // Five rows expect true, so five records prove that the refused links left no trace in the
  // recorder either.
  EXPECT_EQ(w.opened.size(), 5u);
}

TEST(Format, CountsBytesAndRelativeTimes) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(count(1234567, en), "1,234,567");
  EXPECT_EQ(byteCount(340, en), "340 bytes");
  // One byte is the singular that needs its own branch in byteCount; zero takes the plural.
  EXPECT_EQ(byteCount(1, en), "1 byte");
  EXPECT_EQ(byteCount(0, en), "0 bytes");
  EXPECT_EQ(byteCount(1'200'000, en), "1.2 MB");
  // A fixed moment keeps the offsets below exact, whenever the test runs.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1773479700000, Qt::UTC);
  struct Case {
    qint64 offsetSeconds;
    const char* want;
  };
  // Negative offsets lie in the past. 400 days hold one whole year of 365 days, so the value is
  // cut to -1 and reads "last year"; -86400 seconds is exactly one day and reads "yesterday".
  for (auto [offset, want] : {Case{0, "now"}, Case{-30, "30 seconds ago"}, Case{-120, "2 minutes ago"},
                              Case{-3 * 3600, "3 hours ago"}, Case{-86400, "yesterday"},
                              Case{2 * 86400, "in 2 days"}, Case{-400 * 86400, "last year"}}) {
    EXPECT_EQ(relativeTime(now.addSecs(offset), now, en).toStdString(), want) << offset;
  }
  // In the program's English words whatever the locale, which gives only its digits.
  const QLocale de(QLocale::German, QLocale::Germany), fa(QLocale::Persian, QLocale::Iran);
  EXPECT_EQ(relativeTime(now.addSecs(-86400), now, de).toStdString(), "yesterday");
  EXPECT_EQ(relativeTime(now.addSecs(-5), now, de).toStdString(), "5 seconds ago");
  EXPECT_EQ(relativeTime(now.addSecs(-120), now, fa).toStdString(), "۲ minutes ago");
  EXPECT_EQ(relativeTime(now.addSecs(-1200), now, fa).toStdString(), "۲۰ minutes ago");
}

// Lengths count UTF-16 units, and the added "…" comes on top of the limit. A text of exactly the
// limit, such as "short" at 5, comes back unchanged.
TEST(Format, CutsALongTextAtACharacterBoundary) {
  EXPECT_EQ(cutAt("short", 5), "short");
  EXPECT_EQ(cutAt("a longer text", 8), "a longer\u2026");
  // A 10 MB subject: only its start is read, and no pair or accent is split.
  const QString huge(10'000'000, QLatin1Char('x'));
  // 300 units kept plus the one for "…".
  EXPECT_EQ(cutAt(huge, 300).size(), 301);
  const QString emoji = QStringLiteral("ab\U0001F600c");
  // The emoji takes units 2 and 3, so a cut at 3 would halve its surrogate pair; the cut moves
  // back to 2.
  EXPECT_EQ(cutAt(emoji, 3), "ab\u2026");
  const QString accent = QStringLiteral("abe\u0301de");
  // Unit 3 is the combining accent of the "e" at unit 2. A cut at 3 would part them and moves back
  // to 2, while a cut at 4 falls after the accent and keeps both.
  EXPECT_EQ(cutAt(accent, 3), "ab\u2026");
  EXPECT_EQ(cutAt(accent, 4), "abe\u0301\u2026");
}

TEST(Icons, SymbolsMapToThemeNamesOrBundledPictures) {
  EXPECT_EQ(iconFor("leaf").bundled, ":/ambervale/icons/leaf.svg");
  EXPECT_EQ(iconFor("arrow.triangle.2.circlepath").theme, "view-refresh");
  EXPECT_EQ(iconFor("trash").theme, "user-trash");
  // An unknown symbol gets the folder icon instead of an empty name.
  EXPECT_EQ(iconFor("no.such.symbol").theme, "folder");
}

TEST(Format, AbbreviatedDatesAndShortTimes) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  const QDateTime at = QDateTime::fromString("2026-12-16T04:35:00Z", Qt::ISODate);  // the tests run in UTC
  // ICU puts a narrow no-break space before the day period; compare with plain spaces.
  auto plain = [](QString s) { return s.replace(QChar(0x202F), QLatin1Char(' ')); };
  EXPECT_EQ(plain(dateAndTime(at, en)), "Dec 16, 2026, 4:35 AM");
  EXPECT_EQ(plain(shortTime(at, en)), "4:35 AM");
  const QLocale de(QLocale::German, QLocale::Germany);
  // German shows a 24-hour time with a leading zero and no day period, so the locale decides the
  // form and not only the digits.
  EXPECT_EQ(shortTime(at, de), "04:35");
}

// One message's date on the mail screens (the viewer's date, the list's column) and on the
// Calendar screen (an event sheet's date, the month title): the same Gregorian day in each
// locale's digits and names, never the Persian or Buddhist year.
TEST(Format, OneDayReadsAlikeOnTheMailAndCalendarScreens) {
  const QDateTime at = QDateTime::fromString("2026-12-26T10:30:00Z", Qt::ISODate);  // the tests run in UTC
  // Two values of "now" drive shortDate into two of its branches: in the same year it gives day
  // and month, from the next year it gives the numeric date. The branch for today is not reached
  // here.
  const QDateTime laterThatYear = QDateTime::fromString("2026-12-28T09:00:00Z", Qt::ISODate);
  const QDateTime nextYear = QDateTime::fromString("2027-03-01T09:00:00Z", Qt::ISODate);
  const QTimeZone utc = QTimeZone::utc();
  struct Case {
    QLocale locale;
    const char8_t *viewer, *listThisYear, *listOtherYear, *monthTitle;
  };
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), u8"Dec 26, 2026, 10:30 AM", u8"Dec 26", u8"12/26/26",
       u8"December 2026"},
      {QLocale(QLocale::Persian, QLocale::Iran), u8"\u06f2\u06f6 \u062f\u0633\u0627\u0645\u0628\u0631 \u06f2\u06f0\u06f2\u06f6\u060c \u06f1\u06f0:\u06f3\u06f0", u8"\u06f2\u06f6 \u062f\u0633\u0627\u0645\u0628\u0631", u8"\u06f2\u06f0\u06f2\u06f6/\u06f1\u06f2/\u06f2\u06f6", u8"\u062f\u0633\u0627\u0645\u0628\u0631 \u06f2\u06f0\u06f2\u06f6"},
      {QLocale(QLocale::Thai, QLocale::Thailand), u8"26 \u0e18.\u0e04. 2026 10:30", u8"26 \u0e18.\u0e04.", u8"26/12/26", u8"\u0e18\u0e31\u0e19\u0e27\u0e32\u0e04\u0e21 2026"},
      {QLocale(QLocale::Arabic, QLocale::Egypt), u8"\u0662\u0666\u200f/\u0661\u0662\u200f/\u0662\u0660\u0662\u0666\u060c \u0661\u0660:\u0663\u0660 \u0635", u8"\u0662\u0666 \u062f\u064a\u0633\u0645\u0628\u0631", u8"\u0662\u0666\u200f/\u0661\u0662\u200f/\u0662\u0660\u0662\u0666", u8"\u062f\u064a\u0633\u0645\u0628\u0631 \u0662\u0660\u0662\u0666"},
  };
  auto plain = [](QString s) { return s.replace(QChar(0x202F), QLatin1Char(' ')); };
  auto q = [](const char8_t* s) { return QString::fromUtf8(reinterpret_cast<const char*>(s)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    // dateAndTime formats in the local zone and styledDate in the zone it is given, so the two can
    // agree only because both are UTC here.
    const QString viewer = dateAndTime(at, c.locale);
    // The same words on both screens: the viewer's date is the event sheet's.
    EXPECT_EQ(viewer, styledDate(at, DateStyle::abbreviated, TimeStyle::shortened, c.locale, utc));
    EXPECT_EQ(plain(viewer), q(c.viewer));
    EXPECT_EQ(plain(shortDate(at, laterThatYear, c.locale)), q(c.listThisYear));
    EXPECT_EQ(plain(shortDate(at, nextYear, c.locale)), q(c.listOtherYear));
    const QString title = skeletonDate(at, "MMMMy", c.locale, utc);
    EXPECT_EQ(plain(title), q(c.monthTitle));
    // The Gregorian year in the locale's digits stands in both.
    QLocale digits = c.locale;
    // Without this a locale that groups digits could write the year as "2,026", which no date
    // contains. A year from another calendar would fail the search too: the Buddhist one for this
    // date is 2569.
    digits.setNumberOptions(QLocale::OmitGroupSeparator);
    EXPECT_TRUE(viewer.contains(digits.toString(2026))) << viewer.toStdString();
    EXPECT_TRUE(title.contains(digits.toString(2026))) << title.toStdString();
  }
}

}  // namespace
}  // namespace ambervale::common
