/*
 * Opens an index read-only through SQLite and runs SQLite's own page check over such a connection.
 * The check keeps damage apart from trouble: each step that can fail answers false when Damaged
 * recognises the error and passes other errors on.
 */
#include "archive/readonly.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/db.h"
#include "archive/store.h"

namespace ambervale::archive {

const Error kCheckStopped = Error::Sentinel("the check of the index was stopped");

std::filesystem::path IndexPath(const std::filesystem::path& dir) { return dir / "index.nosync" / "ambervale.db"; }

Result<ReadOnly> ReadOnly::Open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Wrapped before rc is looked at, because SQLite usually hands back a handle even when opening
  // fails, and the destructor must close it.
  ReadOnly out(db);
  if (rc != SQLITE_OK) return std::unexpected(db::SqliteError(db, rc));
  sqlite3_extended_result_codes(db, 1);
  if (auto r = db::Exec(db, "PRAGMA busy_timeout = 10000"); !r) return std::unexpected(r.error());
  return out;
}

ReadOnly::~ReadOnly() {
  if (db_) sqlite3_close_v2(db_);
}

Result<bool> QuickCheck(const std::filesystem::path& path, const std::function<bool()>& stop) {
  auto conn = ReadOnly::Open(path);
  if (!conn) {
    if (Damaged(conn.error())) return false;
    return std::unexpected(conn.error());
  }
  sqlite3* db = conn->get();
  struct stat st {};
  // A failed stat gives 0, which turns the memory map off; the check then reads through the cache
  // of about 2000 KiB.
  const int64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (auto r = db::Exec(db, fmt::format("PRAGMA cache_size = -2000; PRAGMA mmap_size = {}", size)); !r) {
    if (Damaged(r.error())) return false;
    return std::unexpected(r.error());
  }
  // SQLite keeps this pointer to stop, so stop must outlive the connection. A nonzero answer
  // interrupts the running statement.
  sqlite3_progress_handler(
      db, 10000, [](void* s) { return (*static_cast<const std::function<bool()>*>(s))() ? 1 : 0; },
      const_cast<std::function<bool()>*>(&stop));
  auto q = db::Stmt::Prepare(db, "PRAGMA quick_check");
  if (!q) {
    if (Damaged(q.error())) return false;
    return std::unexpected(q.error());
  }
  auto row = q->step();
  // Asked before the row is looked at: a stopped step would otherwise come out as a plain
  // interrupt error.
  if (stop()) return std::unexpected(kCheckStopped);
  if (!row) {
    if (Damaged(row.error())) return false;
    return std::unexpected(row.error());
  }
  // A passing check gives the single row "ok"; otherwise the first row already names a problem.
  return *row && q->text(0) == "ok";
}

}  // namespace ambervale::archive
