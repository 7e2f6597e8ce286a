// The engine's life, its settings file and the small requests that change settings.
#include "engine/engine.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "base/file.h"
#include "base/folder_check.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/folders/folders.h"
#include "engine/internal.h"

namespace ambervale::engine {

const Error kNotStarted = Error::Sentinel("not started");
const Error kStillMoving = Error::Sentinel("wait for the account to finish moving");

Result<Space> diskSpace(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(SystemError("statfs " + path.string(), errno));
  Space s;
  // The "available for important use" figure has no Linux counterpart; the available blocks are it.
  s.Free = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  s.Total = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
  return s;
}

namespace {
// A client_secret.json is a few hundred bytes.
constexpr int64_t kMaxClientFile = 1 << 20;
}  // namespace

Engine::Engine(Options opts) : opts_(std::move(opts)) {
  auto [life, end] = Context::Unbounded().withCancel();
  life_ = life;
  endLife_ = end;
}

Engine::~Engine() {
  endLife_();
  Stop();
  std::vector<EngineTask> tasks;
  {
    std::lock_guard l(tasksMu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

Result<std::unique_ptr<Engine>> Engine::New(Options o) {
  using namespace std::chrono_literals;
  if (o.Support.empty()) {
    auto s = DefaultSupport();
    if (!s) return Fail("finding the support folder: {}", s.error());
    o.Support = *s;
  }
  if (tightenSupport(o.Support) && o.Log) o.Log(fmt::format("{} was open to others; it is the user's alone now", o.Support.string()));
  if (!o.Log) o.Log = [](const std::string&) {};
  if (o.MailEvery <= 0us) o.MailEvery = 15s;
  if (o.ContactsEvery <= 0us) o.ContactsEvery = 15min;
  if (o.WaitEvery <= 0us) o.WaitEvery = 10s;
  if (o.HistoryEvery <= 0us) o.HistoryEvery = 5min;
  // A person waits for the answer: within 5 s it is done, or refused in words.
  if (o.ActWithin <= 0us) o.ActWithin = 4500ms;
  if (o.SendStall <= 0us) o.SendStall = 30s;
  if (o.RoomEvery <= 0us) o.RoomEvery = 15s;
  if (o.FilesCheckAfter <= 0us) o.FilesCheckAfter = 1min;
  if (o.Exports.empty()) o.Exports = HomeDir() / "Downloads";
  if (!o.Hosts) o.Hosts = google::Hosts::Google();
  if (!o.Clk) o.Clk = &Clock::Real();
  if (!o.DiskSpace) o.DiskSpace = diskSpace;
  if (!o.Revoke) {
    google::Hosts hosts = *o.Hosts;
    o.Revoke = [hosts](const Context& ctx, const google::OAuthToken& tok) { return google::Revoke(ctx, tok, hosts); };
  }
  if (!o.NewClient) {
    google::ClientOptions co;
    co.hosts = *o.Hosts;
    co.clock = o.Clk;
    o.NewClient = [co](const std::string& id, const std::string& secret, std::optional<google::OAuthToken> tok,
                       google::SaveHook save) { return google::NewClient(id, secret, std::move(tok), std::move(save), co); };
  }
  std::unique_ptr<Engine> e(new Engine(std::move(o)));
  auto cfg = e->loadConfig();
  if (!cfg) return Fail("reading the settings: {}", cfg.error());
  e->cfg_ = std::move(*cfg);
  e->root_.store(std::make_shared<const fs::path>(e->cfg_.Archive));
  e->setCurrent(e->cfg_.Speed);
  auto creds = google::LoadCredentials(e->ClientFile());
  if (creds) {
    e->creds_ = *creds;
  } else {
    e->log(fmt::format("reading the OAuth client: {}", creds.error()));
  }
  return e;
}

fs::path Engine::ClientFile() const { return opts_.Support / "client_secret.json"; }

Result<Config> Engine::loadConfig() {
  auto text = ReadFile(configPath());
  if (!text) {
    if (const Errno* en = As<Errno>(text.error()); en && en->code == ENOENT) {
      Config cfg;
      cfg.Archive = DefaultArchive().string();
      return cfg;
    }
    return std::unexpected(text.error());
  }
  return ParseConfig(*text);
}

Result<void> Engine::saveConfig() {
  // Whatever changed in memory is in force, also when the file cannot be written.
  root_.store(std::make_shared<const fs::path>(cfg_.Archive));
  return writePrivate(configPath(), EncodeConfig(cfg_));
}

fs::path Engine::archiveRoot() const { return *root_.load(); }

Config Engine::config() {
  auto l = engineLock(mu_);
  return cfg_;
}

void Engine::setCurrent(std::string_view name) { current_.store(&SpeedFor(name)); }

Speed Engine::speed() const { return *current_.load(); }

int Engine::fetchers() const { return opts_.Fetchers > 0 ? opts_.Fetchers : speed().Fetchers; }

AccountHost::Intervals Engine::intervals() const {
  return {.Mail = opts_.MailEvery, .Contacts = opts_.ContactsEvery, .History = opts_.HistoryEvery, .Room = opts_.RoomEvery,
          .FilesCheck = opts_.FilesCheckAfter};
}

void Engine::Start(const Context& ctx) {
  auto l = engineLock(mu_);
  ctx_ = ctx;
  started_ = fs::file_time_type::clock::now();
  clearLeftovers();
  // A copy: a start may release the mutex, and the list may change meanwhile.
  const std::vector<AccountConfig> list = cfg_.Accounts;
  for (const AccountConfig& ac : list) startAccount(ac);
}

void Engine::Stop() {
  auto l = engineLock(mu_);
  for (auto& [key, a] : accounts_) retire(a);
  accounts_.clear();
  if (login_) {
    login_->Close();
    login_.reset();
  }
  awaitStopped("");
}

Status Engine::Status() {
  auto l = engineLock(mu_);
  engine::Status s;
  s.Archive = cfg_.Archive;
  s.Speed = std::string(speed().Name);
  s.Client = !creds_.clientId.empty();
  s.SignIn = signIn_;
  for (const AccountConfig& ac : cfg_.Accounts) {
    if (auto it = accounts_.find(lowerEmail(ac.Email)); it != accounts_.end()) {
      // Room freed or filled by others shows by the next status, not only by the next pass.
      it->second->freshenFree();
      s.Accounts.push_back(it->second->Status());
      continue;
    }
    AccountStatus p;
    p.Email = ac.Email;
    p.State = "retrying";
    p.Error = "the archive could not be opened";
    words(p);
    s.Accounts.push_back(std::move(p));
  }
  return s;
}

Result<void> Engine::SetClient(const PathRequest& r) {
  const fs::path path(r.path);
  // A relative path would be read from wherever the worker runs.
  if (!path.is_absolute()) return Fail("{} is not a full path", r.path);
  // Never the system's own state (/proc/self/environ holds secrets), whatever way leads there; a
  // device or FIFO is refused as not a regular file below.
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto k = OffKernelFileSystems(path); !k) return k;
  }
  // A path from outside: never a FIFO or device to wait on or read without end.
  auto bytes = ReadRegularFile(path, kMaxClientFile, false);
  if (!bytes) return std::unexpected(bytes.error());
  auto creds = google::ParseClientSecret(*bytes);
  if (!creds) return std::unexpected(creds.error());
  if (auto w = writePrivate(ClientFile(), *bytes); !w) return w;
  {
    auto l = engineLock(mu_);
    creds_ = *creds;
  }
  log(fmt::format("OAuth client {} added", creds->clientId));
  return {};
}

Result<void> Engine::SetSpeed(const SpeedRequest& r) {
  const std::string& name = r.speed;
  auto l = engineLock(mu_);
  const Speed* s = SpeedNamed(name);
  if (!s) return Fail("no speed {}", Quote(name));
  cfg_.Speed = std::string(name);
  if (auto w = saveConfig(); !w) return w;
  setCurrent(name);
  for (auto& [key, a] : accounts_) {
    if (auto c = a->client()) c->SetSpeed(s->Share);
  }
  log(fmt::format("downloading at {} speed", name));
  return {};
}

Result<void> Engine::SetArchive(const PathRequest& r) {
  const fs::path path(r.path);
  if (auto c = chosen(path.string()); !c) return c;
  auto l = engineLock(mu_);
  // New accounts' folders would be made inside another's, whose rebuild would take in their mail.
  if (auto r = outsideArchives(cfg_, opts_.Support, path, "an archive", false); !r) return r;
  cfg_.Archive = path.string();
  return saveConfig();
}

Result<void> Engine::SetSpam(const SetSpamRequest& r) {
  const auto& [email, on] = r;
  auto l = engineLock(mu_);
  AccountConfig* ac = cfg_.account(email);
  if (!ac) return std::unexpected(noAccount(email));
  const std::string key = lowerEmail(email);
  auto it = accounts_.find(key);
  if (it != accounts_.end() && it->second->Status().State == "moving") return std::unexpected(kStillMoving);
  ac->Spam = on;
  if (auto w = saveConfig(); !w) return w;
  // The mark goes once the old account has ended: a full sync finishing meanwhile would set it
  // again and leave the old spam unfetched.
  Opened fullAgain;
  if (on) fullAgain = [](archive::Store& st) { return st.Set("fullSync", ""); };
  if (ctx_) startAccountThen(*ac, nullptr, std::move(fullAgain));
  return {};
}

Result<std::pair<fs::path, int64_t>> Engine::ExportMbox(const ExportMboxRequest& req) {
  const auto& [email, label] = req;
  std::shared_ptr<Account> a = running(email);
  if (!a) return std::unexpected(noAccount(email));
  std::shared_ptr<archive::MailStore> st = a->store<archive::MailStore>();
  if (!st) return Fail("{}'s folder is not available", email);
  if (auto m = MakeDirs(opts_.Exports, 0700); !m) return std::unexpected(m.error());
  std::vector<archive::Changed> changed;
  std::vector<std::string> unread;
  auto r = exportMbox(*st, label, opts_.Exports, &changed, &unread);
  if (r && (!changed.empty() || !unread.empty())) {
    std::string left = unreadLeftOut(unread);
    if (!changed.empty()) left += (left.empty() ? "" : "; ") + changedLeftOut(changed);
    a->log(fmt::format("exported {}; {}", r->first.string(), left));
    a->noteChanged(changedIDs(changed));
  }
  return r;
}

std::shared_ptr<Account> Engine::running(std::string_view email) {
  auto l = engineLock(mu_);
  auto it = accounts_.find(lowerEmail(email));
  if (it == accounts_.end()) return nullptr;
  return it->second;
}

}  // namespace ambervale::engine
