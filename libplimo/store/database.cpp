#include "store/database.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "platform/dirs.hpp"
#include "platform/log.hpp"
#include "store/loaders.hpp"
#include "store/migrations.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"
#include "store/tags.hpp"
#include "store/walk_ahead.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseFile = "collections.db3";

Status make_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail(Error::io(error, path.native()));
  return {};
}

// The size of the catalogue file; none when there is no such file.
Result<std::optional<std::uintmax_t>> catalogue_size(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return std::optional<std::uintmax_t>();
  if (error) return fail(Error::io(error, path.native()));
  if (status.type() != fs::file_type::regular) return std::optional<std::uintmax_t>(1);
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail(Error::io(error, path.native()));
  return std::optional<std::uintmax_t>(size);
}

// A database file with the journal files SQLite may keep beside it.
void remove_database_files(const fs::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::remove(path.native() + suffix, ignored);
  }
}

// Writes a new, complete catalogue at `path`: the schema, write-ahead journaling and the
// catalogue's name. Closing the connection checkpoints the journal into the file.
Status build_catalogue(const fs::path& path, std::string_view name) {
  auto opened = sql::open(path.native());
  if (!opened) return fail(opened.error());
  sqlite3* db = opened->get();
  if (auto ok = migrate(db); !ok) return fail(ok.error());
  if (auto ok = sql::exec(db, "PRAGMA journal_mode = WAL"); !ok) return fail(ok.error());
  {
    auto insert = sql::Statement::prepare(db, "INSERT INTO `Informations` (name) VALUES (?1)");
    if (!insert) return fail(insert.error());
    if (auto ok = insert->bind(1, name).execute(); !ok) return fail(ok.error());
  }
  sqlite3* raw = opened->release();
  if (sqlite3_close(raw) != SQLITE_OK) {
    Error error = sql::last_error(raw);
    sqlite3_close_v2(raw);
    return fail(std::move(error));
  }
  return {};
}

// Makes a rename in `directory` durable.
void sync_directory(const fs::path& directory) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  const Descriptor owner(descriptor);
  fsync(descriptor);
}

// How the catalogue's connections wait for the disk. In WAL mode, NORMAL writes a commit to the
// journal without waiting for the disk, and makes the journal durable before each checkpoint
// copies it into the database. A crash of the program loses nothing; a power cut keeps the
// catalogue whole and may take back the last runs since the last checkpoint, which a rescan
// adds again, since the files on disk are what the catalogue mirrors. A catalogue in another
// journal mode keeps SQLite's FULL, under which NORMAL could corrupt it on a power cut.
Status set_synchronous(sqlite3* db) {
  auto mode = sql::Statement::prepare(db, "PRAGMA journal_mode");
  if (!mode) return fail(mode.error());
  if (auto ok = mode->step_row(); !ok) return ok;
  if (mode->text(0) != "wal") return {};
  return sql::exec(db, "PRAGMA synchronous = NORMAL");
}

Result<std::int64_t> data_version(sqlite3* db) {
  auto query = sql::Statement::prepare(db, "PRAGMA data_version");
  if (!query) return fail(query.error());
  if (auto ok = query->step_row(); !ok) return fail(ok.error());
  return query->int64(0);
}

}  // namespace

Status Database::claim_catalogue() {
  sqlite3* db = connection_.get();
  // An update that matches no row still takes the write lock, and writes nothing.
  if (auto ok = sql::exec(db, "UPDATE `Informations` SET name = name WHERE 0"); !ok) return ok;
  auto version = data_version(db);
  if (!version) return fail(version.error());
  if (*version != data_version_) {
    return fail(Error::sqlite(
        "the catalogue was changed by another plimo-cli while this one ran; nothing was "
        "changed, run the command again"));
  }
  return {};
}

Result<CatalogueLocation> get_default_dirs() {
  auto dirs = user_dirs();
  if (!dirs) return fail(dirs.error());
  CatalogueLocation location{dirs->data / kDatabaseFile, dirs->cache / "thumbnails"};
  if (auto ok = create_dirs(location); !ok) return fail(ok.error());
  return location;
}

