#pragma once

// The loaders of the catalogue: the Files and Folders tables read, checked and made into the
// collections' trees, for each kind of load (see FileLoading). Only the store uses them.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "model/collection.hpp"
#include "store/database.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace plimo::loaders {

using namespace rows;

// The rows read for each folder, by the folder's row id, their names not yet joined to it.
using FileMap = std::unordered_map<std::int64_t, std::vector<file::Datas>>;
using FolderMap = std::unordered_map<std::int64_t, std::vector<folder::Datas>>;

// The error of the first row, in time order, that does not read. The loader goes over the
// table in row order, which needs no sort; only when a row fails is the table read again in
// time order, so the error named is the one a load in time order meets first.
[[nodiscard]] Error first_failing_row(sqlite3* db, Error found);

// Goes over the rows of the Files table that `where` selects (every row when empty) in row
// order and hands each checked row to `use`, which may stop the walk by failing. A row that does
// not read fails with the error of the first failing row of the whole table, in time order.
template <class Use>
Status for_each_file_row(sqlite3* db, Use use, std::string_view where = {}) {
  auto query = sql::Statement::prepare(db, std::string(kFileColumns) + std::string(where));
  if (!query) return fail(query.error());
  std::optional<Error> bad_row;
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    auto checked = read_file_columns(row);
    if (!checked) {
      bad_row = checked.error();
      return fail(checked.error());
    }
    return use(*checked);
  });
  if (bad_row) {
    return fail(first_failing_row(db, std::move(*bad_row)));
  }
  return read;
}

// The collections of a catalogue's head, each with its root folder and no more.
[[nodiscard]] std::vector<Collection> collections_of(CatalogueHead& head);

// What a load that keeps or counts files reads of the Files table before the trees are built.
struct FileRows {
  FileMap files;                                        // the rows kept, by folder
  std::unordered_map<std::int64_t, std::size_t> later;  // the rows left for later, by folder
  std::size_t rows = 0;                                 // every row of the table
};

// Reads and checks the Files rows that a load of kind `what` (not Unlisted) needs: every row for
// Every and None (None keeps none), the collections' own folders' for Later, which only counts
// the others by folder.
[[nodiscard]] Result<FileRows> read_file_rows(sqlite3* db,
                                              const std::vector<Collection>& collections,
                                              FileLoading what);

// Builds the collections' trees from the Folders table and the rows read, giving the files their
// thumbnails found in `thumbnails`; for Later, each folder notes how many files it still lacks.
[[nodiscard]] Status build_trees(sqlite3* db, std::vector<Collection>& collections, FileRows& rows,
                                 FileLoading what, const std::filesystem::path& thumbnails);

// The load that lists no thumbnail directory: trees first, then each row made its file at once.
[[nodiscard]] Status load_unlisted(sqlite3* db, std::vector<Collection>& collections);

// Makes room for the files a later read brings to each folder of a tree, and notes where the
// rows of each folder go.
void reserve_later_files(
    const Folder& folder, PendingFiles& pending,
    std::unordered_map<std::int64_t, std::pair<const Folder*, std::vector<File>*>>& targets);

// Puts the files read later for each folder of a tree in their final form.
void finish_later_files(const Folder& folder, PendingFiles& pending, std::string_view base,
                        std::string_view thumbnails);

// Moves the files read later into their folders.
void place_files(Folder& folder, std::unordered_map<std::int64_t, std::vector<File>>& files);

}  // namespace plimo::loaders
