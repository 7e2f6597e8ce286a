/*
 * Words a recurrence rule in English, with numbers and dates formatted for the locale.
 * repeatRule() hands a lone RRULE line to sentence(), which splits it into a map and takes out
 * each part as it reads it; an unreadable value or a leftover part rejects the whole sentence. The
 * caller then falls back to the plain frequency word, and to an empty string when that is unknown
 * too. So a rule is either told in full or cut down to its frequency, never half told.
 */
#include "ambervale/calendar/repeat_rule.h"

#include <optional>

#include <QHash>
#include <QRegularExpression>

#include "ambervale/common/format.h"

namespace ambervale::calendar {

namespace {

// The singular doubles as the key sentence() compares with to pick its branch, so changing "week",
// "month" or "year" here also changes which rules are read.
struct Unit {
  const char *one, *many;
};

// Matching is case-sensitive; both callers upper-case the word first.
std::optional<Unit> unitOf(const QString& freq) {
  if (freq == QLatin1String("DAILY")) return Unit{"day", "days"};
  if (freq == QLatin1String("WEEKLY")) return Unit{"week", "weeks"};
  if (freq == QLatin1String("MONTHLY")) return Unit{"month", "months"};
  if (freq == QLatin1String("YEARLY")) return Unit{"year", "years"};
  return std::nullopt;
}

QString every(const Unit& u, int interval, const QLocale& locale) {
  if (interval <= 1) return QStringLiteral("Every ") + QLatin1String(u.one);
  return QStringLiteral("Every %1 %2").arg(common::count(interval, locale), QLatin1String(u.many));
}

// Indexed by day number minus 1, with Monday as 1, which is also how QDate::dayOfWeek() counts.
// The codes in dayNumber() must keep the same order.
const QStringList& dayNames() {
  static const QStringList names{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  return names;
}

// "MO" … "SU" as 1 … 7; 0 when it is none of them.
int dayNumber(const QString& code) {
  static const QStringList codes{"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  return static_cast<int>(codes.indexOf(code)) + 1;
}

// A date of a right-to-left locale keeps its own order inside the English sentence.
QString inSentence(const QString& date, const QLocale& locale) {
  return locale.textDirection() == Qt::RightToLeft ? common::isolated(date) : date;
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items) {
  // value(0) yields an empty string for an empty list, where indexing would be out of range.
  if (items.size() <= 1) return items.value(0);
  return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// An empty result means there is no wording for n, such as 0, 6 or -3, and daysOf() then gives up
// on the rule.
QString ordinal(int n) {
  static const QStringList words{"first", "second", "third", "fourth", "fifth"};
  if (n == -1) return QStringLiteral("last");
  if (n == -2) return QStringLiteral("second to last");
  if (n >= 1 && n <= 5) return words[n - 1];
  return {};
}

// BYDAY's days as words: "Tuesday and Thursday", or with a position "the second Tuesday"; none when
// a part cannot be read.
std::optional<QString> daysOf(const QString& byday, bool positioned) {
  // "-1FR" splits into "-1" and "FR"; "TU" leaves the first group empty.
  static const QRegularExpression part(QStringLiteral("^([+-]?[0-9]{1,2})?([A-Z]{2})$"));
  QStringList words;
  for (const QString& p : byday.split(QLatin1Char(','))) {
    const auto m = part.match(p);
    const int day = m.hasMatch() ? dayNumber(m.captured(2)) : 0;
    if (day == 0) return std::nullopt;
    if (m.captured(1).isEmpty()) {
      words << dayNames()[day - 1];
    } else {
      // A position is worded only for monthly rules. In a weekly or daily one the empty string
      // makes the whole list unreadable, rather than dropping the number silently.
      const QString pos = positioned ? ordinal(m.captured(1).toInt()) : QString();
      if (pos.isEmpty()) return std::nullopt;
      words << QStringLiteral("the ") + pos + QLatin1Char(' ') + dayNames()[day - 1];
    }
  }
  return listed(words);
}

// An UNTIL value, "20270301" or "20270301T120000Z", as a date.
std::optional<QDate> untilDate(const QString& v, const QTimeZone& zone) {
  if (v.size() >= 16 && v.endsWith(QLatin1Char('Z'))) {
    const QDateTime t = QDateTime::fromString(v.left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    if (!t.isValid()) return std::nullopt;
    // fromString() reads the digits as local time, so they are rebuilt as UTC before conversion.
    // The date can move: 20270301T233000Z is already 2 March in Berlin.
    return QDateTime(t.date(), t.time(), QTimeZone::utc()).toTimeZone(zone).date();
  }
  // Without the Z only the first eight characters count, and no zone shift is applied.
  const QDate d = QDate::fromString(v.left(8), QStringLiteral("yyyyMMdd"));
  if (!d.isValid()) return std::nullopt;
  return d;
}

// The whole sentence of one RRULE's parts; none when a part is one this does not read.
std::optional<QString> sentence(const QString& rule, const QDateTime& start, const QLocale& locale) {
  QHash<QString, QString> parts;
  for (const QString& p : rule.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const qsizetype eq = p.indexOf(QLatin1Char('='));
    if (eq <= 0) return std::nullopt;
    // Upper-casing lets lower-case rules match. A repeated name overwrites the earlier value.
    parts.insert(p.left(eq).trimmed().toUpper(), p.mid(eq + 1).trimmed().toUpper());
  }
  const auto unit = unitOf(parts.take(QStringLiteral("FREQ")));
  if (!unit) return std::nullopt;
  int interval = 1;
  if (parts.contains(QStringLiteral("INTERVAL"))) {
    bool ok = false;
    interval = parts.take(QStringLiteral("INTERVAL")).toInt(&ok);
    if (!ok || interval < 1) return std::nullopt;
  }
  parts.remove(QStringLiteral("WKST"));  // where a week starts changes no day of a plain rule
  const QString freq = QLatin1String(unit->one);
  QString on;
  // These three leave the map here whether or not they get worded, so the leftover check at the
  // end can't catch them. Each branch below must itself refuse the combinations it doesn't
  // express.
  const QString byday = parts.take(QStringLiteral("BYDAY"));
  const QString bymonthday = parts.take(QStringLiteral("BYMONTHDAY"));
  const QString bymonth = parts.take(QStringLiteral("BYMONTH"));
  if (!byday.isEmpty()) {
    if (freq == QLatin1String("year") || !bymonthday.isEmpty() || !bymonth.isEmpty()) return std::nullopt;
    const auto days = daysOf(byday, freq == QLatin1String("month"));
    if (!days) return std::nullopt;
    on = *days;
  } else if (freq == QLatin1String("week") && bymonthday.isEmpty() && bymonth.isEmpty()) {
    // With no day named, the series' first start supplies it; an invalid start just leaves the
    // "on" phrase out.
    if (start.isValid()) on = dayNames()[start.date().dayOfWeek() - 1];
  } else if (freq == QLatin1String("month") && bymonth.isEmpty()) {
    bool ok = true;
    // 0 stands for an absent day with no valid start, and adds no phrase. A list such as "1,15" is
    // refused, as are negative days other than -1.
    const int day = bymonthday.isEmpty() ? (start.isValid() ? start.date().day() : 0) : bymonthday.toInt(&ok);
    if (!ok || bymonthday.contains(QLatin1Char(','))) return std::nullopt;
    if (day == -1) on = QStringLiteral("the last day");
    else if (day >= 1 && day <= 31) on = QStringLiteral("day %1").arg(day);
    else if (day != 0) return std::nullopt;
  } else if (freq == QLatin1String("year") && bymonthday.isEmpty() && bymonth.isEmpty()) {
    if (start.isValid()) on = inSentence(common::skeletonDate(start, "MMMMd", locale, start.timeZone()), locale);
  } else if (!bymonthday.isEmpty() || !bymonth.isEmpty()) {
    return std::nullopt;
  }
  QString out = every(*unit, interval, locale);
  if (!on.isEmpty()) out += QStringLiteral(" on ") + on;
  // COUNT is looked at first, so a rule carrying both leaves UNTIL in the map and is rejected
  // below.
  if (parts.contains(QStringLiteral("COUNT"))) {
    bool ok = false;
    const int n = parts.take(QStringLiteral("COUNT")).toInt(&ok);
    if (!ok || n < 1) return std::nullopt;
    out += n == 1 ? QStringLiteral(", once") : QStringLiteral(", %1 times").arg(common::count(n, locale));
  } else if (parts.contains(QStringLiteral("UNTIL"))) {
    const QTimeZone zone = start.isValid() ? start.timeZone() : QTimeZone::utc();
    const auto until = untilDate(parts.take(QStringLiteral("UNTIL")), zone);
    if (!until) return std::nullopt;
    // The day's start is taken and formatted in the same zone, which keeps the written date from
    // slipping to a neighbouring day.
    out += QStringLiteral(", until ") +
           inSentence(common::skeletonDate(until->startOfDay(zone), "yMMMMd", locale, zone), locale);
  }
  if (!parts.isEmpty()) return std::nullopt;  // BYSETPOS, BYHOUR and the like
  return out;
}

}  // namespace

QString repeatRule(const QStringList& recurrence, const QString& repeats, const QDateTime& start,
                   const QLocale& locale) {
  int rules = 0;
  QString only;
  for (const QString& line : recurrence) {
    if (!line.startsWith(QLatin1String("RRULE:"), Qt::CaseInsensitive)) continue;
    ++rules;
    // Holds the latest RRULE, and is used only when the count shows it was the sole one. Other
    // lines, such as EXDATE, don't count.
    only = line.mid(6);
  }
  // One rule read in full; several, or one with parts not read, by the frequency alone.
  if (rules == 1) {
    if (auto s = sentence(only, start, locale)) return *s;
  }
  if (const auto unit = unitOf(repeats.toUpper())) return every(*unit, 1, locale);
  return {};
}

}  // namespace ambervale::calendar
