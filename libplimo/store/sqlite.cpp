/*
 * Turns SQLite's C calls and result codes into owned handles and Error values. A Connection from
 * open carries the Statements and Transactions, which keep its raw pointer and so must not outlive
 * it. A statement is prepared, bound, stepped, read column by column while its row is current,
 * then reset for its next use. A bind that fails says nothing at once: the next step reports it. A
 * Transaction left without a successful commit is rolled back by its destructor.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>

#include <utility>

namespace plimo::sql {

// Must run before another call on the connection replaces its error state. The low byte of an
// extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5, SQLITE_BUSY.
Error last_error(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db);
  if ((code & 0xFF) == SQLITE_BUSY) {
    // The busy timeout ran out: in practice, another run holds the catalogue.
    return Error::sqlite(
        code, fmt::format("another plimo-cli is using the catalogue ({})", sqlite3_errmsg(db)));
  }
  return Error::sqlite(code, sqlite3_errmsg(db));
}

Result<Connection> open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite hands back a handle even when opening fails; own it before looking at the code.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    // Without a handle there is no connection to ask for a message, so the text comes from the
    // code alone.
    if (!connection) return fail(Error::sqlite(rc, sqlite3_errstr(rc)));
    return fail(last_error(connection.get()));
  }
  // Another run may hold the write lock for a while; wait for it rather than fail at once.
  sqlite3_busy_timeout(connection.get(), kBusyTimeoutMilliseconds);
  // Foreign keys are a setting of the connection, not of the file: without it a write that
  // races with the removal of a collection would leave orphan rows behind.
  if (auto ok = exec(connection.get(), "PRAGMA foreign_keys = ON"); !ok) return fail(ok.error());
  return connection;
}

// Runs every statement in the text and stops at the first failure. Those before it stay in effect
// unless a transaction surrounds the call, as in migrate.
Status exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(last_error(db));
  }
  return {};
}

// Compiles only the first statement of the text. The length is passed, so the view needs no
// terminating zero.
Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return fail(last_error(db));
  return Statement(db, std::move(stmt));
}

// Keeps the first failure only, so that binds can be chained and checked once, in step. Parameters
// count from 1, columns from 0.
Statement& Statement::check_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Statement& Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

Statement& Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must not be bound from a null pointer, which SQLite takes for NULL.
  static const std::uint8_t kNothing = 0;
  return check_bind(sqlite3_bind_blob64(stmt_.get(), index,
                                        bytes.empty() ? &kNothing : bytes.data(), bytes.size(),
                                        SQLITE_TRANSIENT));
}

Statement& Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

Result<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK) {
    const int rc = std::exchange(bind_error_, SQLITE_OK);
    return fail(Error::sqlite(rc, sqlite3_errstr(rc)));
  }
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, which readies the statement to run again with its
  // bindings kept.
  Error error = last_error(db_);
  sqlite3_reset(stmt_.get());
  return fail(std::move(error));
}

// Discards any rows. Changes made by triggers are not counted: deleting one Files row that has
// three keywords returns 1.
Result<int> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  const int changes = sqlite3_changes(db_);
  reset();
  return changes;
}

Status Statement::step_row() {
  auto row = step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::sqlite("Query returned no rows"));
  return {};
}

// Clearing the bindings makes a parameter not bound again read as NULL.
void Statement::reset() noexcept {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::is_null(int column) const noexcept {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

// Ask for the type before reading the value: a converting read leaves it undefined.
int Statement::column_type(int column) const noexcept {
  return sqlite3_column_type(stmt_.get(), column);
}

std::int64_t Statement::int64(int column) const noexcept {
  return sqlite3_column_int64(stmt_.get(), column);
}

double Statement::real(int column) const noexcept {
  return sqlite3_column_double(stmt_.get(), column);
}

// The text is fetched before its size because fetching may convert the value. The view lasts until
// the next step or reset; NULL and empty text both give an empty view.
std::string_view Statement::text(int column) const noexcept {
  const auto* data = sqlite3_column_text(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> Statement::blob(int column) const noexcept {
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

Status Statement::finalize() && {
  // Ownership is released first, so the handle is not finalized twice.
  sqlite3_stmt* raw = stmt_.release();
  if (sqlite3_finalize(raw) != SQLITE_OK) return fail(last_error(db_));
  return {};
}

Result<Transaction> Transaction::begin(sqlite3* db) {
  if (auto ok = exec(db, "BEGIN DEFERRED"); !ok) return fail(ok.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // Some errors make SQLite roll back by itself; autocommit is then on again and there is nothing
  // left to undo.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status Transaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (auto ok = exec(db, "COMMIT"); !ok) {
    db_ = db;  // still open: the destructor rolls it back
    return ok;
  }
  return {};
}

}  // namespace plimo::sql
