/*
 * Turns calendar and event JSON into structs, and those structs into iCalendar text. Decoding is
 * all or nothing: one known field of the wrong type fails the whole entry, while a missing field
 * keeps its default. Writing appends to a string that the caller owns, in the order header,
 * events, footer; the caller keeps that order and asks writtenToFile which events belong. Free
 * text passes through esc, clean or quotedParam on its way into a line, depending on where in the
 * line it stands, and fold appends each line.
 */
#include "archive/calendar/ics.h"

#include <set>

#include <fmt/format.h>

#include "archive/contacts/vcard.h"
#include "archive/contacts/vcard_json.h"
#include "base/text.h"

namespace ambervale::archive {

namespace jf = jsonfield;

// A field that is missing and one that is an empty string look the same here, so an empty override
// falls through to the summary.
std::string Calendar::Name() const {
  if (!SummaryOverride.empty()) return SummaryOverride;
  if (!Summary.empty()) return Summary;
  return ID;
}

namespace {

// Returning false from the callback reports a wrongly typed field. Reminders read before it stay
// in out, which does not matter because the callers then give up the whole entry.
bool decodeReminders(const jf::Json& o, const char* key, std::vector<Reminder>& out) {
  return jf::list(o, key, [&](const jf::Json& e) {
    Reminder r;
    if (!jf::str(e, "method", r.method) || !jf::integer(e, "minutes", r.minutes)) return false;
    out.push_back(std::move(r));
    return true;
  });
}

// A wrong type fails, a missing key succeeds and leaves out unset, and an object sets it. An
// object with none of the three keys still sets it, so a present EventTime may hold no readable
// time.
bool decodeTime(const jf::Json& o, const char* key, std::optional<EventTime>& out) {
  const jf::Json* t = nullptr;
  if (!jf::object(o, key, t)) return false;
  if (!t) return true;
  EventTime et;
  if (!jf::str(*t, "date", et.date) || !jf::str(*t, "dateTime", et.dateTime) ||
      !jf::str(*t, "timeZone", et.timeZone))
    return false;
  out = std::move(et);
  return true;
}

}  // namespace

// A missing id is not an error here: the result then has an empty ID, which the caller has to
// check for.
Result<Calendar> Calendar::Decode(std::string_view json) {
  jf::Json root;
  if (!jf::parseObject(json, root)) return Fail("decoding calendar: not a JSON object");
  Calendar c;
  if (!(jf::str(root, "id", c.ID) && jf::str(root, "summary", c.Summary) &&
        jf::str(root, "summaryOverride", c.SummaryOverride) &&
        jf::str(root, "timeZone", c.TimeZone) &&
        decodeReminders(root, "defaultReminders", c.DefaultReminders)))
    return Fail("decoding calendar: a field has the wrong type");
  return c;
}

Result<Event> Event::Decode(std::string_view json) {
  jf::Json root;
  if (!jf::parseObject(json, root)) return Fail("decoding event: not a JSON object");
  Event e;
  // These three point into root and stay null when their key is absent, so they must not be used
  // after root is gone.
  const jf::Json* organizer = nullptr;
  const jf::Json* reminders = nullptr;
  const jf::Json* conference = nullptr;
  // The chain stops at the first field of the wrong type, leaving e partly filled; it is then
  // discarded at the end.
  bool ok =
      jf::str(root, "id", e.id) && jf::str(root, "iCalUID", e.iCalUID) &&
      jf::str(root, "status", e.status) && jf::str(root, "summary", e.summary) &&
      jf::str(root, "description", e.description) && jf::str(root, "location", e.location) &&
      decodeTime(root, "start", e.start) && decodeTime(root, "end", e.end) &&
      decodeTime(root, "originalStartTime", e.originalStartTime) &&
      jf::str(root, "recurringEventId", e.recurringEventId) &&
      jf::strings(root, "recurrence", e.recurrence) && jf::str(root, "created", e.created) &&
      jf::str(root, "updated", e.updated) && jf::str(root, "transparency", e.transparency) &&
      jf::str(root, "visibility", e.visibility) && jf::str(root, "htmlLink", e.htmlLink) &&
      jf::str(root, "hangoutLink", e.hangoutLink) && jf::integer(root, "sequence", e.sequence) &&
      jf::object(root, "organizer", organizer) && jf::object(root, "reminders", reminders) &&
      jf::object(root, "conferenceData", conference) &&
      jf::list(root, "attendees",
               [&](const jf::Json& a) {
                 Attendee at;
                 if (!(jf::str(a, "email", at.email) && jf::str(a, "displayName", at.displayName) &&
                       jf::str(a, "responseStatus", at.responseStatus)))
                   return false;
                 e.attendees.push_back(std::move(at));
                 return true;
               }) &&
      jf::list(root, "attachments", [&](const jf::Json& a) {
        EventAttachment at;
        if (!(jf::str(a, "fileUrl", at.fileUrl) && jf::str(a, "title", at.title) &&
              jf::str(a, "mimeType", at.mimeType)))
          return false;
        e.attachments.push_back(std::move(at));
        return true;
      });
  if (ok && organizer) {
    EventPerson p;
    ok = jf::str(*organizer, "email", p.email) && jf::str(*organizer, "displayName", p.displayName);
    e.organizer = std::move(p);
  }
  // An event with a reminders object is kept apart from one without: only the former can get
  // alarms, even when useDefault is false.
  if (ok && reminders) {
    Reminders r;
    ok = jf::boolean(*reminders, "useDefault", r.useDefault) &&
         decodeReminders(*reminders, "overrides", r.overrides);
    e.reminders = std::move(r);
  }
  if (ok && conference) {
    // The entry points are lifted straight into the event, as nothing else of the conference data
    // is kept.
    ok = jf::list(*conference, "entryPoints", [&](const jf::Json& p) {
      EntryPoint ep;
      if (!(jf::str(p, "entryPointType", ep.entryPointType) && jf::str(p, "uri", ep.uri) &&
            jf::str(p, "label", ep.label)))
        return false;
      e.entryPoints.push_back(std::move(ep));
      return true;
    });
  }
  if (!ok) return Fail("decoding event: a field has the wrong type");
  return e;
}

std::string ics(const EventTime& t) {
  // A date wins over a date-time when both are set, and its hyphens are dropped: "2024-03-05"
  // gives ";VALUE=DATE:20240305".
  if (!t.date.empty()) {
    std::string d;
    for (char c : t.date) if (c != '-') d += c;
    return ";VALUE=DATE:" + clean(d);
  }
  auto parsed = ParseRFC3339(t.dateTime);
  // Text that cannot be parsed is still written, without control characters, so the property is
  // not lost.
  if (!parsed) return ":" + clean(t.dateTime);
  if (!t.timeZone.empty()) {
    // The instant is turned into wall time in the named zone: 09:00Z on 5 March 2024 in
    // Europe/Berlin becomes "20240305T100000". A zone the system does not know falls through to
    // the UTC form, which keeps the instant but loses the zone.
    if (auto z = Zone::IANA(t.timeZone)) {
      return ";TZID=" + clean(t.timeZone) + ":" + LocalStamp(z->local(*parsed));
    }
  }
  return ":" + UTCStamp(*parsed);
}

std::string icsStamp(std::string_view text) {
  auto t = ParseRFC3339(text);
  // The empty result lets writeEvent treat a missing time and an unreadable one alike, by a single
  // test.
  if (!t) return "";
  return UTCStamp(*t);
}

void writeCalendarHeader(std::string& out, const Calendar& cal) {
  fold(out, "BEGIN:VCALENDAR");
  fold(out, "VERSION:2.0");
  fold(out, "PRODID:-//ambervale//Google Calendar archive//EN");
  fold(out, "CALSCALE:GREGORIAN");
  // The name is a text value, in which commas and semicolons need a backslash; the zone name below
  // only has control characters removed.
  fold(out, "X-WR-CALNAME:" + esc(cal.Name()));
  if (!cal.TimeZone.empty()) fold(out, "X-WR-TIMEZONE:" + clean(cal.TimeZone));
}

void writeCalendarFooter(std::string& out) { fold(out, "END:VCALENDAR"); }

// A cancelled instance has to be written, since it tells a reader to drop that one date from the
// series. A cancelled single event has nothing left to say.
bool writtenToFile(const Event& ev) {
  return ev.status != "cancelled" || !ev.recurringEventId.empty();
}

namespace {

// A double-quoted parameter value: quotes become apostrophes, control characters go.
std::string quotedParam(std::string_view s) {
  // A quoted parameter value cannot hold a double quote, so Ann "Al" Lee is written as "Ann 'Al'
  // Lee".
  std::string v = clean(s);
  for (char& c : v) if (c == '"') c = '\'';
  return "\"" + v + "\"";
}

// Any other answer, an empty one included, counts as not yet given.
std::string partstat(std::string_view s) {
  if (s == "accepted") return "ACCEPTED";
  if (s == "declined") return "DECLINED";
  if (s == "tentative") return "TENTATIVE";
  return "NEEDS-ACTION";
}

// Every type except phone and more is taken as video, also an empty or unknown one.
std::string feature(std::string_view t) {
  if (t == "phone") return "PHONE";
  if (t == "more") return "MODERATOR";
  return "VIDEO";
}

}  // namespace

// Does not check writtenToFile itself, so the caller must filter first. Properties without a value
// are left out and not written empty.
void writeEvent(std::string& out, const Event& ev, const Calendar& cal, Time now) {
  auto line = [&](std::string_view l) { fold(out, l); };
  line("BEGIN:VEVENT");
  // Instances of a series share its iCalUID and are told apart by RECURRENCE-ID. The event's own
  // id serves only when there is no iCalUID.
  line("UID:" + esc(ev.iCalUID.empty() ? ev.id : ev.iCalUID));
  // A VEVENT must have a DTSTAMP, hence the fallback to now. With a readable `updated` the text
  // does not depend on when it is written.
  if (std::string stamp = icsStamp(ev.updated); !stamp.empty()) {
    line("DTSTAMP:" + stamp);
    line("LAST-MODIFIED:" + stamp);
  } else {
    line("DTSTAMP:" + UTCStamp(now));
  }
  if (std::string c = icsStamp(ev.created); !c.empty()) line("CREATED:" + c);
  // Names the slot in the series that this instance replaces, which may differ from the DTSTART it
  // was moved to.
  if (ev.originalStartTime) line("RECURRENCE-ID" + ics(*ev.originalStartTime));
  if (ev.start) line("DTSTART" + ics(*ev.start));
  if (ev.end) line("DTEND" + ics(*ev.end));
  // These are complete lines such as "RRULE:FREQ=WEEKLY;COUNT=3"; esc would put backslashes before
  // their semicolons and commas and break the rule.
  for (const auto& r : ev.recurrence) line(clean(r));
  if (!ev.summary.empty()) line("SUMMARY:" + esc(ev.summary));
  if (!ev.description.empty()) line("DESCRIPTION:" + esc(ev.description));
  if (!ev.location.empty()) line("LOCATION:" + esc(ev.location));
  if (ev.status == "cancelled") line("STATUS:CANCELLED");
  else if (ev.status == "confirmed") line("STATUS:CONFIRMED");
  else if (ev.status == "tentative") line("STATUS:TENTATIVE");
  if (ev.transparency == "transparent") line("TRANSP:TRANSPARENT");
  auto cn = [](const std::string& name) {
    return name.empty() ? std::string() : ";CN=" + quotedParam(name);
  };
  if (ev.organizer && !ev.organizer->email.empty()) {
    line("ORGANIZER" + cn(ev.organizer->displayName) + ":mailto:" + clean(ev.organizer->email));
  }
  for (const auto& a : ev.attendees) {
    // The value is a mailto address, so an attendee without an email cannot be written.
    if (a.email.empty()) continue;
    line("ATTENDEE" + cn(a.displayName) + ";PARTSTAT=" + partstat(a.responseStatus) +
         ":mailto:" + clean(a.email));
  }
  if (!ev.htmlLink.empty()) line("URL:" + clean(ev.htmlLink));
  // Zero is what a reader assumes when the line is absent.
  if (ev.sequence > 0) line(fmt::format("SEQUENCE:{}", ev.sequence));
  if (ev.visibility == "public") line("CLASS:PUBLIC");
  else if (ev.visibility == "private") line("CLASS:PRIVATE");
  else if (ev.visibility == "confidential") line("CLASS:CONFIDENTIAL");
  // Holds the addresses already written, so that each gives one CONFERENCE line; the first entry
  // decides the feature and label.
  std::set<std::string> seen;
  for (const auto& p : ev.entryPoints) {
    if (p.uri.empty() || !seen.insert(p.uri).second) continue;
    line("CONFERENCE;VALUE=URI;FEATURE=" + feature(p.entryPointType) +
         (p.label.empty() ? std::string() : ";LABEL=" + quotedParam(p.label)) + ":" + clean(p.uri));
  }
  if (!ev.hangoutLink.empty()) {
    // The meeting link may also be among the entry points, in which case only the
    // X-GOOGLE-CONFERENCE line below is added.
    if (!seen.contains(ev.hangoutLink)) {
      line("CONFERENCE;VALUE=URI;FEATURE=VIDEO:" + clean(ev.hangoutLink));
    }
    line("X-GOOGLE-CONFERENCE:" + clean(ev.hangoutLink));
  }
  for (const auto& a : ev.attachments) {
    if (a.fileUrl.empty()) continue;
    std::string l = "ATTACH";
    if (!a.mimeType.empty()) l += ";FMTTYPE=" + clean(a.mimeType);
    if (!a.title.empty()) l += ";FILENAME=" + quotedParam(a.title);
    line(l + ":" + clean(a.fileUrl));
  }
  if (ev.reminders) {
    // The calendar's defaults are looked up at the time of writing, so changed defaults show up
    // the next time the file is written.
    const auto& list = ev.reminders->useDefault ? cal.DefaultReminders : ev.reminders->overrides;
    // A display alarm needs a description, so an event without a summary gets a fixed word.
    std::string desc = esc(ev.summary.empty() ? "Reminder" : ev.summary);
    for (const auto& r : list) {
      line("BEGIN:VALARM");
      line("ACTION:DISPLAY");
      line("DESCRIPTION:" + desc);
      // The minus sign puts the alarm before the start: 10 minutes gives "-PT10M". The reminder's
      // method is not consulted, so all of them become display alarms.
      line(fmt::format("TRIGGER:-PT{}M", r.minutes));
      line("END:VALARM");
    }
  }
  line("END:VEVENT");
}

}  // namespace ambervale::archive
