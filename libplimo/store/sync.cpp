#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "media/file_info.hpp"
#include "media/sniffer.hpp"
#include "platform/boundary.hpp"
#include "platform/dirs.hpp"
#include "platform/log.hpp"
#include "platform/parallel.hpp"
#include "platform/walker.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"
#include "store/tags.hpp"
#include "store/walk_ahead.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

// Inspection runs on the work pool this many files ahead of the writer; rows, ids, log lines and
// progress events still come out in path order on the calling thread.
constexpr std::size_t kInspectionBatch = 64;

// The walk of an update reads the size and time of the sidecars as it lists their directories.
constexpr WalkOptions kUpdateWalk{&tags::is_sidecar_name, Reading::OnDemand};
constexpr WalkOptions kUpdateWalkAhead{&tags::is_sidecar_name, Reading::Ahead};

// Paths stay plain texts here: a rescan handles every file of the collection, and the
// component lists of std::filesystem::path would cost more than the walk itself.
bool path_less(const std::string& left, const std::string& right) {
  return Utf8Path::compare_paths(left, right) < 0;
}

// The components of `path` below `root`, which it lies under.
std::vector<std::string> components_below(const Utf8Path& root, std::string_view path) {
  std::vector<std::string> parts;
  if (starts_with_path(path, root.native())) path.remove_prefix(root.native().size());
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The directory a run covers: the collection's directory, or a subfolder of it. A relative
// subfolder is joined to the collection's directory. "." and ".." are resolved by the text of the
// path, and the result must stay inside the collection: a walk outside it would otherwise add
// files under folders named "..". Its real location must stay inside too, so that a symbolic
// link cannot lead the walk elsewhere.
Result<fs::path> walk_root(const Utf8Path& root_text, const std::optional<fs::path>& subfolder) {
  const fs::path root(root_text.native());
  if (!subfolder) return root;
  const fs::path joined = subfolder->is_absolute() ? *subfolder : root / *subfolder;
  fs::path normal = joined.lexically_normal();
  if (normal.has_filename() == false && normal != normal.root_path()) {
    normal = normal.parent_path();  // drop a trailing separator
  }
  if (!starts_with_path(normal.native(), root.native())) {
    return fail(Error(ErrorKind::InvalidSubFolder));
  }
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  const fs::path real = error ? fs::path() : fs::canonical(normal, error);
  // A subfolder that does not exist is the walk's own Io failure.
  if (!error && !starts_with_path(real.native(), real_root.native())) {
    return fail(Error(ErrorKind::InvalidSubFolder));
  }
  return normal;
}

// Whether a name on the way from the collection's directory down to `path` is hidden: the walk
// never enters such a folder, and a run that starts inside one sees nothing either.
bool inside_hidden_folder(std::string_view root, std::string_view path) {
  const std::vector<std::string> parts = components_below(Utf8Path(root), path);
  return std::any_of(parts.begin(), parts.end(),
                     [](const std::string& part) { return part.starts_with('.'); });
}

// The operating system's own words of a failure about `path`, without the path, which the log
// line names already.
std::string reason_of(const Error& error, std::string_view path) {
  if (error.source() == nullptr) return std::string(error.message());
  std::string_view reason = error.source()->message;
  if (reason.starts_with(path) && reason.substr(path.size()).starts_with(": ")) {
    reason.remove_prefix(path.size() + 2);
  }
  return log::escaped(reason);
}

std::string display(const std::string& path) { return log::escaped(path); }

std::string display(const Utf8Path& path) { return log::escaped(path.native()); }

std::string display(const FilePath& path) { return log::escaped(path.native()); }

// What a refresh read of one file: its record, and the warnings its sidecars gave.
struct Refreshed {
  Result<file::Datas> info;
  std::vector<std::string> warnings;
};

// Runs `inspect` over `items` on the work pool, a batch at a time, and hands each result to
// `consume` in order on the calling thread, then calls `batch_done` after each batch.
template <class Item, class Inspect, class Consume, class BatchDone>
Status inspect_in_order(const std::vector<Item>& items, Inspect inspect, Consume consume,
                        BatchDone batch_done) {
  std::vector<std::optional<Refreshed>> results;
  for (std::size_t start = 0; start < items.size(); start += kInspectionBatch) {
    const std::size_t end = std::min(items.size(), start + kInspectionBatch);
    results.assign(end - start, std::nullopt);
    parallel_for_each_index(start, end, Split::Balanced, [&](std::size_t i) {
      // The readers turn their libraries' exceptions into errors; whatever still escapes (an
      // allocation that fails) costs this file its row, never the run.
      results[i - start] =
          guarded([&] { return inspect(items[i]); },
                  [](std::string_view reason) -> Refreshed {
                    return {fail(Error::with_text(ErrorKind::Io, std::string(reason))), {}};
                  });
    });
    for (std::size_t i = start; i < end; ++i) {
      if (auto ok = consume(items[i], std::move(*results[i - start])); !ok) return ok;
    }
    if (auto ok = batch_done(); !ok) return ok;
  }
  return {};
}

void delete_empty_folders(sql::Statement& statement, Folder& folder) {
  auto& log = log::utility();
  std::vector<std::size_t> emptied;
  auto& children = folder.folders_mut();
  for (std::size_t i = 0; i < children.size(); ++i) {
    Folder& child = children[i];
    if (!child.folders().empty() || !child.files().empty()) {
      delete_empty_folders(statement, child);
      continue;
    }
    auto changed = statement.bind(1, child.id).execute();
    if (!changed) {
      log.warn("Cannot delete folder `{}` ({})", log::escaped(child.name()),
               changed.error().source() ? changed.error().source()->message : "");
    } else if (*changed == 1) {
      emptied.push_back(i);
    } else {
      log.error("Delete {} entries instead of 1 when deleting folder id {}", *changed, child.id);
    }
  }
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) folder.remove_folder(*it);
}

// Whether a folder below `folder` holds neither files nor folders: an update deletes such
// folders.
bool holds_empty_folder(const Folder& folder) {
  return std::any_of(folder.folders().begin(), folder.folders().end(), [](const Folder& child) {
    return (child.folders().empty() && child.files().empty()) || holds_empty_folder(child);
  });
}

// The statements of one synchronisation, prepared once.
struct SyncStatements {
  sql::Statement delete_file;
  sql::Statement delete_folder;
  sql::Statement insert_folder;
  sql::Statement insert_file;
  tag_rows::TagWriter tags;
};

