#include "cmd/worker/records.h"

#include <stdexcept>

#include "base/text.h"
#include "zumbrel/worker.h"

namespace ambervale::worker {

using zumbrel::Field;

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
void from_json(const json& j, Query& r) {
  Field(j, "text", r.text);
  Field(j, "label", r.label);
  Field(j, "labelName", r.labelName);
  Field(j, "without", r.without);
  Field(j, "deleted", r.deleted);
  Field(j, "unread", r.unread);
  Field(j, "starred", r.starred);
  Field(j, "attachments", r.attachments);
  Field(j, "sort", r.sort);
  Field(j, "ascending", r.ascending);
  Field(j, "offset", r.offset);
  Field(j, "limit", r.limit);
}
void from_json(const json& j, SearchRequest& r) {
  Field(j, "email", r.email);
  Field(j, "emails", r.emails);
  from_json(j, r.query);
}
void from_json(const json& j, MessageRef& r) {
  Field(j, "account", r.account);
  Field(j, "id", r.id);
}
void from_json(const json& j, ActRequest& r) {
  Field(j, "messages", r.messages);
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
void from_json(const json& j, Draft& r) {
  Field(j, "to", r.to);
  Field(j, "cc", r.cc);
  Field(j, "bcc", r.bcc);
  Field(j, "subject", r.subject);
  Field(j, "text", r.text);
  Field(j, "files", r.files);
  Field(j, "inReplyTo", r.inReplyTo);
  Field(j, "references", r.references);
  Field(j, "thread", r.thread);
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
  Field(j, "from", r.from);
  Field(j, "to", r.to);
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
  if (auto it = j.find("time"); it != j.end() && !it->is_null()) {
    time = it->get<std::string>();
    auto t = ParseRFC3339(time);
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
  return FromUnixMillis(std::clamp(ms, kMin, kMax));
}

}  // namespace ambervale::worker

namespace ambervale::engine {

using zumbrel::Field;

namespace {
template <class T>
void readFields(const nlohmann::json& j, T& record) {
  eachField(record, [&](const char* key, auto& value) { Field(j, key, value); });
}
}  // namespace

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
