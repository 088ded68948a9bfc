#pragma once

// A thin RAII layer over the SQLite C API, used only inside the store.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/handle.hpp"

namespace plimo::sql {

using Connection = Handle<sqlite3, sqlite3_close_v2>;
using Stmt = Handle<sqlite3_stmt, sqlite3_finalize>;

// Read-write, create, URI file names, no connection mutex: the connection stays on one thread.
inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// The Sqlite error of the last failure on a connection.
[[nodiscard]] Error last_error(sqlite3* db);

// How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMilliseconds = 5000;

// Opens a connection with the busy timeout above and foreign keys enforced.
[[nodiscard]] Result<Connection> open(const std::string& path, int flags = kOpenFlags);

// Runs one or more statements that return no rows.
[[nodiscard]] Status exec(sqlite3* db, const std::string& sql);

// A prepared statement. Binding never fails on its own: the first bind failure is kept and
// reported by the next step.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_null(int index);
  // Binds the bytes as a blob; no bytes bind an empty blob, not NULL.
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // Advances to the next row: true when a row is there, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Runs the statement to its end and resets it for the next use; gives the changed rows.
  [[nodiscard]] Result<int> execute();

  // Steps through every row, handing the statement to `visit` on each; stops at the first
  // failure of either.
  template <class Visit>
  [[nodiscard]] Status for_each_row(Visit&& visit) {
    for (;;) {
      auto row = step();
      if (!row) return fail(row.error());
      if (!*row) return {};
      if (Status ok = visit(*this); !ok) return ok;
    }
  }

  // Runs a statement that must return a row; leaves it on that row.
  [[nodiscard]] Status step_row();
  void reset() noexcept;

  [[nodiscard]] bool is_null(int column) const noexcept;
  [[nodiscard]] int column_type(int column) const noexcept;
  [[nodiscard]] std::int64_t int64(int column) const noexcept;
  [[nodiscard]] double real(int column) const noexcept;
  [[nodiscard]] std::string_view text(int column) const noexcept;
  // The bytes of a blob column: none for NULL or an empty blob (column_type tells them apart).
  [[nodiscard]] std::span<const std::uint8_t> blob(int column) const noexcept;

  // Finalises now and reports a failure, instead of finalising quietly in the destructor.
  [[nodiscard]] Status finalize() &&;

  [[nodiscard]] sqlite3_stmt* get() const noexcept { return stmt_.get(); }

 private:
  Statement(sqlite3* db, Stmt stmt) : db_(db), stmt_(std::move(stmt)) {}

  Statement& check_bind(int rc);

  sqlite3* db_;
  Stmt stmt_;
  int bind_error_ = SQLITE_OK;
};

// A deferred transaction that rolls back unless it was committed. The rollback is issued only
// while SQLite still reports an open transaction, and its own failure is ignored.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(sqlite3* db);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] Status commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}

  sqlite3* db_;
};

}  // namespace plimo::sql
