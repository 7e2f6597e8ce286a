// The indexer's catch-up loop as the benchmarks time it, and the bare full-text insert it is
// measured against.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/db.h"
#include "archive/store_impl.h"
#include "base/context.h"

namespace ambervale::bench {

struct Timed {
  int64_t messages = 0;
  double secs = 0;     // wall time
  double cpuSecs = 0;  // user + system time of the process
};

inline double processCPU() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs IndexPending in batches, as the indexer does, until nothing is pending.
inline Result<Timed> IndexAll(archive::Store& s, int batch = archive::Store::kIndexBatch) {
  Timed t;
  auto start = std::chrono::steady_clock::now();
  double cpu = processCPU();
  for (;;) {
    auto r = s.IndexPending(Context::Unbounded(), batch);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    t.messages += *r;
  }
  t.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpuSecs = processCPU() - cpu;
  return t;
}

// The store's own step for the bare insert: the row the indexer makes of a message.
using IndexRows = archive::StoreImpl;

// Inserts the index rows of raws into the full-text table of a fresh archive at dir, in one
// transaction with one prepared statement: what the indexer's writes cost at the least.
inline Result<Timed> BareInsert(const std::vector<std::string>& raws, const std::filesystem::path& dir) {
  std::vector<IndexRows::IndexRow> rows;
  rows.reserve(raws.size());
  for (const auto& raw : raws) rows.push_back(IndexRows::indexRow(raw));
  // A profiler can attach here to see the inserts alone.
  std::fprintf(stderr, "rows made; inserting (pid %d)\n", static_cast<int>(::getpid()));
  {
    // The archive's own schema and table.
    auto s = archive::Store::Open(dir);
    if (!s) return std::unexpected(s.error());
    if (auto c = (*s)->Close(); !c) return std::unexpected(c.error());
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "index.nosync/ambervale.db").c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return Fail("opening the bare database");
  }
  Timed t;
  auto run = [&]() -> Result<void> {
    if (auto r = archive::db::Exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                                       "PRAGMA cache_size = -65536;");
        !r) {
      return r;
    }
    auto start = std::chrono::steady_clock::now();
    double cpu = processCPU();
    if (auto r = archive::db::Exec(db, "BEGIN"); !r) return r;
    auto ins = archive::db::Stmt::Prepare(db,
                                          "INSERT INTO search (rowid, id, subject, sender, recipients, "
                                          "body, attachments) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return std::unexpected(ins.error());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      ins->bindAll(static_cast<int64_t>(i + 1), std::to_string(i), r.h.Subject, r.h.Sender,
                   r.h.Recipients, r.body, r.attachText);
      if (auto x = ins->run(); !x) return x;
      ins->reset();
    }
    if (auto r = archive::db::Exec(db, "COMMIT"); !r) return r;
    t.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpuSecs = processCPU() - cpu;
    t.messages = static_cast<int64_t>(rows.size());
    return {};
  };
  auto r = run();
  sqlite3_close(db);
  if (!r) return std::unexpected(r.error());
  return t;
}

}  // namespace ambervale::bench
