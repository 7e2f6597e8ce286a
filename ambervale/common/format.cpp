/*
 * Turns moments, days, counts and sizes into text for a given locale, with ICU doing the dates and
 * QLocale most of the figures. The date functions build their ICU locale through icuLocale, which
 * forces the Gregorian calendar, then make a formatter, feed it milliseconds since the epoch and
 * convert the result with fromIcu. Formatters use the process's default zone unless a zone is
 * adopted first, as the two calendar functions at the end do. When ICU can't supply a formatter,
 * the functions fall back to QLocale's text, except skeletonDate, which returns an empty string.
 */
#include "ambervale/common/format.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QTextBoundaryFinder>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QRegularExpression>

namespace ambervale::common {
namespace {

// The locale with the Gregorian calendar, its digits and its names for the Gregorian months kept:
// mail dates and the calendar's grids count alike whatever calendar the locale counts in (fa:
// Persian, th: Buddhist), so one day has one name on every screen.
icu::Locale icuLocale(const QLocale& l) {
  // Qt's C locale has no language or region for ICU to look up, so it is treated as American
  // English.
  icu::Locale out(l.language() == QLocale::C ? "en_US" : l.name().toStdString().c_str());
  UErrorCode err = U_ZERO_ERROR;
  out.setKeywordValue("calendar", "gregorian", err);
  return out;
}
icu::Locale icuGregorian(const QLocale& l) { return icuLocale(l); }

// Both sides hold UTF-16, so the units are copied as they are. The length is passed because ICU's
// buffer need not end in a null, and the copy lets the result outlive s.
QString fromIcu(const icu::UnicodeString& s) {
  return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// The day's local midnight as ICU's milliseconds.
UDate midnight(QDate day) {
  // The local zone matches the formatters' default zone; a midnight taken in another zone could
  // print as the day before or after. startOfDay also copes with days whose midnight is skipped by
  // a clock change.
  return static_cast<UDate>(day.startOfDay().toMSecsSinceEpoch());
}

// The day in the locale's best pattern for an ICU skeleton ("MMMMd"), or in fallback.
QString bySkeleton(UDate at, const char* skeleton, const QLocale& locale, const QString& fallback) {
  // One error code runs through all the steps and is checked after each, since a failed step
  // leaves nothing usable for the next.
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> g(icu::DateTimePatternGenerator::createInstance(icuLocale(locale), err));
  if (U_FAILURE(err)) return fallback;
  icu::UnicodeString pattern = g->getBestPattern(icu::UnicodeString(skeleton), err);
  if (U_FAILURE(err)) return fallback;
  icu::SimpleDateFormat f(pattern, icuLocale(locale), err);
  if (U_FAILURE(err)) return fallback;
  icu::UnicodeString out;
  f.format(at, out);
  return fromIcu(out);
}

}  // namespace

// The difference is negative for the past, and its sign picks between "ago" and "in". The value is
// cut toward zero, so 90 seconds ago becomes -1 minute and not -2. Months count as 30 days and
// years as 365, so 364 days is still 12 months.
QString relativeTime(const QDateTime& when, const QDateTime& now, const QLocale& locale) {
  const double seconds = static_cast<double>(now.msecsTo(when)) / 1000.0;
  const double a = std::fabs(seconds);
  struct Step {
    double size;
    URelativeDateTimeUnit unit;
  };
  // The largest unit of which at least one whole fits.
  static constexpr Step steps[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                                   {7.0 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                   {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};
  double value = std::trunc(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& s : steps) {
    // The steps run from large to small and the first that fits wins; in another order three hours
    // would come out as 180 minutes. Below 60 seconds none fits and the seconds set above stand.
    if (a >= s.size) {
      value = std::trunc(seconds / s.size);
      unit = s.unit;
      break;
    }
  }
  // The phrase stands in the program's English sentences ("synced 5 seconds ago"): its words are
  // English, its digits the locale's as every other figure is.
  UErrorCode err = U_ZERO_ERROR;
  // A raw pointer because the formatter below adopts it. If it can't be made, null is passed and
  // the error cleared, so the phrase still comes out, with the formatter's own digits.
  icu::NumberFormat* digits = icu::NumberFormat::createInstance(icuLocale(locale), err);
  if (U_FAILURE(err)) {
    delete digits;
    digits = nullptr;
    err = U_ZERO_ERROR;
  }
  icu::RelativeDateTimeFormatter f(icu::Locale("en_US"), digits, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, err);
  if (U_FAILURE(err)) return locale.toString(when.toLocalTime(), QLocale::LongFormat);
  icu::UnicodeString out;
  // This call, unlike formatNumeric, may use named forms such as "yesterday" for -1 day.
  f.format(value, unit, out, err);
  if (U_FAILURE(err)) return locale.toString(when.toLocalTime(), QLocale::LongFormat);
  return fromIcu(out);
}

QString longDate(QDate day, const QLocale& locale) {
  std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icuLocale(locale)));
  if (!f) return locale.toString(day, QLocale::LongFormat);
  icu::UnicodeString out;
  f->format(midnight(day), out);
  return fromIcu(out);
}

QString dayAndMonth(QDate day, const QLocale& locale) {
  return bySkeleton(midnight(day), "MMMMd", locale, locale.toString(day, "MMMM d"));
}

// Days are compared in local time, since the same moment can fall on different dates in two zones.
// The year test is on the calendar year, not on distance: December 31 seen on January 1 gets the
// numeric date, though only a day has passed.
QString shortDate(const QDateTime& when, const QDateTime& now, const QLocale& locale) {
  const QDateTime local = when.toLocalTime();
  const QDate day = local.date(), today = now.toLocalTime().date();
  const auto at = static_cast<UDate>(when.toMSecsSinceEpoch());
  if (day != today && day.year() == today.year()) {
    return bySkeleton(at, "MMMd", locale, locale.toString(day, "MMM d"));
  }
  const bool isToday = day == today;
  std::unique_ptr<icu::DateFormat> f(isToday ? icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale))
                                             : icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icuLocale(locale)));
  if (!f) return isToday ? locale.toString(local.time(), QLocale::ShortFormat) : locale.toString(day, QLocale::ShortFormat);
  icu::UnicodeString out;
  f->format(at, out);
  return fromIcu(out);
}

