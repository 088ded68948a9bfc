/*
 * Turns the flat folder rows of a catalogue database into full paths by collection, and opens that
 * database for such reading. open_snapshot checks that a catalogue exists, migrates it, then
 * begins the transaction in which it reads the collections, so folders read afterwards over the
 * same connection come from the same state. read_folders loads the rows into a map by id, and
 * resolve_folders, which touches no database, joins that map with the collection list. Collections
 * are referred to by their position in that list, so its order must not change between the calls.
 */
#include "store/catalogue_rows.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "store/migrations.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace plimo::rows {

Result<FolderRows> read_folders(sqlite3* db) {
  auto query = sql::Statement::prepare(db, "SELECT id, name, parent, collection FROM `Folders`");
  if (!query) return fail(query.error());
  FolderRows rows;
  auto read = query->for_each_row([&rows](const sql::Statement& row) -> Status {
    auto id = required_integer(row, 0, "id");
    auto name = required_text(row, 1, "Folders.name");
    auto parent = optional_integer(row, 2, "parent");
    auto collection = optional_integer(row, 3, "collection");
    if (!id) return fail(id.error());
    if (!name) return fail(name.error());
    if (!parent) return fail(parent.error());
    if (!collection) return fail(collection.error());
    // A folder without a parent can be a collection's root, whose name is a whole path with its
    // slashes, so the check for a single name applies only to folders below another.
    if (*parent) {
      if (auto ok = check_name(*name, "Folders.name"); !ok) return ok;
    }
    rows.emplace(*id, FolderRow{std::string(*name), *parent, *collection});
    return {};
  });
  if (!read) return fail(read.error());
  return rows;
}

FolderTree resolve_folders(const FolderRows& rows,
                           const std::vector<CatalogueCollection>& collections) {
  std::unordered_map<std::int64_t, std::size_t> collection_index;
  // Runs backwards so that, should an id occur twice, the lowest position is assigned last and
  // stays.
  for (std::size_t i = collections.size(); i-- > 0;) collection_index[collections[i].id] = i;
  std::unordered_map<std::int64_t, std::int64_t> root_of;
  for (const auto& [id, row] : rows) {
    if (row.parent || !row.collection) continue;
    auto [at, inserted] = root_of.emplace(*row.collection, id);
    // The rows come from a hash map in no set order, so the lowest id is found by comparing:
    // parentless folders 9 and 4 of one collection leave 4.
    if (!inserted) at->second = std::min(at->second, id);
  }

  FolderTree tree;
  tree.roots.resize(collections.size());
  ResolvedFolders& resolved = tree.folders;
  resolved.reserve(rows.size());
  std::vector<std::int64_t> chain;
  // Take root 1 named /p/a, folder 2 named b in it and folder 3 named c in 2. Starting at 3
  // gathers 3, 2, 1; the root is taken off as the base, then 2 becomes /p/a/b and 3 becomes
  // /p/a/b/c. A later start at 2 is skipped.
  for (const auto& [start, start_row] : rows) {
    if (resolved.contains(start)) continue;
    // Walk up to a folder already resolved, a root, or a dead end.
    chain.clear();
    std::int64_t id = start;
    ResolvedFolder base;
    bool reached = false;
    for (;;) {
      if (auto known = resolved.find(id); known != resolved.end()) {
        base = known->second;
        reached = true;
        break;
      }
      const auto row = rows.find(id);
      // A parent id without a row ends the climb, and so does a cycle, whose ids are pushed again
      // and again until the chain passes the limit. Either way `reached` stays false.
      if (row == rows.end() || chain.size() > kMaxFolderDepth) break;
      chain.push_back(id);
      if (!row->second.parent) {
        const auto collection = row->second.collection
                                    ? collection_index.find(*row->second.collection)
                                    : collection_index.end();
        const auto root =
            row->second.collection ? root_of.find(*row->second.collection) : root_of.end();
        if (collection != collection_index.end() && root != root_of.end() && root->second == id) {
          // The root's name already is the start of the path; left in the chain, it would be
          // appended to itself on the way down.
          chain.pop_back();
          base = ResolvedFolder{row->second.name, collection->second};
          tree.roots[collection->second] = row->second.name;
          resolved.emplace(id, base);
          reached = true;
        }
        break;
      }
      id = *row->second.parent;
    }
    // Down the chain again, from the top.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      if (reached && base.collection != kNoCollection) {
        base.path += '/';
        base.path += rows.at(*link).name;
      } else {
        // Folders on a dead end are recorded too, with no collection, so a later climb that meets
        // one stops there.
        base = ResolvedFolder{};
      }
      resolved.emplace(*link, base);
    }
  }
  return tree;
}

Result<bool> catalogue_present(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before `error`, which may be set for a missing path as well: absence is an answer here,
  // not a failure.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) return fail(Error::io(error, path.native()));
  if (status.type() != std::filesystem::file_type::regular) return true;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return fail(Error::io(error, path.native()));
  return size > 0;
}

Result<CatalogueSnapshot> open_snapshot(const CatalogueLocation& location,
                                        std::string_view purpose) {
  auto present = catalogue_present(location.database);
  if (!present) return fail(present.error());
  if (!*present) return fail(Error(ErrorKind::DatabaseNotExist));
  log::database().debug("{} in `{}`", purpose, location.database.native());

  auto connection = sql::open(location.database.native());
  if (!connection) return fail(connection.error());
  sqlite3* db = connection->get();
  // Migrating comes before the transaction begins, so the snapshot shows the current schema.
  if (auto ok = migrate(db); !ok) return fail(ok.error());
  if (auto ok = sql::exec(db, "PRAGMA mmap_size = 1073741824"); !ok) return fail(ok.error());
  CatalogueSnapshot opened{std::move(*connection), {}, {}};
  auto snapshot = sql::Transaction::begin(db);
  if (!snapshot) return fail(snapshot.error());
  opened.snapshot.emplace(std::move(*snapshot));

  auto head = read_catalogue_head(db);
  if (!head) return fail(head.error());
  opened.collections.reserve(head->collections.size());
  for (CollectionRow& row : head->collections) {
    opened.collections.push_back(CatalogueCollection{row.id, std::move(row.name)});
  }
  return opened;
}

std::vector<bool> searched_collections(const std::vector<CatalogueCollection>& collections,
                                       const std::vector<std::int64_t>& ids) {
  // Without ids every slot starts true and the loop changes nothing. For collections 4, 9, 6 and
  // ids {9} the result is false, true, false; an id that no collection has is ignored.
  std::vector<bool> searched(collections.size(), ids.empty());
  for (std::size_t i = 0; i < collections.size(); ++i) {
    if (std::find(ids.begin(), ids.end(), collections[i].id) != ids.end()) searched[i] = true;
  }
  return searched;
}

}  // namespace plimo::rows

namespace plimo {

std::optional<std::int64_t> collection_named(const std::vector<CatalogueCollection>& collections,
                                             std::string_view name) {
  for (const CatalogueCollection& collection : collections) {
    if (collection.name == name) return collection.id;
  }
  return std::nullopt;
}

}  // namespace plimo
