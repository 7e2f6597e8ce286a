// The engine's records as the worker's requests carry them, read by the protocol's field rule
// (zumbrel::Field): a missing key or null leaves the zero value, a wrong type throws.
#include <nlohmann/json.hpp>

#include "engine/compose.h"
#include "engine/edits.h"
#include "engine/engine.h"
#include "zumbrel/field.h"

namespace ambervale::engine {

using zumbrel::Field;

namespace {
template <class T>
void readFields(const nlohmann::json& j, T& record) {
  eachField(record, [&](const char* key, auto& value) { Field(j, key, value); });
}
}  // namespace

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
  if (auto it = j.find("recurrence"); it != j.end() && !it->is_null()) {
    r.recurrence = it->get<std::vector<std::string>>();
  }
  Field(j, "notify", r.notify);
  Field(j, "repeats", r.repeats);
  Field(j, "through", r.through);
  Field(j, "series", r.series);
  Field(j, "was", r.was);
}

}  // namespace ambervale::engine