Result<SyncStatements> prepare_sync(sqlite3* db) {
  auto delete_file = sql::Statement::prepare(db, "DELETE FROM `Files` WHERE `id`=?1");
  if (!delete_file) return fail(delete_file.error());
  auto delete_folder = sql::Statement::prepare(db, "DELETE FROM `Folders` WHERE `id`=?1");
  if (!delete_folder) return fail(delete_folder.error());
  auto insert_folder =
      sql::Statement::prepare(db, "INSERT INTO `Folders` (name, parent) VALUES (?1, ?2)");
  if (!insert_folder) return fail(insert_folder.error());
  auto insert_file = sql::Statement::prepare(
      db,
      "INSERT INTO `Files` (filename, name, time, location_x, location_y, type, res_x, res_y, "
      "duration, parent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert_file) return fail(insert_file.error());
  auto tags = tag_rows::TagWriter::prepare(db);
  if (!tags) return fail(tags.error());
  return SyncStatements{std::move(*delete_file), std::move(*delete_folder),
                        std::move(*insert_folder), std::move(*insert_file), std::move(*tags)};
}

Status expect_one_row(const Result<int>& changed) {
  if (!changed) return fail(changed.error());
  if (*changed != 1) return fail(Error::sqlite(fmt::format("Query changed {} rows", *changed)));
  return {};
}

// Durations are stored in whole milliseconds, rounded to the nearest, so they are compared that
// way too: a finer duration would otherwise differ from the loaded one on every refresh.
std::optional<std::int64_t> duration_ms(const std::optional<Duration>& duration) {
  if (!duration) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(round_to_milliseconds(*duration))
      .count();
}

// Binds ?2..?9 of the file insert and of the metadata update: name, time, position, kind,
// resolution and duration in their stored forms.
void bind_values(sql::Statement& statement, const file::Datas& datas) {
  statement.bind(2, std::string_view(datas.name)).bind(3, to_nanoseconds(datas.time));
  if (datas.position) {
    statement.bind(4, datas.position->x).bind(5, datas.position->y);
  } else {
    statement.bind_null(4).bind_null(5);
  }
  statement.bind(6, static_cast<std::int64_t>(datas.typ));
  if (datas.resolution) {
    statement.bind(7, static_cast<std::int64_t>(datas.resolution->x))
        .bind(8, static_cast<std::int64_t>(datas.resolution->y));
  } else {
    statement.bind_null(7).bind_null(8);
  }
  statement.bind(9, duration_ms(datas.duration));
}

enum class Case : std::uint8_t { Sensitive, Insensitive };

// Whether the last extension is "gpx": exactly so, or in any letter case.
bool has_gpx_extension(std::string_view path, Case letter_case = Case::Sensitive) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot);
  if (letter_case == Case::Sensitive) return extension == ".gpx";
  return extension.size() == 4 &&
         std::equal(extension.begin(), extension.end(), ".gpx", [](char left, char right) {
           return std::tolower(static_cast<unsigned char>(left)) == right;
         });
}

// Whether a media file belongs in the catalogue: images, videos, and GPX tracks by their exact
// lower-case extension.
bool is_catalogued(const Kind& kind, std::string_view path) {
  return kind.category == Category::Image || kind.category == Category::Video ||
         (kind.category == Category::Text && has_gpx_extension(path));
}

// Whether the symbolic link `path` leads to a directory. The walk does not follow it, and the
// catalogue keeps whatever it held below it, as below a directory that cannot be read.
bool is_directory_link(const std::string& path) {
  struct stat status {};

  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What a file not yet catalogued turned out to be: its kind, from the first bytes read, and for
// a file that belongs in the catalogue, what its inspection found in the same bytes.
struct Inspected {
  Result<std::optional<Kind>> kind = std::optional<Kind>();
  std::optional<Result<file::Datas>> info;
  std::vector<std::string> warnings;  // of its sidecars
};

// The tags of the sidecars of the file at `path` among those of its folder, laid over its own.
void add_sidecar_tags(const std::string& path,
                      const std::vector<tags::SidecarFile>* folder_sidecars, FileTags& tags,
                      std::vector<std::string>& warnings) {
  if (folder_sidecars == nullptr) return;
  const std::vector<const tags::SidecarFile*> sidecars =
      tags::sidecars_of(Utf8Path::filename_of(path), *folder_sidecars);
  if (sidecars.empty()) return;
  tags = apply_sidecars(std::move(tags), fs::path(std::string(Utf8Path::parent_of(path))), sidecars,
                        warnings);
}

// Opens a file once: its head is sniffed, and a media file is inspected from the same bytes; the
// sidecars of its folder that are its own are read too.
Inspected inspect_new_file(const std::string& path,
                           const std::vector<tags::SidecarFile>* folder_sidecars) {
  Inspected inspected;
  auto file = FileHead::open(path);
  if (!file) {
    inspected.kind = fail(std::move(file.error()));
    return inspected;
  }
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(file->head())));
  inspected.kind = kind;
  if (!kind || !is_catalogued(*kind, path)) return inspected;
  // The readers turn their libraries' exceptions into errors; whatever still escapes (an
  // allocation that fails) costs this file its row, never the run.
  inspected.info = guarded([&] { return get_files_info(*file, kind); },
                           [](std::string_view reason) -> Result<file::Datas> {
                             return fail(Error::with_text(ErrorKind::Io, std::string(reason)));
                           });
  if (*inspected.info) {
    add_sidecar_tags(path, folder_sidecars, (*inspected.info)->tags, inspected.warnings);
  }
  return inspected;
}

// A file found on disk that the catalogue does not hold yet, with what its inspection found.
struct NewFile {
  std::string path;
  Result<file::Datas> info;
};

// The catalogued files below a walk's root, matched with the walk's entries folder by folder: an
// entry is looked up among the names of the catalogue folder it lies in, which the matcher
// follows down and up as the walk goes, so no full path of the catalogue is built or hashed
// unless its file is missing. A folder's names are kept only while the walk is inside its
// directory: the files it did not find are noted when the walk leaves it, and the room for its
// names serves the next folder.
class CatalogueMatch {
 public:
  // `folder` is the catalogue folder of the walk's root `path`, none when it has no folder yet.
  CatalogueMatch(const Folder* folder, std::string_view path) : root_(folder) {
    push(path, folder);
  }

  // Follows the walk into a directory it reports.
  void enter(std::string_view path) {
    const Folder* parent = folder_of(Utf8Path::parent_of(path));
    const std::string_view name = path.substr(path.rfind('/') + 1);
    push(path, parent != nullptr ? parent->folder(name) : nullptr);
  }

