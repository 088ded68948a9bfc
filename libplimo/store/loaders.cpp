#include "store/loaders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "platform/log.hpp"

namespace plimo {

Result<rows::CatalogueHead> rows::read_catalogue_head(sqlite3* db) {
  using namespace rows;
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

namespace loaders {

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

namespace {

// The row ids of the Files table from the first row to the last of the collections' own folders:
// the stretch of the table that holds every row of theirs.
struct RowSpan {
  std::int64_t first = INT64_MAX;
  std::int64_t last = INT64_MIN;

  [[nodiscard]] bool empty() const noexcept { return first > last; }
};

// Counts the rows of the Files table, and by folder those outside `roots`, from the index of
// the files by folder: SQLite counts each folder's entries itself, and reads no row of the table.
// `root_rows` gets the span of the rows of `roots`.
Result<std::size_t> count_files(sqlite3* db, const std::unordered_set<std::int64_t>& roots,
                                std::unordered_map<std::int64_t, std::size_t>& later,
                                RowSpan& root_rows) {
  auto query = sql::Statement::prepare(
      db, "SELECT parent, count(*), min(id), max(id) FROM `Files` GROUP BY parent");
  if (!query) return fail(query.error());
  std::size_t rows = 0;
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    const auto count = static_cast<std::size_t>(row.int64(1));
    rows += count;
    // A parent that is no integer fails when the rows are read and checked.
    if (row.column_type(0) != SQLITE_INTEGER) return {};
    const std::int64_t parent = row.int64(0);
    if (roots.contains(parent)) {
      root_rows.first = std::min(root_rows.first, row.int64(2));
      root_rows.last = std::max(root_rows.last, row.int64(3));
      return {};
    }
    later[parent] += count;
    return {};
  });
  if (!read) return fail(read.error());
  return rows;
}

// Puts the files read for a folder, in row order and sharing the folder's text, in time order,
// and gives them their thumbnails from one listing of the folder's thumbnail directory, which is
// far cheaper than a look-up of each thumbnail's full path.
void sort_by_time(std::vector<File>& files) {
  const auto earlier = [](const File& left, const File& right) { return left.time < right.time; };
  // Rows are mostly added in the order of their names, which is often that of their times: a
  // folder in order already is left as it is, without a sort's buffer and moves.
  if (std::is_sorted(files.begin(), files.end(), earlier)) return;
  // SQLite's sort by time keeps the row order among equal times, and so does this one.
  std::stable_sort(files.begin(), files.end(), earlier);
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

}  // namespace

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

std::vector<Collection> collections_of(CatalogueHead& head) {
  std::vector<Collection> collections;
  collections.reserve(head.collections.size());
  for (CollectionRow& row : head.collections) {
    collections.emplace_back(row.id, row.name, Folder(std::move(row.root), row.root_id));
  }
  return collections;
}

Result<FileRows> read_file_rows(sqlite3* db, const std::vector<Collection>& collections,
                                FileLoading what) {
  SPDLOG_LOGGER_DEBUG(&log::database(), "Get files datas");
  // `list` shows collections only and keeps no file, but reads and checks every row, so that a
  // damaged row fails it as it fails every command. The browser reads and checks the files of
  // the collections' own folders, which its first frame shows, and only counts the others by
  // folder: read_files() reads and checks them, and a damaged row among them ends the browser
  // with the same error.
  std::unordered_set<std::int64_t> roots;
  for (const Collection& collection : collections) roots.insert(collection.folder.id);
  FileRows read;
  const auto keep = [&read](FileColumns& row) -> Status {
    row.datas.filename = Utf8Path(row.filename);
    row.datas.name = std::string(row.name);
    read.files[row.parent].push_back(std::move(row.datas));
    return {};
  };
  if (what != FileLoading::Later || collections.empty()) {
    auto all = for_each_file_row(db, [&](FileColumns& row) -> Status {
      ++read.rows;
      if (what == FileLoading::None) return {};
      if (what == FileLoading::Later && !roots.contains(row.parent)) {
        ++read.later[row.parent];
        return {};
      }
      return keep(row);
    });
    if (!all) return fail(all.error());
    return read;
  }
  RowSpan root_rows;
  auto count = count_files(db, roots, read.later, root_rows);
  if (!count) return fail(count.error());
  read.rows = *count;
  // The rows of the collections' own folders are read from their stretch of the table alone,
  // in row order as before; a catalogue whose collections hold no file of their own reads none.
  if (!root_rows.empty()) {
    std::string where =
        fmt::format(" WHERE id BETWEEN {} AND {} AND parent IN (", root_rows.first, root_rows.last);
    for (const Collection& collection : collections) {
      where += fmt::format("{}{}", where.back() == '(' ? "" : ",", collection.folder.id);
    }
    where += ')';
    if (auto own = for_each_file_row(db, keep, where); !own) return fail(own.error());
  }
  return read;
}

Status build_trees(sqlite3* db, std::vector<Collection>& collections, FileRows& rows,
                   FileLoading what, const std::filesystem::path& thumbnails) {
  SPDLOG_LOGGER_DEBUG(&log::database(), "Get folders datas");
  FolderMap folders;
  if (auto read = read_folder_rows(db, folders); !read) return fail(read.error());
  SPDLOG_LOGGER_DEBUG(&log::database(), "Get files and folders");
  FileMap* kept = what == FileLoading::None ? nullptr : &rows.files;
  for (Collection& collection : collections) {
    // A collection whose name cannot name its thumbnails folder shows none.
    const std::string directory =
        collection_thumbnails_in(thumbnails, collection.name).value_or("").native();
    if (auto ok = read_folder(collection.folder, folders, kept, collection.folder.path().parent(),
                              directory, 0);
        !ok) {
      return fail(ok.error());
    }
  }
  if (what == FileLoading::Later) {
    for (Collection& collection : collections) mark_later_files(collection.folder, rows.later);
  }
  return {};
}

}  // namespace loaders
}  // namespace plimo
