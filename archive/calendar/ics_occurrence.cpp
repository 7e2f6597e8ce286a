/*
 * Works out which occurrences of a calendar's stored events fall into a time window, and writes
 * them as JSON. calendarOccurrences leads: it decodes the texts, notes the series slots that have
 * an instance of their own, then passes single events, instances and expanded series dates through
 * one window check. On the way, at fixes the instant and zone of a stored time, rule builds the
 * rule set from it, and occurrence copies the descriptive fields. Results come in event order, so
 * sortOccurrences has to run afterwards where time order matters.
 */
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "archive/calendar/ics.h"
#include "archive/calendar/ics_rules.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

std::optional<date::year_month_day> parseDate(std::string_view s) {
  // Indexes without a bounds check, so it may only run after the length test below.
  auto dig = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) if (!dig(i)) return std::nullopt;
  int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  unsigned m = (s[5] - '0') * 10 + (s[6] - '0');
  unsigned d = (s[8] - '0') * 10 + (s[9] - '0');
  date::year_month_day ymd{date::year(y), date::month(m), date::day(d)};
  // Refuses dates that have the right form but do not exist, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The offset an RFC 3339 text was written with.
std::optional<std::chrono::seconds> writtenOffset(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.back() == 'Z' || s.back() == 'z') return std::chrono::seconds(0);
  if (s.size() < 6) return std::nullopt;
  // The offset is the last six characters: "+05:30" gives 19800 seconds and "-05:30" the negative.
  // The digits are not checked here, so the text must already have passed ParseRFC3339, as it has
  // in at.
  std::string_view o = s.substr(s.size() - 6);
  if ((o[0] != '+' && o[0] != '-') || o[3] != ':') return std::nullopt;
  int h = (o[1] - '0') * 10 + (o[2] - '0');
  int m = (o[4] - '0') * 10 + (o[5] - '0');
  std::chrono::seconds off = std::chrono::hours(h) + std::chrono::minutes(m);
  return o[0] == '-' ? -off : off;
}

int64_t ms(Time t) { return UnixMillis(t); }

}  // namespace

Result<ZonedTime> at(const EventTime& t, const Zone& zone) {
  if (!t.date.empty()) {
    auto ymd = parseDate(t.date);
    if (!ymd) return Fail("cannot read the date {}", Quote(t.date));
    // The date is midnight in the given zone, so 2024-03-05 in Berlin is the instant
    // 2024-03-04T23:00:00Z. Any zone named by the event itself is ignored for a date.
    return ZonedTime{zone.instant(date::local_days(*ymd)), zone, true};
  }
  auto parsed = ParseRFC3339(t.dateTime);
  if (!parsed) return Fail("cannot read the time {}: {}", Quote(t.dateTime), parsed.error());
  if (t.timeZone.empty()) {
    auto off = writtenOffset(t.dateTime).value_or(std::chrono::seconds(0));
    // A zero offset, written as Z or as +00:00, becomes the UTC zone and not a fixed one of zero
    // length. The zone's name matters later, when rule writes it into the DTSTART line.
    return ZonedTime{*parsed, off == std::chrono::seconds(0) ? Zone::UTC() : Zone::Fixed(off), false};
  }
  auto z = Zone::IANA(t.timeZone);
  // The instant is the same whichever zone is taken; the zone only decides the wall time from
  // which a series is expanded.
  return ZonedTime{*parsed, z ? *z : Zone::Local(), false};
}

std::string instanceID(std::string_view seriesID, const ZonedTime& instant) {
  if (instant.allDay) {
    // The day has to come from local time: midnight on 5 March in Berlin is still 4 March in UTC,
    // which would give the id of the day before.
    return fmt::format("{}_{}", seriesID, LocalStamp(instant.zone.local(instant.t)).substr(0, 8));
  }
  return fmt::format("{}_{}", seriesID, UTCStamp(instant.t));
}

