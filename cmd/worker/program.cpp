#include "cmd/worker/program.h"

#include "base/file.h"

namespace ambervale::worker {

const Error ErrNoEngine = Error::Sentinel("the settings could not be read; the log says why");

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

// Requests whose operation's result is the whole reply: the fresh status after a change, or the
// engine's record.
template <class Req, Result<void> (Service::*Op)(const Req&)>
void Program::changes(Program& p, const std::string& name) {
  p.changing<Req>(name, [](Service& s, const Req& r) { return (s.*Op)(r); });
}
template <class Req, Result<Json> (Service::*Op)(const Req&)>
void Program::answers(Program& p, const std::string& name) {
  p.query<Req, Json>(name, [](Service& s, const Req& r) { return (s.*Op)(r); });
}
// Requests answered by one text of the engine's under one key: {"path": …}.
template <class Req, Result<std::string> (Service::*Op)(const Req&), const char* Key>
void Program::answersAs(Program& p, const std::string& name) {
  p.query<Req, Json>(name, [](Service& s, const Req& r) -> Result<Json> {
    auto text = (s.*Op)(r);
    if (!text) return std::unexpected(text.error());
    return Json{{Key, *text}};
  });
}

namespace {
constexpr char kPath[] = "path";
constexpr char kID[] = "id";
}  // namespace

const std::vector<Program::Request>& Program::Table() {
  using S = Service;
  using N = const std::string&;
  static const std::vector<Request> table = {
      {"status",
       [](Program& p, N n) {
         zumbrel::Handle<engine::EmptyRequest, RawJSON>(
             p.w_, n, [&p](const Context&, const engine::EmptyRequest&) { return p.freshStatus(); });
       }},
      {"setClient", changes<engine::PathRequest, &S::SetClient>},
      {"signIn",
       [](Program& p, N n) {
         p.query<engine::SignInRequest, Json>(n, [&p](S& s, const engine::SignInRequest& r) -> Result<Json> {
           auto url = s.StartSignIn(r);
           if (!url) return std::unexpected(url.error());
           p.state_->Do([&p](Status& st) { p.refreshStatus(st); });
           return Json{{"url", *url}};
         });
       }},
      {"cancelSignIn",
       [](Program& p, N n) {
         p.changing<engine::EmptyRequest>(n, [](S& s, const engine::EmptyRequest&) -> Result<void> {
           s.CancelSignIn();
           return {};
         });
       }},
      {"removeAccount", changes<engine::EmailRequest, &S::RemoveAccount>},
      {"setPaused", changes<engine::SetPausedRequest, &S::SetPaused>},
      {"syncNow", changes<engine::EmailRequest, &S::SyncNow>},
      {"setLocation", changes<engine::EmailPathRequest, &S::SetLocation>},
      {"importTakeout", changes<engine::ImportTakeoutRequest, &S::ImportTakeout>},
      {"search", answers<engine::SearchRequest, &S::SearchAll>},
      {"act", changes<engine::ActRequest, &S::Act>},
      {"labels", answers<engine::EmailRequest, &S::Labels>},
      {"message", answers<engine::MessageRequest, &S::Message>},
      {"attachment", answersAs<engine::AttachmentRequest, &S::AttachmentFile, kPath>},
      {"send", answersAs<engine::SendRequest, &S::Send, kID>},
      {"contacts", answers<engine::ContactsRequest, &S::Contacts>},
      {"contact", answers<engine::ContactRequest, &S::Card>},
      {"saveContact",
       [](Program& p, N n) {
         p.query<engine::SaveContactRequest, Json>(n, [](S& s, const engine::SaveContactRequest& r) -> Result<Json> {
           auto saved = s.SaveContact(r);
           if (!saved) return std::unexpected(saved.error());
           std::string name;
           auto j = nlohmann::json::parse(*saved, nullptr, false);
           if (j.is_object()) {
             if (auto it = j.find("resourceName"); it != j.end() && it->is_string()) name = it->get<std::string>();
           }
           return Json{{"resourceName", name}};
         });
       }},
      {"deleteContact", changes<engine::ContactRequest, &S::DeleteContact>},
      {"calendars", answers<engine::EmailRequest, &S::Calendars>},
      {"occurrences", answers<engine::OccurrencesRequest, &S::Occurrences>},
      {"saveEvent",
       [](Program& p, N n) {
         p.query<engine::SaveEventRequest, RawJSON>(n, [](S& s, const engine::SaveEventRequest& r) -> Result<RawJSON> {
           auto saved = s.SaveEvent(r);
           if (!saved) return std::unexpected(saved.error());
           return RawJSON{std::move(*saved)};
         });
       }},
      {"deleteEvent", changes<engine::DeleteEventRequest, &S::DeleteEvent>},
      {"mailboxes", answers<engine::MailboxesRequest, &S::Mailboxes>},
      {"room", answers<engine::RoomRequest, &S::Room>},
      {"answer", answers<engine::AnswerRequest, &S::Answer>},
      {"snapshots", answers<engine::EmailRequest, &S::Snapshots>},
      {"exportSnapshot", answersAs<engine::ExportSnapshotRequest, &S::ExportSnapshot, kPath>},
      {"setSpam", changes<engine::SetSpamRequest, &S::SetSpam>},
      {"exportTakeout", changes<engine::ExportTakeoutRequest, &S::ExportTakeout>},
      {"setBackup", changes<engine::SetBackupRequest, &S::SetBackup>},
      {"backupNow", changes<engine::EmailRequest, &S::BackupNow>},
      {"setSpeed", changes<engine::SpeedRequest, &S::SetSpeed>},
      {"setArchive", changes<engine::PathRequest, &S::SetArchive>},
      {"exportMbox",
       [](Program& p, N n) {
         p.query<engine::ExportMboxRequest, Json>(n, [&p](S& s, const engine::ExportMboxRequest& r) -> Result<Json> {
           auto done = s.ExportMbox(r);
           if (!done) return std::unexpected(done.error());
           p.Log(fmt::format("{}: exported {} messages to {}", r.email, done->count, done->path));
           return Json{{"path", done->path}, {"count", done->count}};
         });
       }},
  };
  return table;
}

std::vector<std::string> RequestNames() {
  std::vector<std::string> names;
  for (const auto& r : Program::Table()) names.emplace_back(r.name);
  return names;
}

void Program::Register() {
  for (const auto& r : Table()) r.serve(*this, std::string(r.name));
}

}  // namespace ambervale::worker
