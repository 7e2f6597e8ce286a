/*
 * Turns the lines of a recurring series into a start, a zone, rule texts and lists of instants,
 * then finds the instants that fall in a window. Rules are expanded as wall times in the start's
 * zone and converted one by one, so a series keeps its local hour over clock changes. Both stages
 * enter libical under one mutex: parsing to check a rule, expanding to run it. Results meet as
 * whole seconds in a wanted and an excluded set, and the difference is returned.
 */
#include "archive/calendar/ics_rules.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include <libical/ical.h>

#include "base/text.h"

namespace ambervale::archive {

const Error kTooManySteps = Error::Sentinel("the recurrence needs too many steps");

namespace {

// libical keeps process-wide state (zone cache, error number); every call goes through this.
std::mutex& icalMutex() {
  static std::mutex mu;
  return mu;
}

struct ContentLine {
  std::string name;                                        // upper case
  std::vector<std::pair<std::string, std::string>> params;  // names upper case
  std::string value;
};

// Reads left to right: the name, then name=value pairs while a ';' follows, then the value after
// ':'. RDATE;TZID="A:B":20240306 gives RDATE, the pair TZID and A:B, and 20240306; quotes are
// dropped and shield any ';' or ':' between them. Null means a missing separator, '=' or closing
// quote.
std::optional<ContentLine> splitLine(std::string_view line) {
  ContentLine cl;
  size_t i = 0;
  while (i < line.size() && line[i] != ';' && line[i] != ':') ++i;
  if (i == line.size()) return std::nullopt;
  for (char c : line.substr(0, i)) cl.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (i < line.size() && line[i] == ';') {
    ++i;
    size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string pname;
    for (char c : line.substr(i, eq - i)) pname += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    i = eq + 1;
    std::string pval;
    if (i < line.size() && line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      pval = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t j = i;
      while (j < line.size() && line[j] != ';' && line[j] != ':') ++j;
      pval = line.substr(i, j - i);
      i = j;
    }
    cl.params.emplace_back(std::move(pname), std::move(pval));
  }
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  cl.value = line.substr(i + 1);
  return cl;
}

const std::string* param(const ContentLine& cl, std::string_view name) {
  for (const auto& [k, v] : cl.params) if (k == name) return &v;
  return nullptr;
}

// Needed ahead of atoi, which would read letters as 0 and accept a sign.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Stamp {
  LocalSeconds wall;
  bool utc = false;
};

// "20240305", "20240305T100000" or "20240305T100000Z".
std::optional<Stamp> parseStamp(std::string_view v) {
  Stamp s;
  // With only these lengths let through, the fixed offsets below stay inside the text. A bare date
  // reads as midnight.
  if (v.size() != 8 && v.size() != 15 && v.size() != 16) return std::nullopt;
  if (!digits(v.substr(0, 8))) return std::nullopt;
  int y = std::atoi(std::string(v.substr(0, 4)).c_str());
  unsigned mo = std::atoi(std::string(v.substr(4, 2)).c_str());
  unsigned d = std::atoi(std::string(v.substr(6, 2)).c_str());
  date::year_month_day ymd{date::year(y), date::month(mo), date::day(d)};
  if (!ymd.ok()) return std::nullopt;
  std::chrono::seconds tod{0};
  if (v.size() > 8) {
    if (v[8] != 'T' || !digits(v.substr(9, 6))) return std::nullopt;
    int h = std::atoi(std::string(v.substr(9, 2)).c_str());
    int mi = std::atoi(std::string(v.substr(11, 2)).c_str());
    int se = std::atoi(std::string(v.substr(13, 2)).c_str());
    // Second 60 is accepted for leap seconds and carries over: 20161231T235960 becomes midnight on
    // 1 January 2017.
    if (h > 23 || mi > 59 || se > 60) return std::nullopt;
    tod = std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se);
    if (v.size() == 16) {
      if (v[15] != 'Z') return std::nullopt;
      s.utc = true;
    }
  }
  s.wall = date::local_days(ymd) + tod;
  return s;
}

