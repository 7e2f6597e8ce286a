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
#include "cmd/worker/records.h"

namespace ambervale::worker {

// Records the engine returns are JSON objects whose key order it chooses.
using Json = nlohmann::ordered_json;

struct MboxExport {
  std::string path;
  int64_t count = 0;
};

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

  virtual Result<void> SetClient(const PathRequest& r) = 0;
  // The sign-in page to open.
  virtual Result<std::string> StartSignIn(const SignInRequest& r) = 0;
  virtual void CancelSignIn() = 0;
  virtual Result<void> RemoveAccount(const EmailRequest& r) = 0;
  virtual Result<void> SetPaused(const SetPausedRequest& r) = 0;
  virtual Result<void> SyncNow(const EmailRequest& r) = 0;
  virtual Result<void> SetLocation(const EmailPathRequest& r) = 0;
  virtual Result<void> ImportTakeout(const ImportTakeoutRequest& r) = 0;
  // `Results` of the merged search.
  virtual Result<Json> SearchAll(const SearchRequest& r) = 0;
  virtual Result<void> Act(const ActRequest& r) = 0;
  // A list of label counts.
  virtual Result<Json> Labels(const EmailRequest& r) = 0;
  // The message `View`.
  virtual Result<Json> Message(const MessageRequest& r) = 0;
  // The path of the attachment file written for the app.
  virtual Result<std::string> AttachmentFile(const AttachmentRequest& r) = 0;
  // The sent message's Gmail id.
  virtual Result<std::string> Send(const SendRequest& r) = 0;
  // A list of contact rows.
  virtual Result<Json> Contacts(const ContactsRequest& r) = 0;
  // The `ContactCard`.
  virtual Result<Json> Card(const ContactRequest& r) = 0;
  // The saved person as JSON text (the worker reads its `resourceName`).
  virtual Result<std::string> SaveContact(const SaveContactRequest& r) = 0;
  virtual Result<void> DeleteContact(const ContactRequest& r) = 0;
  // A list of calendars.
  virtual Result<Json> Calendars(const EmailRequest& r) = 0;
  // A list of occurrences between two instants, bounds included.
  virtual Result<Json> Occurrences(const OccurrencesRequest& r) = 0;
  // The saved event as JSON text, answered as that JSON value.
  virtual Result<std::string> SaveEvent(const SaveEventRequest& r) = 0;
  virtual Result<void> DeleteEvent(const DeleteEventRequest& r) = 0;
  // The `Sidebar`.
  virtual Result<Json> Mailboxes(const MailboxesRequest& r) = 0;
  // The `Room` record.
  virtual Result<Json> Room(const RoomRequest& r) = 0;
  // The `Draft` of a reply, reply to all or forward, as JSON.
  virtual Result<Json> Answer(const AnswerRequest& r) = 0;
  // A list of snapshot infos, newest first.
  virtual Result<Json> Snapshots(const EmailRequest& r) = 0;
  // The path written. A zero `time` means the newest snapshot; an empty source means "backup".
  virtual Result<std::string> ExportSnapshot(const ExportSnapshotRequest& r) = 0;
  virtual Result<void> SetSpam(const SetSpamRequest& r) = 0;
  virtual Result<void> ExportTakeout(const ExportTakeoutRequest& r) = 0;
  virtual Result<void> SetBackup(const SetBackupRequest& r) = 0;
  virtual Result<void> BackupNow(const EmailRequest& r) = 0;
  virtual Result<void> SetSpeed(const SpeedRequest& r) = 0;
  virtual Result<void> SetArchive(const PathRequest& r) = 0;
  virtual Result<MboxExport> ExportMbox(const ExportMboxRequest& r) = 0;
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
