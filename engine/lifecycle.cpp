// Starting an account afresh: its folder, store and sign-in, then its tasks; the folder wait.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "archive/db.h"
#include "archive/readonly.h"
#include "base/text.h"
#include "base/system_words.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;

namespace {
// How long after an account's open its index's pages are checked: past the first lists and
// the first things a person does.
constexpr auto kIndexCheckAfterStart = 30s;

// A time the state table keeps in milliseconds since 1970; the zero time when absent or unreadable.
Time storedTime(const Result<std::string>& text) {
  if (!text || text->empty() || text->size() > 18) return kZeroTime;
  for (char c : *text) {
    if (c < '0' || c > '9') return kZeroTime;
  }
  return FromUnixMillis(std::stoll(*text));
}

}  // namespace

void lowestPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 19);
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(tid), kClassIdle << kClassShift);
}

void Engine::startAccount(const AccountConfig& ac) { startAccountThen(ac, nullptr); }

void Engine::retire(std::shared_ptr<Account> a) { stopping_.push_back(std::move(a)); }

void Engine::awaitStopped(std::string_view key) {
  std::vector<std::shared_ptr<Account>> which;
  for (const auto& a : stopping_) {
    if (key.empty() || lowerEmail(a->email()) == key) which.push_back(a);
  }
  if (which.empty()) return;
  // An account's tasks may take long to end (a read that cannot be cut short); status and every
  // other request go on meanwhile.
  mu_.unlock();
  for (const auto& a : which) a->stop();
  mu_.lock();
  std::erase_if(stopping_, [&](const std::shared_ptr<Account>& a) { return std::ranges::find(which, a) != which.end(); });
}

void Engine::startAccountThen(const AccountConfig& given, Step then, Opened opened) {
  const std::string key = lowerEmail(given.Email);
  auto it = accounts_.find(key);
  const bool waiting = std::ranges::any_of(stopping_, [&](const auto& a) { return lowerEmail(a->email()) == key; });
  if (it == accounts_.end() && !waiting) return openAccount(given, std::move(then), std::move(opened));
  // A start already waits for the old account and reads the settings as they are then.
  if (it != accounts_.end() && it->second->standIn_ && !then && !opened) return;

  // A stand-in shows "starting" while the old account stops; it runs nothing.
  auto stand = std::make_shared<Account>(*this, given.Email);
  if (it != accounts_.end()) {
    stand->surveyed_ = it->second->surveyedSize();
    retire(it->second);
  }
  stand->status_.Email = given.Email;
  stand->status_.Dir = given.Dir;
  stand->status_.State = "starting";
  stand->done_.close();
  stand->standIn_ = true;
  accounts_[key] = stand;
  const std::string email = given.Email;  // given may not outlive the wait
  awaitStopped(key);
  it = accounts_.find(key);
  if (it == accounts_.end() || it->second != stand) return;  // removed or started again meanwhile
  const AccountConfig* ac = cfg_.account(email);
  if (!ac) {
    accounts_.erase(it);
    return;
  }
  openAccount(*ac, std::move(then), std::move(opened), stand->surveyed_);
}