  // Whether the directory of an entry the walk reports has a path of valid UTF-8, which is
  // checked once a directory.
  bool directory_is_utf8(std::string_view path) {
    const std::string_view directory = Utf8Path::parent_of(path);
    folder_of(directory);
    return stack_.back().path == directory ? stack_.back().utf8 : is_valid_utf8(directory);
  }

  // Whether a file the walk reports is catalogued; its row then counts as found on disk. Of
  // several rows of one path (a damaged catalogue) one is found, and the others are missing.
  // The walk gives the names of a directory in order, as the folder's names are kept: each is
  // looked for from where the one before it was.
  bool find(std::string_view path) {
    if (folder_of(Utf8Path::parent_of(path)) == nullptr) return false;
    Level& level = stack_.back();
    std::vector<Name>& names = level.names;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const auto by_name = [](const Name& left, std::string_view right) { return left.name < right; };
    std::size_t at = level.next;
    if (at > 0 && names[at - 1].name >= name) {
      // A name out of the walk's order: looked for among those before.
      at = static_cast<std::size_t>(
          std::lower_bound(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(at), name,
                           by_name) -
          names.begin());
    }
    while (at < names.size() && names[at].name < name) ++at;
    level.next = at;
    for (; at < names.size() && names[at].name == name; ++at) {
      if (!names[at].found) {
        names[at].found = true;
        return true;
      }
    }
    return level.next < names.size() && names[level.next].name == name;
  }

  // The catalogued paths below the walk's root that the walk did not find, one per row. Ends
  // the match.
  [[nodiscard]] std::vector<std::string> missing() {
    while (!stack_.empty()) pop();
    if (root_ != nullptr) add_unvisited(*root_);
    return std::move(missing_);
  }

 private:
  struct Name {
    std::string_view name;
    bool found = false;
  };

  struct Level {
    std::string path;
    const Folder* folder = nullptr;
    std::vector<Name> names;  // the folder's files by name, when there is a folder
    std::size_t next = 0;     // where the walk's last name was looked for
    bool utf8 = true;         // whether the path is valid UTF-8
  };

  void push(std::string_view path, const Folder* folder) {
    Level level;
    if (!spare_.empty()) {
      level = std::move(spare_.back());
      spare_.pop_back();
    }
    level.path.assign(path);
    level.folder = folder;
    level.names.clear();
    level.next = 0;
    level.utf8 = is_valid_utf8(path);
    if (folder != nullptr) {
      visited_.insert(folder);
      level.names.reserve(folder->files().size());
      for (const File& file : folder->files()) {
        level.names.push_back(Name{file.filename.filename()});
      }
      // Files are kept in time order, which is often their names' order too.
      const auto by_name = [](const Name& left, const Name& right) {
        return left.name < right.name;
      };
      if (!std::is_sorted(level.names.begin(), level.names.end(), by_name)) {
        std::sort(level.names.begin(), level.names.end(), by_name);
      }
    }
    stack_.push_back(std::move(level));
  }

  // Leaves the deepest directory: its files not found are missing.
  void pop() {
    Level& level = stack_.back();
    if (level.folder != nullptr) {
      for (const Name& name : level.names) {
        if (!name.found) missing_.push_back((level.folder->path() / name.name).native());
      }
    }
    spare_.push_back(std::move(level));
    stack_.pop_back();
  }

  // The catalogue folder of a directory of the walk: the walk reports a directory before what
  // it holds and goes depth first, so the directory is on the way down from the root.
  const Folder* folder_of(std::string_view directory) {
    while (stack_.size() > 1 && stack_.back().path.size() > directory.size()) pop();
    return stack_.back().path == directory ? stack_.back().folder : nullptr;
  }

  // The files of the folders below `folder` that the walk never entered: all of them missing.
  void add_unvisited(const Folder& folder) {
    if (!visited_.contains(&folder)) {
      for (const File& file : folder.files()) {
        missing_.push_back((folder.path() / file.filename.filename()).native());
      }
    }
    for (const Folder& child : folder.folders()) add_unvisited(child);
  }

  const Folder* root_ = nullptr;
  std::vector<Level> stack_;
  std::vector<Level> spare_;  // levels left, whose room serves again
  std::unordered_set<const Folder*> visited_;
  std::vector<std::string> missing_;
};

// The catalogue folder of `path`, which lies under the collection's directory; none when the
// catalogue has no such folder.
const Folder* folder_at(const Folder& root, std::string_view path) {
  const Folder* folder = &root;
  for (const std::string& part : components_below(root.path(), path)) {
    folder = folder->folder(part);
    if (folder == nullptr) break;
  }
  return folder;
}

// Where the thumbnail of a catalogued file lies, when there is a file there: what a listing of
// its thumbnail directory would have given it.
std::optional<Utf8Path> thumbnail_on_disk(const fs::path& collection_thumbnails, const Folder& root,
                                          const File& file, bool full_name) {
  Utf8Path path = thumbnail_path(collection_thumbnails.native(), root.path().parent(),
                                 file.filename.native(), full_name);

  struct stat status {};

  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  return path;
}

// The file names of the folders a run adds files to or removes files from, as they were before.
// A file's thumbnail changes between its short and its full name when a file of the same stem
// comes or goes (see ThumbnailNames); once the run is committed, the thumbnails on disk follow.
class ThumbnailRenames {
 public:
  // Keeps the names of `folder` (a folder of the catalogue or one about to be added) before its
  // first change, and gives their thumbnail names.
  const ThumbnailNames& before(const Folder* folder, const std::string& path) {
    auto [at, first] = folders_.try_emplace(path);
    if (first) {
      if (folder != nullptr) {
        at->second.names.reserve(folder->files().size());
        for (const File& file : folder->files()) {
          at->second.names.emplace_back(file.filename.filename());
        }
      }
      const std::vector<std::string_view> views(at->second.names.begin(), at->second.names.end());
      at->second.thumbnails = std::make_unique<ThumbnailNames>(views);
    }
    return *at->second.thumbnails;
  }

