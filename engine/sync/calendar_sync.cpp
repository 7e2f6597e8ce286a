// The calendar list and every calendar's events kept current in the archive, pass by pass with the
// Calendar API's sync tokens, and each changed calendar's iCalendar file rewritten.
#include <filesystem>
#include <set>

#include "base/system_words.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/sync/paging.h"
#include "google/gmail_records.h"

namespace ambervale::engine {

namespace {

// Each calendar has its own key, so one calendar's token can be stored or dropped without touching
// the others. An empty value under it means no token, which makes eventsPass read the calendar in
// full.
std::string tokenKey(std::string_view calendarID) { return "syncToken.calendar." + std::string(calendarID); }

}  // namespace

// A failure in one calendar's events is logged and remembered while the others still get their
// turn; the last one remembered is returned after the loop. Errors that would stop the rest too,
// such as a revoked sign-in or an ended context, return at once, as do the store's own errors.
Result<void> Account::syncCalendars(const Context& ctx) {
  sideProgress(&AccountStatus::Calendars, "Calendars", 0);
  auto entries = client_->Calendars(ctx);
  if (!entries) return std::unexpected(entries.error());
  auto removed = store_->SetCalendars(*entries);
  if (!removed) return std::unexpected(removed.error());
  // A calendar that comes back is read in full.
  for (const std::string& id : *removed) (void)store_->Set(tokenKey(id), "");
  auto cals = store_->Calendars();
  if (!cals) return std::unexpected(cals.error());
  std::optional<Error> remembered;
  for (const archive::Calendar& cal : *cals) {
    auto token = store_->Get(tokenKey(cal.ID));
    if (!token) return std::unexpected(token.error());
    auto changed = eventsPass(ctx, *token, cal);
    // An expired token is answered by one full read with no token. If that fails as well, its
    // error takes the ordinary path below.
    if (!changed && changed.error().is(google::kSyncTokenExpired)) changed = eventsPass(ctx, "", cal);
    if (!changed) {
      const Error& err = changed.error();
      if (google::Revoked(err) || google::NotAllowed(err) || ctx.done()) return std::unexpected(err);
      log(fmt::format("calendar {}: {}", cal.Name(), err));
      remembered = err;
      continue;
    }
    bool write = *changed > 0;
    // With no changes the file is written only when it is not there; a failed name or disk lookup
    // counts as not there.
    if (!write) {
      auto file = store_->CalendarFile(cal);
      std::error_code ec;
      write = !file || !std::filesystem::exists(store_->Dir() / *file, ec) || ec;
    }
    if (write) {
      if (auto r = store_->WriteICS(cal); !r) return std::unexpected(r.error());
    }
  }
  if (remembered) return std::unexpected(*remembered);
  return {};
}

// Returns the events saved plus those removed: a full read that saves 3 and drops 2 gives 5. The
// new token is stored last, so a pass that fails midway keeps the old one and the next pass asks
// for the same changes again.
Result<int> Account::eventsPass(const Context& ctx, std::string_view token, const archive::Calendar& cal) {
  std::set<std::string> seen;
  int changes = 0;
  const std::string name = cal.Name();
  auto nextSync = readPages(
      [&] { sideProgress(&AccountStatus::Calendars, name, static_cast<int64_t>(seen.size())); },
      [&](std::string_view page) { return client_->Events(ctx, cal.ID, token, page); },
      [&](const google::Events& got) -> Result<void> {
        for (const std::string& raw : got.items) {
          auto ev = google::DecodeEvent(raw);
          if (!ev || ev->id.empty()) continue;
          seen.insert(ev->id);
          // Cancelled events are stored too: that is how deletions and cancelled instances arrive.
          if (auto r = store_->SaveEvent(cal.ID, raw); !r) return r;
          ++changes;
        }
        return {};
      });
  if (!nextSync) return std::unexpected(nextSync.error());
  // Only a read without a token lists the whole calendar. After a token read, seen holds just the
  // changed events, and deleting the rest would empty the archive of unchanged ones.
  if (token.empty()) {
    auto removed = store_->DeleteEventsExcept(cal.ID, seen);
    if (!removed) return std::unexpected(removed.error());
    changes += *removed;
  }
  if (auto r = store_->Set(tokenKey(cal.ID), *nextSync); !r) return std::unexpected(r.error());
  return changes;
}

// Nothing is returned to the caller: a failed write is only logged, and an ID that matches no
// stored calendar writes nothing but still refreshes the counts.
void Account::writeCalendar(std::string_view calendarID) {
  auto cals = store_->Calendars();
  if (!cals) return;
  for (const archive::Calendar& cal : *cals) {
    if (cal.ID != calendarID) continue;
    if (auto r = store_->WriteICS(cal); !r) log(fmt::format("calendar {}: {}", cal.Name(), Worded(r.error())));
  }
  refreshCounts();
}

}  // namespace ambervale::engine
