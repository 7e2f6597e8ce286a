// The calendar screens' services: the calendar list, occurrences, and the event editor's saves and
// deletes, made at Google first and then kept in the archive from Google's answer.
#include <algorithm>

#include <date/date.h>

#include "archive/calendar/ics.h"
#include "archive/calendar/ics_zone.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/edits/edits.h"
#include "engine/engine.h"

namespace ambervale::engine {
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

namespace {

// Reads of calendars and occurrences go straight to the account's store, while a save travels
// through three steps before anything is sent. settleEventEdit turns an edit opened from one
// occurrence into an edit of its whole series, json checks the times and builds the request body,
// and SaveEvent sends that body, then stores the reply and writes the calendar out. A delete has
// no such reply to keep, so it builds a cancelled record itself, using splitInstance to tie a
// single occurrence to its series. The small parsers above them report bad input as an empty
// optional, which the callers turn into the two messages here.
constexpr const char* kNeedsDays = "an all-day event needs its days as 2026-10-05";
constexpr const char* kNeedsTimes = "an event needs a start and an end";

// True for an empty string too, so callers check the length first.
bool digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}
// Expects digits only and has no overflow check; callers pass at most four characters that
// digits() has accepted.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A day the calendar lacks, such as 2026-02-30, gives nullopt instead of rolling into the next
// month.
std::optional<date::sys_days> civil(int y, int m, int d) {
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(m)), date::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

// "2026-10-05", fixed width, a day that exists.
std::optional<date::sys_days> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  return civil(number(y), number(m), number(d));
}

std::string formatDate(date::sys_days d) { return date::format("%F", d); }

// An RFC 3339 time and the offset it was written with, in seconds.
struct WrittenTime {
  Time t;
  int offset = 0;
};
// The instant comes from ParseRFC3339; only the offset is read here, from the last six characters.
// "-05:30" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
std::optional<WrittenTime> readStamp(std::string_view s) {
  auto t = ParseRFC3339(s);
  if (!t || s.empty()) return std::nullopt;
  if (s.back() == 'Z' || s.back() == 'z') return WrittenTime{*t, 0};
  if (s.size() < 6) return std::nullopt;
  std::string_view off = s.substr(s.size() - 6);
  if ((off[0] != '+' && off[0] != '-') || off[3] != ':' || !digits(off.substr(1, 2)) || !digits(off.substr(4)))
    return std::nullopt;
  int secs = number(off.substr(1, 2)) * 3600 + number(off.substr(4)) * 60;
  return WrittenTime{*t, off[0] == '-' ? -secs : secs};
}

// The machine's calendar day of an instant.
date::sys_days localDay(Time t) {
  // The local day is relabelled as sys_days so that it can be subtracted from what parseDate
  // returns. On a machine at +02:00, 2026-10-05T23:30Z counts as 2026-10-06.
  return date::sys_days(date::floor<date::days>(archive::Zone::Local().local(t)).time_since_epoch());
}

std::vector<std::string> rule(const std::string& repeats) { return {"RRULE:FREQ=" + repeats}; }

}  // namespace

// Splits at the last underscore, so a series id may hold underscores itself.
// "abc_20261005T090000Z" gives series "abc" with a dateTime, "abc_20261005" gives it with a date,
// and an id with any other ending is not an occurrence.
std::optional<Instance> splitInstance(std::string_view id) {
  const size_t at = id.rfind('_');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view suffix = id.substr(at + 1);
  Instance in{std::string(id.substr(0, at)), ojson::object()};
  if (suffix.size() == 16 && suffix[8] == 'T' && suffix[15] == 'Z' && digits(suffix.substr(0, 8)) &&
      digits(suffix.substr(9, 6))) {
    auto day = civil(number(suffix.substr(0, 4)), number(suffix.substr(4, 2)), number(suffix.substr(6, 2)));
    int h = number(suffix.substr(9, 2)), m = number(suffix.substr(11, 2)), s = number(suffix.substr(13, 2));
    if (day && h < 24 && m < 60 && s < 60) {
      Time t = std::chrono::time_point_cast<std::chrono::microseconds>(*day) + std::chrono::hours(h) +
               std::chrono::minutes(m) + std::chrono::seconds(s);
      in.originalStart["dateTime"] = FormatRFC3339UTC(t);
      return in;
    }
  }
  if (suffix.size() == 8 && digits(suffix)) {
    if (auto day = civil(number(suffix.substr(0, 4)), number(suffix.substr(4, 2)), number(suffix.substr(6, 2)))) {
      in.originalStart["date"] = formatDate(*day);
      return in;
    }
  }
  return std::nullopt;
}