  // Renames the thumbnails whose name changed, in the folders below `root` that are still there.
  // A thumbnail that is not there leaves none under the new name either: a file there belonged
  // to no file before.
  void apply(const fs::path& collection_thumbnails, Folder& root) {
    auto& log = log::database();
    for (const auto& [path, before] : folders_) {
      // A folder that had no file has no thumbnail to rename.
      if (before.names.empty()) continue;
      Folder* folder = &root;
      for (const std::string& part : components_below(root.path(), path)) {
        folder = folder->folder_mut(part);
        if (folder == nullptr) break;
      }
      if (folder == nullptr) continue;  // emptied and deleted
      const ThumbnailNames after = thumbnail_names_of(*folder);
      const std::unordered_set<std::string_view> known(before.names.begin(), before.names.end());
      for (File& file : folder->files_mut()) {
        const std::string_view name = file.filename.filename();
        const bool full = after.full(name);
        if (!known.contains(name) || before.thumbnails->full(name) == full) continue;
        const Utf8Path from = thumbnail_path(collection_thumbnails.native(), root.path().parent(),
                                             file.filename.native(), !full);
        const Utf8Path to = thumbnail_path(collection_thumbnails.native(), root.path().parent(),
                                           file.filename.native(), full);
        if (::rename(from.c_str(), to.c_str()) == 0) {
          if (file.thumbnail()) file.set_thumbnail(to);
          continue;
        }
        if (errno != ENOENT) {
          log.warn("Cannot rename thumbnail `{}`: {}", display(from), std::strerror(errno));
        }
        if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
          log.warn("Cannot delete thumbnail `{}`: {}", display(to), std::strerror(errno));
        }
        file.set_thumbnail(std::nullopt);
      }
    }
  }

 private:
  struct Names {
    std::vector<std::string> names;
    std::unique_ptr<ThumbnailNames> thumbnails;  // views into names
  };

  std::unordered_map<std::string, Names> folders_;
};

// The files of one folder that a run deletes. Deleting most of a big folder must not cost the
// folder's size once per file: the folder's names go into a table on its first deletion, and its
// files leave it in one pass at the end.
struct Removal {
  std::unordered_map<std::string_view, std::size_t> index_of;
  std::vector<bool> gone;
};

// One update of a collection, step by step: the walk finds the files the catalogue lacks and
// those it holds that are gone, and the writes then delete the ones and add the others.
class UpdateRun {
 public:
  UpdateRun(Folder& root, const fs::path& thumbnails, TagIndex& tags,
            const ProgressCallback& callback)
      : root_(root), thumbnails_(thumbnails), tags_(tags), callback_(callback) {}

  // Visits the walk of `path` (the collection's directory or a folder in it) and keeps as
  // candidates the files the catalogue does not hold. A catalogued path is not read again: what
  // it holds was inspected when it was added, and the metadata refresh reads it anew.
  Status walk_files(const fs::path& path, std::optional<DirectoryWalk> ahead);

  // Opens each candidate once, on the pool and ahead of the progress events, which keep their
  // order: its head is sniffed, and a media file is inspected from the same bytes.
  void inspect_candidates();

  // The catalogued files below the walk that it did not find, but for what could not be read.
  void find_missing_files();

  // Compares the sidecars the walk found below `walk_root` with those `records` hold, folder by
  // folder, and reads again the tags of the catalogued files whose sidecars came, changed or
  // went: only those files are opened.
  void compare_sidecars(const tag_rows::SidecarRecords& records, std::string_view walk_root);

  [[nodiscard]] bool changes(const Folder& root) const {
    return !old_files_.empty() || !new_files_.empty() || sidecars_changed_ ||
           holds_empty_folder(root);
  }

  // Writes the tags read again and the sidecars of the folders whose sidecars changed, once the
  // new files and their folders are in.
  Status write_sidecar_changes(SyncStatements& statements, sqlite3* db);

  // Deletes the missing files' rows and thumbnails. `listed`: the load gave the files their
  // thumbnails.
  void delete_missing_files(sql::Statement& delete_file, bool listed);

  Status add_new_files(SyncStatements& statements, sqlite3* db);

  // Once the run is committed: the thumbnails of files whose names changed follow them, and
  // the tree is put back in order.
  void finish() {
    renames_.apply(thumbnails_, root_);
    // Files are only appended; removals keep the order.
    if (!new_files_.empty()) root_.sort();
  }

 private:
  void delete_file(Folder& owner, Removal& removal, std::string_view path,
                   sql::Statement& delete_statement, bool listed);

  Folder& root_;
  const fs::path& thumbnails_;
  TagIndex& tags_;
  const ProgressCallback& callback_;
  std::optional<CatalogueMatch> catalogue_;
  // The sidecars the walk found, by directory, each list in order of name.
  std::unordered_map<std::string, std::vector<tags::SidecarFile>> sidecars_;

  // Files whose sidecars changed, with their tags read again.
  struct Retagged {
    std::int64_t id = 0;
    FileTags tags;
  };

  std::vector<Retagged> retagged_;
  // The directories whose sidecars are to be recorded: those of catalogue folders whose
  // sidecars changed, and those without a folder yet, which new files may bring.
  std::vector<std::string> sidecar_directories_;
  bool sidecars_changed_ = false;
  std::vector<std::string> candidates_;
  // Loads the image readers' libraries on the pool from the walk's first candidate on.
  TaskGroup image_readers_;
  // How many catalogued files the walk met before each candidate and after the last one: the
  // progress events count them in walk order.
  std::vector<std::size_t> known_before_{0};
  // What cannot be read is not what was deleted: the catalogue keeps the rows of files that
  // cannot be read and of everything below a directory that cannot be read.
  std::vector<std::string> unreadable_;
  std::vector<NewFile> new_files_;
  std::vector<std::string> old_files_;
  ThumbnailRenames renames_;
};

