// Dates, counts and byte sizes as people read them, in the user's locale (ICU and QLocale).
// Every function takes the locale (and, where time matters, "now") so tests can pin them. Dates
// count in the Gregorian calendar, as the Calendar screen does, in the locale's digits and with its
// names for the Gregorian months.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace ambervale::common {

// when written relative to now in the program's own words, English, with named forms ("yesterday",
// "now") and units spelled out ("3 hours ago", "in 2 minutes"), its figures in the locale's digits:
// the phrase stands inside English sentences, never half in another language.
QString relativeTime(const QDateTime& when, const QDateTime& now, const QLocale& locale = QLocale());

// A day in the locale's long date style, without a time ("June 12, 1990").
QString longDate(QDate day, const QLocale& locale = QLocale());
// A day as its day of the month and full month name only ("June 12").
QString dayAndMonth(QDate day, const QLocale& locale = QLocale());
// A list's date column: the short time for a moment of today, day and abbreviated month for
// another day of this year, else the numeric date; today and this year as in the local time zone.
QString shortDate(const QDateTime& when, const QDateTime& now, const QLocale& locale = QLocale());
// A moment in the abbreviated date style and the short time style ("Jan 5, 2024, 3:04 PM"), in
// the local time zone.
QString dateAndTime(const QDateTime& when, const QLocale& locale = QLocale());

// text between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: a date or name of a right-to-left
// locale set inside an English sentence keeps its own order, and the sentence its own.
QString isolated(const QString& text);
// Builds a Gregorian year-month-day, as stored dates are written whatever the user's calendar
// (out-of-range months and days carried over); an invalid date when it falls outside QDate.
QDate gregorianDate(int year, int month, int day);

// The start of a text anyone may send at any length (a subject or a name of megabytes), cut after
// at most `most` characters, never inside a character a reader sees as one, and ended with "…";
// the text itself when it is no longer. Reads only the start of the text.
QString cutAt(const QString& text, qsizetype most);

// The short time of a moment alone, without the date ("4:35 AM").
QString shortTime(const QDateTime& when, const QLocale& locale = QLocale());

// A whole number with the locale's digit grouping ("1,234,567").
QString count(qint64 n, const QLocale& locale = QLocale());
// The worker's text (a log line, an account's line) with each count it wrote (a whole word of
// digits under 1,000, or grouped by commas: "20,003") in the locale's digits and grouping
// ("20.003" in German); numbers that are part of a time, an address, a path, a size or a version,
// and ungrouped long ones (ids), stay as written.
QString localCounts(const QString& text, const QLocale& locale);
// A byte count in decimal units, as file sizes are shown ("1.2 MB", "340 bytes").
QString byteCount(qint64 bytes, const QLocale& locale = QLocale());

// Instants in a given zone, for the calendar views: the locale's best pattern for an ICU skeleton
// ("MMMMy", "EEE"), and the date and time styles (complete = full with the weekday, abbreviated =
// a short month name, shortened = hours and minutes). Both count in the Gregorian calendar of the
// grids, with the locale's digits and its names for the Gregorian months.
enum class DateStyle { omitted, abbreviated, complete };
enum class TimeStyle { omitted, shortened };
QString skeletonDate(const QDateTime& at, const char* skeleton, const QLocale& locale, const QTimeZone& zone);
QString styledDate(const QDateTime& at, DateStyle date, TimeStyle time, const QLocale& locale, const QTimeZone& zone);

}  // namespace ambervale::common
