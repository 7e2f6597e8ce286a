// A repeating event's rule in words, as its detail card says it: "Every week on Tuesday, 8 times",
// "Every 2 months on the last Friday, until 1 March 2027". Read from the series' RRULE line;
// a rule with parts this does not read is named by its frequency alone ("Every week"), and with
// no frequency at all by nothing.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace ambervale::calendar {

// recurrence: the series' lines ("RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=8"); repeats: the worker's
// frequency word, used when no line can be read; start: the series' first start, in the event's
// zone, for the day a rule without BYDAY, BYMONTHDAY or BYMONTH falls on; an "UNTIL" date is
// written in locale's long form. Empty when neither says how it repeats.
QString repeatRule(const QStringList& recurrence, const QString& repeats, const QDateTime& start,
                   const QLocale& locale);

}  // namespace ambervale::calendar
