// Making an account's index again from its message files, after it was lost or set aside.
#include <fmt/format.h>

#include "engine/account.h"
#include "engine/engine.h"

namespace ambervale::engine {

std::map<std::string, archive::Entry> Account::historyEntries() {
  // No history snapshots are read yet: the files alone give each message its row.
  return {};
}

Result<void> Account::rebuild() {
  auto made = store_->Rebuild(historyEntries(), [this](int done, int total) {
    progress("Reading the folder", done, total);
  });
  if (!made) return std::unexpected(made.error());
  log(fmt::format("made the index again from the folder: {} messages, {} of them as its history recorded",
                  made->Recorded, made->Found));
  counts();
  return {};
}

}  // namespace ambervale::engine
