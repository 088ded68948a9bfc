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
#include "store/migrations.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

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

// The rows read for each folder, by the folder's row id, their names not yet joined to it.
using FileMap = std::unordered_map<std::int64_t, std::vector<file::Datas>>;
using FolderMap = std::unordered_map<std::int64_t, std::vector<folder::Datas>>;

using namespace rows;

// The error of the first row, in time order, that does not read. The loader goes over the
// table in row order, which needs no sort; only when a row fails is the table read again in
// time order, so the error named is the one a load in time order meets first.
Error first_failing_row(sqlite3* db, Error found) {
  auto query = sql::Statement::prepare(db, std::string(kFileColumns).append(" ORDER BY time"));
  if (!query) return query.error();
  std::optional<Error> first;
  auto read = query->for_each_row([&first](const sql::Statement& row) -> Status {
    auto checked = read_file_columns(row);
    if (checked) return {};
    first = checked.error();
    return fail(checked.error());
  });
  if (first) return *first;
  if (!read) return read.error();
  return found;
}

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

// The row ids of the Files table from the first row to the last of the collections' own folders:
// the stretch of the table that holds every row of theirs.
struct RowSpan {
  std::int64_t first = INT64_MAX;
  std::int64_t last = INT64_MIN;

  [[nodiscard]] bool empty() const noexcept { return first > last; }
};

// Counts the rows of the Files table, and by folder those outside `roots`, reading nothing but
// each row's id and folder: far less than reading and checking every row. `root_rows` gets the
// span of the rows of `roots`.
Result<std::size_t> count_files(sqlite3* db, const std::unordered_set<std::int64_t>& roots,
                                std::unordered_map<std::int64_t, std::size_t>& later,
                                RowSpan& root_rows) {
  auto query = sql::Statement::prepare(db, "SELECT parent, id FROM `Files`");
  if (!query) return fail(query.error());
  std::size_t rows = 0;
  std::int64_t last = 0;
  std::size_t* last_count = nullptr;
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    ++rows;
    // A parent that is no integer fails when the rows are read and checked.
    if (row.column_type(0) != SQLITE_INTEGER) return {};
    const std::int64_t parent = row.int64(0);
    // Rows of one folder tend to lie together.
    if (last_count == nullptr || parent != last) {
      if (roots.contains(parent)) {
        const std::int64_t id = row.int64(1);
        root_rows.first = std::min(root_rows.first, id);
        root_rows.last = std::max(root_rows.last, id);
        last_count = nullptr;
        return {};
      }
      last = parent;
      last_count = &later[parent];
    }
    ++*last_count;
    return {};
  });
  if (!read) return fail(read.error());
  return rows;
}

// Puts the files read for a folder, in row order and sharing the folder's text, in time order,
// and gives them their thumbnails from one listing of the folder's thumbnail directory, which is
// far cheaper than a look-up of each thumbnail's full path.
void sort_by_time(std::vector<File>& files) {
  // SQLite's sort by time keeps the row order among equal times, and so does this one.
  std::stable_sort(files.begin(), files.end(),
                   [](const File& left, const File& right) { return left.time < right.time; });
}

void finish_files(const Folder& folder, std::vector<File>& files, std::string_view base,
                  std::string_view thumbnails) {
  sort_by_time(files);
  if (thumbnails.empty()) return;  // the collection has no thumbnails folder
  const Utf8Path directory = thumbnail_directory(thumbnails, base, folder.path().native());
  const std::unordered_set<std::string> present = thumbnail_names(directory);
  if (present.empty()) return;
  // The thumbnails of a folder share the text of their directory.
  const SharedText shared_directory(directory.native());
  std::vector<std::string_view> filenames;
  filenames.reserve(files.size());
  for (const File& file : files) filenames.push_back(file.filename.filename());
  const ThumbnailNames names(filenames);
  for (File& file : files) {
    const std::string_view filename = file.filename.filename();
    const bool full = names.full(filename);
    if (present.contains(full ? full_thumbnail_name(filename) : thumbnail_name(filename))) {
      file.set_thumbnail_in(shared_directory, full);
    }
  }
}

void attach_files(Folder& folder, std::vector<file::Datas> rows, std::string_view base,
                  std::string_view thumbnails) {
  std::vector<File>& files = folder.files_mut();
  files.reserve(rows.size());
  for (file::Datas& row : rows) files.emplace_back(std::move(row), folder.file_folder());
  rows = {};
  finish_files(folder, files, base, thumbnails);
}

