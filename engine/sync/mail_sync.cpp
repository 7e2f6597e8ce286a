// One round of the mail loop: label names, then a full comparison or Gmail's history since the
// last round.
#include <charconv>

#include "engine/account.h"
#include "engine/engine.h"

namespace ambervale::engine {

namespace {
// The state key's history id; 0 when absent or not a plain decimal number.
uint64_t parseHistoryId(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}
}  // namespace

std::string Account::listQuery() const { return keepSpam_.load() ? "" : "-in:spam"; }

Result<void> Account::listAll(const Context& ctx, std::string_view phase, int64_t total,
                              const std::function<int64_t(const google::MessagePage&)>& take) {
  const std::string q = listQuery();
  std::string token;
  google::PageTokens seen;
  int64_t listed = 0;
  for (;;) {
    progress(phase, listed, total);
    auto page = client_->ListMessages(ctx, q, true, token);
    if (!page) return std::unexpected(page.error());
    listed = take(*page);
    if (page->nextPageToken.empty()) return {};
    if (auto r = seen.advance(page->nextPageToken); !r) return r;
    token = page->nextPageToken;
  }
}

Result<void> Account::syncMail(const Context& ctx) {
  if (!store_ || !client_) return Fail("the account has no archive or no sign-in");
  Clock& clock = host_.clock();
  if (labelsLost_.exchange(false) || clock.now() - labelsAt_ > host_.intervals().Contacts) {
    if (auto r = syncLabels(ctx); !r) return r;
    labelsAt_ = clock.now();
  }
  auto full = store_->Get("fullSync");
  if (!full) return std::unexpected(full.error());
  auto hid = store_->Get("historyId");
  const uint64_t start = hid ? parseHistoryId(*hid) : 0;
  Result<void> r = Fail("no pass");
  if (*full == "1" && start != 0) {
    r = incremental(ctx, start);
    if (!r && Is(r.error(), google::kHistoryGone)) {
      log("Gmail's history does not go back to the last sync; comparing everything");
      r = fullSync(ctx);
    }
  } else {
    r = fullSync(ctx);
  }
  if (!r) return r;
  return refetchChanged(ctx);
}

Result<void> Account::refetchChanged(const Context& ctx) {
  std::vector<std::string> ids;
  {
    std::lock_guard l(changedMu_);
    ids.assign(changed_.begin(), changed_.end());
    changed_.clear();
  }
  if (ids.empty()) return {};
  auto putBack = [&] {
    std::lock_guard l(changedMu_);
    changed_.insert(ids.begin(), ids.end());
  };
  auto known = store_->Known();
  if (!known) {
    putBack();
    return std::unexpected(known.error());
  }
  // A message Gmail no longer has (its row deleted) cannot be had again: its file stays as it is,
  // left out of backups and exports.
  std::erase_if(ids, [&](const std::string& id) {
    auto it = known->find(id);
    return it == known->end() || !it->second;
  });
  if (ids.empty()) return {};
  // Each changed file goes beside its place first (the store names it in the log): the message had
  // again takes the place, and what stood there is kept.
  if (auto aside = store_->SetAsideChanged(ids); !aside) {
    putBack();
    return std::unexpected(aside.error());
  }
  if (auto r = fetch(ctx, ids, 0, static_cast<int64_t>(ids.size())); !r) {
    putBack();
    return r;
  }
  log(fmt::format("downloaded again from Gmail {} whose file had changed since it was saved",
                  ids.size() == 1 ? "1 message" : fmt::format("{} messages", count(static_cast<int64_t>(ids.size())))));
  kickHistory();
  return {};
}

Result<void> Account::syncLabels(const Context& ctx) {
  auto labels = client_->Labels(ctx);
  if (!labels) return std::unexpected(labels.error());
  std::vector<archive::LabelName> names;
  names.reserve(labels->size());
  for (const auto& l : *labels) names.push_back({l.id, l.name, l.type});
  return store_->SetLabelNames(names);
}

Result<MailLabels> Account::labelsNow(const Context& ctx) {
  auto labels = client_->Labels(ctx);
  if (!labels) return std::unexpected(labels.error());
  MailLabels out;
  const bool spam = keepSpam_.load();
  const int64_t n = static_cast<int64_t>(labels->size());
  for (int64_t i = 0; i < n; ++i) {
    const google::Label& l = (*labels)[i];
    out.names[l.id] = l.name;
    if (l.id == "SPAM" && !spam) continue;
    std::string token;
    google::PageTokens seen;
    for (;;) {
      progress("Reading labels", i, n);
      auto page = client_->ListLabel(ctx, l.id, token);
      if (!page) return std::unexpected(page.error());
      for (const auto& m : page->messages) out.byMessage[m.id].push_back(l.id);
      if (page->nextPageToken.empty()) break;
      if (auto r = seen.advance(page->nextPageToken); !r) return std::unexpected(r.error());
      token = page->nextPageToken;
    }
  }
  return out;
}

}  // namespace ambervale::engine
