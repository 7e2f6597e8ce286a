// The records of the worker's requests, as the engine's operations take them. They are read from
// their JSON payloads by field name (request_records.cpp): a missing key or null leaves the zero
// value, unknown keys are ignored, a value of the wrong type makes the request unreadable. What a
// request carries for the engine beyond its own keys is the engine's own record (archive::Query,
// engine::Draft, the edit forms), read by the from_json beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/search_store.h"
#include "base/clock.h"
#include "engine/compose.h"
#include "engine/edits.h"

namespace ambervale::engine {

// Each record's field list, f(key, member) for each of its keys. f(kOtherKeys, member): a record
// read from the same object, from the keys the others leave. A record with a rule of its own
// besides (SearchRequest, OccurrencesRequest, ExportSnapshotRequest) has its from_json instead.
struct OtherKeys {};
inline constexpr OtherKeys kOtherKeys{};

// One message of an "act" request.
struct MessageRef {
  std::string Account;  // compared without regard to case
  std::string ID;
};
// From {"account", "id"}, as the worker's requests carry it.
void from_json(const nlohmann::json& j, MessageRef& r);

struct EmptyRequest {};
template <class F>
void eachField(EmptyRequest&, F&&) {}

struct EmailRequest {
  std::string email;
};
template <class F>
void eachField(EmailRequest& r, F&& f) {
  f("email", r.email);
}

struct PathRequest {
  std::string path;
};
template <class F>
void eachField(PathRequest& r, F&& f) {
  f("path", r.path);
}

struct SignInRequest {
  std::string hint, dir;
};
template <class F>
void eachField(SignInRequest& r, F&& f) {
  f("hint", r.hint);
  f("dir", r.dir);
}

struct SetPausedRequest {
  std::string email;
  bool paused = false;
};
template <class F>
void eachField(SetPausedRequest& r, F&& f) {
  f("email", r.email);
  f("paused", r.paused);
}

struct EmailPathRequest {
  std::string email, path;
};
template <class F>
void eachField(EmailPathRequest& r, F&& f) {
  f("email", r.email);
  f("path", r.path);
}

struct ImportTakeoutRequest {
  std::string email;
  std::vector<std::string> paths;
};
template <class F>
void eachField(ImportTakeoutRequest& r, F&& f) {
  f("email", r.email);
  f("paths", r.paths);
}

struct SearchRequest {
  std::vector<std::string> emails;  // `emails`, else the one `email`
  archive::Query query;             // the other keys
};
void from_json(const nlohmann::json& j, SearchRequest& r);

struct ActRequest {
  std::vector<MessageRef> messages;
  std::string action;  // key "do"
  std::string label;
};
template <class F>
void eachField(ActRequest& r, F&& f) {
  f("messages", r.messages);
  f("do", r.action);
  f("label", r.label);
}

struct MessageRequest {
  std::string email, id;
};
template <class F>
void eachField(MessageRequest& r, F&& f) {
  f("email", r.email);
  f("id", r.id);
}

struct AttachmentRequest {
  std::string email, id;
  int64_t index = 0;
};
template <class F>
void eachField(AttachmentRequest& r, F&& f) {
  f("email", r.email);
  f("id", r.id);
  f("index", r.index);
}

struct SendRequest {
  std::string email;
  Draft draft;  // the other keys
};
template <class F>
void eachField(SendRequest& r, F&& f) {
  f("email", r.email);
  f(kOtherKeys, r.draft);
}

struct ContactsRequest {
  std::string email, query;
};
template <class F>
void eachField(ContactsRequest& r, F&& f) {
  f("email", r.email);
  f("query", r.query);
}

struct ContactRequest {
  std::string email, resourceName;
};
template <class F>
void eachField(ContactRequest& r, F&& f) {
  f("email", r.email);
  f("resourceName", r.resourceName);
}

struct SaveContactRequest {
  std::string email;
  ContactEdit edit;  // the other keys
};
template <class F>
void eachField(SaveContactRequest& r, F&& f) {
  f("email", r.email);
  f(kOtherKeys, r.edit);
}

struct OccurrencesRequest {
  std::string email;
  Time from = kZeroTime, to = kZeroTime;  // ms since 1970 in the payload, clamped to the years 1 to 9999
  std::vector<std::string> calendars;
};
void from_json(const nlohmann::json& j, OccurrencesRequest& r);

struct SaveEventRequest {
  std::string email;
  EventEdit edit;  // the other keys
};
template <class F>
void eachField(SaveEventRequest& r, F&& f) {
  f("email", r.email);
  f(kOtherKeys, r.edit);
}

struct DeleteEventRequest {
  std::string email, calendar, id;
  bool notify = false;
};
template <class F>
void eachField(DeleteEventRequest& r, F&& f) {
  f("email", r.email);
  f("calendar", r.calendar);
  f("id", r.id);
  f("notify", r.notify);
}

struct MailboxesRequest {
  std::vector<std::string> emails;
};
template <class F>
void eachField(MailboxesRequest& r, F&& f) {
  f("emails", r.emails);
}

struct RoomRequest {
  std::string email, what, folder;
  std::vector<std::string> paths;
};
template <class F>
void eachField(RoomRequest& r, F&& f) {
  f("email", r.email);
  f("what", r.what);
  f("folder", r.folder);
  f("paths", r.paths);
}

struct AnswerRequest {
  std::string email, id, kind;
};
template <class F>
void eachField(AnswerRequest& r, F&& f) {
  f("email", r.email);
  f("id", r.id);
  f("kind", r.kind);
}

struct ExportSnapshotRequest {
  std::string email, source;
  Time time = kZeroTime;  // an RFC 3339 text in the payload
  std::string path;
  bool zipped = false;
};
void from_json(const nlohmann::json& j, ExportSnapshotRequest& r);

struct SetSpamRequest {
  std::string email;
  bool on = false;
};
template <class F>
void eachField(SetSpamRequest& r, F&& f) {
  f("email", r.email);
  f("on", r.on);
}

struct ExportTakeoutRequest {
  std::string email, path;
  bool zipped = false;
};
template <class F>
void eachField(ExportTakeoutRequest& r, F&& f) {
  f("email", r.email);
  f("path", r.path);
  f("zipped", r.zipped);
}

struct SetBackupRequest {
  std::string email, path;
  int64_t every = 0, keep = 0;
};
template <class F>
void eachField(SetBackupRequest& r, F&& f) {
  f("email", r.email);
  f("path", r.path);
  f("every", r.every);
  f("keep", r.keep);
}

struct SpeedRequest {
  std::string speed;
};
template <class F>
void eachField(SpeedRequest& r, F&& f) {
  f("speed", r.speed);
}

struct ExportMboxRequest {
  std::string email, label;
};
template <class F>
void eachField(ExportMboxRequest& r, F&& f) {
  f("email", r.email);
  f("label", r.label);
}

// A record with a field list, read by it.
template <class R>
concept FieldListed = requires(R& r) {
  eachField(r, [](const auto&, auto&) {});
};
template <FieldListed R>
void from_json(const nlohmann::json& j, R& r);

// Milliseconds since 1970 as an instant, clamped to the years 1 to 9999.
Time FromMillisClamped(int64_t ms);

}  // namespace ambervale::engine
