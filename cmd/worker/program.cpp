#include "cmd/worker/program.h"

#include "base/file.h"
#include "cmd/worker/records.h"

namespace ambervale::worker {

const Error ErrNoEngine = Error::Sentinel("the settings could not be read; the log says why");

const char* const kRequestNames[35] = {
    "status",    "setClient",      "signIn",     "cancelSignIn",  "removeAccount", "setPaused",
    "syncNow",   "setLocation",    "importTakeout", "search",     "act",           "labels",
    "message",   "attachment",     "send",       "contacts",      "contact",       "saveContact",
    "deleteContact", "calendars",  "occurrences", "saveEvent",    "deleteEvent",   "mailboxes",
    "room",      "answer",         "snapshots",  "exportSnapshot", "setSpam",      "exportTakeout",
    "setBackup", "backupNow",      "setSpeed",   "setArchive",    "exportMbox"};

using zumbrel::Context;
using zumbrel::RawJSON;

Program::Program(zumbrel::Worker& w, bool quiet) : w_(w), quiet_(quiet) {}

void Program::Log(std::string_view text) {
  book_.add(text);
  if (!quiet_) {
    std::string line = std::string(text) + "\n";
    (void)WriteAll(2, line);
  }
}

void Program::refreshStatus(Status& s) {
  if (service_) {
    s.engine = service_->Status();
    s.clientFile = (std::filesystem::path(service_->SupportDir()) / "client_secret.json").string();
  } else {
    s.engine = EmptyEngineStatus(true);
    s.clientFile.clear();
  }
  s.log = book_.copy();
}

void Program::Publish(std::chrono::nanoseconds interval) {
  state_ = zumbrel::NewState(w_, InitialStatus());
  state_->Every(interval, [this](Status& s) { refreshStatus(s); });
}

Result<RawJSON> Program::freshStatus() {
  state_->Do([this](Status& s) { refreshStatus(s); });
  auto bytes = state_->JSON();
  if (!bytes) return std::unexpected(bytes.error());
  return RawJSON{std::move(*bytes)};
}

namespace {
// Results of engine calls that may or may not carry a value, as a Result<void>.
template <class T>
Result<void> asVoid(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}
}  // namespace

// A request that only changes something: the engine operation, then the fresh status.
template <class Req, class Op>
void Program::changing(const std::string& name, Op op) {
  zumbrel::Handle<Req, RawJSON>(w_, name, [this, op](const Context&, const Req& r) -> Result<RawJSON> {
    if (!service_) return std::unexpected(ErrNoEngine);
    Result<void> done = op(*service_, r);
    if (!done) return std::unexpected(done.error());
    return freshStatus();
  });
}

// A request answered by the engine's result.
template <class Req, class Resp, class Op>
void Program::query(const std::string& name, Op op) {
  zumbrel::Handle<Req, Resp>(w_, name, [this, op](const Context&, const Req& r) -> Result<Resp> {
    if (!service_) return std::unexpected(ErrNoEngine);
    return op(*service_, r);
  });
}

void Program::Register() {
  using S = Service;
  zumbrel::Handle<EmptyRequest, RawJSON>(w_, "status", [this](const Context&, const EmptyRequest&) {
    return freshStatus();
  });
  changing<PathRequest>("setClient", [](S& s, const PathRequest& r) { return s.SetClient(r.path); });
  query<SignInRequest, Json>("signIn", [this](S& s, const SignInRequest& r) -> Result<Json> {
    auto url = s.StartSignIn(r.hint, r.dir);
    if (!url) return std::unexpected(url.error());
    state_->Do([this](Status& st) { refreshStatus(st); });
    return Json{{"url", *url}};
  });
  changing<EmptyRequest>("cancelSignIn", [](S& s, const EmptyRequest&) -> Result<void> {
    s.CancelSignIn();
    return {};
  });
  changing<EmailRequest>("removeAccount", [](S& s, const EmailRequest& r) { return s.RemoveAccount(r.email); });
  changing<SetPausedRequest>("setPaused", [](S& s, const SetPausedRequest& r) {
    return s.SetPaused(r.email, r.paused);
  });
  changing<EmailRequest>("syncNow", [](S& s, const EmailRequest& r) { return s.SyncNow(r.email); });
  changing<EmailPathRequest>("setLocation", [](S& s, const EmailPathRequest& r) {
    return s.SetLocation(r.email, r.path);
  });
  changing<ImportTakeoutRequest>("importTakeout", [](S& s, const ImportTakeoutRequest& r) {
    return s.ImportTakeout(r.email, r.paths);
  });
  query<SearchRequest, Json>("search", [](S& s, const SearchRequest& r) {
    return s.SearchAll(r.emails.empty() ? std::vector<std::string>{r.email} : r.emails, r.query);
  });
  changing<ActRequest>("act", [](S& s, const ActRequest& r) { return s.Act(r.messages, r.action, r.label); });
  query<EmailRequest, Json>("labels", [](S& s, const EmailRequest& r) { return s.Labels(r.email); });
  query<MessageRequest, Json>("message", [](S& s, const MessageRequest& r) { return s.Message(r.email, r.id); });
  query<AttachmentRequest, Json>("attachment", [](S& s, const AttachmentRequest& r) -> Result<Json> {
    auto path = s.AttachmentFile(r.email, r.id, r.index);
    if (!path) return std::unexpected(path.error());
    return Json{{"path", *path}};
  });
  query<SendRequest, Json>("send", [](S& s, const SendRequest& r) -> Result<Json> {
    auto id = s.Send(r.email, r.draft);
    if (!id) return std::unexpected(id.error());
    return Json{{"id", *id}};
  });
  query<ContactsRequest, Json>("contacts", [](S& s, const ContactsRequest& r) {
    return s.Contacts(r.email, r.query);
  });
  query<ContactRequest, Json>("contact", [](S& s, const ContactRequest& r) {
    return s.Card(r.email, r.resourceName);
  });
  query<SaveContactRequest, Json>("saveContact", [](S& s, const SaveContactRequest& r) -> Result<Json> {
    auto saved = s.SaveContact(r.email, r.edit);
    if (!saved) return std::unexpected(saved.error());
    std::string name;
    auto j = nlohmann::json::parse(*saved, nullptr, false);
    if (j.is_object()) {
      if (auto it = j.find("resourceName"); it != j.end() && it->is_string()) name = it->get<std::string>();
    }
    return Json{{"resourceName", name}};
  });
  changing<ContactRequest>("deleteContact", [](S& s, const ContactRequest& r) {
    return s.DeleteContact(r.email, r.resourceName);
  });
  query<EmailRequest, Json>("calendars", [](S& s, const EmailRequest& r) { return s.Calendars(r.email); });
  query<OccurrencesRequest, Json>("occurrences", [](S& s, const OccurrencesRequest& r) {
    return s.Occurrences(r.email, FromMillisClamped(r.from), FromMillisClamped(r.to), r.calendars);
  });
  query<SaveEventRequest, RawJSON>("saveEvent", [](S& s, const SaveEventRequest& r) -> Result<RawJSON> {
    auto saved = s.SaveEvent(r.email, r.edit);
    if (!saved) return std::unexpected(saved.error());
    return RawJSON{std::move(*saved)};
  });
  changing<DeleteEventRequest>("deleteEvent", [](S& s, const DeleteEventRequest& r) {
    return s.DeleteEvent(r.email, r.calendar, r.id, r.notify);
  });
  query<MailboxesRequest, Json>("mailboxes", [](S& s, const MailboxesRequest& r) { return s.Mailboxes(r.emails); });
  query<RoomRequest, Json>("room", [](S& s, const RoomRequest& r) {
    return s.Room(r.email, r.what, r.folder, r.paths);
  });
  query<AnswerRequest, Json>("answer", [](S& s, const AnswerRequest& r) { return s.Answer(r.email, r.id, r.kind); });
  query<EmailRequest, Json>("snapshots", [](S& s, const EmailRequest& r) { return s.Snapshots(r.email); });
  query<ExportSnapshotRequest, Json>("exportSnapshot", [](S& s, const ExportSnapshotRequest& r) -> Result<Json> {
    auto path = s.ExportSnapshot(r.email, r.source, r.time, r.path, r.zipped);
    if (!path) return std::unexpected(path.error());
    return Json{{"path", *path}};
  });
  changing<SetSpamRequest>("setSpam", [](S& s, const SetSpamRequest& r) { return s.SetSpam(r.email, r.on); });
  changing<ExportTakeoutRequest>("exportTakeout", [](S& s, const ExportTakeoutRequest& r) {
    return s.ExportTakeout(r.email, r.path, r.zipped);
  });
  changing<SetBackupRequest>("setBackup", [](S& s, const SetBackupRequest& r) {
    return s.SetBackup(r.email, r.path, r.every, r.keep);
  });
  changing<EmailRequest>("backupNow", [](S& s, const EmailRequest& r) { return s.BackupNow(r.email); });
  changing<SpeedRequest>("setSpeed", [](S& s, const SpeedRequest& r) { return s.SetSpeed(r.speed); });
  changing<PathRequest>("setArchive", [](S& s, const PathRequest& r) { return s.SetArchive(r.path); });
  query<ExportMboxRequest, Json>("exportMbox", [this](S& s, const ExportMboxRequest& r) -> Result<Json> {
    auto done = s.ExportMbox(r.email, r.label);
    if (!done) return std::unexpected(done.error());
    Log(fmt::format("{}: exported {} messages to {}", r.email, done->count, done->path));
    return Json{{"path", done->path}, {"count", done->count}};
  });
}

}  // namespace ambervale::worker