void Engine::openAccount(const AccountConfig& ac, Step then, Opened opened, int64_t surveyed) {
  const std::string key = lowerEmail(ac.Email);
  auto a = std::make_shared<Account>(*this, ac.Email);
  a->then_ = std::move(then);
  a->surveyed_ = surveyed;
  a->status_.Email = ac.Email;
  a->status_.Dir = ac.Dir;
  a->status_.State = "starting";
  a->setBackup(ac.Backup);
  a->keepSpam_.store(ac.Spam);
  a->status_.Spam = ac.Spam;
  accounts_[key] = a;

  if (auto bad = checkAddress(key); !bad) {
    // An address that cannot name a folder or token file never gets that far.
    a->status_.State = "retrying";
    a->status_.Error = bad.error().text();
    log(fmt::format("{}: {}", ac.Email, bad.error()));
    a->done_.close();
    return;
  }

  if (!ac.Dir.empty()) {
    const bool held = heldArchive(ac);
    if (auto r = ready(ac.Dir, cfg_.Archive, held); !r) {
      a->status_.State = "unavailable";
      a->status_.Error = r.error().text();
      log(fmt::format("{}: {}", ac.Email, r.error()));
      waitFor(a, key, held);
      return;
    }
    auto st = openStore(ac.Dir, clock(), ac.Email);
    if (!st) {
      // In words on the page and in answers; the database's own text in the log.
      a->openFailed_ = st.error();
      a->status_.State = "retrying";
      a->status_.Error = a->noStore().text();
      log(fmt::format("{}: {} ({})", ac.Email, a->status_.Error, st.error().text()));
      return;
    }
    a->store_ = *st;
    // From now on the folder is the archive: gone, it is waited for, never made again.
    if (AccountConfig* kept = cfg_.account(ac.Email); kept && kept->Dir == ac.Dir && markHeld(*kept)) {
      if (auto w = saveConfig(); !w) log(fmt::format("{}: {}", ac.Email, w.error()));
    }
    a->store_->SetNotes([this, email = ac.Email](const std::string& line) { log(fmt::format("{}: {}", email, line)); });
    if (opened) {
      if (auto r = opened(*a->store_); !r) {
        a->status_.Error = r.error().text();
        log(fmt::format("{}: {}", ac.Email, r.error()));
      }
    }
    claim(ac.Dir);
    spawn([this, email = ac.Email, dir = a->store_->Dir()] { clearTemporaries(email, dir); });
    // The open read none of the index's pages: they are checked once the start is over, so that
    // the first lists read from the disk only what they need (the check reads every page, two
    // gigabytes at a million messages), and the check ends once the account stops or the engine does.
    spawn([db = archive::IndexPath(a->store_->Dir()), ctx = *ctx_, life = life_, weak = std::weak_ptr<Account>(a),
           clk = &clock()] {
      // The engine's life, which its end cancels before it joins this task, bounds the wait.
      if (clk->sleepFor(life, kIndexCheckAfterStart) == Wake::Ended || ctx.done() || weak.expired()) return;
      lowestPriority();
      auto r = archive::QuickCheck(db, [&] { return ctx.done() || weak.expired(); });
      auto acc = weak.lock();
      if (!acc || ctx.done()) return;
      if (!r) {
        acc->log(fmt::format("checking the index: {}", r.error()));
        return;
      }
      if (*r) return;
      acc->log("the index failed its quick check");
      // Then the full check, as for a damaged-file error of any statement.
      acc->noteStoreError(Error::WithPayload("the index failed its quick check", archive::db::SqliteCode{SQLITE_CORRUPT}));
    });
    // The survey's average message size outlives a restart of the worker: the forecast of what is
    // still to download stays the figure the survey gave.
    if (a->surveyed_ > 0) {
      (void)a->store_->Set("surveyedSize", std::to_string(a->surveyed_));
    } else if (auto kept = a->store_->Get("surveyedSize"); kept && !kept->empty()) {
      a->surveyed_ = std::max<int64_t>(std::strtoll(kept->c_str(), nullptr, 10), 0);
    }
    auto full = a->store_->Get("fullSync");
    a->status_.FullSync = full && *full == "1";
    a->status_.LastSync = storedTime(a->store_->Get("lastSync"));
    a->refreshCounts();
    a->updateFree();
    if (!connect(*a, ac)) return;
    auto [c, cancel] = ctx_->withCancel();
    a->cancel_ = cancel;
    a->start(c);
    return;
  }
  if (!connect(*a, ac)) {
    a->done_.close();
    return;
  }
  a->status_.State = "choosing";
  auto [c, cancel] = ctx_->withCancel();
  a->cancel_ = cancel;
  a->launch(c, [a = a.get()](const Context& ctx) {
    a->survey(ctx);
    a->done_.close();
  }, false);
}

