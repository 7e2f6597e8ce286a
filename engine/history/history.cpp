// The history task, the snapshot listing, the tree of a source, and the index rebuild that reads
// the newest history snapshot.
#include <algorithm>

#include <fmt/ranges.h>

#include "base/system_words.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/history/snapshots.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;
using std::chrono::microseconds;

void Account::runHistory(const Context& ctx) {
  // Its check reads every message file's entry (a million opens at a million messages) each
  // minute that something changed: the person's searches and actions go first.
  lowestPriority();
  Clock& clock = host_.clock();
  const fs::path tree = store_->Dir() / "history";
  const microseconds every = host_.intervals().History;
  const microseconds least = std::min<microseconds>(every, 1min);
  Time lastCheck = kZeroTime;
  std::string lastNote;  // logged once while it stays the same
  // The newest snapshot counts before the next full sync too: one made before a restart, or
  // before spam was turned on, still says when history was last kept.
  if (auto times = snapshotTimes(tree); times && !times->empty()) {
    updateStatus([&](AccountStatus& s) { s.History.Last = times->front(); });
  }
  for (;;) {
    if (folderGone()) return;
    host_.claim(store_->Dir());
    bool fullSync = false;
    updateStatus([&](AccountStatus& s) { fullSync = s.FullSync; });
    const Time now = clock.now();
    if (!fullSync || (!IsZero(lastCheck) && now - lastCheck < least)) {
      // Every wake-up within the minute starts a fresh minute's wait.
      if (clock.sleepFor(ctx, least, &historyKick_) == Wake::Ended) return;
      continue;
    }
    lastCheck = now;
    std::string note;  // message files it could not read
    auto r = backUp(ctx, tree, true, [](const std::string&) {}, &note);
    if (ctx.done()) return;
    if (!r) log("history: " + Worded(r.error()));
    if (r && !note.empty() && note != lastNote) log(fmt::format("history: {}", note));
    lastNote = r ? note : "";
    auto times = snapshotTimes(tree);
    updateStatus([&](AccountStatus& s) {
      s.History.Error = r ? note : Spoken(r.error());
      if (times && !times->empty()) s.History.Last = times->front();
    });
    if (clock.sleepFor(ctx, every, &historyKick_) == Wake::Ended) return;
  }
}

Result<void> Account::rebuild() {
  std::map<std::string, archive::Entry> known;
  const fs::path tree = store_->Dir() / "history";
  if (auto times = snapshotTimes(tree); times && !times->empty()) {
    if (auto s = full(tree, times->front())) {
      for (auto& e : s->messages) known[e.ID] = std::move(e);
    }
  }
  auto r = store_->Rebuild(known, [this](int done, int total) { progress("Reading the folder", done, total); });
  if (!r) return std::unexpected(r.error());
  log(fmt::format("made the index again from the folder: {}, {} of them as its history recorded",
                  counted(r->Recorded, "message", "messages"), count(r->Found)));
  if (r->Skipped > 0) {
    log(fmt::format("rebuilding the index skipped {} that are not regular or could not be read",
                    counted(r->Skipped, "file", "files")));
  }
  if (!r->NotIDs.empty()) {
    log(fmt::format("rebuilding the index left out {} whose names are not message ids: {}",
                    counted(static_cast<int64_t>(r->NotIDs.size()), "file", "files"),
                    fmt::join(r->NotIDs, ", ")));
  }
  refreshCounts();
  return {};
}

Result<fs::path> Engine::snapshotDir(std::string_view email, std::string_view source) {
  auto g = engineLock(mu_);
  const AccountConfig* ac = cfg_.account(email);
  if (!ac) return std::unexpected(noAccount(email));
  if (!source.empty() && source != "history" && source != "backup") {
    return Fail("snapshots come from the history or the backup, not from {}", Quote(source));
  }
  if (source == "history") {
    if (ac->Dir.empty()) return Fail("it has no folder yet");
    return fs::path(ac->Dir) / "history";
  }
  if (!ac->Backup) return Fail("it is not backed up");
  return fs::path(ac->Backup->Dir) / lowerEmail(ac->Email);
}

Result<std::vector<SnapshotInfo>> Engine::Snapshots(const EmailRequest& r) {
  const std::string& email = r.email;
  {
    auto g = engineLock(mu_);
    if (!cfg_.account(email)) return std::unexpected(noAccount(email));
  }
  std::vector<SnapshotInfo> out;
  for (std::string_view source : {"history", "backup"}) {
    auto tree = snapshotDir(email, source);
    if (!tree) continue;
    std::vector<std::string> passed;
    auto rows = listSnapshots(*tree, 300, &passed);
    if (!rows) return std::unexpected(rows.error());
    for (const std::string& why : passed) {
      // Said once per snapshot and reason while the engine runs, not at every listing.
      bool fresh = false;
      {
        std::lock_guard l(leftoversMu_);
        fresh = unlisted_.insert(tree->string() + "\n" + why).second;
      }
      if (fresh) log(fmt::format("{}: a snapshot of the {} is not listed: {}", email, source, why));
    }
    for (auto& row : *rows) {
      row.source = std::string(source);
      out.push_back(std::move(row));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.time > b.time; });
  return out;
}

}  // namespace ambervale::engine
