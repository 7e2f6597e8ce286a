// Backups: the setting, the request for a backup now, and the backup task with its status.
#include <sys/stat.h>

#include <algorithm>

#include "base/system_words.h"
#include "engine/account.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/folders/folders.h"
#include "engine/history/snapshots.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;
using std::chrono::microseconds;

// A sentinel, so that runBackups can tell a missing folder from other failures and wait for it
// instead of reporting a failed backup.
const Error kBackupFolderMissing = Error::Sentinel(
    "the backup folder is not there: is its disk connected? It backs up by itself once it is");

// The longest wait between two backups a person may choose: a year of hours.
constexpr int64_t kMostBackupHours = 8760;

// Zero or less means every five minutes, 24 a day apart, and 100000 is cut to 87600 hours.
microseconds backupInterval(int64_t every) {
  if (every <= 0) return 5min;
  // Ten years of hours: far beyond any schedule, and far from overflowing.
  return std::chrono::hours(std::min<int64_t>(every, 87600));
}

fs::path Account::backupTree(const BackupConfig& cfg) const { return fs::path(cfg.Dir) / lowerEmail(email_); }

// The setting is replaced as a whole, never changed in place: a backup round already running keeps
// the one it loaded. No value switches backups off.
void Account::setBackup(const std::optional<BackupConfig>& cfg) {
  backup_.store(cfg ? std::make_shared<const BackupConfig>(*cfg) : nullptr);
  const std::string dir = cfg ? backupTree(*cfg).string() : "";
  const int64_t every = cfg ? cfg->Every : 0;
  updateStatus([&](AccountStatus& s) {
    s.Backup.Dir = dir;
    s.Backup.Every = every;
  });
  if (started_.load()) backupKick_.offer();
}

void Account::backUpNow() {
  // The flag is set before the kick; the other way round, the task could wake, find no request and
  // go back to sleep.
  backupNow_.store(true);
  backupKick_.offer();
}

// Each round loads the setting afresh, works out the due time from the snapshots on disk, then
// backs up or sleeps. It returns only when the context ends.
void Account::runBackups(const Context& ctx) {
  Clock& clock = host_.clock();
  started_.store(true);
  for (;;) {
    microseconds pause = 1h;
    if (auto cfg = backup_.load()) {
      const fs::path tree = backupTree(*cfg);
      const microseconds interval = backupInterval(cfg->Every);
      Time newest = kZeroTime;
      if (auto times = snapshotTimes(tree); times && !times->empty()) newest = times->front();
      Time next = AddClamped(newest, interval);
      // A look that finds nothing new adds no snapshot, so counting from the newest would leave
      // the backup due at every wake. Newest 10:00 and last look 12:00 give 12:05, not 10:05.
      if (cfg->Every == 0 && !IsZero(lastLook_)) next = AddClamped(lastLook_, 5min);
      updateStatus([&](AccountStatus& s) {
        s.Backup.Last = newest;
        s.Backup.Next = next;
      });
      // Taken before the run, so a request that arrives during it stays set for the next round.
      const bool asked = backupNow_.exchange(false);
      const Time now = clock.now();
      if (!asked && next > now) {
        pause = std::chrono::duration_cast<microseconds>(next - now);
      } else {
        lastLook_ = now;
        Result<bool> r;
        std::string note;  // files the run had to leave out
        struct stat st {};
        // Tests the chosen folder, not the account's tree within it, which need not exist before
        // the first backup.
        if (::stat(cfg->Dir.c_str(), &st) != 0) {
          r = std::unexpected(kBackupFolderMissing);
        } else {
          r = backUp(ctx, tree, false, [this](const std::string& phase) {
            updateStatus([&](AccountStatus& s) {
              s.Backup.State = "backing-up";
              s.Backup.Phase = phase;
            });
          }, &note);
        }
        // A run cut short by the end of the context is not recorded as a failure.
        if (ctx.done()) return;
        if (!r && Is(r.error(), kBackupFolderMissing)) {
          updateStatus([&](AccountStatus& s) {
            s.Backup.State = "waiting";
            s.Backup.Phase.clear();
            s.Backup.Error = r.error().text();
          });
          pause = 10min;
        } else if (!r) {
          log("backup: " + Worded(r.error()));
          updateStatus([&](AccountStatus& s) {
            s.Backup.State = "failed";
            s.Backup.Phase.clear();
            s.Backup.Error = Worded(r.error());
          });
          pause = 1h;
        } else {
          const Time end = clock.now();
          updateStatus([&](AccountStatus& s) {
            s.Backup.State = "idle";
            s.Backup.Phase.clear();
            // A run that left files out still counts as done, but its note is shown in the error
            // field.
            s.Backup.Error = note;
            s.Backup.Last = *r ? end : newest;
            s.Backup.Next = AddClamped(end, interval);
          });
          pause = interval;
        }
      }
    }
    // A daily interval sleeps an hour at a time and looks again; the one-second floor keeps a due
    // time just ahead from spinning the loop.
    pause = std::clamp<microseconds>(pause, 1s, 1h);
    if (clock.sleepFor(ctx, pause, &backupKick_) == Wake::Ended) return;
  }
}