namespace {
// A stored budget is used only when it is plainly a number of units a minute in a sane range.
std::optional<double> storedLimit(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  double v = std::stod(std::string(text));
  if (v < 1000 || v > 1e7) return std::nullopt;
  return v;
}
}  // namespace

Result<void> Engine::connect(Account& a, const AccountConfig& ac) {
  auto tok = loadToken(ac.Email);
  if (!tok || !*tok) {
    a.status_.State = "signed-out";
    a.status_.Error = "not signed in";
    return std::unexpected(kNotStarted);
  }
  if (ac.Paused) {
    a.status_.State = "paused";
    return std::unexpected(kNotStarted);
  }
  if (creds_.clientId.empty()) {
    a.status_.State = "signed-out";
    a.status_.Error = "no OAuth client";
    return std::unexpected(kNotStarted);
  }
  const std::string email = ac.Email;
  auto client = opts_.NewClient(creds_.clientId, creds_.clientSecret, **tok, [this, email](const google::OAuthToken& t) {
    if (auto s = saveToken(email, t); !s) log(fmt::format("{}: saving the sign-in: {}", email, s.error()));
  });
  client->SetSpeed(speed().Share);
  if (a.store_) {
    if (auto q = a.store_->Get("quotaLimit"); q) {
      if (auto v = storedLimit(*q)) client->SetLimit(*v);
    }
  }
  double learned = client->Limit();
  if (!std::isfinite(learned) || learned < 0) learned = 0;
  a.status_.Limit = static_cast<int64_t>(std::min(learned, 1e12) / 20);
  a.keptLimit_.store(learned);
  std::weak_ptr<Account> weak = a.shared_from_this();
  client->SetLimited([weak](double budget) {
    auto acc = weak.lock();
    if (!acc) return;
    acc->limitLearned(budget);
  });
  client->SetRetrying([weak](const Error& refusal, std::chrono::microseconds wait) {
    if (auto acc = weak.lock()) acc->refused(refusal, wait);
  });
  client->SetAnswered([weak] {
    if (auto acc = weak.lock()) acc->gmailAnswersAgain();
  });
  a.client_ = std::move(client);
  return {};
}

void Engine::waitFor(const std::shared_ptr<Account>& a, const std::string& key, bool held) {
  auto [c, cancel] = ctx_->withCancel();
  a->cancel_ = cancel;
  std::weak_ptr<Account> weak = a;
  a->launch(c, [this, acc = a.get(), weak, key, held](const Context& ctx) {
    // A ticker: looks are due at fixed steps from the start, however long a look takes.
    Time next = clock().now();
    for (;;) {
      next = AddClamped(next, opts_.WaitEvery);
      if (clock().sleepUntil(ctx, next) == Wake::Ended) break;
      const std::string dir = acc->Status().Dir;
      // The root as configured at this look: a new one set during the wait counts.
      if (ready(dir, archiveRoot(), held)) {
        restartLater(key, weak, "its folder is back");
        break;
      }
    }
    acc->done_.close();
  }, false);
}

void Engine::folderGone(const std::shared_ptr<Account>& a) { restartLater(lowerEmail(a->email()), a, ""); }

void Engine::restartLater(std::string key, std::weak_ptr<Account> which, std::string why) {
  spawn([this, key = std::move(key), which = std::move(which), why = std::move(why)] {
    auto g = engineLock(mu_);
    auto it = accounts_.find(key);
    auto a = which.lock();
    if (!a || it == accounts_.end() || it->second != a) return;
    AccountConfig* ac = cfg_.account(a->email());
    if (!ac) return;
    if (!why.empty()) log(fmt::format("{}: {}", a->email(), why));
    startAccount(*ac);
  });
}

}  // namespace ambervale::engine
