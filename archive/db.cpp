/*
 * Turns SQLite calls into `Result` values whose errors carry the result code, and ties statements
 * and transactions to the life of C++ objects. Bind failures are held back in the statement and
 * surface at the next `step`, through which `run`, `rows` and `texts` all pass. `Savepoint` and
 * `Tx` treat a non-null `db_` as still open, so their destructors undo whatever was not finished.
 */
#include "archive/db.h"

#include <fmt/format.h>

namespace ambervale::archive::db {

Error SqliteError(sqlite3* db, int rc) {
  // The text belongs to the connection's latest call, so this must run before anything else uses
  // `db`.
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error::WithPayload(std::move(text), SqliteCode{rc});
}

Result<void> Exec(sqlite3* db, std::string_view sql) {
  // `sqlite3_exec` needs a terminating zero, which a view does not promise.
  std::string s(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(Error::WithPayload(std::move(text), SqliteCode{rc}));
  }
  return {};
}

Result<Stmt> Stmt::Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Compiles the first statement only; with no tail pointer, further SQL would go unnoticed.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(SqliteError(db, rc));
  }
  return Stmt(db, st);
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = std::exchange(o.st_, nullptr);
    bindRc_ = o.bindRc_;
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

void Stmt::note(int rc) {
  if (rc != SQLITE_OK && bindRc_ == SQLITE_OK) bindRc_ = rc;
}

Stmt& Stmt::bind(int i, int64_t v) {
  note(sqlite3_bind_int64(st_, i, v));
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  note(sqlite3_bind_double(st_, i, v));
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  // A null pointer would bind NULL, so an empty view without data is bound as empty text instead.
  note(sqlite3_bind_text64(st_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                           SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bindBlob(int i, std::string_view v) {
  note(sqlite3_bind_blob64(st_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT));
  return *this;
}
Stmt& Stmt::bindNull(int i) {
  note(sqlite3_bind_null(st_, i));
  return *this;
}

Result<bool> Stmt::step() {
  if (bindRc_ != SQLITE_OK) return std::unexpected(SqliteError(db_, bindRc_));
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SqliteError(db_, rc));
}

Result<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

Result<std::vector<std::string>> Stmt::texts() {
  std::vector<std::string> out;
  if (auto walked = rows([&] { out.push_back(text(0)); }); !walked) return std::unexpected(walked.error());
  return out;
}

int64_t Stmt::changes() const { return sqlite3_changes64(db_); }

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  bindRc_ = SQLITE_OK;
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::text(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  // Asked after the text call, so that it counts the bytes of the UTF-8 form.
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
std::string Stmt::blob(int col) const {
  auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Result<Cache::Use> Cache::get(sqlite3* db, const char* sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) {
    auto st = Stmt::Prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    it = stmts_.emplace(sql, std::make_unique<Stmt>(std::move(*st))).first;
  }
  return Use(it->second.get());
}

Result<Savepoint> Savepoint::Begin(sqlite3* db) {
  auto r = Exec(db, "SAVEPOINT step");
  if (!r) return std::unexpected(r.error());
  return Savepoint(db);
}

// ROLLBACK TO leaves the savepoint itself open, hence the RELEASE after it.
Savepoint::~Savepoint() {
  if (!db_) return;
  (void)Exec(db_, "ROLLBACK TO step; RELEASE step");
}

Result<void> Savepoint::release() {
  // `db_` is cleared first, so the destructor does nothing even when the release fails.
  auto r = Exec(std::exchange(db_, nullptr), "RELEASE step");
  return r;
}

Result<Tx> Tx::Begin(sqlite3* db) {
  // Takes the write lock at once, so a busy database shows here and not halfway through the work.
  auto r = Exec(db, "BEGIN IMMEDIATE");
  if (!r) return std::unexpected(r.error());
  return Tx(db);
}

Tx::~Tx() { rollback(); }

Result<void> Tx::commit() {
  if (!db_) return {};
  auto r = Exec(db_, "COMMIT");
  if (!r) {
    // A COMMIT refused as busy leaves the transaction open.
    rollback();
    return r;
  }
  db_ = nullptr;
  return {};
}

void Tx::rollback() {
  if (!db_) return;
  // SQLite ends the transaction itself after some errors; a ROLLBACK would then fail.
  if (!sqlite3_get_autocommit(db_)) (void)Exec(db_, "ROLLBACK");
  db_ = nullptr;
}

}  // namespace ambervale::archive::db
