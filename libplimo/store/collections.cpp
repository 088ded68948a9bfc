/*
 * Adds a collection to the catalogue or removes one, keeping the database rows, the list in memory
 * and, on removal, the thumbnails folder in step. Both methods change their rows in one
 * transaction and touch `collections_` only after the commit, so a database failure leaves the
 * list as it was. A new collection is one row in Collections plus one in Folders that holds its
 * absolute path. Collections are addressed by their position in the list.
 */
#include <fmt/format.h>

#include <algorithm>

#include "platform/dirs.hpp"
#include "platform/log.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

// Works from the folder tree in memory, not from a query, so only rows that tree knows are
// deleted. Files go first, then the folders below, then the folder itself, so that no child in the
// tree outlives its parent's row. The caller prepares both statements once, and they are bound
// anew for each row. The first failure ends the recursion, and the caller then returns without
// committing.
Status delete_folder(const Folder& folder, sql::Statement& folder_statement,
                     sql::Statement& file_statement) {
  for (const File& file : folder.files()) {
    if (auto ok = file_statement.bind(1, file.id).execute(); !ok) return fail(ok.error());
  }
  for (const Folder& child : folder.folders()) {
    if (auto ok = delete_folder(child, folder_statement, file_statement); !ok) return ok;
  }
  if (auto ok = folder_statement.bind(1, folder.id).execute(); !ok) return fail(ok.error());
  return {};
}

}  // namespace

Result<std::size_t> Database::add_collection(std::string_view name, const fs::path& path) {
  log::database().info("Add collection {} in `{}`", name, path.native());
  if (!is_valid_utf8(name)) {
    return fail(Error(ErrorKind::Path, ErrorCause::text("The collection name is not valid UTF-8")));
  }
  // Only success matters here, and the folder it gives is dropped. A name that cannot have a
  // thumbnails folder is turned down before any row is written.
  if (auto usable = collection_thumbnails_in(thumbnails_, name); !usable) {
    return fail(usable.error());
  }
  // Each collection has a thumbnails folder of its name, and commands find it by its name.
  const bool taken = std::any_of(collections_.begin(), collections_.end(),
                                 [name](const Collection& other) { return other.name == name; });
  if (taken) {
    return fail(Error(ErrorKind::Path,
                      ErrorCause::text(fmt::format("A collection named \"{}\" is already in the "
                                                   "catalogue",
                                                   log::escaped(name)))));
  }
  // The root folder row keeps the canonical absolute path, so a later run from another
  // directory finds the same collection.
  std::error_code error;
  // This also fails for a path that does not exist, so existence needs no check of its own.
  const fs::path canonical = fs::canonical(path, error);
  if (error) return fail(Error::io(error, path.native()));
  if (!fs::is_directory(canonical, error)) {
    return fail(Error(ErrorKind::Path, ErrorCause::text(fmt::format("`{}` is not a directory",
                                                                    log::escaped(path.native())))));
  }
  // The thumbnails of a collection are laid out below its directory's parent, which a
  // file-system root does not have; such a row would make every later load fail.
  if (!canonical.has_relative_path()) {
    return fail(Error(ErrorKind::Path, ErrorCause::text(fmt::format(
                                           "`{}` is a file-system root and cannot be a collection",
                                           path.native()))));
  }
  // The resolved path is the one tested, since following a link can lead to names that the given
  // path does not show.
  if (!is_valid_utf8(canonical.native())) {
    return fail(Error(ErrorKind::Path, ErrorCause::text("path is not valid UTF-8")));
  }

  sqlite3* db = connection_.get();
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  if (auto ok = claim_catalogue(); !ok) return fail(ok.error());
  auto insert_collection =
      sql::Statement::prepare(db, "INSERT INTO `Collections` (name) VALUES (?1)");
  if (!insert_collection) return fail(insert_collection.error());
  if (auto ok = insert_collection->bind(1, name).execute(); !ok) return fail(ok.error());
  // Must be read before the folder is inserted, as that insert replaces the connection's last row
  // id.
  const std::int64_t collection_id = sqlite3_last_insert_rowid(db);

  // No parent is given: a root is a folder row with a collection and no parent.
  auto insert_folder =
      sql::Statement::prepare(db, "INSERT INTO `Folders` (name, collection) VALUES (?1, ?2)");
  if (!insert_folder) return fail(insert_folder.error());
  if (auto ok = insert_folder->bind(1, std::string_view(canonical.native()))
                    .bind(2, collection_id)
                    .execute();
      !ok) {
    return fail(ok.error());
  }
  const std::int64_t folder_id = sqlite3_last_insert_rowid(db);
  if (auto ok = transaction->commit(); !ok) return fail(ok.error());

  collections_.emplace_back(collection_id, name, Folder(Utf8Path(canonical), folder_id));
  return collections_.size() - 1;
}

Status Database::remove_collection(std::size_t index) {
  auto& log = log::database();
  log.info("Remove a collection");
  // at() throws for a position out of range, before any row is touched. The reference points into
  // `collections_` and is used until the erase below, so nothing in between may change that
  // vector.
  const Collection& collection = collections_.at(index);
  sqlite3* db = connection_.get();
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  if (auto ok = claim_catalogue(); !ok) return fail(ok.error());
  auto file_statement = sql::Statement::prepare(db, "DELETE FROM `Files` WHERE `id`=?1");
  if (!file_statement) return fail(file_statement.error());
  auto folder_statement = sql::Statement::prepare(db, "DELETE FROM `Folders` WHERE `id`=?1");
  if (!folder_statement) return fail(folder_statement.error());
  if (auto ok = delete_folder(collection.folder, *folder_statement, *file_statement); !ok) {
    return ok;
  }
  auto delete_collection = sql::Statement::prepare(db, "DELETE FROM `Collections` WHERE `id`=?1");
  if (!delete_collection) return fail(delete_collection.error());
  if (auto ok = delete_collection->bind(1, collection.id).execute(); !ok) return fail(ok.error());
  // A failed commit returns with the thumbnails and the list still untouched.
  if (auto ok = transaction->commit(); !ok) return ok;

  // The rows are gone for good; the thumbnails follow. Only a folder strictly inside the
  // thumbnails directory is ever deleted, and one that was never made is fine.
  if (auto directory = collection_thumbnails(collection)) {
    std::error_code error;
    fs::remove_all(*directory, error);
    // Only logged: the rows are already deleted, so the removal still counts as done.
    if (error) {
      log.warn("Cannot delete thumbnails `{}`: {}", directory->native(), error.message());
    }
  } else {
    log.warn("Thumbnails of collection \"{}\" left in place: its name is not a folder name",
             log::escaped(collection.name));
  }
  // Comes last because it ends the life of `collection`. Later positions move down by one: of
  // three collections, removing position 0 turns 1 and 2 into 0 and 1, so a position kept from
  // before must be looked up again.
  collections_.erase(collections_.begin() + static_cast<std::ptrdiff_t>(index));
  return {};
}

}  // namespace plimo