Status read_folder(Folder& folder, FolderMap& folders, FileMap* files, std::string_view base,
                   std::string_view thumbnails, std::size_t depth) {
  if (depth > kMaxFolderDepth) {
    return fail(Error::sqlite(fmt::format("Folders nest deeper than {} levels below `{}`",
                                          kMaxFolderDepth, log::escaped(base))));
  }
  if (files != nullptr) {
    if (auto node = files->extract(folder.id)) {
      attach_files(folder, std::move(node.mapped()), base, thumbnails);
    }
  }
  if (auto node = folders.extract(folder.id)) {
    for (folder::Datas& datas : node.mapped()) folder.add_folder(std::move(datas));
  }
  for (Folder& child : folder.folders_mut()) {
    if (auto ok = read_folder(child, folders, files, base, thumbnails, depth + 1); !ok) return ok;
  }
  return {};
}

// Notes in each folder how many of its files a later read brings.
void mark_later_files(Folder& folder, const std::unordered_map<std::int64_t, std::size_t>& later) {
  if (const auto found = later.find(folder.id); found != later.end()) {
    folder.set_later_files(found->second);
  }
  for (Folder& child : folder.folders_mut()) mark_later_files(child, later);
}

// Reads the rows of the Folders table below the collections' own folders, by parent.
Status read_folder_rows(sqlite3* db, FolderMap& folders) {
  auto query = sql::Statement::prepare(
      db, "SELECT parent,id,name FROM `Folders` WHERE parent IS NOT NULL ORDER BY name");
  if (!query) return fail(query.error());
  return query->for_each_row([&folders](const sql::Statement& row) -> Status {
    auto parent = required_integer(row, 0, "parent");
    auto id = required_integer(row, 1, "id");
    auto folder_name = required_text(row, 2, "name");
    if (!parent) return fail(parent.error());
    if (!id) return fail(id.error());
    if (!folder_name) return fail(folder_name.error());
    if (auto ok = check_name(*folder_name, "Folders.name"); !ok) return ok;
    folders[*parent].push_back(folder::Datas{std::string(*folder_name), *id});
    return {};
  });
}

void index_folders(Folder& folder, std::unordered_map<std::int64_t, Folder*>& by_id) {
  by_id.emplace(folder.id, &folder);
  for (Folder& child : folder.folders_mut()) index_folders(child, by_id);
}

void sort_files_by_time(Folder& folder) {
  sort_by_time(folder.files_mut());
  for (Folder& child : folder.folders_mut()) sort_files_by_time(child);
}

// The load that lists no thumbnail directory. The folder trees are built first, so that each
// Files row becomes its file at once, in its folder: the rows are not held a second time on the
// way. The errors are those of the other loads: a damaged Files row fails the load before a
// damaged Folders row or a runaway nesting does.
Status load_unlisted(sqlite3* db, std::vector<Collection>& collections) {
  FolderMap folder_rows;
  Status folders_read = read_folder_rows(db, folder_rows);
  Status trees_built;
  std::unordered_map<std::int64_t, Folder*> by_id;
  if (folders_read) {
    for (Collection& collection : collections) {
      trees_built = read_folder(collection.folder, folder_rows, nullptr,
                                collection.folder.path().parent(), {}, 0);
      if (!trees_built) break;
    }
    if (trees_built) {
      for (Collection& collection : collections) index_folders(collection.folder, by_id);
    }
  }
  // The rows of one folder tend to lie together: each run of them is gathered, then made into
  // files in room made for the whole run, so that most folders allocate their files once.
  std::vector<file::Datas> run;
  std::int64_t run_parent = 0;
  Folder* run_folder = nullptr;
  const auto place_run = [&run, &run_folder] {
    if (run_folder != nullptr) {
      std::vector<File>& files = run_folder->files_mut();
      const std::size_t needed = files.size() + run.size();
      if (needed > files.capacity()) files.reserve(std::max(needed, 2 * files.capacity()));
      for (file::Datas& datas : run)
        files.emplace_back(std::move(datas), run_folder->file_folder());
    }
    run.clear();
  };
  auto read = for_each_file_row(db, [&](FileColumns& row) -> Status {
    if (run.empty() || row.parent != run_parent) {
      place_run();
      const auto found = by_id.find(row.parent);
      run_parent = row.parent;
      run_folder = found == by_id.end() ? nullptr : found->second;
    }
    if (run_folder == nullptr) return {};
    row.datas.filename = Utf8Path(row.filename);
    row.datas.name = std::string(row.name);
    run.push_back(std::move(row.datas));
    return {};
  });
  if (!read) return read;
  place_run();
  if (!folders_read) return folders_read;
  if (!trees_built) return trees_built;
  for (Collection& collection : collections) sort_files_by_time(collection.folder);
  return {};
}

