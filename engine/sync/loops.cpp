// The account's loops: mail and the three sides.
#include <algorithm>

#include "base/system_words.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/disk/room.h"
#include "engine/engine.h"

namespace ambervale::engine {
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {
// 15 s × 2^min(n, limit), at most cap.
microseconds backoff(int n, int limit, microseconds cap) {
  microseconds p = 15s * (int64_t{1} << std::clamp(n, 0, limit));
  return std::min(p, cap);
}

// A failed pass for the log: Gmail's refusals and failures as the account says them; any other
// error with its plain words first and its own text (a database's, the system's) kept after them.
std::string forTheLog(const Error& err) {
  const std::string said = google::InWords(err);
  return said == Spoken(err) ? Worded(err) : said;
}
}  // namespace

microseconds Account::mailRetry(int n) { return backoff(n, 8, 15min); }
microseconds Account::sideRetry(int n, microseconds cap) { return backoff(n, 8, cap); }

void Account::signedOutByGoogle(const Error& why) {
  log(why.text());
  updateStatus([&](AccountStatus& s) {
    s.State = "signed-out";
    s.Phase.clear();
    s.Error = google::kSignInRevoked.text();
  });
}

void Account::run(const Context& ctx) {
  Clock& clock = host_.clock();
  if (store_) recover();
  if (then_) {
    auto r = then_(ctx, *this);
    if (!r && !ctx.done()) {
      log(r.error().text());
      holdError(r.error().text());
      // What it saved before it stopped counts now, not only after a restart.
      recordLoose();
    }
    then_ = nullptr;
    if (ctx.done()) return;
  }
  const Work work = mailWork_ ? mailWork_ : Work([this](const Context& c) { return syncMail(c); });
  int n = 0;
  for (;;) {
    if (folderGone()) return;
    updateFree();
    // Files a save cut short by a full disk left without rows count from the first round with room.
    recordLooseOwed();
    Result<void> r = work(ctx);
    if (ctx.done()) return;
    // A pass the folder's going cut short is no failure to try again: the folder is waited for.
    if (!r && folderGone()) return;
    // Kept figures: reading them costs no scan, so every pass ends with the status current.
    refreshCounts();
    if (!r) noteStoreError(r.error());
    microseconds pause = host_.intervals().Mail;
    bool roomPause = false;
    if (!r && !r.error().as<DiskFull>() && outOfSpace(r.error())) {
      // The disk filled before the reserve check saw it: the same paused state, not a retry.
      Space space;
      if (store_) {
        if (auto sp = host_.space(store_->Dir())) space = *sp;
      }
      r = std::unexpected(errDiskFull(space).withCause(r.error()));
    }
    if (!r && r.error().as<DiskFull>()) {
      bool already = false;
      updateStatus([&](AccountStatus& s) { already = s.State == "disk-full"; });
      if (!already) log(r.error().text());
      updateStatus([&](AccountStatus& s) {
        s.State = "disk-full";
        s.Phase.clear();
        s.Error = r.error().text();
      });
      pause = 5min;
      roomPause = true;
    } else if (!r && google::Revoked(r.error())) {
      signedOutByGoogle(r.error());
      return;
    } else if (!r) {
      ++n;
      pause = mailRetry(n);
      log(fmt::format("sync failed, trying again in {}: {}",
                      FormatDuration(std::chrono::round<std::chrono::seconds>(pause)), forTheLog(r.error())));
      mailPassFailed(r.error());
    } else {
      const Time now = clock.now();
      updateStatus([&](AccountStatus& s) {
        s.State = "idle";
        s.Phase.clear();
        s.Done = 0;
        s.Total = 0;
        s.Error = held_;
        googleError_ = false;
        s.LastSync = now;
      });
      // Kept for the next start, also after a kill.
      if (store_) (void)store_->Set("lastSync", std::to_string(UnixMillis(now)));
      n = 0;
    }
    const Time next = AddClamped(clock.now(), pause);
    updateStatus([&](AccountStatus& s) { s.NextSync = next; });
    if (roomPause) {
      if (!waitForRoom(ctx, next)) return;
      continue;
    }
    if (clock.sleepUntil(ctx, next, &kick_) == Wake::Ended) return;
  }
}

bool Account::folderGone() {
  if (!store_ || archiveThere(store_->Dir())) return false;
  if (gone_.exchange(true)) return true;
  // The start it asks for logs it.
  const Error why = notThere(store_->Dir());
  updateStatus([&](AccountStatus& s) {
    s.State = "unavailable";
    s.Phase.clear();
    s.Error = why.text();
  });
  host_.folderGone(shared_from_this());
  return true;
}

bool Account::waitForRoom(const Context& ctx, Time until) {
  Clock& clock = host_.clock();
  // Room that comes back is seen within RoomEvery, not only at the pause's end: the disk is looked
  // at again that often, and the next round starts once more than the reserve is free.
  for (;;) {
    const Time step = std::min(until, AddClamped(clock.now(), host_.intervals().Room));
    const Wake w = clock.sleepUntil(ctx, step, &kick_);
    if (w == Wake::Ended) return false;
    updateFree();
    bool room = false;
    if (store_) {
      if (auto sp = host_.space(store_->Dir()); sp && sp->Free > kReserve) room = true;
    }
    if (room) {
      // The pause's words go with it: the next round says what it does.
      updateStatus([&](AccountStatus& s) {
        if (s.State != "disk-full") return;
        s.State = "syncing";
        s.Phase.clear();
        s.Error = held_;
      });
      return true;
    }
    // Still full: the next round finds out again, and says so only once.
    if (w == Wake::Woken || clock.now() >= until) return true;
  }
}

void Account::runSide(const Context& ctx, WakeQueue& kick, SidePicker side, const Work& work) {
  Clock& clock = host_.clock();
  if (!work) {
    while (clock.sleepFor(ctx, 1h, &kick) != Wake::Ended) {
    }
    return;
  }
  int n = 0;
  const microseconds every = host_.intervals().Contacts;
  for (;;) {
    // Nothing of contacts, calendars or settings goes into an empty disk in the archive's place.
    if (folderGone()) return;
    updateStatus([&](AccountStatus& s) { (s.*side).State = "syncing"; });
    Result<void> r = work(ctx);
    refreshCounts();
    if (ctx.done()) return;
    if (!r) noteStoreError(r.error());
    microseconds pause = every;
    if (!r && google::Revoked(r.error())) {
      updateStatus([&](AccountStatus& s) {
        (s.*side).State = "signed-out";
        (s.*side).Phase.clear();
        (s.*side).Error = google::kSignInRevoked.text();
      });
      return;
    } else if (!r && google::NotAllowed(r.error())) {
      pause = 6h;
      updateStatus([&](AccountStatus& s) {
        (s.*side).State = "needs-sign-in";
        (s.*side).Phase.clear();
        (s.*side).Error = "sign in again to allow ambervale to read them";
      });
    } else if (!r) {
      ++n;
      pause = sideRetry(n, every);
      updateStatus([&](AccountStatus& s) {
        (s.*side).State = "retrying";
        (s.*side).Phase.clear();
        (s.*side).Error = Spoken(r.error());
      });
    } else {
      n = 0;
      const Time now = clock.now();
      updateStatus([&](AccountStatus& s) {
        (s.*side).State = "idle";
        (s.*side).Phase.clear();
        (s.*side).Done = 0;
        (s.*side).LastSync = now;
        (s.*side).Error.clear();
      });
    }
    if (clock.sleepFor(ctx, pause, &kick) == Wake::Ended) return;
  }
}

}  // namespace ambervale::engine
