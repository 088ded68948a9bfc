// The thumbnail batch: every file of a collection rendered on the work pool's threads.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "media/pictures/codec_module.hpp"
#include "media/pictures/fingerprint.hpp"
#include "media/pictures/thumbnail.hpp"
#include "platform/file_hash.hpp"
#include "platform/handle.hpp"
#include "platform/log.hpp"
#include "platform/parallel.hpp"
#include "store/contents.hpp"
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

bool older(const pictures::UsableThumbnail& rendered, const timespec& changed) {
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
  const std::optional<pictures::UsableThumbnail> rendered =
      pictures::usable_thumbnail(thumbnail.c_str());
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
    const std::optional<pid_t> owner =
        pictures::temporary_render_owner(entry->path().filename().native());
    if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (entry->is_regular_file(ignored)) fs::remove(entry->path(), ignored);
  }
}

bool needs_codecs(const File& file) { return file.typ != Type::Video; }

bool is_picture(const File& file) {
  return file.typ == Type::Image || file.typ == Type::PanoramicImage;
}

// Whether the directory behind a descriptor has been removed.
bool removed(int directory) {
  struct stat status {};

  return ::fstat(directory, &status) != 0 || status.st_nlink == 0;
}

// Keeps of `files` those that need a new thumbnail, checked on the pool.
void keep_missing(std::vector<File*>& files, const std::unordered_set<const File*>& full_names,
                  const std::string& collection_directory, std::string_view base) {
  std::vector<char> keep(files.size());
  parallel_for_each_index(0, files.size(), Split::Balanced, [&](std::size_t i) {
    const bool full = full_names.contains(files[i]);
    keep[i] = needs_thumbnail(*files[i], full, collection_directory, base) ? 1 : 0;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (keep[i] != 0) files[kept++] = files[i];
  }
  files.resize(kept);
}

// The renders of one batch, one file at a time on each of the pool's threads. A render that
// fails, for whatever reason, costs only its own file; without the codec module no picture can
// be made, and the first file that needs it stops the batch with one error. The module is loaded
// there, on the pool's threads, like every library a render needs.
class ThumbnailBatch {
 public:
  ThumbnailBatch(const std::string& collection_directory, std::string_view base, int root,
                 const std::unordered_set<const File*>& full_names,
                 const ProgressCallback& callback)
      : directory_(collection_directory),
        base_(base),
        root_(root),
        full_names_(full_names),
        callback_(callback) {}

  void run(const std::vector<File*>& files) {
    {
      const std::lock_guard lock(progress_);
      callback_(ProgressEvent::start(ProgressStage::AddFiles, files.size()));
    }
    // One file per task: the work of a file varies from a millisecond to a whole second.
    parallel_for_each_index(
        0, files.size(), Split::OneByOne, [&](std::size_t i) { render(*files[i]); }, cancel_);
  }

  std::optional<Error>& failure() { return failure_; }

  // The fingerprints of the pictures rendered, each with the state of its file before it was
  // read.
  [[nodiscard]] const std::vector<LearntLooks>& looks() const { return looks_; }

  [[nodiscard]] bool collection_removed() const { return collection_removed_.load(); }

  void finish() {
    const std::lock_guard lock(progress_);
    callback_(ProgressEvent::finish());
  }

 private:
  void render(File& file) {
    auto& log = log::database();
    if (needs_codecs(file)) {
      if (auto module = pictures::codec_module(ErrorKind::Image); !module) {
        const std::lock_guard lock(failure_lock_);
        if (!failure_) failure_ = std::move(module.error());
        cancel_.cancel();
        return;
      }
    }
    if (log.should_log(spdlog::level::debug)) {
      SPDLOG_LOGGER_DEBUG(&log, "Generate thumbnail for {}", log::escaped(file.name));
    }
    const FilePath& path = file.filename;
    const std::string_view relative = below_base(path.parent(), base_);
    const fs::path target = fs::path(directory_) / relative /
                            (full_names_.contains(&file) ? full_thumbnail_name(path.filename())
                                                         : thumbnail_name(path.filename()));
    std::optional<Error> error;
    if (collection_removed_.load(std::memory_order_relaxed) || removed(root_)) {
      collection_removed_.store(true, std::memory_order_relaxed);
    } else if (auto made = make_below(root_, relative, directory_); !made) {
      error = std::move(made.error());
    } else {
      try {
        // The file's state is taken before it is read: a change while it is read makes the
        // fingerprint look older than the file, never newer.
        const auto state = is_picture(file) ? regular_file_state(file.filename.native())
                                            : Result<FileState>(FileState{});
        pictures::Fingerprint looks;
        if (auto rendered = file.generate_thumbnail_at(target, is_picture(file) ? &looks : nullptr);
            !rendered) {
          error = std::move(rendered.error());
        } else if (is_picture(file) && state) {
          const std::lock_guard lock(looks_lock_);
          looks_.push_back(LearntLooks{file.id, *state, looks});
        }
      } catch (const std::exception& exception) {
        error = Error::with_text(ErrorKind::Image, exception.what());
      }
    }
    if (error) {
      log.warn("Cannot generate thumbnail for `{}`: {}", log::escaped(path.native()),
               error->message());
    }
    const std::lock_guard lock(progress_);
    callback_(ProgressEvent::increment());
  }

  const std::string& directory_;
  std::string_view base_;
  int root_;
  const std::unordered_set<const File*>& full_names_;
  const ProgressCallback& callback_;
  std::mutex progress_;
  std::atomic<bool> collection_removed_{false};
  std::mutex failure_lock_;
  std::optional<Error> failure_;
  std::mutex looks_lock_;
  std::vector<LearntLooks> looks_;
  CancelToken cancel_;
};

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
    keep_missing(files, full_names, collection_directory, base);
  }

  // The collection's directory is made once; everything below it is made through a descriptor
  // on it.
  if (auto made = make_directory(collection_directory); !made) return made;
  const Descriptor root(::open(collection_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(io_error(errno, collection_directory));
  remove_leftovers(collection_directory);

  ThumbnailBatch batch(collection_directory, base, root.get(), full_names, callback);
  batch.run(files);
  if (batch.failure()) return fail(std::move(*batch.failure()));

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
  } else if (batch.collection_removed()) {
    log.warn("The thumbnails directory `{}` was removed while its thumbnails were made",
             log::escaped(collection_directory));
  }
  // The fingerprints spare `duplicates --similar` a decode; a batch whose thumbnails are made
  // does not fail for want of them.
  if (auto kept = store_looks(connection_.get(), batch.looks()); !kept) {
    log.warn("Cannot keep the fingerprints of the pictures: {}", kept.error().to_debug_string());
  }
  batch.finish();
  return {};
}

}  // namespace plimo
