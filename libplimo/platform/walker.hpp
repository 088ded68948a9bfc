#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace plimo {

// The type of a directory entry, as the directory itself reports it: a symbolic link is a
// Symlink whatever it points to.
enum class EntryType : std::uint8_t { File, Directory, Symlink, Other };

// What the walk read of an entry beyond its type, when asked to (see WalkOptions): the status
// of what the entry names, a symbolic link followed.
struct EntryStatus {
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  bool regular = false;
};

// One item of a walk: an entry below the root, or an error item (error set) for an entry
// whose type cannot be read or a directory that cannot be opened or read.
struct WalkEntry {
  std::string path;  // the root joined with the names below it
  EntryType type = EntryType::Other;
  std::error_code error;
  // For an entry whose status was asked for; none when it could not be read.
  std::optional<EntryStatus> status;
};

using WalkVisitor = std::function<void(WalkEntry&&)>;

// When a walk starts handing directories to the pool.
enum class Reading : std::uint8_t {
  // Once it has read a few dozen directories on the calling thread, each when the visit came
  // to it: a small tree costs no thread, nor a hand-over per directory.
  OnDemand,
  // At once: for a walk that reads while its caller does something else.
  Ahead,
};

struct WalkOptions {
  // Entries of type File or Symlink whose names this accepts have their status read by the
  // thread that lists their directory, relative to it: off the visiting thread, and without a
  // look-up of the full path. Few entries should need it: each costs a system call.
  bool (*wants_status)(std::string_view name) = nullptr;
  Reading reading = Reading::OnDemand;
};

// Hands every entry below `root` (not the root itself) to `visit`, depth first: a directory's
// entries come right after the directory, siblings in byte order of their names. Names that
// begin with "." are skipped, and such directories are not entered. Symbolic links are reported,
// never followed: a directory is opened from the one it was listed in, by a path that may hold
// no link, so one swapped for a link while the walk runs cannot be opened. A directory that
// cannot be opened or read is reported as usual, then as an error item with its own path and type
// Directory (followed by whatever entries it gave before failing); its contents count as absent.
//
// Directories are read in parallel on the work pool, ahead of the walk (see Reading); `visit`
// runs on the calling thread only, in the order above. An exception from `visit` stops the walk and
// propagates once the pool's tasks for this walk have ended.
//
// Fails with Io when `root` does not exist, is not a directory or cannot be read.
[[nodiscard]] Status walk(const std::filesystem::path& root, const WalkVisitor& visit,
                          WalkOptions options = {});

// A walk as above, started ahead of its visit: the root is read on the calling thread and, with
// Reading::Ahead, the directories below it on the pool from then on, while the caller does other
// work. What the
// visit reports is what the walk read, which may be before the visit starts; a directory
// listed but removed before it was read is an error item, as in any walk. Dropping the walk
// unvisited stops its reading, waiting for the directories being read.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(const std::filesystem::path& root, WalkOptions options = {});
  DirectoryWalk(DirectoryWalk&&) noexcept;
  DirectoryWalk& operator=(DirectoryWalk&&) noexcept;
  ~DirectoryWalk();

  // Hands every entry to `visit` as walk() does, once: a second visit fails. Gives the failure
  // to read the root.
  [[nodiscard]] Status visit(const WalkVisitor& visit);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace plimo