// Every value of an RDATE or EXDATE line as an instant (a period counts by its start).
Result<std::vector<Time>> instants(const ContentLine& cl, const Zone& defaultZone) {
  // A TZID replaces the default for the whole line; a trailing Z overrides both for its own value.
  std::optional<Zone> zone = defaultZone;
  if (const std::string* tzid = param(cl, "TZID")) {
    zone = Zone::Named(*tzid);
    if (!zone) return Fail("unknown time zone {}", Quote(*tzid));
  }
  std::vector<Time> out;
  std::string_view rest = cl.value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view v = rest.substr(0, comma);
    if (size_t slash = v.find('/'); slash != std::string_view::npos) v = v.substr(0, slash);
    auto st = parseStamp(TrimSpace(v));
    if (!st) return Fail("cannot read the time {}", Quote(v));
    // A UTC wall reading already counts from the epoch, so no zone is asked.
    out.push_back(st->utc ? Time(st->wall.time_since_epoch()) : zone->instant(st->wall));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Leaves the zone unset, so libical steps through plain wall readings and clock changes are
// handled outside it.
icaltimetype toIcal(LocalSeconds wall) {
  // Rounds down before 1970 too, which keeps the time of day from turning negative.
  auto day = date::floor<date::days>(wall);
  date::year_month_day ymd{day};
  date::hh_mm_ss hms{wall - day};
  icaltimetype t = icaltime_null_time();
  t.year = int(ymd.year());
  t.month = int(unsigned(ymd.month()));
  t.day = int(unsigned(ymd.day()));
  t.hour = int(hms.hours().count());
  t.minute = int(hms.minutes().count());
  t.second = int(hms.seconds().count());
  t.is_date = 0;
  t.zone = nullptr;
  return t;
}

std::optional<LocalSeconds> fromIcal(const icaltimetype& t) {
  date::year_month_day ymd{date::year(t.year), date::month(unsigned(t.month)), date::day(unsigned(t.day))};
  if (!ymd.ok()) return std::nullopt;
  LocalSeconds w = date::local_days(ymd);
  if (!t.is_date) w += std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) + std::chrono::seconds(t.second);
  return w;
}

// The shortest length of one period of the rule's frequency, for frequencies finer than a day.
std::optional<std::chrono::seconds> finePeriod(icalrecurrencetype_frequency f) {
  switch (f) {
    case ICAL_SECONDLY_RECURRENCE: return std::chrono::seconds(1);
    case ICAL_MINUTELY_RECURRENCE: return std::chrono::seconds(60);
    case ICAL_HOURLY_RECURRENCE: return std::chrono::seconds(3600);
    default: return std::nullopt;
  }
}

// Owns the rscale string libical allocates while parsing. Pass it by reference: a copy would free
// the same string twice.
struct ParsedRule {
  icalrecurrencetype r{};
  ~ParsedRule() { if (r.rscale) std::free(r.rscale); }
};

// Must hold icalMutex.
bool readRule(const std::string& text, ParsedRule& out) {
  // The error number outlives the call that set it, so an earlier failure would make a good rule
  // look unreadable.
  icalerror_clear_errno();
  out.r = icalrecurrencetype_from_string(text.c_str());
  return out.r.freq != ICAL_NO_RECURRENCE && icalerrno == ICAL_NO_ERROR;
}

// The wall times of one rule from start up to hi (the wall reading of the upper bound), with
// libical's own upper limit brought down to what is asked so that a rule that never matches
// cannot run on.
Result<void> expand(const std::string& text, LocalSeconds start, const Zone& zone, Time lo, Time hi,
                    size_t maxSteps, std::set<int64_t>& out) {
  ParsedRule pr;
  if (!readRule(text, pr)) return Fail("cannot read the rule {}", Quote(text));
  icalrecurrencetype& r = pr.r;

  LocalSeconds limit = zone.local(hi) + std::chrono::hours(26);  // any offset change still fits
  if (!icaltime_is_null_time(r.until)) {
    std::optional<LocalSeconds> until;
    // UNTIL=20240303T000000Z with a New York start becomes 19:00 on 2 March, which leaves out that
    // evening's 20:00 instance.
    if (icaltime_is_utc(r.until)) {
      // A UTC end is compared with wall times, so it is read in the start's zone first.
      if (auto u = fromIcal(r.until)) until = zone.local(Time(u->time_since_epoch()));
    } else {
      until = fromIcal(r.until);
    }
    if (!until) return Fail("cannot read the end of the rule {}", Quote(text));
    if (*until < limit) limit = *until;
  }
  bool capped = false;
  // Filters that match nothing can keep a fine rule busy inside one iterator call, where the step
  // count below cannot see it, so its periods are counted beforehand. SECONDLY from 1990 to 2024
  // means over a billion. Without COUNT that is refused at once; with COUNT the search is cut to
  // maxSteps periods, for 500000 seconds just under six days.
  if (auto period = finePeriod(r.freq)) {
    int interval = std::max<int>(1, r.interval);
    auto span = limit - start;
    auto steps = span.count() / (period->count() * interval);
    if (steps > static_cast<int64_t>(maxSteps)) {
      if (r.count <= 0) return Fail(kTooManySteps);
      limit = start + *period * interval * static_cast<int64_t>(maxSteps);
      capped = true;
    }
  }
  r.until = toIcal(limit);

  icalerror_clear_errno();
  icalrecur_iterator* it = icalrecur_iterator_new(r, toIcal(start));
  if (!it) return Fail("cannot read the rule {}", Quote(text));
  size_t steps = 0;
  int produced = 0;
  Result<void> res;
  while (true) {
    icaltimetype n = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(n)) break;
    // Instances before lo count as well, because stepping begins at the start. Exactly maxSteps of
    // them are allowed.
    if (++steps > maxSteps) {
      res = Fail(kTooManySteps);
      break;
    }
    ++produced;
    auto wall = fromIcal(n);
    if (!wall) continue;
    // Converted after the stepping: 09:00 in Berlin is 08:00 UTC on 30 March 2024 and 07:00 UTC a
    // day later.
    Time t = zone.instant(*wall);
    if (t >= lo && t <= hi) out.insert(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  }
  icalrecur_iterator_free(it);
  // Once the limit was lowered, the list is known to be complete only if COUNT was reached;
  // otherwise instances may lie beyond it.
  if (res && capped && !(r.count > 0 && produced >= r.count)) res = Fail(kTooManySteps);
  return res;
}

}  // namespace