// Makes room for the files a later read brings to each folder of a tree, and notes where the
// rows of each folder go.
void reserve_later_files(
    const Folder& folder, PendingFiles& pending,
    std::unordered_map<std::int64_t, std::pair<const Folder*, std::vector<File>*>>& targets) {
  if (folder.later_files() > 0) {
    std::vector<File>& files = pending.by_folder[folder.id];
    files.reserve(folder.later_files());
    targets.emplace(folder.id, std::pair{&folder, &files});
  }
  for (const Folder& child : folder.folders()) reserve_later_files(child, pending, targets);
}

// Puts the files read later for each folder of a tree in their final form.
void finish_later_files(const Folder& folder, PendingFiles& pending, std::string_view base,
                        std::string_view thumbnails) {
  if (folder.later_files() > 0) {
    finish_files(folder, pending.by_folder[folder.id], base, thumbnails);
  }
  for (const Folder& child : folder.folders()) {
    finish_later_files(child, pending, base, thumbnails);
  }
}

void place_files(Folder& folder, std::unordered_map<std::int64_t, std::vector<File>>& files) {
  if (folder.later_files() > 0) {
    if (auto node = files.extract(folder.id)) folder.files_mut() = std::move(node.mapped());
    folder.set_later_files(0);
  }
  for (Folder& child : folder.folders_mut()) place_files(child, files);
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
  return *this;
}

Database::~Database() = default;

Result<Database> Database::new_default(std::string_view name) {
  auto location = get_default_dirs();
  if (!location) return fail(location.error());
  return create(*location, name);
}

Result<Database> Database::open_default(FileLoading what) {
  auto location = get_default_dirs();
  if (!location) return fail(location.error());
  return open(*location, what);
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

Result<rows::CatalogueHead> rows::read_catalogue_head(sqlite3* db) {
  auto& log = log::database();
  CatalogueHead head;
  auto name_query = sql::Statement::prepare(db, "SELECT name from `Informations`");
  if (!name_query) return fail(name_query.error());
  if (auto ok = name_query->step_row(); !ok) return fail(ok.error());
  auto name = required_text(*name_query, 0, "name");
  if (!name) return fail(name.error());
  head.name = std::string(*name);

  SPDLOG_LOGGER_DEBUG(&log, "Get collections");
  auto query = sql::Statement::prepare(db, "SELECT * FROM `Collections`");
  auto root_query =
      sql::Statement::prepare(db, "SELECT id, name FROM `Folders` WHERE collection=?");
  if (!query) return fail(query.error());
  if (!root_query) return fail(root_query.error());
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    auto id = required_integer(row, 0, "id");
    if (!id) return fail(id.error());
    auto name_text = required_text(row, 1, "Collections.name");
    if (!name_text) return fail(name_text.error());
    std::string collection_name(*name_text);
    root_query->bind(1, *id);
    if (auto ok = root_query->step_row(); !ok) return fail(ok.error());
    auto root_id = required_integer(*root_query, 0, "id");
    auto root_path = required_text(*root_query, 1, "name");
    if (!root_id) return fail(root_id.error());
    if (!root_path) return fail(root_path.error());
    Utf8Path path{*root_path};
    root_query->reset();
    if (path.native().find_first_not_of('/') == std::string::npos) {
      // The thumbnails of a collection are laid out relative to its directory's parent; a
      // file-system root has none.
      return fail(Error::sqlite(fmt::format("Collection {} has no parent directory: `{}`",
                                            collection_name, path.native())));
    }
    head.collections.push_back(
        CollectionRow{*id, std::move(collection_name), *root_id, std::move(path)});
    return {};
  });
  if (!read) return fail(read.error());
  return head;
}

