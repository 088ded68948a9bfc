// The thumbnail batch: every file of a collection rendered on the work pool's threads.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "media/codec_module.hpp"
#include "media/thumbnail.hpp"
#include "platform/handle.hpp"
#include "platform/log.hpp"
#include "platform/thread_sanitizer.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

Error io_error(int code, std::string_view path) {
  return Error::io(std::error_code(code, std::generic_category()), path);
}

// Makes a directory with its missing parents. Another worker making the same one at the same
// time is no failure.
Status make_directory(const fs::path& directory) {
  std::error_code error;
  if (fs::is_directory(directory, error)) return {};
  fs::create_directories(directory, error);
  if (error && !fs::is_directory(directory)) return fail(Error::io(error, directory.native()));
  return {};
}

// Makes the folders of `relative` below the collection's directory, through the descriptor the
// batch holds on it: each step opens one short name, so a tree whose full path would pass the
// system's limit is no failure here, and a collection directory removed meanwhile (`remove` in
// another program) is never made again.
Status make_below(int root, std::string_view relative, const std::string& root_path) {
  int parent = root;
  std::optional<Descriptor> held;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (name.empty()) continue;
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(io_error(errno, root_path + "/" + name));
    }
    const int next =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(io_error(errno, root_path + "/" + name));
    held.emplace(next);
    parent = next;
  }
  return {};
}

// The part of a folder's path below the base, without leading slashes.
std::string_view below_base(std::string_view folder, std::string_view base) {
  if (!starts_with_path(folder, base)) return folder;
  folder.remove_prefix(base.size());
  while (folder.starts_with('/')) folder.remove_prefix(1);
  return folder;
}

bool older(const UsableThumbnail& rendered, const timespec& changed) {
  return rendered.seconds < changed.tv_sec ||
         (rendered.seconds == changed.tv_sec && rendered.nanoseconds < changed.tv_nsec);
}

// Whether a file needs a new thumbnail: none at its layout path that can be shown (an empty,
// unreadable or damaged one counts as none), or one older than the file. A file that cannot be
// examined is rendered, which reports why.
bool needs_thumbnail(const File& file, bool full_name, const std::string& collection_directory,
                     std::string_view base) {
  const std::string path = file.filename.native();
  const Utf8Path thumbnail = thumbnail_path(collection_directory, base, path, full_name);
  const std::optional<UsableThumbnail> rendered = usable_thumbnail(thumbnail.c_str());
  if (!rendered) return true;

  struct stat status {};

  return ::stat(path.c_str(), &status) != 0 || older(*rendered, status.st_mtim);
}

// Removes the temporary files that renders of programs no longer running left in the
// collection's thumbnails (a run killed while it rendered). Those of a running program are its
// own business.
void remove_leftovers(const fs::path& directory) {
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(
           directory, fs::directory_options::skip_permission_denied, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    const std::optional<pid_t> owner = temporary_render_owner(entry->path().filename().native());
    if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (entry->is_regular_file(ignored)) fs::remove(entry->path(), ignored);
  }
}

bool needs_codecs(const File& file) { return file.typ != Type::Video; }

// Whether the directory behind a descriptor has been removed.
bool removed(int directory) {
  struct stat status {};

  return ::fstat(directory, &status) != 0 || status.st_nlink == 0;
}

}  // namespace

