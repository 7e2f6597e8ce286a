// What an account's start mends after a run that ended without a stop, or an import that did not
// end: message files on disk that the index does not count.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "engine/account.h"
#include "engine/disk/room.h"
#include "engine/engine.h"

namespace ambervale::engine {

int Account::recordLoose() {
  if (!store_) return 0;
  auto r = store_->RecordLoose([this](int done, int total) { progress("Reading the folder", done, total); });
  if (!r) {
    log(fmt::format("reading the files the index does not count: {}", r.error()));
    looseOwed_ = true;
    return 0;
  }
  looseOwed_ = false;
  if (!r->IDs.empty()) {
    readIn_.insert(r->IDs.begin(), r->IDs.end());
    // Kept until the full comparison ends, also over a restart before it.
    (void)store_->Set("readIn", nlohmann::json(std::vector<std::string>(readIn_.begin(), readIn_.end())).dump());
  }
  if (r->Recorded > 0) {
    log(fmt::format("{} the index did not count {} read in", counted(r->Recorded, "message file", "message files"),
                    r->Recorded == 1 ? "was" : "were"));
    refreshCounts();
    // Rows read from files alone have no thread or labels yet: the full comparison gives them.
    (void)store_->Set("fullSync", "");
    updateStatus([](AccountStatus& s) { s.FullSync = false; });
  }
  return r->Recorded;
}

void Account::recordLooseOwed() {
  if (!looseOwed_ || !store_) return;
  // With the disk full its rows would fail again: the reading-in waits for room.
  if (auto sp = host_.space(store_->Dir()); sp && sp->Free <= kReserve) return;
  recordLoose();
}

void Account::recover() {
  // First what a killed run left half-written, so that the reading-in below walks folders nothing
  // else removes from.
  host_.clearTemporaries(email_, store_->Dir());
  if (auto kept = store_->Get("readIn"); kept && !kept->empty()) {
    auto ids = nlohmann::json::parse(*kept, nullptr, false);
    if (ids.is_array()) {
      for (const auto& id : ids) {
        if (id.is_string()) readIn_.insert(id.get<std::string>());
      }
    }
  }
  auto running = store_->Get("running");
  auto importing = store_->Get("takeoutImport");
  const bool paused = importing && *importing == "paused";
  const bool unfinished = importing && (*importing == "1" || paused);
  const int loose = (running && *running == "1") || unfinished ? recordLoose() : 0;
  if (unfinished && loose > 0) {
    // The files a killed import was saving: its own work, counted so when it goes on.
    auto done = store_->Get("takeoutDone");
    auto j = nlohmann::json::parse(done ? *done : std::string(), nullptr, false);
    if (!j.is_object()) j = nlohmann::json::object();
    j["imported"] = j.value("imported", int64_t{0}) + loose;
    if (!j.contains("deleted")) j["deleted"] = 0;
    (void)store_->Set("takeoutDone", j.dump());
  }
  if (paused && !then_) {
    // A pause ended the import: it goes on now, past the messages already here.
    std::vector<fs::path> paths;
    auto saved = store_->Get("takeoutPaths");
    auto list = nlohmann::json::parse(saved ? *saved : std::string(), nullptr, false);
    if (list.is_array()) {
      for (const auto& p : list) {
        if (p.is_string()) paths.emplace_back(p.get<std::string>());
      }
    }
    // Unfinished from here on, should this run end without a pause too.
    (void)store_->Set("takeoutImport", "1");
    if (!paths.empty()) {
      then_ = takeoutStep(std::move(paths));
    } else {
      log(std::string(kImportUnfinished));
      holdError(std::string(kImportUnfinished));
    }
  } else if (unfinished && !then_) {
    // A new import of the Takeout is about to say its own.
    log(std::string(kImportUnfinished));
    holdError(std::string(kImportUnfinished));
  }
  (void)store_->Set("running", "1");
}

}  // namespace ambervale::engine
