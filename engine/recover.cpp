// What an account's start mends after a run that ended without a stop, or an import that did not
// end: message files on disk that the index does not count.
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"

namespace ambervale::engine {

namespace {
constexpr std::string_view kImportUnfinished =
    "the last Takeout import did not finish: import that Takeout again to bring in the rest";
}  // namespace

int Account::recordLoose() {
  if (!store_) return 0;
  auto r = store_->RecordLoose([this](int done, int total) { progress("Reading the folder", done, total); });
  if (!r) {
    log(fmt::format("reading the files the index does not count: {}", r.error()));
    return 0;
  }
  if (r->Recorded > 0) {
    log(fmt::format("{} message files the index did not count were read in", r->Recorded));
    counts();
    // Rows read from files alone have no thread or labels yet: the full comparison gives them.
    (void)store_->Set("fullSync", "");
    set([](AccountStatus& s) { s.FullSync = false; });
  }
  return r->Recorded;
}

void Account::recover() {
  // First what a killed run left half-written, so that the reading-in below walks folders nothing
  // else removes from.
  e_.clearTemporaries(email_, store_->Dir());
  auto running = store_->Get("running");
  auto importing = store_->Get("takeoutImport");
  const bool unfinished = importing && *importing == "1";
  if ((running && *running == "1") || unfinished) recordLoose();
  // A new import of the Takeout is about to say its own.
  if (unfinished && !then_) {
    log(std::string(kImportUnfinished));
    hold(std::string(kImportUnfinished));
  }
  (void)store_->Set("running", "1");
}

}  // namespace ambervale::engine