// Finds the figures that stand alone and rewrites them, copying all text between them unchanged.
// In German "20,003 messages, 65.6 MB" becomes "20.003 messages, 65,6 MB". "12:30" stays, as each
// half touches the colon, and so does "1234", as no match may stop before or start after another
// digit.
QString localCounts(const QString& text, const QLocale& locale) {
  // A count stands alone: not after a letter, digit or a mark that joins it to what goes before
  // (".", ",", ":", "/", "@", "-", "+", "#"), nor before one that joins it to what follows; a size
  // is a figure with one decimal before its unit, as the worker writes sizes ("65.6 MB").
  static const QRegularExpression counts(QStringLiteral(
      R"((?<![\w.,:/@+#\-])(?:(\d{1,3}(?:,\d{3})*)(?![\w/@]|[.,:\-+]\w)|(\d{1,3})\.(\d)(?= (?:bytes|kB|MB|GB|TB|PB|EB)\b)))"));
  QString out;
  qsizetype at = 0;
  for (auto it = counts.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    bool ok = false;
    QString shown;
    // Group 1 holds a whole number; its start is -1 when the decimal branch matched instead.
    if (m.capturedStart(1) >= 0) {
      // The commas go first because toLongLong doesn't accept them. A number too large for 64 bits
      // leaves ok false.
      const qlonglong n = m.captured(1).remove(QLatin1Char(',')).toLongLong(&ok);
      if (ok) shown = count(n, locale);
    } else {
      const double v = (m.captured(2) + QLatin1Char('.') + m.captured(3)).toDouble(&ok);
      if (ok) shown = locale.toString(v, 'f', 1);
    }
    // at stays where it was, so the skipped figure is copied as written with the next stretch of
    // text.
    if (!ok) continue;
    out += text.mid(at, m.capturedStart(0) - at) + shown;
    at = m.capturedEnd(0);
  }
  return out + text.mid(at);
}

QString isolated(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

QString dateAndTime(const QDateTime& when, const QLocale& locale) {
  std::unique_ptr<icu::DateFormat> f(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale(locale)));
  if (!f) return locale.toString(when.toLocalTime(), QLocale::ShortFormat);
  icu::UnicodeString out;
  f->format(static_cast<UDate>(when.toMSecsSinceEpoch()), out);
  return fromIcu(out);
}

