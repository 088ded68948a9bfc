#pragma once

// The folders of a catalogue read from its rows, each with its full path and collection, for
// the readers that answer from the rows without building the tree (find, duplicates).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "store/database.hpp"
#include "store/find.hpp"
#include "store/sqlite.hpp"

struct sqlite3;

namespace plimo::rows {

inline constexpr std::size_t kNoCollection = static_cast<std::size_t>(-1);

// A folder with its full path and the collection it belongs to (kNoCollection for a folder that
// no collection's root reaches, which the loader never shows either).
struct ResolvedFolder {
  std::string path;
  std::size_t collection = kNoCollection;
};

struct FolderRow {
  std::string name;
  std::optional<std::int64_t> parent;
  std::optional<std::int64_t> collection;
};

using FolderRows = std::unordered_map<std::int64_t, FolderRow>;
using ResolvedFolders = std::unordered_map<std::int64_t, ResolvedFolder>;

struct FolderTree {
  ResolvedFolders folders;
  std::vector<std::string> roots;  // the directory of each collection, empty without a root
};

// Every row of the Folders table, checked.
[[nodiscard]] Result<FolderRows> read_folders(sqlite3* db);

// Every folder with its path and collection. A collection's root is its folder of the lowest id,
// as the loader takes the first; other parentless folders lead nowhere.
[[nodiscard]] FolderTree resolve_folders(const FolderRows& rows,
                                         const std::vector<CatalogueCollection>& collections);

// Whether a catalogue file is there and holds something.
[[nodiscard]] Result<bool> catalogue_present(const std::filesystem::path& path);

// A catalogue opened to be read from its rows: every table is read from one snapshot, held until
// `snapshot` is reset.
struct CatalogueSnapshot {
  sql::Connection connection;
  std::optional<sql::Transaction> snapshot;      // ends before the connection closes
  std::vector<CatalogueCollection> collections;  // in catalogue order
};

// Opens the catalogue at `location`, brought up to the current schema, with the checks of every
// other command's load and their errors; DatabaseNotExist when there is none. `purpose` is
// logged with its path.
[[nodiscard]] Result<CatalogueSnapshot> open_snapshot(const CatalogueLocation& location,
                                                      std::string_view purpose);

// Which collections a search covers, by their position in the catalogue: those of `ids`, or
// every one when there are none.
[[nodiscard]] std::vector<bool> searched_collections(
    const std::vector<CatalogueCollection>& collections, const std::vector<std::int64_t>& ids);

}  // namespace plimo::rows
