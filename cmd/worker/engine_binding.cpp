// Where the sync engine is bound into the worker: each request of the table goes to the engine's
// operation of that name.
#include <fmt/format.h>

#include <filesystem>
#include <limits>

#include "base/context.h"
#include "cmd/worker/service.h"
#include "engine/engine.h"
#include "google/hosts.h"

namespace ambervale::worker {
namespace {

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

  Result<void> SetClient(const std::string& path) override { return e_->SetClient(path); }
  Result<std::string> StartSignIn(const std::string& hint, const std::string& dir) override {
    return e_->StartSignIn(hint, dir);
  }
  void CancelSignIn() override { e_->CancelSignIn(); }
  Result<void> RemoveAccount(const std::string& email) override { return e_->RemoveAccount(email); }
  Result<void> SetPaused(const std::string& email, bool paused) override { return e_->SetPaused(email, paused); }
  Result<void> SyncNow(const std::string& email) override { return e_->SyncNow(email); }
  Result<void> SetLocation(const std::string& email, const std::string& path) override {
    return e_->SetLocation(email, path);
  }
  Result<void> ImportTakeout(const std::string& email, const std::vector<std::string>& paths) override {
    return e_->ImportTakeout(email, std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  }
  Result<Json> SearchAll(const std::vector<std::string>& emails, const Query& q) override {
    archive::Query aq;
    aq.Text = q.text;
    aq.Label = q.label;
    aq.LabelName = q.labelName;
    aq.Without = q.without;
    aq.Deleted = q.deleted;
    aq.Unread = q.unread;
    aq.Starred = q.starred;
    aq.Attachments = q.attachments;
    aq.Sort = q.sort;
    aq.Ascending = q.ascending;
    aq.Offset = q.offset;
    aq.Limit = q.limit;
    auto r = e_->SearchAll(emails, aq);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }
  Result<void> Act(const std::vector<MessageRef>& refs, const std::string& action,
                   const std::string& label) override {
    std::vector<engine::MessageRef> list;
    list.reserve(refs.size());
    for (const auto& r : refs) list.push_back({r.account, r.id});
    return e_->Act(list, action, label);
  }
  Result<Json> Labels(const std::string& email) override {
    auto r = e_->Labels(email);
    if (!r) return std::unexpected(r.error());
    Json j = Json::array();
    for (const auto& c : *r) j.push_back(c);
    return j;
  }
  Result<Json> Message(const std::string& email, const std::string& id) override {
    auto r = e_->Message(email, id);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }
  Result<std::string> AttachmentFile(const std::string& email, const std::string& id, int64_t n) override {
    if (n < 0 || n > std::numeric_limits<int>::max()) return Fail("no attachment {}", n);
    auto r = e_->AttachmentFile(email, id, static_cast<int>(n));
    if (!r) return std::unexpected(r.error());
    return r->string();
  }
  // Outgoing mail.
  Result<std::string> Send(const std::string& email, const Draft& d) override {
    engine::Draft draft{.To = d.to, .Cc = d.cc, .Bcc = d.bcc, .Subject = d.subject, .Text = d.text,
                        .Files = d.files, .InReplyTo = d.inReplyTo, .References = d.references,
                        .Thread = d.thread};
    return e_->Send(email, draft);
  }
  Result<Json> Answer(const std::string& email, const std::string& id, const std::string& kind) override {
    auto r = e_->Answer(email, id, kind);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }
  // Contacts and calendars.
  Result<Json> Contacts(const std::string& email, const std::string& query) override {
    auto r = e_->Contacts(email, query);
    if (!r) return std::unexpected(r.error());
    Json j = Json::array();
    for (const auto& c : *r) j.push_back(c);
    return j;
  }
  Result<Json> Card(const std::string& email, const std::string& resourceName) override {
    auto r = e_->Card(email, resourceName);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }
  Result<std::string> SaveContact(const std::string& email, const ContactEdit& edit) override {
    return e_->SaveContact(email, edit);
  }
  Result<void> DeleteContact(const std::string& email, const std::string& resourceName) override {
    return e_->DeleteContact(email, resourceName);
  }
  Result<Json> Calendars(const std::string& email) override {
    auto r = e_->Calendars(email);
    if (!r) return std::unexpected(r.error());
    Json j = Json::array();
    for (const auto& c : *r) j.push_back(c);
    return j;
  }
  Result<Json> Occurrences(const std::string& email, Time from, Time to,
                           const std::vector<std::string>& calendars) override {
    auto r = e_->Occurrences(email, from, to, calendars);
    if (!r) return std::unexpected(r.error());
    Json j = Json::array();
    for (const auto& o : *r) j.push_back(o);
    return j;
  }
  Result<std::string> SaveEvent(const std::string& email, const EventEdit& edit) override {
    return e_->SaveEvent(email, edit);
  }
  Result<void> DeleteEvent(const std::string& email, const std::string& calendar, const std::string& id,
                           bool notify) override {
    return e_->DeleteEvent(email, calendar, id, notify);
  }
  Result<Json> Mailboxes(const std::vector<std::string>& emails) override {
    auto r = e_->Mailboxes(emails);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }
  Result<Json> Room(const std::string& email, const std::string& what, const std::string& folder,
                    const std::vector<std::string>& paths) override {
    auto r = e_->Room(email, what, folder, paths);
    if (!r) return std::unexpected(r.error());
    return engine::ToJSON(*r);
  }
  Result<Json> Snapshots(const std::string& email) override {
    auto r = e_->Snapshots(email);
    if (!r) return std::unexpected(r.error());
    Json j = Json::array();
    for (const auto& row : *r) j.push_back(engine::ToJSON(row));
    return j;
  }
  Result<std::string> ExportSnapshot(const std::string& email, const std::string& source, Time when,
                                     const std::string& folder, bool zipped) override {
    auto r = e_->ExportSnapshot(email, source, when, folder, zipped);
    if (!r) return std::unexpected(r.error());
    return r->string();
  }
  Result<void> SetSpam(const std::string& email, bool on) override { return e_->SetSpam(email, on); }
  Result<void> ExportTakeout(const std::string& email, const std::string& path, bool zipped) override {
    return e_->ExportTakeout(email, path, zipped);
  }
  Result<void> SetBackup(const std::string& email, const std::string& path, int64_t every, int64_t keep) override {
    return e_->SetBackup(email, path, every, keep);
  }
  Result<void> BackupNow(const std::string& email) override { return e_->BackupNow(email); }
  Result<void> SetSpeed(const std::string& speed) override { return e_->SetSpeed(speed); }
  Result<void> SetArchive(const std::string& path) override { return e_->SetArchive(path); }
  Result<MboxExport> ExportMbox(const std::string& email, const std::string& label) override {
    auto r = e_->ExportMbox(email, label);
    if (!r) return std::unexpected(r.error());
    return MboxExport{r->first.string(), r->second};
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
