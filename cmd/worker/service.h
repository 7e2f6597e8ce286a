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

  virtual Result<void> SetClient(const engine::PathRequest& r) = 0;
  // The sign-in page to open.
  virtual Result<std::string> StartSignIn(const engine::SignInRequest& r) = 0;
  virtual void CancelSignIn() = 0;
  virtual Result<void> RemoveAccount(const engine::EmailRequest& r) = 0;
  virtual Result<void> SetPaused(const engine::SetPausedRequest& r) = 0;
  virtual Result<void> SyncNow(const engine::EmailRequest& r) = 0;
  virtual Result<void> SetLocation(const engine::EmailPathRequest& r) = 0;
  virtual Result<void> ImportTakeout(const engine::ImportTakeoutRequest& r) = 0;
  // `Results` of the merged search.
  virtual Result<Json> SearchAll(const engine::SearchRequest& r) = 0;
  virtual Result<void> Act(const engine::ActRequest& r) = 0;
  // A list of label counts.
  virtual Result<Json> Labels(const engine::EmailRequest& r) = 0;
  // The message `View`.
  virtual Result<Json> Message(const engine::MessageRequest& r) = 0;
  // The path of the attachment file written for the app.
  virtual Result<std::string> AttachmentFile(const engine::AttachmentRequest& r) = 0;
  // The sent message's Gmail id.
  virtual Result<std::string> Send(const engine::SendRequest& r) = 0;
  // A list of contact rows.
  virtual Result<Json> Contacts(const engine::ContactsRequest& r) = 0;
  // The `ContactCard`.
  virtual Result<Json> Card(const engine::ContactRequest& r) = 0;
  // The saved person as JSON text (the worker reads its `resourceName`).
  virtual Result<std::string> SaveContact(const engine::SaveContactRequest& r) = 0;
  virtual Result<void> DeleteContact(const engine::ContactRequest& r) = 0;
  // A list of calendars.
  virtual Result<Json> Calendars(const engine::EmailRequest& r) = 0;
  // A list of occurrences between two instants, bounds included.
  virtual Result<Json> Occurrences(const engine::OccurrencesRequest& r) = 0;
  // The saved event as JSON text, answered as that JSON value.
  virtual Result<std::string> SaveEvent(const engine::SaveEventRequest& r) = 0;
  virtual Result<void> DeleteEvent(const engine::DeleteEventRequest& r) = 0;
  // The `Sidebar`.
  virtual Result<Json> Mailboxes(const engine::MailboxesRequest& r) = 0;
  // The `Room` record.
  virtual Result<Json> Room(const engine::RoomRequest& r) = 0;
  // The `Draft` of a reply, reply to all or forward, as JSON.
  virtual Result<Json> Answer(const engine::AnswerRequest& r) = 0;
  // A list of snapshot infos, newest first.
  virtual Result<Json> Snapshots(const engine::EmailRequest& r) = 0;
  // The path written. A zero `time` means the newest snapshot; an empty source means "backup".
  virtual Result<std::string> ExportSnapshot(const engine::ExportSnapshotRequest& r) = 0;
  virtual Result<void> SetSpam(const engine::SetSpamRequest& r) = 0;
  virtual Result<void> ExportTakeout(const engine::ExportTakeoutRequest& r) = 0;
  virtual Result<void> SetBackup(const engine::SetBackupRequest& r) = 0;
  virtual Result<void> BackupNow(const engine::EmailRequest& r) = 0;
  virtual Result<void> SetSpeed(const engine::SpeedRequest& r) = 0;
  virtual Result<void> SetArchive(const engine::PathRequest& r) = 0;
  virtual Result<MboxExport> ExportMbox(const engine::ExportMboxRequest& r) = 0;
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