Status Database::generate_thumbnail(std::size_t index, const ProgressCallback& callback,
                                    ThumbnailSelection selection) {
  Collection& collection = collections_.at(index);
  const std::string base(collection.folder.path().parent());
  auto thumbnails = collection_thumbnails(collection);
  if (!thumbnails) return fail(thumbnails.error());
  const std::string collection_directory = thumbnails->native();
  auto& log = log::database();

  std::vector<File*> files = collection.folder.get_all_files_mut([](const File&) { return true; });
  const std::unordered_set<const File*> full_names =
      files_with_full_thumbnail_names(collection.folder);
  if (selection == ThumbnailSelection::Missing) {
    std::vector<char> keep(files.size());
    const auto check = [&](std::size_t i) {
      take_over();
      keep[i] =
          needs_thumbnail(*files[i], full_names.contains(files[i]), collection_directory, base) ? 1
                                                                                                : 0;
      hand_over();
    };
    hand_over();
    tbb::parallel_for(std::size_t{0}, files.size(), check);
    take_over();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (keep[i] != 0) files[kept++] = files[i];
    }
    files.resize(kept);
  }

  // The collection's directory is made once; everything below it is made through a descriptor
  // on it.
  if (auto made = make_directory(collection_directory); !made) return made;
  const Descriptor root(::open(collection_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(io_error(errno, collection_directory));
  remove_leftovers(collection_directory);

  std::mutex progress;
  {
    const std::lock_guard lock(progress);
    callback(ProgressEvent::start(ProgressStage::AddFiles, files.size()));
  }

  std::atomic<bool> collection_removed{false};
  // Without the codec module no picture can be made: the first file that needs it stops the
  // batch with one error. The module is loaded there, on the pool's threads, like every library
  // a render needs.
  std::mutex failure_lock;
  std::optional<Error> failure;
  tbb::task_group_context context;
  const auto step = [&](File& file) {
    if (needs_codecs(file)) {
      if (auto module = codec_module(ErrorKind::Image); !module) {
        const std::lock_guard lock(failure_lock);
        if (!failure) failure = std::move(module.error());
        context.cancel_group_execution();
        return;
      }
    }
    if (log.should_log(spdlog::level::debug)) {
      SPDLOG_LOGGER_DEBUG(&log, "Generate thumbnail for {}", log::escaped(file.name));
    }
    const FilePath& path = file.filename;
    const std::string_view relative = below_base(path.parent(), base);
    const fs::path target = fs::path(collection_directory) / relative /
                            (full_names.contains(&file) ? full_thumbnail_name(path.filename())
                                                        : thumbnail_name(path.filename()));
    // A render that fails, for whatever reason, costs only its own file.
    std::optional<Error> error;
    if (collection_removed.load(std::memory_order_relaxed) || removed(root.get())) {
      collection_removed.store(true, std::memory_order_relaxed);
    } else if (auto made = make_below(root.get(), relative, collection_directory); !made) {
      error = std::move(made.error());
    } else {
      try {
        if (auto rendered = file.generate_thumbnail_at(target); !rendered) {
          error = std::move(rendered.error());
        }
      } catch (const std::exception& exception) {
        error = Error::with_text(ErrorKind::Image, exception.what());
      }
    }
    if (error) {
      log.warn("Cannot generate thumbnail for `{}`: {}", log::escaped(path.native()),
               error->message());
    }
    const std::lock_guard lock(progress);
    callback(ProgressEvent::increment());
  };
  // One file per task: the work of a file varies from a millisecond to a whole second.
  const auto run_range = [&](const tbb::blocked_range<std::size_t>& range) {
    take_over();
    for (std::size_t i = range.begin(); i != range.end(); ++i) step(*files[i]);
    hand_over();
  };
  hand_over();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, files.size(), 1), run_range,
                    tbb::simple_partitioner(), context);
  take_over();
  if (failure) return fail(std::move(*failure));

  // Another program may have removed the collection while its thumbnails were made; what this
  // batch wrote after that goes too.
  auto lookup =
      sql::Statement::prepare(connection_.get(), "SELECT 1 FROM `Collections` WHERE `id`=?1");
  if (!lookup) return fail(lookup.error());
  auto found = lookup->bind(1, collection.id).step();
  if (!found) return fail(found.error());
  if (!*found) {
    std::error_code ignored;
    fs::remove_all(collection_directory, ignored);
    log.warn("The collection was removed while its thumbnails were made");
  } else if (collection_removed.load()) {
    log.warn("The thumbnails directory `{}` was removed while its thumbnails were made",
             log::escaped(collection_directory));
  }

  const std::lock_guard lock(progress);
  callback(ProgressEvent::finish());
  return {};
}

}  // namespace plimo
