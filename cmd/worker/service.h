// What the worker's request table needs of the sync engine: one operation per request, taking the
// request's record as the worker read it. The engine implements it (engine_binding.cpp); the
// worker encodes whatever comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "engine/requests.h"

namespace ambervale::worker {

// Records the engine returns are JSON objects whose key order it chooses.
using Json = nlohmann::ordered_json;

struct MboxExport {
  std::string path;
  int64_t count = 0;
};

// How the worker answers a request whose operation went well, and so what the operation returns
// (Type). The request table (program.cpp) makes each kind's reply.
namespace answer {
// The fresh status: a request that only changes something.
struct FreshStatus {
  using Type = Result<void>;
};
// The engine's record as it is.
struct Record {
  using Type = Result<Json>;
};
// A text of the engine's under one key: {"path": …}, {"id": …}.
struct Path {
  using Type = Result<std::string>;
};
struct ID {
  using Type = Result<std::string>;
};
// The sign-in page to open, {"url": …} once the status shows the sign-in waiting.
struct SignInPage {
  using Type = Result<std::string>;
};
// The saved person as JSON text, answered by its {"resourceName": …}.
struct SavedContact {
  using Type = Result<std::string>;
};
// The saved event as JSON text, answered as that JSON value.
struct SavedEvent {
  using Type = Result<std::string>;
};
// The file and its message count, {"path": …, "count": …}, and a line in the log.
struct MboxFile {
  using Type = Result<MboxExport>;
};
}  // namespace answer

// The worker's requests after "status", in protocol order, one X(name, Operation, Record, Kind)
// each: the request `name` is read as engine::Record, handed to Service's Operation and answered
// as answer::Kind. The engine's operation of the same name takes the record (engine_binding.cpp).
#define AMBERVALE_WORKER_REQUESTS(X)                                                                        \
  X("setClient", SetClient, PathRequest, FreshStatus)                                                       \
  X("signIn", StartSignIn, SignInRequest, SignInPage)                                                       \
  X("cancelSignIn", CancelSignIn, EmptyRequest, FreshStatus)                                                \
  X("removeAccount", RemoveAccount, EmailRequest, FreshStatus)                                              \
  X("setPaused", SetPaused, SetPausedRequest, FreshStatus)                                                  \
  X("syncNow", SyncNow, EmailRequest, FreshStatus)                                                          \
  X("setLocation", SetLocation, EmailPathRequest, FreshStatus)                                              \
  X("importTakeout", ImportTakeout, ImportTakeoutRequest, FreshStatus)                                      \
  X("search", SearchAll, SearchRequest, Record) /* `Results` of the merged search */                        \
  X("act", Act, ActRequest, FreshStatus)                                                                    \
  X("labels", Labels, EmailRequest, Record)                /* a list of label counts */                     \
  X("message", Message, MessageRequest, Record)            /* the message `View` */                         \
  X("attachment", AttachmentFile, AttachmentRequest, Path) /* the file written for the app */               \
  X("send", Send, SendRequest, ID)                         /* the sent message's Gmail id */                \
  X("contacts", Contacts, ContactsRequest, Record)         /* a list of contact rows */                     \
  X("contact", Card, ContactRequest, Record)               /* the `ContactCard` */                          \
  X("saveContact", SaveContact, SaveContactRequest, SavedContact)                                           \
  X("deleteContact", DeleteContact, ContactRequest, FreshStatus)                                            \
  X("calendars", Calendars, EmailRequest, Record)           /* a list of calendars */                       \
  X("occurrences", Occurrences, OccurrencesRequest, Record) /* a list, bounds included */                   \
  X("saveEvent", SaveEvent, SaveEventRequest, SavedEvent)                                                   \
  X("deleteEvent", DeleteEvent, DeleteEventRequest, FreshStatus)                                            \
  X("mailboxes", Mailboxes, MailboxesRequest, Record) /* the `Sidebar` */                                   \
  X("room", Room, RoomRequest, Record)                /* the `Room` record */                               \
  X("answer", Answer, AnswerRequest, Record)          /* the `Draft` of a reply, reply to all or forward */ \
  X("snapshots", Snapshots, EmailRequest, Record)     /* a list of snapshot infos, newest first */          \
  X("exportSnapshot", ExportSnapshot, ExportSnapshotRequest, Path) /* zero time: the newest */              \
  X("setSpam", SetSpam, SetSpamRequest, FreshStatus)                                                        \
  X("exportTakeout", ExportTakeout, ExportTakeoutRequest, FreshStatus)                                      \
  X("setBackup", SetBackup, SetBackupRequest, FreshStatus)                                                  \
  X("backupNow", BackupNow, EmailRequest, FreshStatus)                                                      \
  X("setSpeed", SetSpeed, SpeedRequest, FreshStatus)                                                        \
  X("setArchive", SetArchive, PathRequest, FreshStatus)                                                     \
  X("exportMbox", ExportMbox, ExportMboxRequest, MboxFile)

// An operation of Service as AMBERVALE_WORKER_REQUESTS lists it.
#define AMBERVALE_SERVICE_OPERATION(name, Operation, Record, Kind) \
  virtual answer::Kind::Type Operation(const engine::Record& r) = 0;

// The engine as the request table calls it. Every operation may be called from any thread, beside
// any other and beside the status refresh. An error's text becomes the reply's `e` as it is.
class Service {
 public:
  virtual ~Service() = default;

  // The engine's part of the status: an object with `archive`, `speed`, `client`, `signIn`,
  // `accounts` in that order (`accounts` always a list).
  virtual Json Status() = 0;
  // The support folder; the status names its client_secret.json.
  virtual std::string SupportDir() = 0;
  // Starts the configured accounts; called once, before serving.
  virtual void Start() = 0;
  // Ends every account's tasks; called once, after serving ends.
  virtual void Stop() = 0;

  // One operation per request.
  AMBERVALE_WORKER_REQUESTS(AMBERVALE_SERVICE_OPERATION)
};

// What the worker hands the engine it makes.
struct ServiceOptions {
  std::string keychainService;                  // the application identifier
  std::function<void(const std::string&)> log;  // the logbook (and standard error unless quiet)
};

// Makes the engine (defined where the engine is bound in). An error (unreadable settings) leaves
// the worker without an engine; its text goes to the log.
Result<std::unique_ptr<Service>> NewService(const ServiceOptions& opts);

}  // namespace ambervale::worker
