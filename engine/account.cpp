// An account's status operations and its life: start, stop and the waiter.
#include "engine/account.h"

#include <cerrno>
#include <cmath>

#include "base/system_words.h"
#include "base/text.h"
#include "engine/engine.h"
#include "engine/internal.h"

namespace ambervale::engine {

Account::Account(AccountHost& host, std::string email) : host_(host), email_(std::move(email)) {}

Account::~Account() {
  if (cancel_) cancel_();
  std::vector<std::jthread> tasks;
  {
    std::lock_guard l(tasksMu_);
    tasks.swap(tasks_);
  }
  tasks.clear();
}

void Account::updateStatus(const std::function<void(AccountStatus&)>& fn) {
  std::lock_guard l(mu_);
  fn(status_);
}

Error Account::noStore() const {
  if (!openFailed_) return Errorf("{} has no archive yet", email_);
  // The open writes the index first: a disk that is only read, or a file this user may not
  // write, is an index that cannot be written.
  std::string why = PlainWords(*openFailed_);
  if (const Errno* n = As<Errno>(*openFailed_); n && (n->code == EROFS || n->code == EACCES || n->code == EPERM)) {
    why = "the index cannot be written";
  }
  return Errorf("{}'s archive cannot be opened: {}", email_, why).withCause(*openFailed_);
}

void Account::holdError(const std::string& text) {
  updateStatus([&](AccountStatus& s) {
    held_ = text;
    s.Error = text;
  });
}

AccountStatus Account::Status() {
  AccountStatus copy;
  {
    std::lock_guard l(mu_);
    copy = status_;
  }
  words(copy);
  return copy;
}

void Account::progress(std::string_view phase, int64_t done, int64_t total) {
  updateStatus([&](AccountStatus& s) {
    s.Phase = std::string(phase);
    s.Done = done;
    s.Total = total;
    if (phase != "Looking for changes" && s.State != "choosing" && s.State != "importing") s.State = "syncing";
  });
}

void Account::sideProgress(SidePicker side, std::string_view phase, int64_t done) {
  updateStatus([&](AccountStatus& s) {
    (s.*side).Phase = std::string(phase);
    (s.*side).Done = done;
  });
}

void Account::refreshCounts() {
  if (!store_) return;
  auto c = store_->Counts();
  if (!c) return;
  updateStatus([&](AccountStatus& s) { s.Counts = *c; });
}

namespace {
// Budgets come from outside (Google's refusals, the state table): keep them in a sane range.
double saneBudget(double v) {
  if (!std::isfinite(v) || v < 0) return 0;
  return std::min(v, 1e12);
}
}  // namespace

void Account::limitLearned(double unitsAMinute) {
  (void)unitsAMinute;  // the client holds it as its limit now
  noteLimit();
  // The account page's figure, once for each new figure: a budget learned again at the same
  // figure says nothing new.
  int64_t shown = 0;
  updateStatus([&](AccountStatus& s) { shown = s.Limit; });
  if (loggedLimit_.exchange(shown) == shown) return;
  log(fmt::format("Gmail allows this account about {} messages a minute; downloading at that", count(shown)));
}

void Account::refused(const Error& refusal, std::chrono::microseconds wait) {
  const Time next = AddClamped(host_.clock().now(), wait);
  updateStatus([&](AccountStatus& s) {
    if (s.State != "idle" && s.State != "starting" && s.State != "syncing" && s.State != "retrying") return;
    s.State = "retrying";
    s.Error = google::InWords(refusal);
    googleError_ = true;
    s.NextSync = next;
  });
}

namespace {
bool AtGoogle(const Error& e) {
  return As<google::APIError>(e) || As<google::TransportError>(e) || Is(e, google::kGmailRefusing) ||
         Is(e, google::kGmailFailing);
}
}  // namespace

void Account::mailPassFailed(const Error& err) {
  updateStatus([&](AccountStatus& s) {
    s.State = "retrying";
    s.Phase.clear();
    s.Error = google::InWords(err);
    googleError_ = AtGoogle(err);
  });
}

void Account::gmailAnswersAgain() {
  updateStatus([&](AccountStatus& s) {
    if (!googleError_) return;
    googleError_ = false;
    s.Error = held_;
  });
}

void Account::noteLimit() {
  if (!client_) return;
  const double learned = saneBudget(client_->Limit());
  updateStatus([&](AccountStatus& s) { s.Limit = static_cast<int64_t>(learned / 20); });
  if (!store_) return;
  const double kept = keptLimit_.load();
  if (std::fabs(learned - kept) > kept / 100) {
    keptLimit_.store(learned);
    (void)store_->Set("quotaLimit", fmt::format("{:.0f}", learned));
  }
}

void Account::updateFree() {
  noteLimit();
  readFree();
}

void Account::readFree() {
  if (!store_) return;
  auto sp = host_.space(store_->Dir());
  if (!sp) return;
  updateStatus([&](AccountStatus& s) { s.Free = sp->Free; });
}

void Account::setWork(Work mail, Work contacts, Work calendars, Work settings) {
  mailWork_ = std::move(mail);
  sideWork_[0] = std::move(contacts);
  sideWork_[1] = std::move(calendars);
  sideWork_[2] = std::move(settings);
}

void Account::log(const std::string& text) const { host_.log(fmt::format("{}: {}", email_, text)); }

void Account::SyncNow() {
  kick_.offer();
  for (WakeQueue& q : side_) q.offer();
}

void Account::noteChanged(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  {
    std::lock_guard l(changedMu_);
    changed_.insert(ids.begin(), ids.end());
  }
  kick_.offer();
}

void Account::launch(const Context& ctx, std::function<void(const Context&)> fn, bool counted) {
  if (counted) wg_.add();
  std::lock_guard l(tasksMu_);
  tasks_.emplace_back([this, ctx, fn = std::move(fn), counted] {
    AccountTaskScope scope;
    fn(ctx);
    if (counted) wg_.done();
  });
}

void Account::start(const Context& ctx) {
  started_.store(true);
  launch(ctx, [this](const Context& c) { run(c); }, true);
  launch(ctx, [this](const Context& c) { runHistory(c); }, true);
  launch(ctx, [this](const Context& c) { runIndexer(c); }, true);
  launch(ctx, [this](const Context& c) { runFileCheck(c); }, true);
  launch(ctx, [this](const Context& c) { runBackups(c); }, true);
  launch(ctx, [this](const Context& c) { runFree(c); }, true);
  static constexpr SidePicker kSides[3] = {&AccountStatus::Contacts, &AccountStatus::Calendars,
                                           &AccountStatus::Settings};
  const Work kept[3] = {[this](const Context& c) { return syncContacts(c); },
                        [this](const Context& c) { return syncCalendars(c); },
                        [this](const Context& c) { return syncSettings(c); }};
  for (int i = 0; i < 3; ++i) {
    if (!sideWork_[i]) sideWork_[i] = kept[i];
    launch(ctx, [this, i](const Context& c) { runSide(c, side_[i], kSides[i], sideWork_[i]); }, true);
  }
  // The waiter: done once all nine tasks have ended.
  launch(ctx, [this](const Context&) {
    wg_.wait();
    done_.close();
  }, false);
}

void Account::runFree(const Context& ctx) {
  while (freeKick_.wait(ctx)) readFree();
}

void Account::stopTasks() {
  if (cancel_) {
    cancel_();
    done_.wait();
  }
  std::vector<std::jthread> tasks;
  {
    std::lock_guard l(tasksMu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // every task has returned or is returning; join them
}

void Account::stop() {
  // Two restarts of one address may both wait for the same old account.
  std::lock_guard l(stopMu_);
  stopTasks();
  if (!store_) return;
  // A start that finds this still "1" knows the last run ended without a stop (a kill).
  if (started_.load()) (void)store_->Set("running", "");
  (void)store_->Close();
}

}  // namespace ambervale::engine