Status create_dirs(const CatalogueLocation& location) {
  if (auto ok = make_directories(location.database.parent_path()); !ok) return ok;
  return make_directories(location.thumbnails);
}

void Database::CloseConnection::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Database::Database(std::string name, std::vector<Collection> collections, fs::path thumbnails,
                   Connection connection)
    : name_(std::move(name)),
      collections_(std::move(collections)),
      thumbnails_(std::move(thumbnails)),
      connection_(std::move(connection)) {}

Database::Database(Database&&) noexcept = default;

CatalogueLocation Database::location() const {
  const char* file = sqlite3_db_filename(connection_.get(), "main");
  return CatalogueLocation{file != nullptr ? fs::path(file) : fs::path(), thumbnails_};
}

Database& Database::operator=(Database&& other) noexcept {
  // A pending snapshot ends on its own connection, before that connection goes.
  snapshot_.reset();
  name_ = std::move(other.name_);
  collections_ = std::move(other.collections_);
  thumbnails_ = std::move(other.thumbnails_);
  connection_ = std::move(other.connection_);
  data_version_ = other.data_version_;
  snapshot_ = std::move(other.snapshot_);
  rows_ = other.rows_;
  thumbnails_listed_ = other.thumbnails_listed_;
  tags_ = std::move(other.tags_);
  walk_ahead_ = std::move(other.walk_ahead_);
  return *this;
}

Database::~Database() = default;

Result<Database> Database::new_default(std::string_view name) {
  auto location = get_default_dirs();
  if (!location) return fail(location.error());
  return create(*location, name);
}

Result<Database> Database::open_default(FileLoading what, const UpdateAhead* ahead) {
  auto location = get_default_dirs();
  if (!location) return fail(location.error());
  return open(*location, what, ahead);
}

Result<Database> Database::create(const CatalogueLocation& location, std::string_view name) {
  auto size = catalogue_size(location.database);
  if (!size) return fail(size.error());
  // A file of no bytes is what a creation that failed before this one could leave behind; it
  // holds no catalogue and is replaced.
  if (size->value_or(0) > 0) return fail(Error(ErrorKind::DatabaseAlreadyExist));
  log::database().info("Create database {} in `{}`", name, location.database.native());

  // The catalogue is built whole in a file of its own and only then renamed into place, so a
  // failure on the way (a full disk, say) never leaves a broken catalogue under the real name.
  const fs::path building =
      location.database.parent_path() /
      fmt::format(".{}.{}.new", location.database.filename().native(), getpid());
  remove_database_files(building);
  if (auto built = build_catalogue(building, name); !built) {
    remove_database_files(building);
    return fail(built.error());
  }
  const bool replace = size->has_value();
  if (renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, location.database.c_str(),
                replace ? 0 : RENAME_NOREPLACE) != 0) {
    const int code = errno;
    remove_database_files(building);
    if (code == EEXIST) return fail(Error(ErrorKind::DatabaseAlreadyExist));
    return fail(
        Error::io(std::error_code(code, std::generic_category()), location.database.native()));
  }
  sync_directory(location.database.parent_path());

  auto opened = sql::open(location.database.native());
  if (!opened) return fail(opened.error());
  Connection connection(opened->release());
  if (auto ok = set_synchronous(connection.get()); !ok) return fail(ok.error());
  auto version = data_version(connection.get());
  if (!version) return fail(version.error());
  Database database(std::string(name), {}, location.thumbnails, std::move(connection));
  database.data_version_ = *version;
  return database;
}

