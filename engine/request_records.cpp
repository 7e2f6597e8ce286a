// The engine's records as the worker's requests carry them, read by the protocol's field rule
// (zumbrel::Field): a missing key or null leaves the zero value, a wrong type throws.
#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "engine/edits/edits.h"
#include "engine/mail/compose.h"
#include "engine/requests.h"
#include "zumbrel/field.h"

namespace ambervale::engine {

using zumbrel::Field;

// Reads one entry of a request's message list; an account or id that is not a string makes the
// whole request throw.
void from_json(const nlohmann::json& j, MessageRef& r) {
  Field(j, "account", r.Account);
  Field(j, "id", r.ID);
}

void from_json(const nlohmann::json& j, Draft& d) {
  Field(j, "to", d.To);
  Field(j, "cc", d.Cc);
  Field(j, "bcc", d.Bcc);
  Field(j, "subject", d.Subject);
  Field(j, "text", d.Text);
  Field(j, "files", d.Files);
  Field(j, "inReplyTo", d.InReplyTo);
  Field(j, "references", d.References);
  Field(j, "thread", d.Thread);
}

void from_json(const nlohmann::json& j, Typed& r) { readFields(j, r); }
void from_json(const nlohmann::json& j, PostalAddress& r) { readFields(j, r); }
void from_json(const nlohmann::json& j, ContactEdit& r) { readFields(j, r); }
void from_json(const nlohmann::json& j, EventEdit& r) {
  Field(j, "calendar", r.calendar);
  Field(j, "id", r.id);
  Field(j, "summary", r.summary);
  Field(j, "location", r.location);
  Field(j, "description", r.description);
  Field(j, "allDay", r.allDay);
  Field(j, "start", r.start);
  Field(j, "end", r.end);
  Field(j, "timeZone", r.timeZone);
  // A missing or null recurrence leaves the member as it was, while an empty array assigns an
  // empty list. A value that is not an array of strings throws.
  if (auto it = j.find("recurrence"); it != j.end() && !it->is_null()) {
    r.recurrence = it->get<std::vector<std::string>>();
  }
  Field(j, "notify", r.notify);
  Field(j, "repeats", r.repeats);
  Field(j, "through", r.through);
  Field(j, "series", r.series);
  Field(j, "was", r.was);
}

void from_json(const nlohmann::json& j, SearchRequest& r) {
  std::string email;
  Field(j, "email", email);
  Field(j, "emails", r.emails);
  // A filled emails list wins over the single email. With neither key the list holds one empty
  // string, so it is never empty after reading.
  if (r.emails.empty()) r.emails = {email};
  // The query's keys are read from the same object, beside email and find, not from a nested one.
  from_json(j, r.query);
  Field(j, "find", r.find);
}

void from_json(const nlohmann::json& j, OccurrencesRequest& r) {
  Field(j, "email", r.email);
  // A missing bound stays 0, which is the start of 1970, not an open end.
  int64_t from = 0, to = 0;
  Field(j, "from", from);
  Field(j, "to", to);
  r.from = FromMillisClamped(from);
  r.to = FromMillisClamped(to);
  Field(j, "calendars", r.calendars);
}

void from_json(const nlohmann::json& j, ExportSnapshotRequest& r) {
  Field(j, "email", r.email);
  Field(j, "source", r.source);
  std::string time;
  if (auto it = j.find("time"); it != j.end() && !it->is_null()) {
    time = it->get<std::string>();
    auto t = ParseRFC3339(time);
    // Text that is a string but not a valid RFC 3339 time is refused by throwing, as a wrong type
    // is; a missing or null time leaves r.time untouched.
    if (!t) throw std::runtime_error("time: " + t.error().text());
    r.time = *t;
  }
  Field(j, "path", r.path);
  Field(j, "zipped", r.zipped);
}

// Keeps any 64-bit input within the years 1 to 9999, the range a four-digit year can write. For
// example, 9223372036854775807 becomes 253402300799999, the last millisecond of 9999.
Time FromMillisClamped(int64_t ms) {
  constexpr int64_t kMin = -62135596800000LL;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799999LL;  // 9999-12-31T23:59:59.999Z
  return FromUnixMillis(std::clamp(ms, kMin, kMax));
}

}  // namespace ambervale::engine