Result<std::string> EventEdit::json() const {
  ojson b = ojson::object();
  b["summary"] = summary.empty() ? "(no title)" : summary;
  b["location"] = location;
  b["description"] = description;
  // An existing event with both times empty gets a body without start and end; a new one must have
  // them, so it goes on to fail below.
  if (!start.empty() || !end.empty() || id.empty()) {
    if (allDay) {
      auto s = parseDate(start), e = parseDate(end);
      if (!s || !e) return Fail("{}", kNeedsDays);
      // The end day is exclusive, so an event must span at least one: 2026-10-05 to 2026-10-05
      // becomes an end of 2026-10-06.
      if (*e <= *s) e = *s + date::days(1);
      b["start"] = {{"date", formatDate(*s)}};
      b["end"] = {{"date", formatDate(*e)}};
    } else {
      auto s = readStamp(start), e = readStamp(end);
      if (!s || !e) return Fail("{}", kNeedsTimes);
      // Equal start and end pass, so an event of no length is allowed.
      if (e->t < s->t) return Fail("it ends before it starts");
      b["start"] = {{"dateTime", FormatRFC3339(s->t, s->offset)}, {"timeZone", timeZone}};
      b["end"] = {{"dateTime", FormatRFC3339(e->t, e->offset)}, {"timeZone", timeZone}};
    }
  }
  // An unset recurrence is left out of the body, while an empty list is written as [].
  if (recurrence) b["recurrence"] = *recurrence;
  return b.dump();
}

// Expects the edit as the editor gave it and returns a copy ready for json(). Without a series id,
// an existing event's edit passes through with at most its all-day end moved.
Result<EventEdit> Account::settleEventEdit(const EventEdit& edit) {
  EventEdit e = edit;
  if (e.allDay && e.through && !e.end.empty()) {
    auto last = parseDate(e.end);
    if (!last) return Fail("{}", kNeedsDays);
    e.end = formatDate(*last + date::days(1));  // Google's all-day end is the day after
  }
  if (e.id.empty()) {
    if (!e.repeats.empty()) e.recurrence = rule(e.repeats);
    return e;
  }
  if (e.series.empty()) return e;

  e.id = e.series;
  const archive::SeriesTimes st = store_->SeriesTimes(e.calendar, e.series);
  // The rule is replaced only when the frequency differs, because rule() writes nothing but FREQ
  // and would drop any other detail the series' rule has.
  if (archive::Frequency(st.recurrence) != e.repeats) {
    e.recurrence = e.repeats.empty() ? std::vector<std::string>{} : rule(e.repeats);
  }
  if (st.err || e.was == 0 || st.allDay != e.allDay) {
    // The series keeps its times; only its other fields change.
    e.start.clear();
    // Both must be emptied: json() writes the times if either one is set.
    e.end.clear();
    return e;
  }
  // A value outside the bounds is pulled to the nearer one, so the conversion and the subtractions
  // below work on a limited range.
  const Time was = FromUnixMillis(std::clamp<int64_t>(e.was, -62135596800000LL, 253402300799999LL));
  if (e.allDay) {
    auto s = parseDate(e.start), en = parseDate(e.end);
    if (!s || !en) return Fail("{}", kNeedsDays);
    // The edit moves the series by as much as it moved the occurrence. If the one on 2026-10-12 is
    // dragged to 2026-10-14, shift is 2 days and a series starting 2026-10-05 starts on
    // 2026-10-07; the length is the edited one.
    const date::days shift = *s - localDay(was), length = *en - *s;
    const date::sys_days from = localDay(st.start) + shift;
    e.start = formatDate(from);
    e.end = formatDate(from + length);
    return e;
  }
  auto s = readStamp(e.start), en = readStamp(e.end);
  if (!s || !en) return Fail("{}", kNeedsTimes);
  // The same shift as for days, but in elapsed time: an occurrence moved from 09:00 to 10:30 moves
  // the series' first start by 90 minutes.
  const Time from = st.start + (s->t - was), to = from + (en->t - s->t);
  const archive::Zone zone = archive::Zone::Named(st.zone).value_or(archive::Zone::Local());
  // Each end gets the offset in force at its own moment, since a clock change may fall between
  // them.
  e.start = FormatRFC3339(from, static_cast<int>(zone.offset(from).count()));
  e.end = FormatRFC3339(to, static_cast<int>(zone.offset(to).count()));
  return e;
}