// Starts from January 1 and adds, which lets excess months and days carry: month 14, day 31 of
// 2026 goes to February 1, 2027, then 30 days on to March 3. Months are added while the day is 1,
// so addMonths never has to shorten it. Day 0 gives the last day of the month before.
QDate gregorianDate(int year, int month, int day) {
  const QDate first(year, 1, 1);
  if (!first.isValid()) return {};
  return first.addMonths(month - 1).addDays(qint64(day) - 1);
}

QString shortTime(const QDateTime& when, const QLocale& locale) {
  std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale)));
  if (!f) return locale.toString(when.toLocalTime().time(), QLocale::ShortFormat);
  icu::UnicodeString out;
  f->format(static_cast<UDate>(when.toMSecsSinceEpoch()), out);
  return fromIcu(out);
}

QString count(qint64 n, const QLocale& locale) {
  QLocale l = locale;
  // Grouping is switched on even if the caller's locale turned it off; its other number options
  // stay.
  l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
  return l.toString(n);
}

QString cutAt(const QString& text, qsizetype most) {
  if (text.size() <= most) return text;
  // Only the start is read for its boundaries: the text may be megabytes long.
  const QString start = text.left(most + 1);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, start);
  graphemes.setPosition(static_cast<int>(most));
  if (!graphemes.isAtBoundary()) graphemes.toPreviousBoundary();
  // When the first character alone is longer than the limit, this is 0 and only the "…" remains.
  const qsizetype at = std::max<qsizetype>(graphemes.position(), 0);
  return start.left(at) + QStringLiteral("\u2026");
}

QString byteCount(qint64 bytes, const QLocale& locale) {
  // Qt says "1 bytes".
  if (bytes == 1) return locale.toString(1) + QStringLiteral(" byte");
  return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// The calendar views' forms: an instant shown in a zone.
namespace {
// The caller owns the returned zone; both users hand it straight to adoptTimeZone, which takes it
// over.
icu::TimeZone* icuZone(const QTimeZone& zone) {
  return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.id().toStdString()));
}
}  // namespace

QString skeletonDate(const QDateTime& at, const char* skeleton, const QLocale& locale, const QTimeZone& zone) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Locale gregorian = icuGregorian(locale);
  std::unique_ptr<icu::DateTimePatternGenerator> g(icu::DateTimePatternGenerator::createInstance(gregorian, err));
  if (U_FAILURE(err)) return {};
  icu::UnicodeString pattern = g->getBestPattern(icu::UnicodeString(skeleton), err);
  if (U_FAILURE(err)) return {};
  icu::SimpleDateFormat f(pattern, gregorian, err);
  if (U_FAILURE(err)) return {};
  // Must come before format, which would otherwise show the moment in the default zone and could
  // name another day or month.
  f.adoptTimeZone(icuZone(zone));
  icu::UnicodeString out;
  f.format(static_cast<UDate>(at.toMSecsSinceEpoch()), out);
  return fromIcu(out);
}

// An omitted half maps to kNone, which leaves it out of the text, so the same call gives a date, a
// time or both. With both omitted there is nothing to format and the result is empty.
QString styledDate(const QDateTime& at, DateStyle date, TimeStyle time, const QLocale& locale, const QTimeZone& zone) {
  const auto ds = date == DateStyle::complete      ? icu::DateFormat::kFull
                  : date == DateStyle::abbreviated ? icu::DateFormat::kMedium
                                                   : icu::DateFormat::kNone;
  const auto ts = time == TimeStyle::shortened ? icu::DateFormat::kShort : icu::DateFormat::kNone;
  if (ds == icu::DateFormat::kNone && ts == icu::DateFormat::kNone) return {};
  std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(ds, ts, icuGregorian(locale)));
  if (!f) return locale.toString(at.toTimeZone(zone));
  f->adoptTimeZone(icuZone(zone));
  icu::UnicodeString out;
  f->format(static_cast<UDate>(at.toMSecsSinceEpoch()), out);
  return fromIcu(out);
}

}  // namespace ambervale::common