Status UpdateRun::walk_files(const fs::path& path, std::optional<DirectoryWalk> ahead) {
  auto& log = log::database();
  catalogue_.emplace(folder_at(root_, path.native()), path.native());
  if (inside_hidden_folder(root_.path().native(), path.native())) return {};
  DirectoryWalk walk = ahead ? std::move(*ahead) : DirectoryWalk(path, kUpdateWalk);
  // The sidecars of one directory follow each other.
  std::string_view sidecar_directory;
  std::vector<tags::SidecarFile>* directory_sidecars = nullptr;
  return walk.visit([&](WalkEntry&& entry) {
    if (entry.error) {
      log.warn("Cannot read {} `{}`: {}", entry.type == EntryType::Directory ? "directory" : "file",
               display(entry.path), log::escaped(Error::io(entry.error).source()->message));
      unreadable_.push_back(std::move(entry.path));
      return;
    }
    if (entry.type == EntryType::Directory) {
      catalogue_->enter(entry.path);
      return;
    }
    if (!catalogue_->directory_is_utf8(entry.path) ||
        !is_valid_utf8(Utf8Path::filename_of(entry.path))) {
      SPDLOG_LOGGER_DEBUG(&log, "Skip `{}`: its name is not valid UTF-8", display(entry.path));
      return;
    }
    // A sidecar is no media file: it is noted with the size and time the walk read, never
    // opened. One that is no regular file, or whose status could not be read, is passed over.
    if (entry.type != EntryType::Other &&
        tags::is_sidecar_name(Utf8Path::filename_of(entry.path))) {
      if (!entry.status || !entry.status->regular) return;
      const std::string_view directory = Utf8Path::parent_of(entry.path);
      if (directory_sidecars == nullptr || directory != sidecar_directory) {
        const auto [at, added] = sidecars_.try_emplace(std::string(directory));
        sidecar_directory = at->first;
        directory_sidecars = &at->second;
      }
      directory_sidecars->push_back(
          tags::SidecarFile{std::string(Utf8Path::filename_of(entry.path)), entry.status->size,
                            entry.status->modified});
      return;
    }
    if (catalogue_->find(entry.path)) {
      ++known_before_.back();
      return;
    }
    // A FIFO, socket or device is no media file, and opening a device can act on it: it is
    // passed over by the type its directory gives, unopened.
    if (entry.type == EntryType::Other) return;
    if (entry.type == EntryType::Symlink && is_directory_link(entry.path)) {
      log.info("Skip `{}`: a symbolic link to a directory, which is not followed",
               display(entry.path));
      unreadable_.push_back(std::move(entry.path));
      return;
    }
    // A new file is most likely a picture: the libraries that read them load while the walk
    // goes on, rather than at the first picture, when the inspection's threads wait for them.
    if (candidates_.empty()) image_readers_.run(load_image_readers);
    candidates_.push_back(std::move(entry.path));
    known_before_.push_back(0);
  });
}

void UpdateRun::inspect_candidates() {
  auto& log = log::database();
  for (auto& [directory, sidecars] : sidecars_) {
    const auto by_name = [](const tags::SidecarFile& left, const tags::SidecarFile& right) {
      return left.name < right.name;
    };
    if (!std::is_sorted(sidecars.begin(), sidecars.end(), by_name)) {
      std::sort(sidecars.begin(), sidecars.end(), by_name);
    }
  }
  std::vector<std::optional<Inspected>> inspected(candidates_.size());
  parallel_for_each_index(0, candidates_.size(), Split::Balanced, [&](std::size_t i) {
    const auto sidecars = sidecars_.find(std::string(Utf8Path::parent_of(candidates_[i])));
    inspected[i] =
        inspect_new_file(candidates_[i], sidecars == sidecars_.end() ? nullptr : &sidecars->second);
  });
  // The first picture inspected loaded the libraries if no thread of the pool had come to it.
  image_readers_.cancel();
  const auto count_known = [&](std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) callback_(ProgressEvent::increment());
  };
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    count_known(known_before_[i]);
    Inspected& found = *inspected[i];
    const auto& kind = found.kind;
    std::string& path = candidates_[i];
    if (!kind) {
      // The operating system's own words say more here than the kind's message.
      log.warn("Cannot read file `{}`: {}", display(path), reason_of(kind.error(), path));
      unreadable_.push_back(std::move(path));
      continue;
    }
    if (!*kind) continue;
    if (!is_catalogued(**kind, path)) {
      if (has_gpx_extension(path, Case::Insensitive)) {
        SPDLOG_LOGGER_DEBUG(&log, "Skip `{}`: {}", display(path),
                            (**kind).category == Category::Text
                                ? "only a lower-case \".gpx\" extension names a GPX track"
                                : "a GPX track is a text file");
      }
      continue;
    }
    callback_(ProgressEvent::increment());
    for (const std::string& warning : found.warnings) log.warn("{}", warning);
    new_files_.push_back(NewFile{std::move(path), std::move(*found.info)});
  }
  count_known(known_before_.back());
  candidates_.clear();
  const auto new_file_less = [](const NewFile& left, const NewFile& right) {
    return path_less(left.path, right.path);
  };
  if (!std::is_sorted(new_files_.begin(), new_files_.end(), new_file_less)) {
    std::sort(new_files_.begin(), new_files_.end(), new_file_less);
  }
}

void UpdateRun::find_missing_files() {
  old_files_ = catalogue_->missing();
  std::sort(old_files_.begin(), old_files_.end(), path_less);
  std::erase_if(old_files_, [this](const std::string& path) {
    return std::any_of(unreadable_.begin(), unreadable_.end(),
                       [&path](const std::string& gone) { return starts_with_path(path, gone); });
  });
}

void UpdateRun::delete_missing_files(sql::Statement& delete_file_statement, bool listed) {
  callback_(ProgressEvent::start(ProgressStage::RemoveFiles, old_files_.size()));
  std::unordered_map<Folder*, Removal> removals;
  Folder* owner = nullptr;
  std::string owner_directory;
  for (const std::string& path : old_files_) {
    SPDLOG_LOGGER_DEBUG(&log::database(), "Delete `{}`", display(path));
    callback_(ProgressEvent::increment());
    // Old files come in path order, so the files of one directory mostly follow each other.
    const std::string_view directory = Utf8Path::parent_of(path);
    if (owner == nullptr || directory != owner_directory) {
      const std::vector<std::string> parts = components_below(root_.path(), path);
      owner = &root_;
      for (std::size_t k = 0; k + 1 < parts.size() && owner != nullptr; ++k) {
        owner = owner->folder_mut(parts[k]);
      }
      owner_directory = directory;
    }
    if (owner == nullptr) continue;  // the catalogue set came from the tree: does not happen
    auto [slot, first] = removals.try_emplace(owner);
    Removal& removal = slot->second;
    if (first) {
      (void)renames_.before(owner, owner->path().native());
      const std::vector<File>& files = owner->files();
      removal.index_of.reserve(files.size());
      // The first file of a name is the one deleted, as a search by name would find it.
      for (std::size_t i = 0; i < files.size(); ++i) {
        removal.index_of.try_emplace(files[i].filename.filename(), i);
      }
      removal.gone.assign(files.size(), false);
    }
    delete_file(*owner, removal, path, delete_file_statement, listed);
  }
  for (auto& [changed_folder, removal] : removals) changed_folder->remove_files(removal.gone);
  callback_(ProgressEvent::finish());
}

