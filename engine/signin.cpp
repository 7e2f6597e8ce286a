// Sign-in, and the requests that add, remove, pause and wake accounts.
#include "base/folder_check.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;

namespace {
constexpr auto kSignInTime = 600s;
constexpr auto kRevokeTime = 30s;
}  // namespace

void Engine::spawn(std::function<void()> fn) {
  std::lock_guard l(tasksMu_);
  // Finished tasks are joined here, so the list does not grow with every sign-in.
  std::erase_if(tasks_, [](const EngineTask& t) { return t.over->load(); });
  auto over = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(EngineTask{over, std::jthread([fn = std::move(fn), over] {
                                fn();
                                over->store(true);
                              })});
}

Result<std::string> Engine::StartSignIn(const SignInRequest& r) {
  const auto& [hint, folder] = r;
  if (!folder.empty()) {
    if (auto c = chosen(folder); !c) return std::unexpected(c.error());
    if (auto f = FolderForFiles(std::filesystem::path(folder)); !f) return std::unexpected(f.error());
  }
  auto l = engineLock(mu_);
  if (!ctx_) return std::unexpected(kNotStarted);
  if (!folder.empty()) {
    if (auto r = outsideArchives(cfg_, opts_.Support, fs::path(folder), "an archive", false); !r) {
      return std::unexpected(r.error());
    }
  }
  signInDir_ = std::string(folder);
  if (login_) login_->Close();
  auto started = google::StartLogin(creds_, hint, *opts_.Hosts);
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<google::Login> login = std::move(*started);
  // The browser's page says what came of the sign-in, the account chosen included.
  login->HoldPage();
  login_ = login;
  signIn_ = engine::SignIn{true, login->URL(), ""};
  Context parent = *ctx_;
  // Sign In Again… proposes its account's address; the person may still choose another in the
  // browser, which is then signed in while the proposed one is not.
  std::string again;
  if (!hint.empty() && cfg_.account(hint)) again = cfg_.account(hint)->Email;
  spawn([this, login, parent, again] {
    auto [ctx, cancel] = parent.withTimeout(kSignInTime);
    auto life = life_.onCancel(cancel);
    Result<void> result;
    // Only a token that came without an error is ever kept.
    if (auto tok = login->Wait(ctx); tok) {
      auto who = addAccount(ctx, *tok, again);
      if (!who) {
        result = std::unexpected(who.error());
      } else if (!again.empty() && lowerEmail(*who) != lowerEmail(again)) {
        result = Fail("another Google account ({}) was chosen in the browser, so {} is still signed out. To sign it "
                      "in, use Sign In Again… and choose {} there",
                      *who, again, again);
      }
      login->Finish(result);
    } else {
      result = std::unexpected(tok.error());
    }
    signInDone(login, std::move(result));
    cancel();
  });
  return login->URL();
}

void Engine::signInDone(const std::shared_ptr<google::Login>& login, Result<void> result) {
  auto l = engineLock(mu_);
  if (login_ != login) return;  // cancelled or replaced: not ours to report
  login_.reset();
  signIn_ = engine::SignIn{};
  if (!result) {
    std::string text = result.error().is(kTimedOut) ? "the sign-in was not finished in time"
                                                               : result.error().text();
    signIn_.Error = text;
    log("signing in: " + text);
  }
}

void Engine::CancelSignIn() {
  auto l = engineLock(mu_);
  if (login_) {
    login_->Close();
    login_.reset();
  }
  signIn_ = engine::SignIn{};
}

