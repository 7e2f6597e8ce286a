// The full comparison: list the whole mailbox, download what the archive lacks, mark what Gmail
// no longer has, then follow the history from the profile's position.
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "engine/account.h"
#include "engine/engine.h"

namespace ambervale::engine {

Result<void> Account::fullSync(const Context& ctx) {
  auto profile = client_->Profile(ctx);
  if (!profile) return std::unexpected(profile.error());
  auto rebuildMark = store_->Get("rebuild");
  if (!rebuildMark) return std::unexpected(rebuildMark.error());
  const bool rebuilding = *rebuildMark == "1";
  if (rebuilding) {
    // The index was made afresh over files already here: record them before comparing.
    if (auto r = rebuild(); !r) return r;
  }
  {
    // What a send stored before the rows are read is among them.
    std::lock_guard g(sentMu_);
    sent_.clear();
  }
  auto known = store_->Known();
  if (!known) return std::unexpected(known.error());
  // The pass may take several tries (a refusal, a pause, a restart): its first try notes how many
  // messages the archive held, so that its end counts everything the pass brought.
  auto passFrom = store_->Get("fullSyncFrom");
  if (!passFrom) return std::unexpected(passFrom.error());
  int64_t heldBefore = static_cast<int64_t>(known->size());
  // What the pass's earlier tries downloaded: what came meanwhile by other ways (a Takeout
  // import, files read in) is not the pass's.
  int64_t broughtBefore = 0;
  if (passFrom->empty()) {
    if (auto r = store_->Set("fullSyncFrom", std::to_string(heldBefore)); !r) return r;
    if (auto r = store_->Set("fullSyncBrought", "0"); !r) return r;
  } else {
    auto b = store_->Get("fullSyncBrought");
    if (!b) return std::unexpected(b.error());
    if (b->empty()) {
      // Noted by an older worker only as the count held at the pass's first try.
      heldBefore = std::min<int64_t>(heldBefore, std::strtoll(passFrom->c_str(), nullptr, 10));
      broughtBefore = static_cast<int64_t>(known->size()) - heldBefore;
    } else {
      broughtBefore = std::strtoll(b->c_str(), nullptr, 10);
    }
  }
  const int64_t downloadedFrom = downloaded_.load();
  auto brought = [&] { return broughtBefore + downloaded_.load() - downloadedFrom; };
  auto keepBrought = [&] { (void)store_->Set("fullSyncBrought", std::to_string(brought())); };
  auto sentHere = [this](const std::string& id) {
    std::lock_guard g(sentMu_);
    return sent_.contains(id);
  };

  // The listing: id → thread, and what to download, in Gmail's order.
  std::unordered_map<std::string, std::string> listed;
  std::vector<std::string> wanted;
  auto l = listAll(ctx, "Listing messages", profile->messagesTotal, [&](const google::MessagePage& page) {
    for (const auto& m : page.messages) {
      if (!listed.emplace(m.id, m.threadId).second) continue;  // listed twice: once is enough
      auto k = known->find(m.id);
      if ((k == known->end() || !k->second) && !sentHere(m.id)) wanted.push_back(m.id);
    }
    return static_cast<int64_t>(listed.size());
  });
  if (!l) return l;

  if (!known->empty()) {
    // Opened before the first label is read: an action from now on must not be undone by it.
    auto listing = acted_.open();
    auto labels = labelsNow(ctx);
    if (!labels) return std::unexpected(labels.error());
    for (const auto& [id, live] : *known) {
      if (!live) continue;
      auto l = listed.find(id);
      if (l == listed.end()) continue;
      auto ls = labels->byMessage.find(id);
      auto r = writeListed(listing, id, ls == labels->byMessage.end() ? std::vector<std::string>{} : ls->second,
                           [&](const std::vector<std::string>& set) { return store_->SetThread(id, l->second, set); });
      if (!r) return r;
    }
  }
  if (rebuilding) {
    if (auto r = store_->Set("rebuild", "0"); !r) return r;
  }

  const int64_t nListed = static_cast<int64_t>(listed.size());
  const int64_t nWanted = static_cast<int64_t>(wanted.size());
  if (nWanted > 0) {
    // The sign-in's figure is Gmail's own total, spam included: the rest of it is said here.
    const int64_t spamOut = keepSpam_.load() ? 0 : std::max<int64_t>(profile->messagesTotal - nListed, 0);
    log(fmt::format("{} messages in Gmail, {} to download{}", count(nListed), count(nWanted),
                    spamOut > 0 ? fmt::format("; {} in spam left out", count(spamOut)) : std::string()));
    forecast(nWanted);
  }
  if (auto r = fetch(ctx, wanted, nListed - nWanted, nListed, keepBrought); !r) return r;

  auto spam = store_->WithLabel("SPAM");
  if (!spam) return std::unexpected(spam.error());
  const bool keepSpam = keepSpam_.load();
  std::vector<std::string> gone;
  int64_t goneNow = 0;  // of those the archive held as Gmail's: not rows read from their files alone
  for (const auto& [id, live] : *known) {
    if (!live || listed.contains(id)) continue;
    // Spam was left out of the listing on purpose; it is not gone.
    if (!keepSpam && spam->contains(id)) continue;
    gone.push_back(id);
    if (!readIn_.contains(id)) ++goneNow;
  }
  if (auto r = store_->MarkDeleted(gone); !r) return r;
  // The status shows the marks at once, not after the next change that counts again.
  if (!gone.empty()) refreshCounts();

  if (auto r = store_->Set("historyId", std::to_string(profile->historyId)); !r) return r;
  if (auto r = store_->Set("fullSync", "1"); !r) return r;
  const int64_t downloaded = brought();
  if (auto r = store_->Set("fullSyncFrom", ""); !r) return r;
  if (auto r = store_->Set("fullSyncBrought", ""); !r) return r;
  updateStatus([](AccountStatus& s) { s.FullSync = true; });
  readIn_.clear();
  if (auto r = store_->Set("readIn", ""); !r) return r;
  kickHistory();
  if (downloaded > 0 || goneNow > 0) {
    log(fmt::format("full sync done: {} downloaded, {} gone from Gmail", count(downloaded), count(goneNow)));
  }
  return incremental(ctx, profile->historyId);
}

}  // namespace ambervale::engine
