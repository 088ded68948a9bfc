// Checked reading of catalogue rows: a column of the wrong type, or a name that is no single
// path component, is an error naming the column rather than a value taken on trust.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/error.hpp"
#include "platform/log.hpp"
#include "store/sqlite.hpp"

namespace plimo::rows {

inline Error column_error(std::string_view column, std::string_view what) {
  return Error::sqlite(fmt::format("Invalid column {}: {}", column, what));
}

inline Result<std::int64_t> required_integer(const sql::Statement& row, int column,
                                             std::string_view name) {
  if (row.column_type(column) != SQLITE_INTEGER) {
    return fail(column_error(name, row.is_null(column) ? "unexpected NULL" : "not an integer"));
  }
  return row.int64(column);
}

inline Result<double> required_real(const sql::Statement& row, int column, std::string_view name) {
  const int type = row.column_type(column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return fail(column_error(name, "not a real"));
  return row.real(column);
}

inline Result<std::optional<double>> optional_real(const sql::Statement& row, int column,
                                                   std::string_view name) {
  const int type = row.column_type(column);
  if (type == SQLITE_NULL) return std::optional<double>();
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return fail(column_error(name, "not a real"));
  return std::optional<double>(row.real(column));
}

inline Result<std::optional<std::int64_t>> optional_integer(const sql::Statement& row, int column,
                                                            std::string_view name) {
  const int type = row.column_type(column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(column_error(name, "not an integer"));
  return std::optional<std::int64_t>(row.int64(column));
}

inline Result<std::string_view> required_text(const sql::Statement& row, int column,
                                              std::string_view name) {
  if (row.column_type(column) != SQLITE_TEXT) {
    return fail(column_error(name, row.is_null(column) ? "unexpected NULL" : "not a text"));
  }
  return row.text(column);
}

inline Result<std::optional<std::int32_t>> optional_int32(const sql::Statement& row, int column,
                                                          std::string_view name) {
  auto value = optional_integer(row, column, name);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::int32_t>();
  if (**value < INT32_MIN || **value > INT32_MAX) return fail(column_error(name, "out of range"));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(**value));
}

// A file or folder name is one non-empty path component; anything else would make a path that
// leads somewhere else, or nowhere.
inline Status check_name(std::string_view name, std::string_view column) {
  if (name.empty()) return fail(column_error(column, "empty name"));
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return fail(column_error(column, fmt::format("`{}` is not a single name", log::escaped(name))));
  }
  return {};
}

// Deeper folders than this cannot come from a walk (their paths would pass PATH_MAX), and the
// tree's recursive walks must not run out of stack on a damaged catalogue.
constexpr std::size_t kMaxFolderDepth = 2048;

}  // namespace plimo::rows
