// A thin layer over the store's one SQLite connection: statements with bound values, reads of
// columns, plain execution and a transaction guard. Callers hold the store's lock around all of it.
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>
#include <utility>

#include <sqlite3.h>

#include "base/error.h"

namespace ambervale::archive::db {

// The SQLite result code of a failed call, kept as the error's payload.
using SqliteCode = ::ambervale::SqliteCode;

// The connection's current error text ("database is locked", "no such table: x", ...).
Error SqliteError(sqlite3* db, int rc);

// Runs one or more statements that return no rows.
Result<void> Exec(sqlite3* db, std::string_view sql);

// A prepared statement; finalised when it goes out of scope. Binding indexes count from 1,
// columns from 0. Texts and blobs are copied when bound.
class Stmt {
 public:
  static Result<Stmt> Prepare(sqlite3* db, std::string_view sql);
  Stmt(Stmt&& o) noexcept : db_(o.db_), st_(std::exchange(o.st_, nullptr)) {}
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bindBlob(int i, std::string_view v);
  Stmt& bindNull(int i);
  // Binds every argument in order from index 1.
  template <class... Args>
  Stmt& bindAll(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // True while a row is ready; false once the statement is done. The first bind error (if any)
  // is reported here.
  Result<bool> step();
  // Steps until done (statements that return no rows).
  Result<void> run();
  // Steps to the end, calling `each` once per row (it reads the columns from this statement).
  // `each` returns nothing, or false to stop early, or a Result<void> whose error ends the walk and
  // is returned. A failed step's error is returned; rows already seen stay seen.
  template <class F>
  Result<void> rows(F&& each);
  // Steps to the end, collecting the text of column 0 of every row.
  Result<std::vector<std::string>> texts();
  // Rows changed by the last run of this connection.
  int64_t changes() const;
  // Clears the last run so the statement can be bound and stepped again.
  void reset();

  int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::string blob(int col) const;
  bool isNull(int col) const;

  sqlite3_stmt* raw() const { return st_; }

 private:
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  void note(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  int bindRc_ = SQLITE_OK;
};

template <class F>
Result<void> Stmt::rows(F&& each) {
  using Returned = std::invoke_result_t<F&>;
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if constexpr (std::is_void_v<Returned>) {
      each();
    } else if constexpr (std::is_same_v<Returned, bool>) {
      if (!each()) return {};
    } else {
      if (auto r = each(); !r) return std::unexpected(r.error());
    }
  }
}

// Statements prepared once per connection and kept, found by the address of their constant SQL
// text (so only literals may be passed). Cleared before the connection closes.
class Cache {
 public:
  // The statement's user: the statement is reset (bindings cleared) when the handle ends.
  class Use {
   public:
    explicit Use(Stmt* st) : st_(st) {}
    Use(Use&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (st_) st_->reset();
    }
    Stmt* operator->() const { return st_; }
    Stmt& operator*() const { return *st_; }

   private:
    Stmt* st_;
  };

  Result<Use> get(sqlite3* db, const char* sql);
  void clear() { stmts_.clear(); }

 private:
  std::unordered_map<const char*, std::unique_ptr<Stmt>> stmts_;
};

// A SAVEPOINT inside a running transaction: rolled back to (and released) when destroyed without
// release(), so one step's failure undoes only that step.
class Savepoint {
 public:
  static Result<Savepoint> Begin(sqlite3* db);
  Savepoint(Savepoint&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> release();

 private:
  explicit Savepoint(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once finished
};

// BEGIN IMMEDIATE on creation; rolled back when destroyed without commit(). The caller already
// holds the store's lock, so no other operation's statements can fall inside it.
class Tx {
 public:
  static Result<Tx> Begin(sqlite3* db);
  Tx(Tx&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx();
  Result<void> commit();
  void rollback();

 private:
  explicit Tx(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once finished
};

}  // namespace ambervale::archive::db