// Lines may come in any order: rules stay text until Between joins them with the start, and bare
// RDATE and EXDATE values use defaultZone, not the zone of DTSTART. Of repeated DTSTART lines the
// last counts.
Result<RuleSet> RuleSet::Parse(const std::vector<std::string>& lines, const Zone& defaultZone) {
  RuleSet rs(defaultZone);
  bool haveStart = false;
  for (const auto& raw : lines) {
    std::string_view text = TrimSpace(raw);
    if (text.empty()) continue;
    auto cl = splitLine(text);
    if (!cl) return Fail("cannot read the recurrence line {}", Quote(raw));
    if (cl->name == "DTSTART") {
      auto st = parseStamp(cl->value);
      if (!st) return Fail("cannot read the start {}", Quote(raw));
      if (st->utc) {
        rs.zone_ = Zone::UTC();
        rs.start_ = st->wall;
      } else if (const std::string* tzid = param(*cl, "TZID")) {
        auto z = Zone::Named(*tzid);
        if (!z) return Fail("unknown time zone {}", Quote(*tzid));
        rs.zone_ = *z;
        rs.start_ = st->wall;
      } else {
        rs.zone_ = defaultZone;
        rs.start_ = st->wall;
      }
      haveStart = true;
    } else if (cl->name == "RRULE" || cl->name == "EXRULE") {
      // This parse merely checks the text. The record is dropped because expand overwrites its
      // until field to suit the window, and so reads the text afresh.
      std::lock_guard lock(icalMutex());
      ParsedRule pr;
      if (!readRule(cl->value, pr)) return Fail("cannot read the rule {}", Quote(raw));
      (cl->name == "RRULE" ? rs.rrules_ : rs.exrules_).push_back(cl->value);
    } else if (cl->name == "RDATE" || cl->name == "EXDATE") {
      auto ts = instants(*cl, defaultZone);
      if (!ts) return Fail("cannot read {}: {}", Quote(raw), ts.error());
      auto& dst = cl->name == "RDATE" ? rs.rdates_ : rs.exdates_;
      dst.insert(dst.end(), ts->begin(), ts->end());
    } else {
      return Fail("unsupported recurrence line {}", Quote(raw));
    }
  }
  // Required even with RDATE lines alone. The start anchors the rules and does not become an
  // instance by itself.
  if (!haveStart) return Fail("the recurrence has no start");
  return rs;
}

// Changes no member, so threads may share one object; they queue at the mutex while rules run.
// maxSteps applies to each rule anew, and one failing rule fails the whole call.
Result<std::vector<Time>> RuleSet::Between(Time lo, Time hi, size_t maxSteps) const {
  auto secs = [](Time t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); };
  std::set<int64_t> in, out;
  {
    std::lock_guard lock(icalMutex());
    for (const auto& r : rrules_) {
      if (auto e = expand(r, start_, zone_, lo, hi, maxSteps, in); !e) return Fail(e.error());
    }
    for (const auto& r : exrules_) {
      if (auto e = expand(r, start_, zone_, lo, hi, maxSteps, out); !e) return Fail(e.error());
    }
  }
  // EXDATE needs no window check, as removing an absent instant changes nothing. Both sides are
  // cut to whole seconds so that equal instants match.
  for (Time t : rdates_) if (t >= lo && t <= hi) in.insert(secs(t));
  for (Time t : exdates_) out.insert(secs(t));
  std::vector<Time> res;
  for (int64_t s : in) {
    if (!out.contains(s)) res.push_back(Time(std::chrono::seconds(s)));
  }
  return res;
}

}  // namespace ambervale::archive
