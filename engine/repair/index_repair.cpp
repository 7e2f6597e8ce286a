// Damage to the index that the open's quick check missed: found when a statement fails with a
// damaged-file code, or when the index contradicts itself, and mended as at open.
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/folders/folders.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;

void Account::noteStoreError(const Error& e) {
  if (!store_ || !archive::Damaged(e)) return;
  const Time intact = intactAt_.load();
  if (!IsZero(intact) && host_.clock().now() - intact < 10min) return;
  if (repairing_.exchange(true)) return;
  // Not counted among the loops: stopping waits for it all the same, when it joins the tasks.
  launch(Context::Unbounded(), [this](const Context&) {
    if (auto r = repairIndex(); !r) log(fmt::format("checking the index: {}", r.error()));
    repairing_.store(false);
  }, false);
}

Result<void> Account::repairIndex() {
  auto aside = store_->CheckDamage();
  if (!aside) return std::unexpected(aside.error());
  if (!*aside) {
    intactAt_.store(host_.clock().now());
    log("the index passed its full check");
    return {};
  }
  log(fmt::format("the index failed its full check and was set aside as {}", (*aside)->string()));
  // The fresh index knows no sync marks: the next mail pass compares everything with Gmail.
  updateStatus([](AccountStatus& s) { s.FullSync = false; });
  labelsLost_.store(true);
  if (auto r = askRebuild(*store_); !r) return r;
  if (auto r = rebuild(); !r) return r;
  if (auto r = store_->Set("rebuild", "0"); !r) return r;
  SyncNow();
  return {};
}

Error Engine::storeFailed(std::string_view email, Error err) {
  std::shared_ptr<Account> a;
  {
    auto l = engineLock(mu_);
    if (auto it = accounts_.find(lowerEmail(email)); it != accounts_.end()) a = it->second;
  }
  if (a) {
    // A message file changed since it was saved is had again from Gmail.
    if (const archive::Changed* c = err.as<archive::Changed>()) a->noteChanged(changedIDs({*c}));
    a->noteStoreError(err);
  }
  return err;
}

}  // namespace ambervale::engine