Result<std::vector<archive::CalendarInfo>> Engine::Calendars(const EmailRequest& r) {
  const std::string& email = r.email;
  auto st = store<archive::CalendarStore>(email);
  if (!st) return std::unexpected(st.error());
  return (*st)->CalendarInfos();
}

Result<std::vector<archive::Occurrence>> Engine::Occurrences(const OccurrencesRequest& r) {
  const auto& [email, from, to, calendars] = r;
  auto st = store<archive::CalendarStore>(email);
  if (!st) return std::unexpected(st.error());
  const std::set<std::string> which(calendars.begin(), calendars.end());
  // The bound is 400 days, which leaves slack for a view reaching a little past a year.
  if (to - from > std::chrono::microseconds(std::chrono::hours(400 * 24))) return Fail("at most a year at a time");
  return (*st)->Occurrences(from, to, which);
}

Result<std::string> Engine::SaveEvent(const SaveEventRequest& req) {
  const auto& [email, edit] = req;
  auto a = connected(email);
  if (!a) return std::unexpected(a.error());
  Account& acc = **a;
  auto settled = acc.settleEventEdit(edit);
  if (!settled) return std::unexpected(settled.error());
  auto body = settled->json();
  if (!body) return std::unexpected(body.error());
  auto [ctx, cancel] = requestContext().withTimeout(60s);
  // The settled copy is used from here on, not the request's edit: its id may now be the series'
  // and its times the shifted ones.
  auto saved = acc.client()->SaveEvent(ctx, settled->calendar, settled->id, settled->notify, *body);
  cancel();
  if (!saved) return std::unexpected(saved.error());
  // By now Google has the change, so a failure here returns an error for an event that was saved
  // there.
  auto stored = acc.store<archive::CalendarStore>()->SaveEvent(settled->calendar, *saved);
  if (!stored) return std::unexpected(stored.error());
  acc.writeCalendar(settled->calendar);
  return saved;
}

Result<void> Engine::DeleteEvent(const DeleteEventRequest& req) {
  const auto& [email, calendarID, eventID, notify] = req;
  auto a = connected(email);
  if (!a) return std::unexpected(a.error());
  Account& acc = **a;
  auto [ctx, cancel] = requestContext().withTimeout(60s);
  auto done = acc.client()->DeleteEvent(ctx, calendarID, eventID, notify);
  cancel();
  if (!done) return std::unexpected(done.error());
  // The least that marks the event as gone. For "abc_20261005" the lines below add
  // recurringEventId "abc" and an originalStartTime with date 2026-10-05, so the record names one
  // occurrence and not the series.
  ojson record = {{"id", eventID}, {"status", "cancelled"}};
  if (auto in = splitInstance(eventID)) {
    record["recurringEventId"] = in->series;
    record["originalStartTime"] = in->originalStart;
  }
  auto stored = acc.store<archive::CalendarStore>()->SaveEvent(calendarID, record.dump());
  if (!stored) return std::unexpected(stored.error());
  acc.writeCalendar(calendarID);
  return {};
}

}  // namespace ambervale::engine
