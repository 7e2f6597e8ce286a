// The records of the worker's requests, as the engine's operations take them. They are read from
// their JSON payloads by field name (request_records.cpp): a missing key or null leaves the zero
// value, unknown keys are ignored, a value of the wrong type makes the request unreadable. What a
// request carries for the engine beyond its own keys is the engine's own record (archive::Query,
// engine::Draft, the edit forms), read by the from_json beside it.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/search/search_store.h"
#include "base/clock.h"
#include "engine/edits/edits.h"
#include "engine/mail/compose.h"
#include "zumbrel/field.h"

namespace ambervale::engine {

// Each record's field list, f(key, member) for each of its keys. f(kOtherKeys, member): a record
// read from the same object, from the keys the others leave. A record with a rule of its own
// besides (SearchRequest, OccurrencesRequest, ExportSnapshotRequest) has its from_json instead.
struct OtherKeys {};
inline constexpr OtherKeys kOtherKeys{};

// The field list of a record whose keys are its members' names, in the order given:
// AMBERVALE_FIELDS(R, email, path) lists f("email", r.email) and f("path", r.path).
#define AMBERVALE_FIELD_NAMED_AS_MEMBER(member) f(#member, r.member);
#define AMBERVALE_FIELDS(Record, ...)                                                      \
  template <class F>                                                                       \
  void eachField(Record& r, F&& f) {                                                       \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(AMBERVALE_FIELD_NAMED_AS_MEMBER, __VA_ARGS__)) \
  }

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
AMBERVALE_FIELDS(EmailRequest, email)

struct PathRequest {
  std::string path;
};
AMBERVALE_FIELDS(PathRequest, path)

struct SignInRequest {
  std::string hint, dir;
};
AMBERVALE_FIELDS(SignInRequest, hint, dir)

struct SetPausedRequest {
  std::string email;
  bool paused = false;
};
AMBERVALE_FIELDS(SetPausedRequest, email, paused)

struct EmailPathRequest {
  std::string email, path;
};
AMBERVALE_FIELDS(EmailPathRequest, email, path)

struct ImportTakeoutRequest {
  std::string email;
  std::vector<std::string> paths;
};
AMBERVALE_FIELDS(ImportTakeoutRequest, email, paths)

struct SearchRequest {
  std::vector<std::string> emails;  // `emails`, else the one `email`
  archive::Query query;             // the other keys
  std::vector<MessageRef> find;     // `find`: the messages whose places in the order the reply says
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

// The message with one page of its attachment list: the entries from attachmentOffset on, at most
// attachmentLimit of them (none or beyond kMessageAttachmentsMost: that many), and the whole count
// beside it. A mail may hold hundreds of thousands of parts; each stays reachable by its index.
// With attachmentsOnly, for a later page of a message already shown, its html and text are left
// empty.
// Whatever a mail holds, the reply stays small enough to show at once: a header text longer than
// kMessageShownText holds its start (an address list its first whole addresses), the text its
// first kMessageTextFirst bytes, and the reply's "cut" says what was left out. whole names one of
// those header texts ("subject", "from", "to", "cc", "replyTo", "messageId", "references"), wanted
// whole; textFrom > 0 asks for the text from that byte on, at most kMessageTextSlice bytes of it.
// Either reply leaves the html empty, the other texts cut, and lists no attachments.
inline constexpr int64_t kMessageAttachmentsMost = 1000;
inline constexpr size_t kMessageShownText = 16384;
inline constexpr size_t kMessageTextFirst = 256 * 1024;
inline constexpr size_t kMessageTextSlice = 1024 * 1024;
struct MessageRequest {
  std::string email, id;
  int64_t attachmentOffset = 0, attachmentLimit = 0;
  bool attachmentsOnly = false;
  std::string whole;
  int64_t textFrom = 0;
};
AMBERVALE_FIELDS(MessageRequest, email, id, attachmentOffset, attachmentLimit, attachmentsOnly, whole, textFrom)

struct AttachmentRequest {
  std::string email, id;
  int64_t index = 0;
};
AMBERVALE_FIELDS(AttachmentRequest, email, id, index)

// A request naming an account whose other keys are one of the engine's forms: the draft to send,
// the contact or the event to save.
template <class Form>
struct FormRequest {
  std::string email;
  Form form;  // the other keys
};
template <class Form, class F>
void eachField(FormRequest<Form>& r, F&& f) {
  f("email", r.email);
  f(kOtherKeys, r.form);
}
using SendRequest = FormRequest<Draft>;
using SaveContactRequest = FormRequest<ContactEdit>;
using SaveEventRequest = FormRequest<EventEdit>;

struct ContactsRequest {
  std::string email, query;
};
AMBERVALE_FIELDS(ContactsRequest, email, query)

struct ContactRequest {
  std::string email, resourceName;
};
AMBERVALE_FIELDS(ContactRequest, email, resourceName)

struct OccurrencesRequest {
  std::string email;
  Time from = kZeroTime, to = kZeroTime;  // ms since 1970 in the payload, clamped to the years 1 to 9999
  std::vector<std::string> calendars;
};
void from_json(const nlohmann::json& j, OccurrencesRequest& r);

struct DeleteEventRequest {
  std::string email, calendar, id;
  bool notify = false;
};
AMBERVALE_FIELDS(DeleteEventRequest, email, calendar, id, notify)

struct MailboxesRequest {
  std::vector<std::string> emails;
};
AMBERVALE_FIELDS(MailboxesRequest, emails)

struct RoomRequest {
  std::string email, what, folder;
  std::vector<std::string> paths;
};
AMBERVALE_FIELDS(RoomRequest, email, what, folder, paths)

struct AnswerRequest {
  std::string email, id, kind;
};
AMBERVALE_FIELDS(AnswerRequest, email, id, kind)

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
AMBERVALE_FIELDS(SetSpamRequest, email, on)

struct ExportTakeoutRequest {
  std::string email, path;
  bool zipped = false;
};
AMBERVALE_FIELDS(ExportTakeoutRequest, email, path, zipped)

struct SetBackupRequest {
  std::string email, path;
  int64_t every = 0, keep = 0;
};
AMBERVALE_FIELDS(SetBackupRequest, email, path, every, keep)

struct SpeedRequest {
  std::string speed;
};
AMBERVALE_FIELDS(SpeedRequest, speed)

struct ExportMboxRequest {
  std::string email, label;
};
AMBERVALE_FIELDS(ExportMboxRequest, email, label)

// A record with a field list, read by it.
template <class R>
concept FieldListed = requires(R& r) {
  eachField(r, [](const auto&, auto&) {});
};
// Reads each key of a record's field list by the protocol's field rule (zumbrel::Field), and
// kOtherKeys' record from the same object.
template <class R>
void readFields(const nlohmann::json& j, R& r) {
  eachField(r, [&](const auto& key, auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(key)>, OtherKeys>) {
      from_json(j, value);
    } else {
      zumbrel::Field(j, key, value);
    }
  });
}
template <FieldListed R>
void from_json(const nlohmann::json& j, R& r) {
  readFields(j, r);
}

// Milliseconds since 1970 as an instant, clamped to the years 1 to 9999.
Time FromMillisClamped(int64_t ms);

}  // namespace ambervale::engine
