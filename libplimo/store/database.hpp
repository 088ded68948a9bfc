#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "model/collection.hpp"
#include "model/progress.hpp"
#include "model/tags.hpp"
#include "model/thumbnail_name.hpp"

struct sqlite3;

namespace plimo::sql {
class Transaction;
}  // namespace plimo::sql

namespace plimo {

// Where the catalogue database and the thumbnails live.
struct CatalogueLocation {
  std::filesystem::path database;    // .../collections.db3
  std::filesystem::path thumbnails;  // .../thumbnails
};

// The per-user locations, after creating the data and thumbnails directories with every
// missing parent.
[[nodiscard]] Result<CatalogueLocation> get_default_dirs();

// Creates the directories of a location (the database's folder and the thumbnails folder).
[[nodiscard]] Status create_dirs(const CatalogueLocation& location);

// Which files a thumbnail batch renders.
enum class ThumbnailSelection : std::uint8_t {
  Every,    // every file of the collection
  Missing,  // files without a thumbnail, or whose thumbnail is older than the file
};

// What a load of the catalogue keeps of the Files table. Every, Unlisted and None read and
// check every row, so a damaged row fails each of them the same. Later reads and checks the rows
// of the collections' own folders; read_files() reads and checks the others, and fails on a
// damaged row with the error a load that reads every row gives.
enum class FileLoading : std::uint8_t {
  Every,     // every file, in its folder
  None,      // no file: for what shows collections and folders only
  Later,     // the files of the collections' own folders; the others come from read_files()
  Unlisted,  // every file, in its folder, without its thumbnail: the thumbnail directories are
             // not listed. For an update, which looks for the thumbnail of a file it deletes.
};

// An update about to run, named before the catalogue is opened (see Database::open).
struct UpdateAhead {
  std::string collection;                          // the first collection of this name
  std::optional<std::filesystem::path> subfolder;  // as update() takes it
  // The walk starts ahead only for a catalogue file of this size or more: a smaller one loads
  // in less time than a thread of the pool takes to start.
  std::uintmax_t catalogue_bytes = std::uintmax_t{1} << 20;
};

struct WalkAhead;

// Files read after the load, in their final form, by the row id of their folder.
struct PendingFiles {
  std::unordered_map<std::int64_t, std::vector<File>> by_folder;
  TagIndex tags;
};

// The library's start-up, which starts nothing: gexiv2 (with its logging muted and GLib's
// warnings routed into our log), the geocoder and the time-zone finder each start on first use,
// once per process. Kept so that a program states where the library's life begins.
[[nodiscard]] Status init();

// The catalogue handle: its name, every collection loaded in catalogue order, the thumbnails
// directory and the SQLite connection it owns. The connection is used only by the thread that
// holds the handle.
class Database {
 public:
  // Creates the per-user catalogue; fails with DatabaseAlreadyExist when it is there.
  [[nodiscard]] static Result<Database> new_default(std::string_view name);
  // Opens and loads the per-user catalogue; fails with DatabaseNotExist when it is missing.
  // With `ahead`, the walk of the directory that update will visit starts on the work pool as
  // soon as the collections are read, and reads the tree while the rows load; the update of
  // that collection and folder then visits it. It only reads directories: what the update
  // reports, and when, is the same.
  [[nodiscard]] static Result<Database> open_default(FileLoading what = FileLoading::Every,
                                                     const UpdateAhead* ahead = nullptr);

  // The same at a given location (the directories must exist).
  [[nodiscard]] static Result<Database> create(const CatalogueLocation& location,
                                               std::string_view name);
  [[nodiscard]] static Result<Database> open(const CatalogueLocation& location,
                                             FileLoading what = FileLoading::Every,
                                             const UpdateAhead* ahead = nullptr);

  // The collection names of a catalogue in catalogue order, read without loading any folder
  // or file: `list --names` serves shell completion, which runs it at every Tab.
  [[nodiscard]] static Result<std::vector<std::string>> collection_names_default();
  [[nodiscard]] static Result<std::vector<std::string>> collection_names(
      const CatalogueLocation& location);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  [[nodiscard]] std::span<const Collection> collections() const noexcept { return collections_; }

  [[nodiscard]] std::span<Collection> collections_mut() noexcept { return collections_; }

  [[nodiscard]] const std::filesystem::path& thumbnails_dir() const noexcept { return thumbnails_; }

  // Where the catalogue lies: its database file, as the connection opened it, and the
  // thumbnails directory.
  [[nodiscard]] CatalogueLocation location() const;

  // The thumbnails directory of one collection; a Path error when its name, as the catalogue
  // holds it, cannot name one folder in the thumbnails directory.
  [[nodiscard]] Result<std::filesystem::path> collection_thumbnails(
      const Collection& collection) const;

  // The ratings, labels and keywords of the files, by row id: read by the loads that keep every
  // file (Every, and Later once its files are attached), kept in line by update and metadata.
  [[nodiscard]] const TagIndex& tags() const noexcept { return tags_; }

  [[nodiscard]] TagIndex& tags_mut() noexcept { return tags_; }

  // Whether the load gave the files their thumbnails (every load that keeps files but Unlisted).
  [[nodiscard]] bool thumbnails_listed() const noexcept { return thumbnails_listed_; }