Result<std::string> Engine::addAccount(const Context& ctx, const google::OAuthToken& tok, std::string_view again) {
  google::Credentials creds;
  {
    auto l = engineLock(mu_);
    creds = creds_;
  }
  auto client = opts_.NewClient(creds.clientId, creds.clientSecret, tok, nullptr);
  auto profile = client->Profile(ctx);
  if (!profile) return Fail("asking Gmail who signed in: {}", profile.error());
  const std::string email = profile->emailAddress;
  if (auto bad = checkAddress(lowerEmail(email)); !bad) return Fail("asking Gmail who signed in: {}", bad.error());
  if (auto s = saveToken(email, tok); !s) return std::unexpected(s.error());
  auto l = engineLock(mu_);
  AccountConfig* ac = cfg_.account(email);
  if (!ac) {
    AccountConfig fresh;
    fresh.Email = email;
    if (!signInDir_.empty()) fresh.Dir = (fs::path(signInDir_) / lowerEmail(email)).string();
    cfg_.Accounts.push_back(std::move(fresh));
    cfg_.accountsListed = true;
    ac = &cfg_.Accounts.back();
  }
  ac->Paused = false;
  if (auto s = saveConfig(); !s) return std::unexpected(s.error());
  // Gmail's own total counts spam and trash too; "in Gmail" is kept for the count without them.
  const std::string total = counted(profile->messagesTotal, "message", "messages");
  if (!again.empty() && lowerEmail(email) != lowerEmail(again)) {
    log(fmt::format("{} is still signed out: another Google account was chosen in the browser; signed in as {}: {} "
                    "in the mailbox, spam and trash included",
                    again, email, total));
  } else {
    log(fmt::format("signed in as {}: {} in the mailbox, spam and trash included", email, total));
  }
  // A restart now would run the account over the placeholder of a move, in the old folder; the
  // move starts it when it ends, and then with this sign-in.
  if (auto it = accounts_.find(lowerEmail(email)); it != accounts_.end() && it->second->Status().State == "moving") {
    log(fmt::format("{}: starts with the new sign-in once it has moved", email));
    return email;
  }
  if (ctx_) startAccount(*ac);
  return email;
}

Result<void> Engine::RemoveAccount(const EmailRequest& r) {
  const std::string& email = r.email;
  auto l = engineLock(mu_);
  const std::string key = lowerEmail(email);
  auto find = [&] {
    return std::find_if(cfg_.Accounts.begin(), cfg_.Accounts.end(),
                        [&](const AccountConfig& a) { return lowerEmail(a.Email) == key; });
  };
  if (find() == cfg_.Accounts.end()) return std::unexpected(noAccount(email));
  if (auto it = accounts_.find(key); it != accounts_.end()) {
    if (it->second->Status().State == "moving") return std::unexpected(kStillMoving);
    retire(it->second);
    accounts_.erase(it);
  }
  // Its tasks end before the sign-in is forgotten: a token refreshed meanwhile would be saved again.
  awaitStopped(key);
  auto entry = find();
  if (entry == cfg_.Accounts.end()) return std::unexpected(noAccount(email));
  const std::string dir = entry->Dir;
  if (auto tok = loadToken(email); tok && *tok) {
    const std::string who(email);
    spawn([this, who, t = **tok] {
      auto [ctx, cancel] = Context::Unbounded().withTimeout(kRevokeTime);
      if (auto r = opts_.Revoke(ctx, t); !r) log(fmt::format("{}: giving the sign-in back to Google: {}", who, r.error()));
      cancel();
    });
  }
  if (auto r = removeToken(email); !r) log(fmt::format("{}: forgetting the sign-in: {}", email, r.error()));
  cfg_.Accounts.erase(entry);
  if (!dir.empty()) {
    log(fmt::format("{} removed; its archive is still in {}", email, dir));
  } else {
    log(fmt::format("{} removed", email));
  }
  return saveConfig();
}

Result<void> Engine::SetPaused(const SetPausedRequest& r) {
  const auto& [email, paused] = r;
  auto l = engineLock(mu_);
  AccountConfig* ac = cfg_.account(email);
  if (!ac) return std::unexpected(noAccount(email));
  auto it = accounts_.find(lowerEmail(email));
  if (it != accounts_.end() && it->second->Status().State == "moving") return std::unexpected(kStillMoving);
  ac->Paused = paused;
  if (auto s = saveConfig(); !s) return s;
  // An import the restart ends is to go on at the resume, as a pause promises.
  if (paused && it != accounts_.end()) it->second->pausing();
  if (ctx_) startAccount(*ac);
  return {};
}

Result<void> Engine::SyncNow(const EmailRequest& r) {
  const std::string& email = r.email;
  auto l = engineLock(mu_);
  if (!email.empty() && !cfg_.account(email)) return std::unexpected(noAccount(email));
  if (!ctx_) return {};
  const std::string want = lowerEmail(email);
  // A copy: a restart releases the mutex while the old account stops.
  const std::vector<AccountConfig> list = cfg_.Accounts;
  for (const AccountConfig& ac : list) {
    const std::string key = lowerEmail(ac.Email);
    if (!email.empty() && key != want) continue;
    auto it = accounts_.find(key);
    if (it != accounts_.end()) {
      std::shared_ptr<Account> a = it->second;
      const std::string state = a->Status().State;
      if (state == "moving") continue;
      if (a->client() || ac.Paused) {
        if (state == "signed-out") {
          startAccount(ac);
        } else {
          a->SyncNow();
        }
        continue;
      }
    }
    startAccount(ac);
  }
  return {};
}

}  // namespace ambervale::engine