std::string Frequency(const std::vector<std::string>& recurrence) {
  for (const auto& line : recurrence) {
    if (!line.starts_with("RRULE:")) continue;
    std::string_view rest = std::string_view(line).substr(6);
    while (true) {
      size_t semi = rest.find(';');
      // When no semicolon is left, semi is npos and substr takes the whole rest. For
      // "RRULE:INTERVAL=2;FREQ=WEEKLY" the first part is passed over and the second yields
      // "WEEKLY".
      std::string_view part = rest.substr(0, semi);
      if (part.starts_with("FREQ=")) return std::string(part.substr(5));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return "";
}

Zone calendarZone(const Calendar& cal) {
  if (auto z = Zone::IANA(cal.TimeZone)) return *z;
  return Zone::Local();
}

// The start is given as wall time with its zone, so a weekly event at 10:00 stays at 10:00 when
// the clocks change.
Result<RuleSet> rule(const Event& ev, const ZonedTime& start) {
  const std::string& zname = start.zone.name();
  std::vector<std::string> lines;
  lines.push_back("DTSTART;TZID=" + zname + ":" + LocalStamp(start.zone.local(start.t)));
  for (std::string line : ev.recurrence) {
    // An all-day series starts at midnight in its zone, so its exception dates need the same zone
    // to match: "EXDATE;VALUE=DATE:20240312" becomes "EXDATE;TZID=Europe/Berlin:20240312".
    if (start.allDay) {
      const std::string from = ";VALUE=DATE", to = ";TZID=" + zname;
      // The search goes on behind the inserted text, so a replacement is not scanned again.
      for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) {
        line.replace(at, from.size(), to);
      }
    }
    lines.push_back(std::move(line));
  }
  return RuleSet::Parse(lines, start.zone);
}

// Leaves id, series and all times at their defaults; offer in calendarOccurrences fills these in,
// and the series times are added after that.
Occurrence occurrence(const Event& ev, const Zone& zone, const Calendar& cal) {
  Occurrence o;
  o.calendar = cal.ID;
  o.summary = ev.summary;
  o.location = ev.location;
  o.description = ev.description;
  o.recurrence = ev.recurrence;
  o.status = ev.status;
  o.link = ev.htmlLink;
  // The event's zone name is passed on as written, even if the system does not know it; the
  // calendar's zone stands in only when the event names none.
  o.timeZone = ev.start && !ev.start->timeZone.empty() ? ev.start->timeZone : zone.name();
  o.repeats = Frequency(ev.recurrence);
  o.allDay = ev.start && !ev.start->date.empty();
  if (ev.organizer) o.organizer = !ev.organizer->displayName.empty() ? ev.organizer->displayName : ev.organizer->email;
  for (const auto& a : ev.attendees) o.attendees.push_back(!a.displayName.empty() ? a.displayName : a.email);
  for (const auto& p : ev.entryPoints) {
    // The first video address wins, and the plain meeting link is used only if there is none.
    if (p.entryPointType == "video" && !p.uri.empty()) {
      o.meeting = p.uri;
      break;
    }
  }
  if (o.meeting.empty()) o.meeting = ev.hangoutLink;
  return o;
}

std::vector<Occurrence> calendarOccurrences(Time from, Time to, const Calendar& cal,
                                            const std::vector<std::string>& eventJSON,
                                            const std::function<void(const std::string&)>& note) {
  std::vector<Event> events;
  for (const auto& text : eventJSON) {
    auto ev = Event::Decode(text);
    // A text that does not decode or has no id is passed over, so one bad event does not hide the
    // others.
    if (ev && !ev->id.empty()) events.push_back(std::move(*ev));
  }
  Zone zone = calendarZone(cal);

  // Maps a series id to the original start times, in seconds, that have an instance of their own.
  // It is filled in a separate pass because an instance may be read after its series. Cancelled
  // instances count too, which is how a deleted date disappears from the series.
  std::map<std::string, std::set<int64_t>> moved;
  for (const auto& ev : events) {
    if (ev.recurringEventId.empty() || !ev.originalStartTime) continue;
    if (auto t = at(*ev.originalStartTime, zone)) {
      moved[ev.recurringEventId].insert(UnixSeconds(t->t));
    }
  }

  std::vector<Occurrence> out;
  auto offer = [&](const Event& ev, Time start, Time end, bool allDay, std::string id,
                   std::string series) -> Occurrence* {
    // Both ends are open: with from at 10:00, an event from 09:00 to 10:00 is left out, and so is
    // one of zero length at 10:00.
    if (!(end > from && start < to)) return nullptr;
    Occurrence o = occurrence(ev, zone, cal);
    o.id = std::move(id);
    o.series = std::move(series);
    o.start = ms(start);
    o.end = ms(end);
    o.last = o.end;
    if (allDay && end > start) {
      // The end of an all-day event is the midnight after its last day, so 5 to 6 March gives 5
      // March as last. The day is taken off in local time because a day on which the clocks change
      // is not 24 hours long.
      o.last = ms(zone.instant(zone.local(end) - date::days(1)));
    }
    out.push_back(std::move(o));
    // The pointer leads into out and is only good until the next occurrence is added.
    return &out.back();
  };

  for (const auto& ev : events) {
    if (ev.status == "cancelled" || !ev.start || !ev.end) continue;
    auto start = at(*ev.start, zone);
    auto end = at(*ev.end, zone);
    if (!start || !end) continue;
    auto dur = end->t - start->t;
    if (!ev.recurringEventId.empty()) {
      // A changed instance keeps its stored id and is shown at its own times, not at the slot it
      // replaces.
      offer(ev, start->t, end->t, start->allDay, ev.id, ev.recurringEventId);
      continue;
    }
    if (ev.recurrence.empty()) {
      offer(ev, start->t, end->t, start->allDay, ev.id, "");
      continue;
    }
    auto rs = rule(ev, *start);
    Result<std::vector<Time>> instants =
        rs ? rs->Between(from - dur, to) : Result<std::vector<Time>>(std::unexpected(rs.error()));
    if (!instants) {
      // Rules that cannot be read or need too many steps: the series is shown once.
      if (note && Is(instants.error(), kTooManySteps)) {
        note(fmt::format("calendar {}: the series {} repeats too often to expand; shown once",
                         cal.Name(), ev.id));
      }
      // The series field stays empty, so this looks like a single event, and it appears only if
      // the first occurrence overlaps the window.
      offer(ev, start->t, end->t, start->allDay, ev.id, "");
      continue;
    }
    const std::set<int64_t>* skip = nullptr;
    if (auto it = moved.find(ev.id); it != moved.end()) skip = &it->second;
    for (Time t : *instants) {
      // Compared in whole seconds, the unit in which moved was filled.
      if (skip && skip->contains(UnixSeconds(t))) continue;
      ZonedTime inst{t, rs->zone(), start->allDay};
      if (Occurrence* o = offer(ev, t, t + dur, start->allDay, instanceID(ev.id, inst), ev.id)) {
        // Only expanded occurrences carry the times of the series' first event; for all others
        // both fields stay 0.
        o->seriesStart = ms(start->t);
        o->seriesEnd = ms(end->t);
      }
    }
  }
  return out;
}

void sortOccurrences(std::vector<Occurrence>& list) {
  // Events that tie on start and kind keep the order they came in, so the order in which calendars
  // are appended shows in the result.
  std::stable_sort(list.begin(), list.end(), [](const Occurrence& a, const Occurrence& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.allDay && !b.allDay;
  });
}

namespace {

// Serves both JSON types: the ordered one keeps the fields in the order set here, the plain one
// sorts them by key. A default-made J is null, which is how the empty lists are written.
template <class J>
void occurrenceJSON(J& j, const Occurrence& o) {
  j = J::object();
  j["id"] = o.id;
  j["series"] = o.series;
  j["calendar"] = o.calendar;
  j["summary"] = o.summary;
  j["location"] = o.location;
  j["description"] = o.description;
  j["allDay"] = o.allDay;
  j["start"] = o.start;
  j["end"] = o.end;
  j["seriesStart"] = o.seriesStart;
  j["seriesEnd"] = o.seriesEnd;
  j["timeZone"] = o.timeZone;
  j["recurrence"] = o.recurrence.empty() ? J() : J(o.recurrence);
  j["repeats"] = o.repeats;
  j["last"] = o.last;
  j["meeting"] = o.meeting;
  j["organizer"] = o.organizer;
  j["attendees"] = o.attendees.empty() ? J() : J(o.attendees);
  j["status"] = o.status;
  j["link"] = o.link;
}

template <class J>
void calendarInfoJSON(J& j, const CalendarInfo& c) {
  j = J::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["color"] = c.color;
  j["timeZone"] = c.timeZone;
  j["writable"] = c.writable;
}

}  // namespace

// The JSON library finds these by argument type, so they must stay in the namespace of the
// structs; the shared templates above are not visible outside this source.
void to_json(nlohmann::ordered_json& j, const Occurrence& o) { occurrenceJSON(j, o); }
void to_json(nlohmann::json& j, const Occurrence& o) { occurrenceJSON(j, o); }
void to_json(nlohmann::ordered_json& j, const CalendarInfo& c) { calendarInfoJSON(j, c); }
void to_json(nlohmann::json& j, const CalendarInfo& c) { calendarInfoJSON(j, c); }

}  // namespace ambervale::archive