void UpdateRun::delete_file(Folder& owner, Removal& removal, std::string_view path,
                            sql::Statement& delete_statement, bool listed) {
  auto& log = log::database();
  const std::string_view name = Utf8Path::filename_of(path);
  const auto found = removal.index_of.find(name);
  if (found == removal.index_of.end()) return;
  // A path comes once per row: the other rows of a name, which only a damaged catalogue
  // holds, are found after the first.
  const std::vector<File>& files = owner.files();
  std::size_t at = found->second;
  while (at < files.size() && (removal.gone[at] || files[at].filename.filename() != name)) ++at;
  if (at == files.size()) return;
  const File& file = files[at];
  auto changed = delete_statement.bind(1, file.id).execute();
  if (!changed) {
    log.warn("Cannot delete file `{}` ({})", log::escaped(file.name),
             changed.error().source() ? changed.error().source()->message : "");
    return;
  }
  if (*changed != 1) {
    log.error("Delete {} entries instead of 1 when deleting file id {}", *changed, file.id);
    return;
  }
  // Its tags' rows left with it (the catalogue's triggers).
  tags_.erase(file.id);
  // A load that listed no thumbnail directory gave no file its thumbnail: it is looked for
  // now, for the files deleted only.
  std::optional<Utf8Path> thumbnail = file.thumbnail();
  if (!thumbnail && !listed) {
    const ThumbnailNames& names = renames_.before(&owner, owner.path().native());
    thumbnail = thumbnail_on_disk(thumbnails_, root_, file, names.full(name));
  }
  if (thumbnail) {
    std::error_code error;
    if (!fs::remove(fs::path(thumbnail->native()), error) || error) {
      if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
      log.warn("Cannot delete thumbnail `{}`: {}", display(*thumbnail),
               Error::io(error).source()->message);
    }
  }
  removal.gone[at] = true;
}

Status UpdateRun::add_new_files(SyncStatements& statements, sqlite3* db) {
  auto& log = log::database();
  callback_(ProgressEvent::start(ProgressStage::AddFiles, new_files_.size()));
  Folder* last_folder = nullptr;
  std::string last_directory;
  for (NewFile& file : new_files_) {
    const std::string& path = file.path;
    SPDLOG_LOGGER_DEBUG(&log, "Add `{}`", display(path));
    callback_(ProgressEvent::increment());
    const std::vector<std::string> parts = components_below(root_.path(), path);
    // New files come in path order, so the files of one directory follow each other and
    // no folder is added between them: the last folder found serves again.
    const std::string_view directory = Utf8Path::parent_of(path);
    const bool same_directory = last_folder != nullptr && directory == last_directory;
    Folder* folder = same_directory ? last_folder : &root_;
    for (std::size_t k = 0; !same_directory && k + 1 < parts.size(); ++k) {
      if (const auto child = folder->folder_index(parts[k])) {
        folder = &folder->folders_mut()[*child];
        continue;
      }
      SPDLOG_LOGGER_DEBUG(&log, "Add folder `{}`", display(folder->path() / parts[k]));
      auto inserted = statements.insert_folder.bind(1, std::string_view(parts[k]))
                          .bind(2, folder->id)
                          .execute();
      if (auto ok = expect_one_row(inserted); !ok) return ok;
      folder = &folder->add_folder(folder::Datas{parts[k], sqlite3_last_insert_rowid(db)});
    }
    // The folder's names before the run are kept once, when its first new file comes.
    if (!same_directory) (void)renames_.before(folder, folder->path().native());
    last_folder = folder;
    last_directory = directory;
    Result<file::Datas>& info = file.info;
    if (!info) {
      log.error("Cannot add file `{}`: {}", display(path), info.error().message());
      if (const ErrorCause* cause = info.error().source()) {
        SPDLOG_LOGGER_DEBUG(&log, "`{}`: {}", display(path), log::escaped(cause->message));
      }
      continue;
    }
    info->filename = parts.back();
    sql::Statement& insert = statements.insert_file;
    insert.bind(1, std::string_view(parts.back()));
    bind_values(insert, *info);
    insert.bind(10, folder->id);
    if (auto ok = expect_one_row(insert.execute()); !ok) return ok;
    info->id = sqlite3_last_insert_rowid(db);
    if (!info->tags.empty()) {
      if (auto ok = statements.tags.write(info->id, info->tags, tag_rows::TagWriter::Rows::Fresh);
          !ok) {
        return ok;
      }
      tags_.set(info->id, info->tags);
    }
    folder->add_file(std::move(*info), std::nullopt);
  }
  callback_(ProgressEvent::finish());
  return {};
}

// The folders of a tree by row id.
void folders_by_id(const Folder& folder, std::unordered_map<std::int64_t, const Folder*>& found) {
  found.emplace(folder.id, &folder);
  for (const Folder& child : folder.folders()) folders_by_id(child, found);
}

// The names of the sidecars that are in one list and not in the other, or in both but differ.
std::vector<std::string_view> changed_sidecars(const std::vector<tags::SidecarFile>& left,
                                               const std::vector<tags::SidecarFile>& right) {
  std::vector<std::string_view> names;
  for (const auto* list : {&left, &right}) {
    const auto* other = list == &left ? &right : &left;
    for (const tags::SidecarFile& sidecar : *list) {
      const auto same =
          std::find_if(other->begin(), other->end(),
                       [&](const tags::SidecarFile& it) { return it.name == sidecar.name; });
      if (same == other->end() || !(*same == sidecar)) names.push_back(sidecar.name);
    }
  }
  return names;
}

