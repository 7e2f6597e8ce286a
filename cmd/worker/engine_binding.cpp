// Where the sync engine is bound into the worker: each request of the table goes to the engine's
// operation of that name.
#include <fmt/format.h>

#include <filesystem>
#include <limits>

#include "base/context.h"
#include "cmd/worker/service.h"
#include "engine/engine.h"
#include "google/hosts.h"
#include "zumbrel/worker.h"

namespace ambervale::worker {
namespace {

// An engine result as its JSON record, and a list of records as a JSON list.
template <class T>
Result<Json> json(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}
template <class T>
Result<Json> list(const Result<std::vector<T>>& r) {
  if (!r) return std::unexpected(r.error());
  Json j = Json::array();
  for (const auto& x : *r) j.push_back(x);
  return j;
}

class EngineService : public Service {
 public:
  explicit EngineService(std::unique_ptr<engine::Engine> e) : e_(std::move(e)) {}

  Json Status() override {
    Json j = Json::object();
    engine::AddJSON(j, e_->Status());
    return j;
  }
  std::string SupportDir() override { return e_->support().string(); }
  void Start() override { e_->Start(Context::Background()); }
  void Stop() override { e_->Stop(); }

  Result<void> SetClient(const PathRequest& r) override { return e_->SetClient(r.path); }
  Result<std::string> StartSignIn(const SignInRequest& r) override { return e_->StartSignIn(r.hint, r.dir); }
  void CancelSignIn() override { e_->CancelSignIn(); }
  Result<void> RemoveAccount(const EmailRequest& r) override { return e_->RemoveAccount(r.email); }
  Result<void> SetPaused(const SetPausedRequest& r) override { return e_->SetPaused(r.email, r.paused); }
  Result<void> SyncNow(const EmailRequest& r) override { return e_->SyncNow(r.email); }
  Result<void> SetLocation(const EmailPathRequest& r) override { return e_->SetLocation(r.email, r.path); }
  Result<void> ImportTakeout(const ImportTakeoutRequest& r) override {
    return e_->ImportTakeout(r.email, std::vector<std::filesystem::path>(r.paths.begin(), r.paths.end()));
  }
  // A list's later search ends its earlier one, by the order the worker read them in.
  Result<Json> SearchAll(const SearchRequest& r) override {
    return json(e_->SearchAll(r.emails, r.query, zumbrel::RequestOrder()));
  }
  Result<void> Act(const ActRequest& r) override { return e_->Act(r.messages, r.action, r.label); }
  Result<Json> Labels(const EmailRequest& r) override { return list(e_->Labels(r.email)); }
  Result<Json> Message(const MessageRequest& r) override { return json(e_->Message(r.email, r.id)); }
  Result<std::string> AttachmentFile(const AttachmentRequest& r) override {
    if (r.index < 0 || r.index > std::numeric_limits<int>::max()) return Fail("no attachment {}", r.index);
    auto path = e_->AttachmentFile(r.email, r.id, static_cast<int>(r.index));
    if (!path) return std::unexpected(path.error());
    return path->string();
  }
  // Outgoing mail.
  Result<std::string> Send(const SendRequest& r) override { return e_->Send(r.email, r.draft); }
  Result<Json> Answer(const AnswerRequest& r) override { return json(e_->Answer(r.email, r.id, r.kind)); }
  // Contacts and calendars.
  Result<Json> Contacts(const ContactsRequest& r) override { return list(e_->Contacts(r.email, r.query)); }
  Result<Json> Card(const ContactRequest& r) override { return json(e_->Card(r.email, r.resourceName)); }
  Result<std::string> SaveContact(const SaveContactRequest& r) override { return e_->SaveContact(r.email, r.edit); }
  Result<void> DeleteContact(const ContactRequest& r) override { return e_->DeleteContact(r.email, r.resourceName); }
  Result<Json> Calendars(const EmailRequest& r) override { return list(e_->Calendars(r.email)); }
  Result<Json> Occurrences(const OccurrencesRequest& r) override {
    return list(e_->Occurrences(r.email, r.from, r.to, r.calendars));
  }
  Result<std::string> SaveEvent(const SaveEventRequest& r) override { return e_->SaveEvent(r.email, r.edit); }
  Result<void> DeleteEvent(const DeleteEventRequest& r) override {
    return e_->DeleteEvent(r.email, r.calendar, r.id, r.notify);
  }
  Result<Json> Mailboxes(const MailboxesRequest& r) override { return json(e_->Mailboxes(r.emails)); }
  Result<Json> Room(const RoomRequest& r) override {
    auto room = e_->Room(r.email, r.what, r.folder, r.paths);
    if (!room) return std::unexpected(room.error());
    return engine::ToJSON(*room);
  }
  Result<Json> Snapshots(const EmailRequest& r) override {
    auto rows = e_->Snapshots(r.email);
    if (!rows) return std::unexpected(rows.error());
    Json j = Json::array();
    for (const auto& row : *rows) j.push_back(engine::ToJSON(row));
    return j;
  }
  Result<std::string> ExportSnapshot(const ExportSnapshotRequest& r) override {
    auto path = e_->ExportSnapshot(r.email, r.source, r.time, r.path, r.zipped);
    if (!path) return std::unexpected(path.error());
    return path->string();
  }
  Result<void> SetSpam(const SetSpamRequest& r) override { return e_->SetSpam(r.email, r.on); }
  Result<void> ExportTakeout(const ExportTakeoutRequest& r) override {
    return e_->ExportTakeout(r.email, r.path, r.zipped);
  }
  Result<void> SetBackup(const SetBackupRequest& r) override {
    return e_->SetBackup(r.email, r.path, r.every, r.keep);
  }
  Result<void> BackupNow(const EmailRequest& r) override { return e_->BackupNow(r.email); }
  Result<void> SetSpeed(const SpeedRequest& r) override { return e_->SetSpeed(r.speed); }
  Result<void> SetArchive(const PathRequest& r) override { return e_->SetArchive(r.path); }
  Result<MboxExport> ExportMbox(const ExportMboxRequest& r) override {
    auto done = e_->ExportMbox(r.email, r.label);
    if (!done) return std::unexpected(done.error());
    return MboxExport{done->first.string(), done->second};
  }

 private:
  std::unique_ptr<engine::Engine> e_;
};

}  // namespace

Result<std::unique_ptr<Service>> NewService(const ServiceOptions& opts) {
  engine::Options o;
  o.Keychain = opts.keychainService;
  o.Log = opts.log;
  // Tests and the demo point the worker at a fake Google through the environment.
  auto hosts = google::Hosts::FromEnvironment();
  if (!hosts) return Fail("AMBERVALE_GOOGLE_BASE: {}", hosts.error());
  o.Hosts = *hosts;
  auto e = engine::Engine::New(std::move(o));
  if (!e) return std::unexpected(e.error());
  return std::unique_ptr<Service>(new EngineService(std::move(*e)));
}

}  // namespace ambervale::worker