Result<Database> Database::open(const CatalogueLocation& location, FileLoading what,
                                const UpdateAhead* ahead) {
  auto size = catalogue_size(location.database);
  if (!size) return fail(size.error());
  // An empty file is no catalogue: opening it would build an empty schema without a name.
  if (size->value_or(0) == 0) return fail(Error(ErrorKind::DatabaseNotExist));
  log::database().info("Open database in `{}`", location.database.native());
  auto opened = sql::open(location.database.native());
  if (!opened) return fail(opened.error());
  Connection connection(opened->release());
  sqlite3* db = connection.get();
  if (auto ok = migrate(db); !ok) return fail(ok.error());
  if (auto ok = set_synchronous(db); !ok) return fail(ok.error());

  // Every table is read from one snapshot, so a run that commits meanwhile cannot leave this
  // tree half before and half after its change.
  auto snapshot = sql::Transaction::begin(db);
  if (!snapshot) return fail(snapshot.error());
  auto head = rows::read_catalogue_head(db);
  if (!head) return fail(head.error());
  std::vector<Collection> collections = loaders::collections_of(*head);
  std::unique_ptr<WalkAhead> walk = ahead && size->value_or(0) >= ahead->catalogue_bytes
                                        ? start_walk_ahead(collections, *ahead)
                                        : nullptr;
  std::size_t rows = 0;
  if (what == FileLoading::Unlisted) {
    if (auto ok = loaders::load_unlisted(db, collections); !ok) return fail(ok.error());
  } else {
    auto files = loaders::read_file_rows(db, collections, what);
    if (!files) return fail(files.error());
    rows = files->rows;
    if (auto ok = loaders::build_trees(db, collections, *files, what, location.thumbnails); !ok) {
      return fail(ok.error());
    }
  }
  TagIndex tags;
  if (what == FileLoading::Every) {
    auto read = tag_rows::read_tags(db);
    if (!read) return fail(read.error());
    tags = std::move(*read);
  }
  auto version = data_version(db);
  if (!version) return fail(version.error());
  if (what != FileLoading::Later) {
    if (auto ok = snapshot->commit(); !ok) return fail(ok.error());
  }
  Database database(std::move(head->name), std::move(collections), location.thumbnails,
                    std::move(connection));
  database.data_version_ = *version;
  database.thumbnails_listed_ = what != FileLoading::Unlisted;
  database.tags_ = std::move(tags);
  database.walk_ahead_ = std::move(walk);
  if (what == FileLoading::Later) {
    // The files still to read come from the same snapshot, which stays open until then.
    database.snapshot_ = std::make_unique<sql::Transaction>(std::move(*snapshot));
    database.rows_ = rows;
  }
  return database;
}

Result<PendingFiles> Database::read_files(std::atomic<std::size_t>& rows_read,
                                          const std::atomic<bool>& stop,
                                          const std::atomic<bool>* check_only) const {
  if (!snapshot_) return PendingFiles{};
  // Each row becomes its file at once, in room made for its folder's files: a catalogue of a
  // million files is never held twice.
  PendingFiles pending;
  std::unordered_map<std::int64_t, std::pair<const Folder*, std::vector<File>*>> targets;
  for (const Collection& collection : collections_) {
    loaders::reserve_later_files(collection.folder, pending, targets);
  }
  auto read = loaders::for_each_file_row(connection_.get(), [&](rows::FileColumns& row) -> Status {
    if (stop.load(std::memory_order_relaxed)) {
      return fail(Error::sqlite("Reading the files was stopped"));
    }
    rows_read.fetch_add(1, std::memory_order_relaxed);
    if (check_only != nullptr && check_only->load(std::memory_order_relaxed)) return {};
    const auto target = targets.find(row.parent);
    if (target == targets.end()) return {};
    row.datas.filename = Utf8Path(row.filename);
    row.datas.name = std::string(row.name);
    target->second.second->emplace_back(std::move(row.datas), target->second.first->file_folder());
    return {};
  });
  if (!read) return fail(read.error());
  for (const Collection& collection : collections_) {
    const std::string thumbnails =
        collection_thumbnails_in(thumbnails_, collection.name).value_or("").native();
    loaders::finish_later_files(collection.folder, pending, collection.folder.path().parent(),
                                thumbnails);
  }
  if (check_only == nullptr || !check_only->load(std::memory_order_relaxed)) {
    auto tags = tag_rows::read_tags(connection_.get());
    if (!tags) return fail(tags.error());
    pending.tags = std::move(*tags);
  }
  return pending;
}