void UpdateRun::compare_sidecars(const tag_rows::SidecarRecords& records,
                                 std::string_view walk_root) {
  auto& log = log::database();
  // The directories to compare: those where sidecars lie now, and the folders below the walk's
  // root that had some and that the walk could read.
  std::unordered_map<std::string, const Folder*> directories;
  for (const auto& [directory, sidecars] : sidecars_) {
    directories.emplace(directory, folder_at(root_, directory));
  }
  if (!records.empty()) {
    std::unordered_map<std::int64_t, const Folder*> by_id;
    folders_by_id(root_, by_id);
    for (const auto& [id, sidecars] : records) {
      const auto folder = by_id.find(id);
      if (folder == by_id.end()) continue;
      const std::string& path = folder->second->path().native();
      const bool unreadable =
          std::any_of(unreadable_.begin(), unreadable_.end(),
                      [&path](const std::string& gone) { return starts_with_path(path, gone); });
      if (starts_with_path(path, walk_root) && !unreadable &&
          !inside_hidden_folder(root_.path().native(), path)) {
        directories.emplace(path, folder->second);
      }
    }
  }
  const std::unordered_set<std::string_view> gone(old_files_.begin(), old_files_.end());
  const std::vector<tags::SidecarFile> none;

  struct Reread {
    std::int64_t id;
    std::string path;
    const std::vector<tags::SidecarFile>* sidecars;
  };

  std::vector<Reread> rereads;
  for (const auto& [directory, folder] : directories) {
    if (folder == nullptr) {
      // No catalogued file lies there yet; new files read their sidecars as they come.
      sidecar_directories_.push_back(directory);
      continue;
    }
    const auto on_disk = sidecars_.find(directory);
    const std::vector<tags::SidecarFile>& now = on_disk == sidecars_.end() ? none : on_disk->second;
    const auto recorded = records.find(folder->id);
    const std::vector<tags::SidecarFile>& before =
        recorded == records.end() ? none : recorded->second;
    if (now == before) continue;
    sidecars_changed_ = true;
    sidecar_directories_.push_back(directory);
    const std::vector<std::string_view> changed = changed_sidecars(now, before);
    for (const File& file : folder->files()) {
      const std::string_view name = file.filename.filename();
      const bool concerned = std::any_of(changed.begin(), changed.end(), [name](auto sidecar) {
        return tags::sidecar_may_belong_to(sidecar, name);
      });
      if (!concerned || gone.contains(file.filename.native())) continue;
      rereads.push_back(Reread{file.id, file.filename.native(), &now});
    }
  }
  // The files are read on the pool; what they give is taken in order.
  std::vector<std::optional<Result<FileTags>>> read(rereads.size());
  std::vector<std::vector<std::string>> warnings(rereads.size());
  parallel_for_each_index(0, rereads.size(), Split::Balanced, [&](std::size_t i) {
    const Reread& file = rereads[i];
    read[i] = guarded(
        [&]() -> Result<FileTags> {
          auto own = get_file_tags(fs::path(file.path));
          if (!own) return own;
          add_sidecar_tags(file.path, file.sidecars, *own, warnings[i]);
          return own;
        },
        [](std::string_view reason) -> Result<FileTags> {
          return fail(Error::with_text(ErrorKind::Io, std::string(reason)));
        });
  });
  for (std::size_t i = 0; i < rereads.size(); ++i) {
    for (const std::string& warning : warnings[i]) log.warn("{}", warning);
    if (!*read[i]) {
      // What cannot be read keeps the tags it had.
      log.warn("Cannot read the tags of `{}`: {}", display(rereads[i].path),
               reason_of(read[i]->error(), rereads[i].path));
      continue;
    }
    SPDLOG_LOGGER_DEBUG(&log, "Read the tags of `{}` again: its sidecars changed",
                        display(rereads[i].path));
    retagged_.push_back(Retagged{rereads[i].id, std::move(**read[i])});
  }
}

