// Read-only connections of their own to an account's index: long reads of background work (the
// check of every page, a history snapshot's rows, the full sync's ids) read one committed state of
// the file beside the store's connection, holding none of its locks, so no request waits for them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "base/error.h"

namespace ambervale::archive {

// The index of the account folder dir, as Store::Open opens it.
std::filesystem::path IndexPath(const std::filesystem::path& dir);

// A read-only connection to the index at path; closed when it goes.
class ReadOnly {
 public:
  static Result<ReadOnly> Open(const std::filesystem::path& path);
  ReadOnly(ReadOnly&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  ReadOnly& operator=(ReadOnly&&) = delete;
  ReadOnly(const ReadOnly&) = delete;
  ~ReadOnly();
  sqlite3* get() const { return db_; }

 private:
  explicit ReadOnly(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The quick check of every page of the index at path, which the store's open leaves out: true
// when it passes, false when the file is damaged (Damaged). Reads every page once through a memory
// map, not into a page cache. Ends with an error once stop() answers true (asked now and then).
Result<bool> QuickCheck(const std::filesystem::path& path, const std::function<bool()>& stop);

}  // namespace ambervale::archive