void Database::attach_files(PendingFiles files) {
  for (Collection& collection : collections_) {
    loaders::place_files(collection.folder, files.by_folder);
  }
  tags_ = std::move(files.tags);
  snapshot_.reset();
}

Result<std::vector<std::string>> Database::collection_names_default() {
  auto location = get_default_dirs();
  if (!location) return fail(location.error());
  return collection_names(*location);
}

Result<std::vector<std::string>> Database::collection_names(const CatalogueLocation& location) {
  auto size = catalogue_size(location.database);
  if (!size) return fail(size.error());
  if (size->value_or(0) == 0) return fail(Error(ErrorKind::DatabaseNotExist));
  auto opened = sql::open(location.database.native());
  if (!opened) return fail(opened.error());
  const Connection connection(opened->release());
  sqlite3* db = connection.get();
  if (auto ok = migrate(db); !ok) return fail(ok.error());

  // The order of the full load, which reads the table without ORDER BY: by row id.
  auto query = sql::Statement::prepare(db, "SELECT name FROM `Collections` ORDER BY rowid");
  if (!query) return fail(query.error());
  std::vector<std::string> names;
  auto read = query->for_each_row([&names](const sql::Statement& row) -> Status {
    names.emplace_back(row.text(0));
    return {};
  });
  if (!read) return fail(read.error());
  return names;
}

Result<fs::path> Database::collection_thumbnails(const Collection& collection) const {
  return collection_thumbnails_in(thumbnails_, collection.name);
}

Result<fs::path> collection_thumbnails_in(const fs::path& thumbnails, std::string_view name) {
  const bool usable = !name.empty() && name != "." && name != ".." &&
                      name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
  if (!usable) {
    return fail(Error(ErrorKind::Path,
                      ErrorCause::text(fmt::format(
                          "The collection name \"{}\" cannot name a thumbnails folder: it must "
                          "not be empty, \".\" or \"..\", nor hold \"/\"",
                          log::escaped(name)))));
  }
  return thumbnails / name;
}

Status Database::close() && {
  snapshot_.reset();
  collections_.clear();
  sqlite3* db = connection_.release();
  if (db == nullptr) return {};
  if (sqlite3_close(db) != SQLITE_OK) {
    Error error = sql::last_error(db);
    sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  return {};
}

Utf8Path thumbnail_directory(std::string_view collection_thumbnails, std::string_view base,
                             std::string_view folder) {
  std::string_view relative = folder;
  if (starts_with_path(folder, base)) {
    relative.remove_prefix(base.size());
    while (relative.starts_with('/')) relative.remove_prefix(1);
  }
  Utf8Path path(collection_thumbnails);
  return relative.empty() ? path : path / relative;
}

std::unordered_set<std::string> thumbnail_names(const Utf8Path& directory) {
  std::unordered_set<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return names;
  const Handle<DIR, closedir> owner(listing);
  while (const dirent* entry = readdir(listing)) names.emplace(entry->d_name);
  return names;
}

Utf8Path thumbnail_path(std::string_view collection_thumbnails, std::string_view base,
                        std::string_view file, bool full_name) {
  const Utf8Path path(file);
  return thumbnail_directory(collection_thumbnails, base, path.parent()) /
         (full_name ? full_thumbnail_name(path.filename()) : thumbnail_name(path.filename()));
}

ThumbnailNames thumbnail_names_of(const Folder& folder) {
  std::vector<std::string_view> names;
  names.reserve(folder.files().size());
  for (const File& file : folder.files()) names.push_back(file.filename.filename());
  return ThumbnailNames(names);
}

namespace {

void add_full_names(const Folder& folder, std::unordered_set<const File*>& full) {
  if (folder.files().size() > 1) {
    const ThumbnailNames names = thumbnail_names_of(folder);
    for (const File& file : folder.files()) {
      if (names.full(file.filename.filename())) full.insert(&file);
    }
  }
  for (const Folder& child : folder.folders()) add_full_names(child, full);
}

}  // namespace

std::unordered_set<const File*> files_with_full_thumbnail_names(const Folder& folder) {
  std::unordered_set<const File*> full;
  add_full_names(folder, full);
  return full;
}

}  // namespace plimo
