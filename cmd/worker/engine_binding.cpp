// Where the sync engine is bound into the worker: each request of the table goes to the engine's
// operation of that name.
#include <fmt/format.h>

#include <filesystem>

#include "base/context.h"
#include "cmd/worker/service.h"
#include "engine/engine.h"
#include "google/hosts.h"
#include "zumbrel/worker.h"

namespace ambervale::worker {
namespace {

// An engine record as JSON: by the engine's ToJSON where it has one, else by its to_json.
template <class T>
Json encode(const T& x) {
  if constexpr (requires { engine::ToJSON(x); }) {
    return engine::ToJSON(x);
  } else {
    return Json(x);
  }
}
// An engine result as its JSON record, and a list of records as a JSON list.
template <class T>
Result<Json> json(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return encode(*r);
}
template <class T>
Result<Json> list(const Result<std::vector<T>>& r) {
  if (!r) return std::unexpected(r.error());
  Json j = Json::array();
  for (const auto& x : *r) j.push_back(encode(x));
  return j;
}
// A file the engine wrote, answered by its path.
Result<std::string> text(const Result<std::filesystem::path>& r) {
  if (!r) return std::unexpected(r.error());
  return r->string();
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

  Result<void> SetClient(const engine::PathRequest& r) override { return e_->SetClient(r); }
  Result<std::string> StartSignIn(const engine::SignInRequest& r) override { return e_->StartSignIn(r); }
  void CancelSignIn() override { e_->CancelSignIn(); }
  Result<void> RemoveAccount(const engine::EmailRequest& r) override { return e_->RemoveAccount(r); }
  Result<void> SetPaused(const engine::SetPausedRequest& r) override { return e_->SetPaused(r); }
  Result<void> SyncNow(const engine::EmailRequest& r) override { return e_->SyncNow(r); }
  Result<void> SetLocation(const engine::EmailPathRequest& r) override { return e_->SetLocation(r); }
  Result<void> ImportTakeout(const engine::ImportTakeoutRequest& r) override { return e_->ImportTakeout(r); }
  // A list's later search ends its earlier one, by the order the worker read them in.
  Result<Json> SearchAll(const engine::SearchRequest& r) override {
    return json(e_->SearchAll(r, zumbrel::RequestOrder()));
  }
  Result<void> Act(const engine::ActRequest& r) override { return e_->Act(r); }
  Result<Json> Labels(const engine::EmailRequest& r) override { return list(e_->Labels(r)); }
  Result<Json> Message(const engine::MessageRequest& r) override { return json(e_->Message(r)); }
  Result<std::string> AttachmentFile(const engine::AttachmentRequest& r) override {
    return text(e_->AttachmentFile(r));
  }
  // Outgoing mail.
  Result<std::string> Send(const engine::SendRequest& r) override { return e_->Send(r); }
  Result<Json> Answer(const engine::AnswerRequest& r) override { return json(e_->Answer(r)); }
  // Contacts and calendars.
  Result<Json> Contacts(const engine::ContactsRequest& r) override { return list(e_->Contacts(r)); }
  Result<Json> Card(const engine::ContactRequest& r) override { return json(e_->Card(r)); }
  Result<std::string> SaveContact(const engine::SaveContactRequest& r) override { return e_->SaveContact(r); }
  Result<void> DeleteContact(const engine::ContactRequest& r) override { return e_->DeleteContact(r); }
  Result<Json> Calendars(const engine::EmailRequest& r) override { return list(e_->Calendars(r)); }
  Result<Json> Occurrences(const engine::OccurrencesRequest& r) override { return list(e_->Occurrences(r)); }
  Result<std::string> SaveEvent(const engine::SaveEventRequest& r) override { return e_->SaveEvent(r); }
  Result<void> DeleteEvent(const engine::DeleteEventRequest& r) override { return e_->DeleteEvent(r); }
  Result<Json> Mailboxes(const engine::MailboxesRequest& r) override { return json(e_->Mailboxes(r)); }
  Result<Json> Room(const engine::RoomRequest& r) override { return json(e_->Room(r)); }
  Result<Json> Snapshots(const engine::EmailRequest& r) override { return list(e_->Snapshots(r)); }
  Result<std::string> ExportSnapshot(const engine::ExportSnapshotRequest& r) override {
    return text(e_->ExportSnapshot(r));
  }
  Result<void> SetSpam(const engine::SetSpamRequest& r) override { return e_->SetSpam(r); }
  Result<void> ExportTakeout(const engine::ExportTakeoutRequest& r) override { return e_->ExportTakeout(r); }
  Result<void> SetBackup(const engine::SetBackupRequest& r) override { return e_->SetBackup(r); }
  Result<void> BackupNow(const engine::EmailRequest& r) override { return e_->BackupNow(r); }
  Result<void> SetSpeed(const engine::SpeedRequest& r) override { return e_->SetSpeed(r); }
  Result<void> SetArchive(const engine::PathRequest& r) override { return e_->SetArchive(r); }
  Result<MboxExport> ExportMbox(const engine::ExportMboxRequest& r) override {
    auto done = e_->ExportMbox(r);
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