namespace {
// Follows links in the part of the path that exists, so a folder yet to be made can be compared
// too. On failure it only cleans the text.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) r = p.lexically_normal();
  while (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();  // a trailing "/"
  return r;
}

// Compares whole path parts: "/a/bc" is not within "/a/b", while a folder is within itself.
bool within(const fs::path& p, const fs::path& dir) {
  auto [end, _] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  return end == dir.end();
}
}  // namespace

// The settings folder and the insides of archives are always refused; roots also refuses the
// folders that hold archives. That last test is for equality, so "/data/backups" passes where
// "/data" does not.
Result<void> outsideArchives(const Config& cfg, const fs::path& support, const fs::path& folder, std::string_view what,
                             bool roots) {
  const fs::path f = resolved(folder);
  if (!support.empty() && within(f, resolved(support))) {
    return Fail("{} cannot go into {}, where ambervale keeps its settings", what, folder.string());
  }
  if (roots && !cfg.Archive.empty() && f == resolved(cfg.Archive)) {
    return Fail("{} cannot go into {}, where the archives live", what, folder.string());
  }
  for (const auto& ac : cfg.Accounts) {
    if (ac.Dir.empty()) continue;
    const fs::path dir = resolved(ac.Dir);
    if (within(f, dir)) return Fail("{} cannot go inside {}'s archive ({})", what, ac.Email, ac.Dir);
    if (roots && f == dir.parent_path()) {
      return Fail("{} cannot go into {}, where the archives live", what, folder.string());
    }
  }
  return {};
}

Result<void> Engine::SetBackup(const SetBackupRequest& req) {
  const auto& [email, path, every, keep] = req;
  if (!path.empty()) {
    if (auto r = chosen(path); !r) return r;
    if (every > kMostBackupHours) {
      return Fail("a backup every {} hours is too seldom: back up at least once a year ({} hours)", every,
                  kMostBackupHours);
    }
  }
  auto g = engineLock(mu_);
  AccountConfig* ac = cfg_.account(email);
  if (!ac) return std::unexpected(noAccount(email));
  // A backup tree beside mail/ or in place of an account's folder is no backup, and mixes the two.
  if (!path.empty()) {
    // Checked under the lock, since it reads the accounts in the shared configuration.
    if (auto r = outsideArchives(cfg_, opts_.Support, fs::path(path), "a backup", true); !r) return r;
  }
  if (path.empty()) {
    ac->Backup.reset();
  } else {
    ac->Backup = BackupConfig{std::string(path), std::max<int64_t>(every, 0), keep};
  }
  // Saved before the running account hears of it, so a setting that could not be written never
  // reaches the backup task.
  if (auto r = saveConfig(); !r) return r;
  if (auto it = accounts_.find(lowerEmail(email)); it != accounts_.end()) it->second->setBackup(ac->Backup);
  return {};
}

Result<void> Engine::BackupNow(const EmailRequest& r) {
  const std::string& email = r.email;
  auto g = engineLock(mu_);
  auto it = accounts_.find(lowerEmail(email));
  // Only a started account has a task to take the request. The answer does not wait for the
  // backup, whose outcome shows in the status.
  if (it == accounts_.end() || !it->second->started()) return Fail("{} is not syncing", email);
  if (!it->second->backupConfig()) return Fail("choose where to back it up first");
  it->second->backUpNow();
  return {};
}

}  // namespace ambervale::engine
