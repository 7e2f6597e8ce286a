/*
 * Turns a request's JSON payload into its typed record, with one from_json overload per record for
 * nlohmann's conversion to pick by type. Payloads are flat: where a record embeds an engine
 * record, the same whole object is passed on to that type's own from_json. Failures leave as
 * exceptions, possibly with earlier members already filled, so a record is usable only once its
 * overload has returned.
 */
#include "cmd/worker/records.h"

#include <stdexcept>

#include "base/text.h"
#include "zumbrel/field.h"

namespace ambervale::worker {

using zumbrel::Field;

// Reads nothing, so whatever payload comes with such a request is accepted.
void from_json(const json&, EmptyRequest&) {}
void from_json(const json& j, EmailRequest& r) { Field(j, "email", r.email); }
void from_json(const json& j, PathRequest& r) { Field(j, "path", r.path); }
void from_json(const json& j, SignInRequest& r) {
  Field(j, "hint", r.hint);
  Field(j, "dir", r.dir);
}
void from_json(const json& j, SetPausedRequest& r) {
  Field(j, "email", r.email);
  Field(j, "paused", r.paused);
}
void from_json(const json& j, EmailPathRequest& r) {
  Field(j, "email", r.email);
  Field(j, "path", r.path);
}
void from_json(const json& j, ImportTakeoutRequest& r) {
  Field(j, "email", r.email);
  Field(j, "paths", r.paths);
}
void from_json(const json& j, SearchRequest& r) {
  std::string email;
  Field(j, "email", email);
  Field(j, "emails", r.emails);
  // A non-empty `emails` wins over `email`; an absent or empty list falls back, so {"email": "a"}
  // gives the list {"a"}. With neither key the list holds one empty string, not zero entries.
  if (r.emails.empty()) r.emails = {email};
  from_json(j, r.query);
}
void from_json(const json& j, ActRequest& r) {
  Field(j, "messages", r.messages);
  // `do` is a reserved word in C++, so the member cannot carry the key's name.
  Field(j, "do", r.action);
  Field(j, "label", r.label);
}
void from_json(const json& j, MessageRequest& r) {
  Field(j, "email", r.email);
  Field(j, "id", r.id);
}
void from_json(const json& j, AttachmentRequest& r) {
  Field(j, "email", r.email);
  Field(j, "id", r.id);
  Field(j, "index", r.index);
}
void from_json(const json& j, SendRequest& r) {
  Field(j, "email", r.email);
  from_json(j, r.draft);
}
void from_json(const json& j, ContactsRequest& r) {
  Field(j, "email", r.email);
  Field(j, "query", r.query);
}
void from_json(const json& j, ContactRequest& r) {
  Field(j, "email", r.email);
  Field(j, "resourceName", r.resourceName);
}
void from_json(const json& j, SaveContactRequest& r) {
  Field(j, "email", r.email);
  from_json(j, r.edit);
}
void from_json(const json& j, OccurrencesRequest& r) {
  Field(j, "email", r.email);
  // Read as plain integers first, because the payload counts milliseconds; an absent bound stays 0
  // and so becomes the start of 1970.
  int64_t from = 0, to = 0;
  Field(j, "from", from);
  Field(j, "to", to);
  r.from = FromMillisClamped(from);
  r.to = FromMillisClamped(to);
  Field(j, "calendars", r.calendars);
}
void from_json(const json& j, SaveEventRequest& r) {
  Field(j, "email", r.email);
  from_json(j, r.edit);
}
void from_json(const json& j, DeleteEventRequest& r) {
  Field(j, "email", r.email);
  Field(j, "calendar", r.calendar);
  Field(j, "id", r.id);
  Field(j, "notify", r.notify);
}
void from_json(const json& j, MailboxesRequest& r) { Field(j, "emails", r.emails); }
void from_json(const json& j, RoomRequest& r) {
  Field(j, "email", r.email);
  Field(j, "what", r.what);
  Field(j, "folder", r.folder);
  Field(j, "paths", r.paths);
}
void from_json(const json& j, AnswerRequest& r) {
  Field(j, "email", r.email);
  Field(j, "id", r.id);
  Field(j, "kind", r.kind);
}
void from_json(const json& j, ExportSnapshotRequest& r) {
  Field(j, "email", r.email);
  Field(j, "source", r.source);
  std::string time;
  // Absent and null both keep the zero time, which asks for the newest snapshot. An empty string
  // is not absent: it goes to the parser.
  if (auto it = j.find("time"); it != j.end() && !it->is_null()) {
    time = it->get<std::string>();
    auto t = ParseRFC3339(time);
    // from_json returns nothing, so the parse error has to be thrown; the prefix names the key at
    // fault.
    if (!t) throw std::runtime_error("time: " + t.error().text());
    r.time = *t;
  }
  Field(j, "path", r.path);
  Field(j, "zipped", r.zipped);
}
void from_json(const json& j, SetSpamRequest& r) {
  Field(j, "email", r.email);
  Field(j, "on", r.on);
}
void from_json(const json& j, ExportTakeoutRequest& r) {
  Field(j, "email", r.email);
  Field(j, "path", r.path);
  Field(j, "zipped", r.zipped);
}
void from_json(const json& j, SetBackupRequest& r) {
  Field(j, "email", r.email);
  Field(j, "path", r.path);
  Field(j, "every", r.every);
  Field(j, "keep", r.keep);
}
void from_json(const json& j, SpeedRequest& r) { Field(j, "speed", r.speed); }
void from_json(const json& j, ExportMboxRequest& r) {
  Field(j, "email", r.email);
  Field(j, "label", r.label);
}

Time FromMillisClamped(int64_t ms) {
  constexpr int64_t kMin = -62135596800000LL;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799999LL;  // 9999-12-31T23:59:59.999Z
  // Clamping comes before the conversion, which thus gets only values within the two inclusive
  // bounds: 253402300800000, one past the end, becomes 253402300799999.
  return FromUnixMillis(std::clamp(ms, kMin, kMax));
}

}  // namespace ambervale::worker
