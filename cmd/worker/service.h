// What the worker's request table needs of the sync engine: one operation per request, in the
// request records' own terms. The engine implements it; the worker decodes each request's payload
// into the records below and encodes whatever comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "engine/edits.h"

namespace ambervale::worker {

// Records the engine returns are JSON objects whose key order it chooses.
using Json = nlohmann::ordered_json;

// The search request's filters (beside `email` and `emails` in the request).
struct Query {
  std::string text, label, labelName;
  std::vector<std::string> without;
  bool deleted = false, unread = false, starred = false, attachments = false;
  std::string sort;
  bool ascending = false;
  int64_t offset = 0, limit = 0;
};

// An outgoing message as the application edits it.
struct Draft {
  std::string to, cc, bcc, subject, text;
  std::vector<std::string> files;
  std::string inReplyTo, references, thread;
};

// The edit forms are the engine's own records: an event edit (`recurrence` absent means "send
// none"; present, even empty, is sent as it is) and a contact edit with its typed values and
// addresses.
using engine::ContactEdit;
using engine::EventEdit;
using engine::PostalAddress;
using engine::Typed;

// One message of an "act" request.
struct MessageRef {
  std::string account, id;
};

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

  virtual Result<void> SetClient(const std::string& path) = 0;
  // The sign-in page to open.
  virtual Result<std::string> StartSignIn(const std::string& hint, const std::string& dir) = 0;
  virtual void CancelSignIn() = 0;
  virtual Result<void> RemoveAccount(const std::string& email) = 0;
  virtual Result<void> SetPaused(const std::string& email, bool paused) = 0;
  virtual Result<void> SyncNow(const std::string& email) = 0;
  virtual Result<void> SetLocation(const std::string& email, const std::string& path) = 0;
  virtual Result<void> ImportTakeout(const std::string& email,
                                     const std::vector<std::string>& paths) = 0;
  // `Results` of the merged search.
  virtual Result<Json> SearchAll(const std::vector<std::string>& accounts, const Query& q) = 0;
  virtual Result<void> Act(const std::vector<MessageRef>& messages, const std::string& action,
                           const std::string& label) = 0;
  // A list of label counts.
  virtual Result<Json> Labels(const std::string& email) = 0;
  // The message `View`.
  virtual Result<Json> Message(const std::string& email, const std::string& id) = 0;
  // The path of the attachment file written for the app.
  virtual Result<std::string> AttachmentFile(const std::string& email, const std::string& id,
                                             int64_t index) = 0;
  // The sent message's Gmail id.
  virtual Result<std::string> Send(const std::string& email, const Draft& draft) = 0;
  // A list of contact rows.
  virtual Result<Json> Contacts(const std::string& email, const std::string& query) = 0;
  // The `ContactCard`.
  virtual Result<Json> Card(const std::string& email, const std::string& resourceName) = 0;
  // The saved person as JSON text (the worker reads its `resourceName`).
  virtual Result<std::string> SaveContact(const std::string& email, const ContactEdit& edit) = 0;
  virtual Result<void> DeleteContact(const std::string& email,
                                     const std::string& resourceName) = 0;
  // A list of calendars.
  virtual Result<Json> Calendars(const std::string& email) = 0;
  // A list of occurrences between two instants, bounds included.
  virtual Result<Json> Occurrences(const std::string& email, Time from, Time to,
                                   const std::vector<std::string>& calendars) = 0;
  // The saved event as JSON text, answered as that JSON value.
  virtual Result<std::string> SaveEvent(const std::string& email, const EventEdit& edit) = 0;
  virtual Result<void> DeleteEvent(const std::string& email, const std::string& calendar,
                                   const std::string& id, bool notify) = 0;
  // The `Sidebar`.
  virtual Result<Json> Mailboxes(const std::vector<std::string>& emails) = 0;
  // The `Room` record.
  virtual Result<Json> Room(const std::string& email, const std::string& what,
                            const std::string& folder, const std::vector<std::string>& paths) = 0;
  // The `Draft` of a reply, reply to all or forward, as JSON.
  virtual Result<Json> Answer(const std::string& email, const std::string& id,
                              const std::string& kind) = 0;
  // A list of snapshot infos, newest first.
  virtual Result<Json> Snapshots(const std::string& email) = 0;
  // The path written. A zero `time` means the newest snapshot; an empty source means "backup".
  virtual Result<std::string> ExportSnapshot(const std::string& email, const std::string& source,
                                             Time time, const std::string& folder,
                                             bool zipped) = 0;
  virtual Result<void> SetSpam(const std::string& email, bool on) = 0;
  virtual Result<void> ExportTakeout(const std::string& email, const std::string& path,
                                     bool zipped) = 0;
  virtual Result<void> SetBackup(const std::string& email, const std::string& path, int64_t every,
                                 int64_t keep) = 0;
  virtual Result<void> BackupNow(const std::string& email) = 0;
  virtual Result<void> SetSpeed(const std::string& speed) = 0;
  virtual Result<void> SetArchive(const std::string& path) = 0;
  virtual Result<MboxExport> ExportMbox(const std::string& email, const std::string& label) = 0;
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
