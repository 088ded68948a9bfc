// The thumbnail batch: every file of a collection rendered on the work pool's threads.

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <mutex>

#include "platform/log.hpp"
#include "platform/thread_sanitizer.hpp"
#include "store/database.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

// Makes a directory with its missing parents. Another worker making the same one at the same
// time is no failure.
Status make_directory(const fs::path& directory) {
  std::error_code error;
  if (fs::is_directory(directory, error)) return {};
  fs::create_directories(directory, error);
  if (error && !fs::is_directory(directory)) return fail(Error::io(error, directory.native()));
  return {};
}

std::optional<timespec> modification_time(const char* path) {
  struct stat status {};

  if (::stat(path, &status) != 0) return std::nullopt;
  return status.st_mtim;
}

bool older(const timespec& left, const timespec& right) {
  return left.tv_sec < right.tv_sec ||
         (left.tv_sec == right.tv_sec && left.tv_nsec < right.tv_nsec);
}

// Whether a file needs a new thumbnail: it has none at its layout path, or the one there is
// older than the file. A file that cannot be examined is rendered, which reports why.
bool needs_thumbnail(const File& file, const std::string& collection_directory,
                     std::string_view base) {
  const Utf8Path thumbnail = thumbnail_path(collection_directory, base, file.filename.native());
  const std::optional<timespec> rendered = modification_time(thumbnail.c_str());
  if (!rendered) return true;
  const std::optional<timespec> changed = modification_time(file.filename.c_str());
  return !changed || older(*rendered, *changed);
}

}  // namespace

Status Database::generate_thumbnail(std::size_t index, const ProgressCallback& callback,
                                    ThumbnailSelection selection) {
  Collection& collection = collections_.at(index);
  const std::string base(collection.folder.path().parent());
  const std::string collection_directory = collection_thumbnails(collection).native();
  auto& log = log::database();

  std::vector<File*> files = collection.folder.get_all_files_mut([](const File&) { return true; });
  if (selection == ThumbnailSelection::Missing) {
    std::vector<char> keep(files.size());
    const auto check = [&](std::size_t i) {
      take_over();
      keep[i] = needs_thumbnail(*files[i], collection_directory, base) ? 1 : 0;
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

  std::mutex progress;
  {
    const std::lock_guard lock(progress);
    callback(ProgressEvent::start(ProgressStage::AddFiles, files.size()));
  }

  std::mutex failure_lock;
  std::optional<Error> failure;
  tbb::task_group_context context;
  const auto step = [&](File& file) {
    if (log.should_log(spdlog::level::debug)) {
      SPDLOG_LOGGER_DEBUG(&log, "Generate thumbnail for {}", log::escaped(file.name));
    }
    const Utf8Path& path = file.filename;
    const fs::path target =
        fs::path(thumbnail_directory(collection_directory, base, path.parent()).native()) /
        std::string(path.filename());
    if (auto made = make_directory(target.parent_path()); !made) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::move(made.error());
      context.cancel_group_execution();
      return;
    }
    // A render that fails, for whatever reason, costs only its own file.
    std::optional<Error> error;
    try {
      if (auto rendered = file.generate_thumbnail(target); !rendered) {
        error = std::move(rendered.error());
      }
    } catch (const std::exception& exception) {
      error = Error::with_text(ErrorKind::Image, exception.what());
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
  const std::lock_guard lock(progress);
  callback(ProgressEvent::finish());
  return {};
}

}  // namespace plimo