  // Closes the connection now and reports a failure to close.
  [[nodiscard]] Status close() &&;

  // Registers a collection (its directory is not read) and gives its position in the list.
  [[nodiscard]] Result<std::size_t> add_collection(std::string_view name,
                                                   const std::filesystem::path& path);
  // Deletes the collection at `index` with all its rows and its thumbnail directory.
  [[nodiscard]] Status remove_collection(std::size_t index);

  // Brings a collection, or one of its subfolders, in line with its directory on disk.
  [[nodiscard]] Status update(std::size_t index,
                              const std::optional<std::filesystem::path>& subfolder,
                              const ProgressCallback& callback);
  // Reads every file of a collection, or of one of its subfolders, again.
  [[nodiscard]] Status update_metadatas(std::size_t index,
                                        const std::optional<std::filesystem::path>& subfolder,
                                        const ProgressCallback& callback);

  // Renders the thumbnails of a collection's files on every core. A file that cannot be rendered
  // is logged and skipped; a thumbnail directory that cannot be made stops the batch with Io.
  [[nodiscard]] Status generate_thumbnail(std::size_t index, const ProgressCallback& callback,
                                          ThumbnailSelection selection = ThumbnailSelection::Every);

  // Whether files of a FileLoading::Later load are still to read, and how many rows the Files
  // table had when the catalogue was opened.
  [[nodiscard]] bool files_pending() const noexcept { return snapshot_ != nullptr; }

  [[nodiscard]] std::size_t file_rows() const noexcept { return rows_; }

  // Reads the files a FileLoading::Later load left, from the snapshot of that load, counting
  // the rows read. It only reads the tree and the connection, so it may run on another thread
  // while the thread that holds the handle reads the tree and leaves the connection alone. Once
  // `stop` is set it stops at the next row and fails: what it read is then of no use. Once
  // `check_only` is set it goes on reading and checking the rows, but keeps no file: what it
  // read is then of no use either, but its error is that of a damaged row.
  [[nodiscard]] Result<PendingFiles> read_files(
      std::atomic<std::size_t>& rows_read, const std::atomic<bool>& stop,
      const std::atomic<bool>* check_only = nullptr) const;

  // Puts the files read_files() gave in their folders and ends the snapshot.
  void attach_files(PendingFiles files);

  // For tests and tools: the raw connection.
  [[nodiscard]] sqlite3* connection() const noexcept { return connection_.get(); }

 private:
  struct CloseConnection {
    void operator()(sqlite3* db) const noexcept;
  };

  using Connection = std::unique_ptr<sqlite3, CloseConnection>;

  Database(std::string name, std::vector<Collection> collections, std::filesystem::path thumbnails,
           Connection connection);

  // Called first in every transaction that changes the catalogue: takes SQLite's write lock
  // (waiting for another writer up to the busy timeout) and fails when another process changed
  // the catalogue since this handle read it, since the loaded tree would no longer match it.
  [[nodiscard]] Status claim_catalogue();

  std::string name_;
  std::vector<Collection> collections_;
  std::filesystem::path thumbnails_;
  Connection connection_;
  // SQLite's count of commits by other connections, when the catalogue was read.
  std::int64_t data_version_ = 0;
  // The read transaction of a FileLoading::Later load, open until its files are attached.
  std::unique_ptr<sql::Transaction> snapshot_;
  std::size_t rows_ = 0;
  bool thumbnails_listed_ = true;
  TagIndex tags_;
  // The walk an UpdateAhead started, until the update it was started for takes it.
  std::unique_ptr<WalkAhead> walk_ahead_;
};

// The thumbnails directory of the collection named `name` in `thumbnails`; a Path error when the
// name cannot name one folder there: empty, "." or "..", or holding "/" (`add` refuses such
// names, but a catalogue edited by hand or by another program may hold one).
[[nodiscard]] Result<std::filesystem::path> collection_thumbnails_in(
    const std::filesystem::path& thumbnails, std::string_view name);

// Where the thumbnail of `file` lies: the collection's thumbnails directory, then the file's
// path relative to `base` (the parent of the collection's directory), with its last extension
// replaced by "avif", or with ".avif" added when the thumbnail has the full name (see
// ThumbnailNames).
[[nodiscard]] Utf8Path thumbnail_path(std::string_view collection_thumbnails, std::string_view base,
                                      std::string_view file, bool full_name = false);

// The files below `folder` whose thumbnails have the full name: those whose short name another
// file of their folder would claim too (see ThumbnailNames).
[[nodiscard]] std::unordered_set<const File*> files_with_full_thumbnail_names(const Folder& folder);

// The thumbnail names of the files of one folder.
[[nodiscard]] ThumbnailNames thumbnail_names_of(const Folder& folder);

// The thumbnail directory of a folder of the collection: the same layout without the file name.
[[nodiscard]] Utf8Path thumbnail_directory(std::string_view collection_thumbnails,
                                           std::string_view base, std::string_view folder);

// The names in a thumbnail directory, listed once for all its files; none when it cannot be read
// (it usually does not exist).
[[nodiscard]] std::unordered_set<std::string> thumbnail_names(const Utf8Path& directory);

}  // namespace plimo
