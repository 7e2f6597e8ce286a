// The incremental pass: Gmail's history since the last round, applied under the change lock,
// then the new messages downloaded without it.
#include <algorithm>
#include <mutex>

#include "engine/account.h"
#include "engine/engine.h"
#include "engine/sync/mail_changes.h"

namespace ambervale::engine {

MessageChange& HistoryChanges::of(const std::string& id) {
  auto [it, fresh] = changes_.try_emplace(id);
  if (fresh) order_.push_back(id);
  return it->second;
}

void HistoryChanges::add(const google::HistoryRecord& rec) {
  // The provider sends no label list and an empty one alike; only label changes say "none".
  for (const auto& h : rec.messagesAdded) {
    MessageChange& c = of(h.message.id);
    if (!h.message.labelIds.empty()) c.labels = h.message.labelIds;
    c.deleted = false;
  }
  for (const auto& h : rec.labelsAdded) of(h.message.id).labels = h.message.labelIds;
  for (const auto& h : rec.labelsRemoved) of(h.message.id).labels = h.message.labelIds;
  for (const auto& h : rec.messagesDeleted) {
    MessageChange& c = of(h.message.id);
    if (!h.message.labelIds.empty()) c.labels = h.message.labelIds;
    c.deleted = true;
  }
}

Result<void> Account::incremental(const Context& ctx, uint64_t start) {
  // The history is read without the change lock, so a person's action never waits for Gmail's
  // answer (nor its pacing) here; the actions taken since the reading began are applied on top of
  // the labels it brings, under the lock, which orders the writes against the actions.
  auto listing = acted_.open();
  HistoryChanges changes;
  uint64_t hid = start;
  {
    std::string token;
    google::PageTokens seen;
    for (;;) {
      progress("Looking for changes", 0, 0);
      auto page = client_->History(ctx, start, token);
      if (!page) return std::unexpected(page.error());
      for (const auto& rec : page->history) changes.add(rec);
      hid = std::max(hid, page->historyId);
      if (page->nextPageToken.empty()) break;
      if (auto r = seen.advance(page->nextPageToken); !r) return std::unexpected(r.error());
      token = page->nextPageToken;
    }
  }

  std::unique_lock changing(changing_);
  const bool keepSpam = keepSpam_.load();
  std::vector<std::string> deleted, fresh;
  int64_t relabelled = 0;
  for (const std::string& id : changes.order()) {
    const MessageChange& c = changes.at(id);
    if (c.deleted) {
      deleted.push_back(id);
      continue;
    }
    if (c.labels) {
      auto changed = store_->SetLabels(id, acted_.apply(listing.from(), id, *c.labels));
      if (!changed) return std::unexpected(changed.error());
      if (*changed) {
        ++relabelled;
        continue;
      }
    } else {
      auto has = store_->Has(id);
      if (!has) return std::unexpected(has.error());
      if (*has) continue;
    }
    const bool isSpam = c.labels && std::ranges::find(*c.labels, "SPAM") != c.labels->end();
    if (keepSpam || !isSpam) fresh.push_back(id);
  }
  if (auto r = store_->MarkDeleted(deleted); !r) return r;
  changing.unlock();

  if (!deleted.empty() || relabelled > 0) refreshCounts();
  // A failed download leaves historyId where it was, so the next round reads this history again.
  if (auto r = fetch(ctx, fresh, 0, static_cast<int64_t>(fresh.size())); !r) return r;
  if (!deleted.empty() || relabelled > 0 || !fresh.empty()) kickHistory();
  if (!fresh.empty() || !deleted.empty()) {
    log(fmt::format("{} new, {} deleted, {} relabelled", count(static_cast<int64_t>(fresh.size())),
                    count(static_cast<int64_t>(deleted.size())), count(static_cast<int64_t>(relabelled))));
  }
  return store_->Set("historyId", std::to_string(hid));
}

}  // namespace ambervale::engine
