// Pieces the engine's files share and no other module uses.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

#include "archive/store.h"
#include "base/error.h"

namespace ambervale::engine {

// Marks the calling thread as one of an account's tasks for as long as it lives.
class AccountTaskScope {
 public:
  AccountTaskScope();
  ~AccountTaskScope();
  AccountTaskScope(const AccountTaskScope&) = delete;
  AccountTaskScope& operator=(const AccountTaskScope&) = delete;

 private:
  bool was_;
};

// Takes the engine mutex; in debug builds aborts when called from an account's task, which could
// deadlock with stop() waiting for that task under the same mutex.
std::unique_lock<std::mutex> engineLock(std::mutex& mu);

// The store's mbox export of one label (or everything) into dir: the file and the message count.
Result<std::pair<std::filesystem::path, int64_t>> exportMbox(archive::Store& st, std::string_view label,
                                                             const std::filesystem::path& dir);

}  // namespace ambervale::engine
