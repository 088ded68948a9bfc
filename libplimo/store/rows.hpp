// Checked reading of catalogue rows: a column of the wrong type, or a name that is no single
// path component, is an error naming the column rather than a value taken on trust.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/file.hpp"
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

// The columns of every query of the Files table, in the order read_file_columns reads them.
constexpr std::string_view kFileColumns =
    "SELECT parent, id, filename, name, time, location_x, location_y, type, res_x, res_y, "
    "duration FROM `Files`";

// The position of a Files row: none when either coordinate is NULL, else both must be numbers.
inline Result<std::optional<Point>> read_position(const sql::Statement& row) {
  auto x = optional_real(row, 5, "location_x");
  if (!x) return fail(x.error());
  auto y = optional_real(row, 6, "location_y");
  if (!y) return fail(y.error());
  if (!*x || !*y) return std::optional<Point>();
  return std::optional<Point>(Point{**x, **y});
}

// One row of a Files query, checked; the texts are views into the statement's current row.
struct FileColumns {
  std::int64_t parent = 0;
  file::Datas datas;  // every field but the two texts
  std::string_view filename;
  std::string_view name;
};

// Reads and checks one row of a query that starts with kFileColumns: first the type of every
// column in query order, then the values themselves (the name, the kind, the duration's sign).
inline Result<FileColumns> read_file_columns(const sql::Statement& row) {
  auto parent = required_integer(row, 0, "parent");
  auto id = required_integer(row, 1, "id");
  auto filename = required_text(row, 2, "filename");
  auto name = required_text(row, 3, "name");
  auto time = required_integer(row, 4, "time");
  auto position = read_position(row);
  auto type = required_integer(row, 7, "type");
  auto width = optional_int32(row, 8, "res_x");
  auto height = optional_int32(row, 9, "res_y");
  auto duration = optional_integer(row, 10, "duration");
  for (const Error* error :
       {parent ? nullptr : &parent.error(), id ? nullptr : &id.error(),
        filename ? nullptr : &filename.error(), name ? nullptr : &name.error(),
        time ? nullptr : &time.error(), position ? nullptr : &position.error(),
        type ? nullptr : &type.error(), width ? nullptr : &width.error(),
        height ? nullptr : &height.error(), duration ? nullptr : &duration.error()}) {
    if (error != nullptr) return fail(*error);
  }
  if (auto ok = check_name(*filename, "filename"); !ok) return fail(ok.error());
  const auto kind = type_from_code(*type);
  if (!kind) return fail(column_error("type", fmt::format("unknown media kind {}", *type)));
  if (*duration && **duration < 0) return fail(column_error("duration", "negative"));
  if (*duration && **duration > kLongestDuration.count()) {
    return fail(column_error("duration", "longer than ten years"));
  }

  FileColumns columns;
  columns.parent = *parent;
  columns.filename = *filename;
  columns.name = *name;
  file::Datas& datas = columns.datas;
  datas.id = *id;
  datas.time = from_nanoseconds(*time);
  datas.position = *position;
  datas.typ = *kind;
  if (*width && *height) datas.resolution = Resolution{**width, **height};
  if (*duration) datas.duration = std::chrono::milliseconds(**duration);
  return columns;
}

// A collection's row with its root folder's.
struct CollectionRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t root_id = 0;
  Utf8Path root;
};

// What every reader of the catalogue reads first: its name and its collections in row order.
struct CatalogueHead {
  std::string name;
  std::vector<CollectionRow> collections;
};

// Reads and checks the catalogue's head: the Informations row must be there, and each
// collection must have a root folder (its folder of the lowest id) that is not a file-system
// root, for its thumbnails are laid out relative to its directory's parent.
[[nodiscard]] Result<CatalogueHead> read_catalogue_head(sqlite3* db);

// Deeper folders than this cannot come from a walk (their paths would pass PATH_MAX), and the
// tree's recursive walks must not run out of stack on a damaged catalogue.
constexpr std::size_t kMaxFolderDepth = 2048;

}  // namespace plimo::rows
