// The store's lifecycle: opening (old location, health check, schema, migration), the state table,
// the counts and the thread refresh.
#include "archive/store_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/chrono.h>

#include "archive/db.h"
#include "archive/readonly.h"
#include "archive/schema.h"
#include "base/file.h"

namespace ambervale::archive {

const Error kArchiveClosed = Error::Sentinel("the archive is closed");

namespace {

constexpr const char* kIgnoreAttributes[] = {"user.com.apple.fileprovider.ignore#P",
                                             "user.com.dropbox.ignored"};

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

fs::path withSuffix(const fs::path& p, std::string_view suffix) {
  return fs::path(p.string() + std::string(suffix));
}

// Index folder, its attributes, and the move of an index from its old place beside mail/.
Result<void> prepareIndex(const fs::path& dir, const fs::path& dbPath) {
  fs::path indexDir = dbPath.parent_path();
  if (auto r = MakeDirs(indexDir, 0700); !r) return r;
  // The index holds every subject, address and body: its folder is this user's alone, also when
  // an older version made it open to others.
  (void)::chmod(indexDir.c_str(), 0700);
  // Sync tools read these to leave the index alone; a file system without user attributes
  // simply does without.
  for (const char* name : kIgnoreAttributes) (void)::setxattr(indexDir.c_str(), name, "1", 1, 0);

  fs::path old = dir / "ambervale.db";
  std::error_code ec;
  if (!pathExists(old) || fs::equivalent(old, dbPath, ec)) return {};
  if (!pathExists(dbPath)) {
    for (std::string_view s : {"", "-wal", "-shm"}) {
      if (std::rename(withSuffix(old, s).c_str(), withSuffix(dbPath, s).c_str()) != 0 &&
          errno != ENOENT) {
        return Fail("moving the index into {}: {}", indexDir.string(),
                    SystemError("rename " + withSuffix(old, s).string(), errno));
      }
    }
    return {};
  }
  for (std::string_view s : {"", "-wal", "-shm"}) (void)::unlink(withSuffix(old, s).c_str());
  return {};
}

Result<sqlite3*> openDB(const fs::path& path) {
  // SQLite gives its -wal and -shm files the mode of the database file: make that 0600 first.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SystemError("opening " + path.string(), errno));
  (void)::fchmod(fd, 0600);
  ::close(fd);
  for (std::string_view s : {"-wal", "-shm"}) (void)::chmod(withSuffix(path, s).c_str(), 0600);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Error e = db::SqliteError(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

// Searches of a large archive read the same index pages again and again; 2 MB (SQLite's
// default) sends most of them back to the file.
constexpr const char* kCachePragma = "PRAGMA cache_size = -65536";

Result<void> applyPragmas(sqlite3* db) {
  auto r = db::Exec(db, "PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  return r ? db::Exec(db, kCachePragma) : r;
}

Result<void> migrate(sqlite3* db) {
  std::set<std::string> have;
  {
    auto st = db::Stmt::Prepare(db, "SELECT name FROM pragma_table_info('messages')");
    if (!st) return std::unexpected(st.error());
    if (auto walked = st->rows([&] {
      have.insert(st->text(0));
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  for (const auto& c : kAddedColumns) {
    if (have.contains(c.name)) continue;
    // Both texts are constants of this file; nothing from outside reaches this statement.
    auto r = db::Exec(db, fmt::format("ALTER TABLE messages ADD COLUMN {} {}", c.name, c.definition));
    if (!r) return r;
  }
  if (auto r = db::Exec(db, kAddedIndexes); !r) return r;
  for (const auto& [key, indexes] : {std::pair{"sort_keys", kSortIndexes}, std::pair{"recipients_keys", kRecipientsIndex}}) {
    auto st = db::Stmt::Prepare(db, "SELECT 1 FROM state WHERE key = ? AND value = 'all'");
    if (!st) return std::unexpected(st.error());
    st->bind(1, std::string_view(key));
    auto all = st->step();
    if (!all) return std::unexpected(all.error());
    if (*all) {
      if (auto r = db::Exec(db, indexes); !r) return r;
    }
  }
  return {};
}

// The schema steps the file has been through (0 for a new file).
Result<int64_t> userVersion(sqlite3* db) {
  auto st = db::Stmt::Prepare(db, "PRAGMA user_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->int64(0) : 0;
}

// Full-text rows written elsewhere may not share their message's rowid; those are dropped once
// and their messages left for the indexer. user_version 1 records that the rowids agree. (A
// VACUUM may renumber the messages table, so the store never runs one.)
Result<void> alignSearchRows(sqlite3* db) {
  auto version = userVersion(db);
  if (!version) return std::unexpected(version.error());
  if (*version >= 1) return {};
  auto tx = db::Tx::Begin(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = db::Exec(db,
                        "DELETE FROM search WHERE rowid NOT IN (SELECT s.rowid FROM search AS s "
                        "JOIN messages AS m ON m.rowid = s.rowid WHERE m.id = s.id);"
                        "UPDATE messages SET indexed = 0 WHERE indexed = 1 AND "
                        "rowid NOT IN (SELECT rowid FROM search);"
                        "PRAGMA user_version = 1;");
      !r) {
    return r;
  }
  return tx->commit();
}

// Fills the message-label table from the label sets once; user_version 2 records that it is kept.
Result<void> fillLabelRows(sqlite3* db) {
  auto version = userVersion(db);
  if (!version) return std::unexpected(version.error());
  if (*version >= 2) return {};
  auto tx = db::Tx::Begin(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = db::Exec(db, "DELETE FROM message_labels"); !r) return r;
  auto read = db::Stmt::Prepare(db, "SELECT rowid, labels, deleted FROM messages");
  if (!read) return std::unexpected(read.error());
  auto ins = db::Stmt::Prepare(
      db, "INSERT OR IGNORE INTO message_labels (label, deleted, message) VALUES (?, ?, ?)");
  if (!ins) return std::unexpected(ins.error());
  if (auto walked = read->rows([&]() -> Result<void> {
    for (const auto& id : SplitLabels(read->text(1))) {
      ins->reset();
      ins->bindAll(id, read->int64(2), read->int64(0));
      if (auto r = ins->run(); !r) return r;
    }
    return {};
  }); !walked) {
    return walked;
  }
  if (auto r = db::Exec(db, "PRAGMA user_version = 2"); !r) return r;
  return tx->commit();
}


// Whether sqlite_master holds a table of that name; the caller's transaction is open.
Result<bool> hasTable(sqlite3* db, std::string_view name) {
  auto st = db::Stmt::Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row;
}

// Makes the label totals and their triggers once, filled from the message-label table.
Result<void> keepLabelTotals(sqlite3* db) {
  auto tx = db::Tx::Begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto had = hasTable(db, "label_totals");
  if (!had) return std::unexpected(had.error());
  if (!*had) {
    if (auto r = db::Exec(db, kLabelTotals); !r) return r;
  } else {
    // A table from before the count of changes gains it (from 0: no search kept anything of it).
    bool counted = false;
    {
      auto col = db::Stmt::Prepare(db, "SELECT 1 FROM pragma_table_info('label_totals') WHERE name = 'changes'");
      if (!col) return std::unexpected(col.error());
      auto has = col->step();
      if (!has) return std::unexpected(has.error());
      counted = *has;
    }
    if (counted) return {};
    if (auto r = db::Exec(db, "ALTER TABLE label_totals ADD COLUMN changes INTEGER NOT NULL DEFAULT 0"); !r) return r;
  }
  if (auto r = db::Exec(db, kLabelTotalsTriggers); !r) return r;
  return tx->commit();
}

// Runs sql (which makes the table and fills it) once, when the table is missing.
Result<void> keepTable(sqlite3* db, std::string_view name, std::string_view sql) {
  auto tx = db::Tx::Begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto has = hasTable(db, name);
  if (!has) return std::unexpected(has.error());
  if (*has) return {};
  if (auto r = db::Exec(db, sql); !r) return r;
  return tx->commit();
}

// The triggers that keep label_counts as rows of message_labels come and go. A message's row of
// label L counts under L when it is not deleted and, unless L is TRASH or SPAM, the message has no
// row of those two; it counts as unread when the message has an UNREAD row. So a row of UNREAD,
// TRASH or SPAM also moves the figures of the message's other labels. Each trigger works out the
// change between the message's rows before and after one row joined or left, whatever the order
// of the rows: a statement that changes many rows fires them once per row.
std::string labelCountsTriggers() {
  // r: "new" or "old"; sign: +1 when r joins, -1 when it leaves; ex: leaves the update's new row
  // out of the message's rows, so the leave is worked out on the rows without either; guard: when
  // the step applies at all.
  auto change = [](std::string_view r, int sign, std::string_view ex, std::string_view guard) {
    const std::string m = fmt::format("{}.message", r), label = fmt::format("{}.label", r);
    const std::string rows = fmt::format("FROM message_labels WHERE message = {} AND deleted = 0{}", m, ex);
    const std::string hid = fmt::format("EXISTS (SELECT 1 {} AND label IN ('TRASH', 'SPAM'))", rows);
    const std::string unr = fmt::format("EXISTS (SELECT 1 {} AND label = 'UNREAD')", rows);
    const std::string isHiding = fmt::format("{} COLLATE NOCASE IN ('TRASH', 'SPAM')", label);
    const std::string isUnread = fmt::format("{} COLLATE NOCASE = 'UNREAD'", label);
    return fmt::format(
        // The row's own figures.
        "INSERT INTO label_counts (label, total, unread) SELECT {label}, "
        "{s} * (CASE WHEN {isHiding} THEN 1 ELSE NOT {hid} END), "
        "{s} * (CASE WHEN {isHiding} THEN {unr} WHEN {isUnread} THEN NOT {hid} ELSE (NOT {hid} AND {unr}) END) "
        "WHERE {guard} ON CONFLICT (label) DO UPDATE SET total = total + excluded.total, "
        "unread = unread + excluded.unread;\n"
        // UNREAD makes the message's shown labels count it unread.
        "UPDATE label_counts SET unread = unread + {s} WHERE {guard} AND {isUnread} AND label IN "
        "(SELECT label {rows} AND label != 'UNREAD' AND (label IN ('TRASH', 'SPAM') OR NOT {hid}));\n"
        // The first TRASH or SPAM row takes the message out of its other labels; the last gives it back.
        "UPDATE label_counts SET total = total - {s}, unread = unread - {s} * {unr} WHERE {guard} AND {isHiding} "
        "AND (SELECT count(*) {rows} AND label IN ('TRASH', 'SPAM')) = {left} AND label IN "
        "(SELECT label {rows} AND label NOT IN ('TRASH', 'SPAM'));\n",
        fmt::arg("label", label), fmt::arg("s", sign), fmt::arg("isHiding", isHiding), fmt::arg("isUnread", isUnread),
        fmt::arg("hid", hid), fmt::arg("unr", unr), fmt::arg("rows", rows), fmt::arg("guard", guard),
        fmt::arg("left", sign > 0 ? 1 : 0));
  };
  const std::string notNew = " AND NOT (message = new.message AND deleted = new.deleted AND label = new.label)";
  return fmt::format(
      "CREATE TRIGGER label_counts_insert AFTER INSERT ON message_labels WHEN new.deleted = 0 BEGIN\n{}END;\n"
      "CREATE TRIGGER label_counts_delete AFTER DELETE ON message_labels WHEN old.deleted = 0 BEGIN\n{}END;\n"
      "CREATE TRIGGER label_counts_update AFTER UPDATE ON message_labels "
      "WHEN old.deleted = 0 OR new.deleted = 0 BEGIN\n{}{}END;\n",
      change("new", 1, "", "1"), change("old", -1, "", "1"), change("old", -1, notNew, "old.deleted = 0"),
      change("new", 1, "", "new.deleted = 0"));
}

// Moves the index file and its companions to the names of damaged followed by "", "-wal" and
// "-shm", replacing files there. Missing companions do not matter; 0 when the file itself moved,
// else the errno of its rename.
int setAside(const fs::path& dbPath, const fs::path& damaged) {
  for (std::string_view s : {"", "-wal", "-shm"}) (void)::unlink(withSuffix(damaged, s).c_str());
  int failed = 0;
  for (std::string_view s : {"", "-wal", "-shm"}) {
    if (std::rename(withSuffix(dbPath, s).c_str(), withSuffix(damaged, s).c_str()) != 0 && s.empty()) {
      failed = errno;
    }
  }
  return failed;
}

// The schema and the steps since, on an open connection; closes it on failure.
Result<void> prepareSchema(sqlite3* db, const fs::path& dbPath) {
  Result<void> r = db::Exec(db, kSchema);
  if (!r) {
    sqlite3_close_v2(db);
    return Fail("opening {}: {}", dbPath.string(), r.error());
  }
  r = migrate(db);
  if (r) r = alignSearchRows(db);
  if (r) r = keepLabelTotals(db);
  if (r) r = fillLabelRows(db);
  if (r) r = keepTable(db, "message_totals", kMessageTotals);
  if (r) r = keepTable(db, "deleted_changes", kDeletedChanges);
  if (r) r = keepTable(db, "search_changes", kSearchChanges);
  if (r) r = keepTable(db, "label_counts", std::string(kLabelCountsTable) + labelCountsTriggers());
  if (!r) {
    sqlite3_close_v2(db);
    return Fail("updating {}: {}", dbPath.string(), r.error());
  }
  return {};
}

// A new empty index at dbPath, ready for use.
Result<sqlite3*> openEmpty(const fs::path& dbPath) {
  auto db = openDB(dbPath);
  if (!db) return db;
  if (auto r = applyPragmas(*db); !r) {
    sqlite3_close_v2(*db);
    return std::unexpected(r.error());
  }
  if (auto r = prepareSchema(*db, dbPath); !r) return std::unexpected(r.error());
  return db;
}

// 20261216T044000Z: the time a damaged index was set aside.
std::string stamp(Time t) {
  return fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(t));
}

}  // namespace

bool Damaged(const Error& e) {
  const auto* c = e.as<db::SqliteCode>();
  if (!c) return false;
  const int primary = c->code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

StoreImpl::StoreImpl(fs::path dir, fs::path dbPath, sqlite3* db, bool fresh, Clock& clock)
    : dir_(std::move(dir)),
      dbPath_(std::move(dbPath)),
      fresh_(fresh),
      clock_(clock),
      db_(db),
      stmts_(std::make_unique<db::Cache>()),
      readStmts_(std::make_unique<db::Cache>()) {}

StoreImpl::~StoreImpl() { (void)Close(); }

Result<std::shared_ptr<Store>> Store::Open(const fs::path& dir, Clock& clock) {
  return OpenAt(dir, IndexPath(dir), clock);
}

Result<std::shared_ptr<Store>> Store::OpenAt(const fs::path& dir, const fs::path& dbPath,
                                             Clock& clock) {
  if (auto r = MakeDirs(dir / "mail", 0755); !r) return std::unexpected(r.error());
  if (auto r = prepareIndex(dir, dbPath); !r) return std::unexpected(r.error());
  bool existed = pathExists(dbPath);
  // An emptied file opens as an empty database: the index of nothing, over a folder of messages;
  // one that cannot be read (or is no file) never opens. Set aside as a damaged one, either is made
  // again from the folder's files.
  if (struct stat st {}; existed && (::stat(dbPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
                                     ::access(dbPath.c_str(), R_OK) != 0)) {
    (void)setAside(dbPath, withSuffix(dbPath, ".damaged"));
    existed = pathExists(dbPath);
  }

  auto db = openDB(dbPath);
  if (!db) return std::unexpected(db.error());
  // A file that is no database at all fails its pragmas. The pages of one that is are checked
  // by QuickCheck beside the account's first requests: reading all of them here, two gigabytes
  // at a million messages, would keep the first list waiting.
  bool pragmas = static_cast<bool>(applyPragmas(*db));
  bool fresh = !existed;
  if (existed && !pragmas) {
    sqlite3_close_v2(*db);
    (void)setAside(dbPath, withSuffix(dbPath, ".damaged"));
    db = openDB(dbPath);
    if (!db) return std::unexpected(db.error());
    pragmas = static_cast<bool>(applyPragmas(*db));
    fresh = true;
  }
  if (!pragmas) {
    auto r = applyPragmas(*db);
    if (!r) {
      sqlite3_close_v2(*db);
      return std::unexpected(r.error());
    }
  }
  if (auto r = prepareSchema(*db, dbPath); !r) return std::unexpected(r.error());
  return std::shared_ptr<Store>(new StoreImpl(dir, dbPath, *db, fresh, clock));
}

Result<std::shared_ptr<Store>> Store::OpenFor(const fs::path& dir, std::string_view account, Clock& clock) {
  const fs::path dbPath = IndexPath(dir);
  auto st = OpenAt(dir, dbPath, clock);
  if (!st) return st;
  auto named = (*st)->Get("account");
  if (!named) {
    (void)(*st)->Close();
    return std::unexpected(named.error());
  }
  if (!named->empty() && *named != account) {
    // Another account's index over this folder would take its messages for this one's.
    (void)(*st)->Close();
    st->reset();
    if (int e = setAside(dbPath, withSuffix(dbPath, ".other-account")); e != 0) {
      return std::unexpected(SystemError("setting aside " + dbPath.string(), e));
    }
    st = OpenAt(dir, dbPath, clock);  // a new index: Fresh
    if (!st) return st;
  }
  if (*named != account) {
    if (auto r = (*st)->Set("account", account); !r) {
      (void)(*st)->Close();
      return std::unexpected(r.error());
    }
  }
  return st;
}

Result<std::optional<fs::path>> StoreImpl::CheckDamage() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  bool intact = false;
  {
    auto st = db::Stmt::Prepare(db_, "PRAGMA integrity_check");
    if (st) {
      auto row = st->step();
      intact = row && *row && st->text(0) == "ok";
      // A busy or locked file says nothing about damage: that is an error, not a verdict.
      if (!row && !Damaged(row.error())) return std::unexpected(row.error());
    } else if (!Damaged(st.error())) {
      return std::unexpected(st.error());
    }
  }
  if (intact) {
    // The integrity check does not read the full-text index's own blocks; its own check does.
    auto r = db::Exec(db_, "INSERT INTO search(search) VALUES('integrity-check')");
    if (r) return std::nullopt;
    if (!Damaged(r.error())) return std::unexpected(r.error());
  }
  stmts_->clear();
  keyMaker_.reset();
  {
    // The searches' connection reads the file that is set aside: the next search opens anew.
    std::lock_guard s(searchMu_);
    closeReader();
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
  const fs::path damaged = withSuffix(dbPath_, ".damaged-" + stamp(clock_.now()));
  const int failed = setAside(dbPath_, damaged);
  auto db = failed == 0 ? openEmpty(dbPath_) : openDB(dbPath_);
  if (!db) return std::unexpected(db.error());
  db_ = *db;
  if (failed != 0) {
    (void)applyPragmas(db_);
    return Fail("setting the damaged index {} aside: {}", dbPath_.string(),
                SystemError("rename", failed));
  }
  fresh_.store(true);
  return damaged;
}

Result<void> StoreImpl::Close() {
  open_ = false;
  std::lock_guard l(mu_);
  {
    std::lock_guard s(searchMu_);
    readerClosed_ = true;
    closeReader();
  }
  if (!db_) return {};
  stmts_->clear();
  keyMaker_.reset();
  int rc = sqlite3_close_v2(db_);
  Result<void> closed;
  if (rc != SQLITE_OK) closed = std::unexpected(db::SqliteError(db_, rc));
  db_ = nullptr;
  return closed;
}

Result<std::unique_lock<std::mutex>> StoreImpl::lock() {
  waiters_.fetch_add(1);
  std::unique_lock l(mu_);
  waiters_.fetch_sub(1);
  if (!db_) return std::unexpected(kArchiveClosed);
  return l;
}

void StoreImpl::yieldToWaiters() {
  // A mutex let go is most often taken again by the thread that let it go: a waiter gets its turn
  // only when it is given time to take it. Bounded, so a writer never stands still for long.
  for (int i = 0; i < 50 && waiters_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

int64_t StoreImpl::now() const { return UnixSeconds(clock_.now()); }

bool IsArchive(const fs::path& dir) {
  for (const char* name : {"mail", "history", "index.nosync", "ambervale.db"}) {
    if (pathExists(dir / name)) return true;
  }
  return false;
}

Result<std::string> StoreImpl::Get(std::string_view key) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT value FROM state WHERE key = ?");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->text(0) : std::string();
}

Result<void> StoreImpl::Set(std::string_view key, std::string_view value) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = value.empty()
                ? db::Stmt::Prepare(db_, "DELETE FROM state WHERE key = ?")
                : db::Stmt::Prepare(db_,
                                    "INSERT INTO state (key, value) VALUES (?, ?) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  if (!value.empty()) st->bind(2, value);
  return st->run();
}

Result<std::optional<int64_t>> StoreImpl::buildCursor(std::string_view key) {
  auto st = stmts_->get(db_, "SELECT value FROM state WHERE key = ?");
  if (!st) return std::unexpected(st.error());
  (*st)->bind(1, key);
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  const std::string at = *row ? (*st)->text(0) : "0";
  if (at == "all") return std::nullopt;
  try {
    return std::stoll(at);
  } catch (...) {
    return 0;
  }
}

Result<void> StoreImpl::setBuildCursor(std::string_view key, bool done, int64_t next) {
  auto set = stmts_->get(db_, "INSERT INTO state (key, value) VALUES (?, ?) "
                              "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (!set) return std::unexpected(set.error());
  (*set)->bindAll(key, done ? std::string("all") : std::to_string(next));
  return (*set)->run();
}

namespace {
Result<std::pair<int64_t, int64_t>> eventCount(sqlite3* db) {
  // A row whose JSON cannot be read counts as not cancelled rather than failing every count.
  auto st = db::Stmt::Prepare(
      db,
      "SELECT (SELECT count(*) FROM calendars), (SELECT count(*) FROM events WHERE "
      "(CASE WHEN json_valid(json) THEN json_extract(json, '$.status') END) IS NOT 'cancelled')");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::pair<int64_t, int64_t>{0, 0};
  return std::pair{st->int64(0), st->int64(1)};
}
}  // namespace

Result<std::pair<int64_t, int64_t>> StoreImpl::EventCount() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  return eventCount(db_);
}

Result<archive::Counts> StoreImpl::Counts() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  archive::Counts c;
  {
    auto st = db::Stmt::Prepare(
        db_,
        "SELECT (SELECT coalesce(sum(n), 0) FROM message_totals WHERE deleted = 0), "
        "(SELECT coalesce(sum(n), 0) FROM message_totals WHERE deleted = 1), "
        "(SELECT coalesce(sum(bytes), 0) FROM message_totals), "
        "(SELECT count(*) FROM contacts WHERE kind = 'contact'), "
        "(SELECT count(*) FROM contacts WHERE kind = 'other')");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      c.Messages = st->int64(0);
      c.Deleted = st->int64(1);
      c.Bytes = st->int64(2);
      c.Contacts = st->int64(3);
      c.OtherContacts = st->int64(4);
    }
  }
  auto ev = eventCount(db_);
  if (!ev) return std::unexpected(ev.error());
  c.Calendars = ev->first;
  c.Events = ev->second;
  return c;
}

Result<void> StoreImpl::SetThread(std::string_view id, std::string_view thread,
                              const std::vector<std::string>& labels) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  auto st = db::Stmt::Prepare(
      db_, "UPDATE messages SET thread_id = ?, labels = ? WHERE id = ? RETURNING rowid, deleted");
  if (!st) return std::unexpected(st.error());
  std::string set = LabelSet(labels);
  st->bindAll(thread, set, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    int64_t rowid = st->int64(0), deleted = st->int64(1);
    if (auto r = st->run(); !r) return r;
    if (auto r = setLabelRows(rowid, set, deleted != 0); !r) return r;
  }
  return tx->commit();
}

}  // namespace ambervale::archive
