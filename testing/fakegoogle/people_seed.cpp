/*
 * Fills an account's contacts and calendars with sample data, writing straight into the models
 * rather than through HTTP. Small helpers build the JSON for a person and the date strings; event
 * dates are counted from the day of the time passed in, so the calendar looks current whenever it
 * is seeded.
 */
#include <chrono>
#include <string>

#include <date/date.h>

#include "testing/fakegoogle/models.h"

namespace ambervale::fakegoogle {

namespace {

using json = nlohmann::ordered_json;

// A stand-in picture: the JPEG markers around a few bytes that tell the pictures apart.
std::string picture(char tag) { return std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + tag + "\xff\xd9"; }

// The extra braces matter: they make names and emailAddresses arrays holding one object each.
json person(const std::string& given, const std::string& family, const std::string& email) {
  return {{"names", {{{"displayName", given + " " + family}, {"givenName", given}, {"familyName", family}}}},
          {"emailAddresses", {{{"value", email}, {"type", "home"}}}}};
}

std::string day(date::sys_days d) { return date::format("%F", d); }
// The Z marks the result as UTC: hour 9 and minute 30 on 15 December 2026 give
// "2026-12-15T09:30:00Z".
std::string at(date::sys_days d, int hour, int minute) {
  return date::format("%FT%T", d + std::chrono::hours(hour) + std::chrono::minutes(minute)) + "Z";
}

}  // namespace

// email is also the id of the calendar that gets the personal events, so pass the address given to
// ServeAccount().
void SeedPeopleAndCalendars(Account& a, const std::string& email, Time now) {
  Contacts& c = *a.contacts;
  c.addGroup("contactGroups/family", "Family", "");
  const char* rows[][4] = {{"Ada", "Lovelace", "ada@example.org", "a"},
                           {"Grace", "Hopper", "grace@example.org", "g"},
                           {"Alan", "Turing", "alan@example.org", "t"},
                           {"Edsger", "Dijkstra", "edsger@example.org", ""}};
  for (const auto& r : rows) {
    json p = person(r[0], r[1], r[2]);
    // The fourth column's first character tags the picture; a row where it is empty gets no photos
    // field. addPhoto() supplies the URL.
    if (*r[3]) p["photos"] = {{{"url", c.addPhoto(picture(*r[3]))}, {"metadata", {{"primary", true}}}}};
    if (std::string_view(r[0]) == "Ada") {
      p["phoneNumbers"] = {{{"value", "+44 20 7946 0018"}, {"type", "mobile"}}};
      p["birthdays"] = {{{"date", {{"month", 12}, {"day", 10}}}}};
      // Must name the group added above by the same resource name.
      p["memberships"] = {{{"contactGroupMembership", {{"contactGroupResourceName", "contactGroups/family"}}}}};
    }
    c.addContact(std::move(p));
  }
  c.addOtherContact({{"names", {{{"displayName", "Corner Shop"}}}},
                     {"emailAddresses", {{{"value", "orders@cornershop.example"}}}}});

  Calendars& cal = *a.calendars;
  // Cut down to midnight UTC, so the day offsets below give whole dates.
  const date::sys_days today = date::floor<date::days>(now);
  cal.addEvent(email, {{"summary", "Dentist"},
                       {"location", "High Street 4"},
                       {"start", {{"dateTime", at(today + date::days(2), 9, 30)}}},
                       {"end", {{"dateTime", at(today + date::days(2), 10, 15)}}}});
  // The end date of an all-day event is exclusive: day 10 to day 13 covers three days, and the
  // birthday below covers one.
  cal.addEvent(email, {{"summary", "Holiday"},
                       {"start", {{"date", day(today + date::days(10))}}},
                       {"end", {{"date", day(today + date::days(13))}}}});
  // Placed five days ahead, not on the 10 December of Ada's contact.
  cal.addEvent(email, {{"summary", "Ada's birthday"},
                       {"start", {{"date", day(today + date::days(5))}}},
                       {"end", {{"date", day(today + date::days(6))}}},
                       {"recurrence", {"RRULE:FREQ=YEARLY"}}});
  // The same email gives the same id within a run, but std::hash promises no more than that, so do
  // not hard-code it.
  const std::string work = "work-" + std::to_string(std::hash<std::string>{}(email) % 100000) + "@group.calendar.google.com";
  cal.addCalendar(work, {{"kind", "calendar#calendarListEntry"}, {"summary", "Work"},
                         {"timeZone", "Europe/Berlin"}, {"accessRole", "owner"}});
  // The times are UTC: 08:00Z is 09:00 in Berlin in winter and 10:00 in summer. The zone is there
  // for the repeats, which follow local time.
  cal.addEvent(work, {{"summary", "Stand-up"},
                      {"start", {{"dateTime", at(today, 8, 0)}, {"timeZone", "Europe/Berlin"}}},
                      {"end", {{"dateTime", at(today, 8, 15)}, {"timeZone", "Europe/Berlin"}}},
                      {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"}}});
  cal.addEvent(work, {{"summary", "Quarterly review"},
                      {"start", {{"dateTime", at(today + date::days(3), 13, 0)}, {"timeZone", "Europe/Berlin"}}},
                      {"end", {{"dateTime", at(today + date::days(3), 15, 0)}, {"timeZone", "Europe/Berlin"}}}});
}

}  // namespace ambervale::fakegoogle