Status UpdateRun::write_sidecar_changes(SyncStatements& statements, sqlite3* db) {
  for (const Retagged& file : retagged_) {
    if (auto ok = statements.tags.write(file.id, file.tags); !ok) return ok;
    tags_.set(file.id, file.tags);
  }
  const std::vector<tags::SidecarFile> none;
  for (const std::string& directory : sidecar_directories_) {
    // A folder emptied by this run is gone, its records with it.
    const Folder* folder = folder_at(root_, directory);
    if (folder == nullptr || folder->path().native() != directory) continue;
    const auto on_disk = sidecars_.find(directory);
    if (auto ok = tag_rows::write_sidecar_records(
            db, folder->id, on_disk == sidecars_.end() ? none : on_disk->second);
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<WalkAhead> start_walk_ahead(std::span<const Collection> collections,
                                            const UpdateAhead& ahead) {
  const auto collection =
      std::find_if(collections.begin(), collections.end(),
                   [&ahead](const Collection& it) { return it.name == ahead.collection; });
  if (collection == collections.end()) return nullptr;
  const Utf8Path& root = collection->folder.path();
  auto path = walk_root(root, ahead.subfolder);
  if (!path || inside_hidden_folder(root.native(), path->native())) return nullptr;
  return std::make_unique<WalkAhead>(
      WalkAhead{static_cast<std::size_t>(collection - collections.begin()), path->native(),
                DirectoryWalk(*path, kUpdateWalkAhead)});
}

Status Database::update(std::size_t index, const std::optional<fs::path>& subfolder,
                        const ProgressCallback& callback) {
  auto& log = log::database();
  Collection& collection = collections_.at(index);
  Folder& root = collection.folder;
  // A walk started ahead serves the update it was started for; any other drops it.
  const std::unique_ptr<WalkAhead> ahead = std::move(walk_ahead_);
  // The thumbnails of deleted files go with them: their folder must be one the name can hold.
  auto thumbnails = collection_thumbnails(collection);
  if (!thumbnails) return fail(thumbnails.error());
  auto walk_path = walk_root(root.path(), subfolder);
  if (!walk_path) return fail(walk_path.error());
  std::optional<DirectoryWalk> walk;
  if (ahead && ahead->collection == index && ahead->root == walk_path->native()) {
    walk.emplace(std::move(ahead->walk));
  }
  // The sidecars recorded are read before the walk, as the tree was.
  auto sidecar_records = tag_rows::read_sidecar_records(connection_.get());
  if (!sidecar_records) return fail(sidecar_records.error());
  UpdateRun run(root, *thumbnails, tags_, callback);

  log.info("Get files list");
  callback(ProgressEvent::start(ProgressStage::ScanFiles, 0));
  if (auto walked = run.walk_files(*walk_path, std::move(walk)); !walked) {
    return fail(walked.error());
  }
  run.inspect_candidates();
  callback(ProgressEvent::finish());
  log.info("Get database files list");
  run.find_missing_files();
  run.compare_sidecars(*sidecar_records, walk_path->native());

  // A rescan that finds nothing to change writes nothing: it takes no write lock and leaves the
  // catalogue file and its journal alone.
  sqlite3* db = connection_.get();
  std::optional<sql::Transaction> transaction;
  std::optional<SyncStatements> statements;
  if (run.changes(root)) {
    auto begun = sql::Transaction::begin(db);
    if (!begun) return fail(begun.error());
    transaction.emplace(std::move(*begun));
    if (auto ok = claim_catalogue(); !ok) return fail(ok.error());
    auto prepared = prepare_sync(db);
    if (!prepared) return fail(prepared.error());
    statements.emplace(std::move(*prepared));
  }

  log.info("Delete old files");
  if (statements) {
    run.delete_missing_files(statements->delete_file, thumbnails_listed_);
  } else {
    callback(ProgressEvent::start(ProgressStage::RemoveFiles, 0));
    callback(ProgressEvent::finish());
  }
  log.info("Delete empty folders");
  callback(ProgressEvent::start(ProgressStage::RemoveEmptyFolders, 0));
  if (statements) delete_empty_folders(statements->delete_folder, root);
  callback(ProgressEvent::finish());
  log.info("Add new files");
  if (statements) {
    if (auto added = run.add_new_files(*statements, db); !added) return added;
    if (auto written = run.write_sidecar_changes(*statements, db); !written) return written;
    for (sql::Statement* statement : {&statements->delete_file, &statements->delete_folder,
                                      &statements->insert_folder, &statements->insert_file}) {
      if (auto ok = std::move(*statement).finalize(); !ok) return ok;
    }
  } else {
    callback(ProgressEvent::start(ProgressStage::AddFiles, 0));
    callback(ProgressEvent::finish());
  }
  callback(ProgressEvent::start(ProgressStage::Commit, 0));
  if (transaction) {
    if (auto ok = transaction->commit(); !ok) return ok;
  }
  run.finish();
  callback(ProgressEvent::finish());
  return {};
}

Status Database::update_metadatas(std::size_t index, const std::optional<fs::path>& subfolder,
                                  const ProgressCallback& callback) {
  auto& log = log::database();
  Collection& collection = collections_.at(index);
  auto walk_path = walk_root(collection.folder.path(), subfolder);
  if (!walk_path) return fail(walk_path.error());
  const std::string& base = walk_path->native();
  const std::vector<File*> files = collection.folder.get_all_files_mut(
      [&base](const File& file) { return starts_with_path(file.filename.native(), base); });
  callback(ProgressEvent::start(ProgressStage::AddFiles, files.size()));

  sqlite3* db = connection_.get();
  auto update = sql::Statement::prepare(
      db,
      "UPDATE `Files` SET `name`=?2, `time`=?3, `location_x`=?4, `location_y`=?5, `type`=?6, "
      "`res_x`=?7, `res_y`=?8, `duration`=?9 WHERE `id`=?1");
  if (!update) return fail(update.error());
  // Each batch's changes are committed with it, so the write lock is held for a batch's writes
  // only, never while files are read, and another program can write in between. One that does
  // ends this run at its next batch (claim_catalogue), keeping what this one committed.
  std::optional<sql::Transaction> transaction;
  const auto begin_batch = [&]() -> Status {
    if (transaction) return {};
    auto begun = sql::Transaction::begin(db);
    if (!begun) return fail(begun.error());
    transaction.emplace(std::move(*begun));
    return claim_catalogue();
  };
  const auto end_batch = [&]() -> Status {
    if (!transaction) return {};
    auto ok = transaction->commit();
    transaction.reset();
    return ok;
  };

  // The sidecars of each folder are listed once, before the files are read.
  auto sidecar_records = tag_rows::read_sidecar_records(db);
  if (!sidecar_records) return fail(sidecar_records.error());
  std::unordered_map<std::string_view, std::vector<tags::SidecarFile>> sidecars;
  std::unordered_map<std::string_view, std::int64_t> folder_ids;
  std::unordered_map<std::int64_t, const Folder*> by_id;
  folders_by_id(collection.folder, by_id);
  for (const auto& [id, folder] : by_id) {
    const std::string& path = folder->path().native();
    if (folder->files().empty() || !starts_with_path(path, base)) continue;
    sidecars.emplace(path, tags::list_sidecars(fs::path(path)));
    folder_ids.emplace(path, id);
  }
  auto tag_writer = tag_rows::TagWriter::prepare(db);
  if (!tag_writer) return fail(tag_writer.error());

  auto refreshed = inspect_in_order(
      files,
      [&sidecars](const File* file) {
        Refreshed read{get_files_info(fs::path(file->filename.native())), {}};
        if (read.info) {
          const auto folder = sidecars.find(file->filename.parent());
          add_sidecar_tags(file->filename.native(),
                           folder == sidecars.end() ? nullptr : &folder->second, read.info->tags,
                           read.warnings);
        }
        return read;
      },
      [&](File* file, Refreshed read) -> Status {
        callback(ProgressEvent::increment());
        for (const std::string& warning : read.warnings) log.warn("{}", warning);
        Result<file::Datas>& info = read.info;
        if (!info) {
          log.error("Cannot update file `{}`: {}", display(file->filename), info.error().message());
          return {};
        }
        if (tags_.tags_of(file->id) != info->tags) {
          SPDLOG_LOGGER_DEBUG(&log, "Update {} tags", display(file->filename));
          if (auto ok = begin_batch(); !ok) return ok;
          if (auto ok = tag_writer->write(file->id, info->tags); !ok) return ok;
          tags_.set(file->id, info->tags);
        }
        const auto old_position = file->position();
        const bool same_position = old_position.has_value() == info->position.has_value() &&
                                   (!old_position || (old_position->x == info->position->x &&
                                                      old_position->y == info->position->y));
        if (same_position && file->time == info->time && file->typ == info->typ &&
            file->resolution == info->resolution &&
            duration_ms(file->duration) == duration_ms(info->duration) &&
            file->name == info->name) {
          return {};
        }
        SPDLOG_LOGGER_DEBUG(&log, "Update {} metadata", display(file->filename));
        if (auto ok = begin_batch(); !ok) return ok;
        update->bind(1, file->id);
        bind_values(*update, *info);
        if (auto ok = update->execute(); !ok) return fail(ok.error());
        file->time = info->time;
        file->typ = info->typ;
        file->resolution = info->resolution;
        file->duration = info->duration;
        file->name = std::move(info->name);
        file->set_location(info->position);
        return {};
      },
      end_batch);
  if (!refreshed) return refreshed;
  // The sidecars read are recorded, so that the next update compares with them.
  for (const auto& [directory, listed] : sidecars) {
    const auto recorded = sidecar_records->find(folder_ids.at(directory));
    if (listed == (recorded == sidecar_records->end() ? std::vector<tags::SidecarFile>()
                                                      : recorded->second)) {
      continue;
    }
    if (auto ok = begin_batch(); !ok) return ok;
    if (auto ok = tag_rows::write_sidecar_records(db, folder_ids.at(directory), listed); !ok) {
      return ok;
    }
  }
  if (auto ok = end_batch(); !ok) return ok;
  if (auto ok = std::move(*update).finalize(); !ok) return ok;
  callback(ProgressEvent::finish());
  return {};
}

}  // namespace plimo