Result<Database> Database::open(const CatalogueLocation& location, FileLoading what) {
  auto size = catalogue_size(location.database);
  if (!size) return fail(size.error());
  // An empty file is no catalogue: opening it would build an empty schema without a name.
  if (size->value_or(0) == 0) return fail(Error(ErrorKind::DatabaseNotExist));
  auto& log = log::database();
  log.info("Open database in `{}`", location.database.native());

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
  auto head = read_catalogue_head(db);
  if (!head) return fail(head.error());
  std::string catalogue_name = std::move(head->name);
  std::vector<Collection> collections;
  collections.reserve(head->collections.size());
  for (CollectionRow& row : head->collections) {
    collections.emplace_back(row.id, row.name, Folder(std::move(row.root), row.root_id));
  }

  if (what == FileLoading::Unlisted) {
    SPDLOG_LOGGER_DEBUG(&log, "Get folders and files");
    if (auto ok = load_unlisted(db, collections); !ok) return fail(ok.error());
    auto version = data_version(db);
    if (!version) return fail(version.error());
    if (auto ok = snapshot->commit(); !ok) return fail(ok.error());
    Database database(std::move(catalogue_name), std::move(collections), location.thumbnails,
                      std::move(connection));
    database.data_version_ = *version;
    database.thumbnails_listed_ = false;
    return database;
  }

  SPDLOG_LOGGER_DEBUG(&log, "Get files datas");
  // `list` shows collections only and keeps no file, but reads and checks every row, so that a
  // damaged row fails it as it fails every command. The browser reads and checks the files of
  // the collections' own folders, which its first frame shows, and only counts the others by
  // folder: read_files() reads and checks them, and a damaged row among them ends the browser
  // with the same error.
  std::unordered_set<std::int64_t> roots;
  for (const Collection& collection : collections) roots.insert(collection.folder.id);
  const bool counted = what == FileLoading::Later && !collections.empty();
  FileMap files;
  std::unordered_map<std::int64_t, std::size_t> later;
  std::size_t rows = 0;
  const auto keep = [&files](FileColumns& row) -> Status {
    row.datas.filename = Utf8Path(row.filename);
    row.datas.name = std::string(row.name);
    files[row.parent].push_back(std::move(row.datas));
    return {};
  };
  if (counted) {
    RowSpan root_rows;
    auto count = count_files(db, roots, later, root_rows);
    if (!count) return fail(count.error());
    rows = *count;
    // The rows of the collections' own folders are read from their stretch of the table alone,
    // in row order as before; a catalogue whose collections hold no file of their own reads none.
    if (!root_rows.empty()) {
      std::string where = fmt::format(" WHERE id BETWEEN {} AND {} AND parent IN (",
                                      root_rows.first, root_rows.last);
      for (const Collection& collection : collections) {
        where += fmt::format("{}{}", where.back() == '(' ? "" : ",", collection.folder.id);
      }
      where += ')';
      if (auto read = for_each_file_row(db, keep, where); !read) return fail(read.error());
    }
  } else {
    auto read = for_each_file_row(db, [&](FileColumns& row) -> Status {
      ++rows;
      if (what == FileLoading::None) return {};
      if (what == FileLoading::Later && !roots.contains(row.parent)) {
        ++later[row.parent];
        return {};
      }
      return keep(row);
    });
    if (!read) return fail(read.error());
  }
  FileMap* kept = what == FileLoading::None ? nullptr : &files;

  SPDLOG_LOGGER_DEBUG(&log, "Get folders datas");
  FolderMap folders;
  if (auto read = read_folder_rows(db, folders); !read) return fail(read.error());

  SPDLOG_LOGGER_DEBUG(&log, "Get files and folders");
  for (Collection& collection : collections) {
    // A collection whose name cannot name its thumbnails folder shows none.
    const std::string thumbnails =
        collection_thumbnails_in(location.thumbnails, collection.name).value_or("").native();
    if (auto ok = read_folder(collection.folder, folders, kept, collection.folder.path().parent(),
                              thumbnails, 0);
        !ok) {
      return fail(ok.error());
    }
  }
  auto version = data_version(db);
  if (!version) return fail(version.error());
  if (what == FileLoading::Later) {
    for (Collection& collection : collections) mark_later_files(collection.folder, later);
  } else if (auto ok = snapshot->commit(); !ok) {
    return fail(ok.error());
  }
  Database database(std::move(catalogue_name), std::move(collections), location.thumbnails,
                    std::move(connection));
  database.data_version_ = *version;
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
    reserve_later_files(collection.folder, pending, targets);
  }
  auto read = for_each_file_row(connection_.get(), [&](FileColumns& row) -> Status {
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
    finish_later_files(collection.folder, pending, collection.folder.path().parent(), thumbnails);
  }
  return pending;
}

void Database::attach_files(PendingFiles files) {
  for (Collection& collection : collections_) place_files(collection.folder, files.by_folder);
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
