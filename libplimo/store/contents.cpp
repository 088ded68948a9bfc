#include "store/contents.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace plimo {
namespace {

constexpr std::size_t kLooksBytes = 16;

// Writes a row for each item in one transaction: `text` binds the file as ?1, its size as ?2,
// its time as ?3, and what `bind` binds after them.
template <class Learnt, class Bind>
Status store(sqlite3* db, std::span<const Learnt> learnt, const std::string& text,
             const Bind& bind) {
  if (learnt.empty()) return {};
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  auto statement = sql::Statement::prepare(db, text);
  if (!statement) return fail(statement.error());
  for (const Learnt& item : learnt) {
    statement->bind(1, item.file)
        .bind(2, static_cast<std::int64_t>(item.state.size))
        .bind(3, item.state.modified);
    bind(*statement, item);
    if (auto done = statement->execute(); !done) return fail(done.error());
  }
  if (auto ok = std::move(*statement).finalize(); !ok) return ok;
  return transaction->commit();
}

// What a column of a row holds once the row is made for the state being written: kept when the
// state is the one it was made for, else cleared.
std::string kept_if_same_state(std::string_view column) {
  return fmt::format(
      "{0} = CASE WHEN size = excluded.size AND modified = excluded.modified THEN {0} END", column);
}

// The statement that writes one column of a row, keeping the other column when the row was made
// for the same state of the file and clearing it otherwise.
std::string store_column(std::string_view column, std::string_view other) {
  return fmt::format(
      "INSERT INTO `Contents` (file, size, modified, {0}) SELECT ?1, ?2, ?3, ?4 "
      "WHERE EXISTS (SELECT 1 FROM `Files` WHERE id = ?1) "
      "ON CONFLICT(file) DO UPDATE SET {0} = excluded.{0}, {1}, "
      "size = excluded.size, modified = excluded.modified",
      column, kept_if_same_state(other));
}

}  // namespace

std::vector<std::uint8_t> looks_bytes(const pictures::Fingerprint& fingerprint) {
  std::vector<std::uint8_t> bytes(kLooksBytes);
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(fingerprint.whole >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(fingerprint.inset >> (8 * i));
  }
  return bytes;
}

std::optional<pictures::Fingerprint> looks_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kLooksBytes) return std::nullopt;
  pictures::Fingerprint fingerprint;
  for (std::size_t i = 0; i < 8; ++i) {
    fingerprint.whole |= std::uint64_t{bytes[i]} << (8 * i);
    fingerprint.inset |= std::uint64_t{bytes[8 + i]} << (8 * i);
  }
  return fingerprint;
}

Status store_digests(sqlite3* db, std::span<const LearntDigest> learnt) {
  return store(db, learnt, store_column("sha256", "looks"),
               [](sql::Statement& statement, const LearntDigest& item) {
                 statement.bind_blob(4, item.digest);
               });
}

Status store_looks(sqlite3* db, std::span<const LearntLooks> learnt) {
  return store(db, learnt, store_column("looks", "sha256"),
               [](sql::Statement& statement, const LearntLooks& item) {
                 statement.bind_blob(
                     4, item.looks ? looks_bytes(*item.looks) : std::vector<std::uint8_t>());
               });
}

Status store_states(sqlite3* db, std::span<const LearntState> learnt) {
  const std::string text = fmt::format(
      "INSERT INTO `Contents` (file, size, modified) SELECT ?1, ?2, ?3 "
      "WHERE EXISTS (SELECT 1 FROM `Files` WHERE id = ?1) "
      "ON CONFLICT(file) DO UPDATE SET {}, {}, size = excluded.size, modified = excluded.modified",
      kept_if_same_state("sha256"), kept_if_same_state("looks"));
  return store(db, learnt, text, [](sql::Statement&, const LearntState&) {});
}

}  // namespace plimo
