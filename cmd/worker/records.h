// The request records of the worker protocol, read from their JSON payloads by field name: a
// missing key or null leaves the zero value, unknown keys are ignored, a value of the wrong type
// makes the request unreadable. What a request carries for the engine is the engine's own record
// (archive::Query, engine::Draft, the edit forms), read by the from_json beside it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "base/clock.h"
#include "engine/compose.h"
#include "engine/edits.h"
#include "engine/engine.h"

namespace ambervale::worker {

using nlohmann::json;

struct EmptyRequest {};
struct EmailRequest {
  std::string email;
};
struct PathRequest {
  std::string path;
};
struct SignInRequest {
  std::string hint, dir;
};
struct SetPausedRequest {
  std::string email;
  bool paused = false;
};
struct EmailPathRequest {
  std::string email, path;
};
struct ImportTakeoutRequest {
  std::string email;
  std::vector<std::string> paths;
};
struct SearchRequest {
  std::vector<std::string> emails;  // `emails`, else the one `email`
  archive::Query query;             // the other keys
};
struct ActRequest {
  std::vector<engine::MessageRef> messages;
  std::string action;  // key "do"
  std::string label;
};
struct MessageRequest {
  std::string email, id;
};
struct AttachmentRequest {
  std::string email, id;
  int64_t index = 0;
};
struct SendRequest {
  std::string email;
  engine::Draft draft;  // the other keys
};
struct ContactsRequest {
  std::string email, query;
};
struct ContactRequest {
  std::string email, resourceName;
};
struct SaveContactRequest {
  std::string email;
  engine::ContactEdit edit;  // the other keys
};
struct OccurrencesRequest {
  std::string email;
  Time from = kZeroTime, to = kZeroTime;  // ms since 1970 in the payload, clamped to the years 1 to 9999
  std::vector<std::string> calendars;
};
struct SaveEventRequest {
  std::string email;
  engine::EventEdit edit;  // the other keys
};
struct DeleteEventRequest {
  std::string email, calendar, id;
  bool notify = false;
};
struct MailboxesRequest {
  std::vector<std::string> emails;
};
struct RoomRequest {
  std::string email, what, folder;
  std::vector<std::string> paths;
};
struct AnswerRequest {
  std::string email, id, kind;
};
struct ExportSnapshotRequest {
  std::string email, source;
  Time time = kZeroTime;  // an RFC 3339 text in the payload
  std::string path;
  bool zipped = false;
};
struct SetSpamRequest {
  std::string email;
  bool on = false;
};
struct ExportTakeoutRequest {
  std::string email, path;
  bool zipped = false;
};
struct SetBackupRequest {
  std::string email, path;
  int64_t every = 0, keep = 0;
};
struct SpeedRequest {
  std::string speed;
};
struct ExportMboxRequest {
  std::string email, label;
};

void from_json(const json& j, EmptyRequest& r);
void from_json(const json& j, EmailRequest& r);
void from_json(const json& j, PathRequest& r);
void from_json(const json& j, SignInRequest& r);
void from_json(const json& j, SetPausedRequest& r);
void from_json(const json& j, EmailPathRequest& r);
void from_json(const json& j, ImportTakeoutRequest& r);
void from_json(const json& j, SearchRequest& r);
void from_json(const json& j, ActRequest& r);
void from_json(const json& j, MessageRequest& r);
void from_json(const json& j, AttachmentRequest& r);
void from_json(const json& j, SendRequest& r);
void from_json(const json& j, ContactsRequest& r);
void from_json(const json& j, ContactRequest& r);
void from_json(const json& j, SaveContactRequest& r);
void from_json(const json& j, OccurrencesRequest& r);
void from_json(const json& j, SaveEventRequest& r);
void from_json(const json& j, DeleteEventRequest& r);
void from_json(const json& j, MailboxesRequest& r);
void from_json(const json& j, RoomRequest& r);
void from_json(const json& j, AnswerRequest& r);
void from_json(const json& j, ExportSnapshotRequest& r);
void from_json(const json& j, SetSpamRequest& r);
void from_json(const json& j, ExportTakeoutRequest& r);
void from_json(const json& j, SetBackupRequest& r);
void from_json(const json& j, SpeedRequest& r);
void from_json(const json& j, ExportMboxRequest& r);

// Milliseconds since 1970 as an instant, clamped to the years 1 to 9999.
Time FromMillisClamped(int64_t ms);

}  // namespace ambervale::worker
