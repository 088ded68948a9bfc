#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/error.hpp"

namespace plimo {

// The type of a directory entry, as the directory itself reports it: a symbolic link is a
// Symlink whatever it points to.
enum class EntryType : std::uint8_t { File, Directory, Symlink, Other };

// One item of a walk: an entry below the root, or an error item (error set) for an entry
// whose type cannot be read or a directory that cannot be opened or read.
struct WalkEntry {
  std::string path;  // the root joined with the names below it
  EntryType type = EntryType::Other;
  std::error_code error;
};

using WalkVisitor = std::function<void(WalkEntry&&)>;

// Hands every entry below `root` (not the root itself) to `visit`, depth first: a directory's
// entries come right after the directory, siblings in byte order of their names. Names that
// begin with "." are skipped, and such directories are not entered. Symbolic links are reported,
// never followed: a directory is opened from the one it was listed in, by a path that may hold
// no link, so one swapped for a link while the walk runs cannot be opened. A directory that
// cannot be opened or read is reported as usual, then as an error item with its own path and type
// Directory (followed by whatever entries it gave before failing); its contents count as absent.
//
// Directories are read in parallel on the oneTBB pool, ahead of the walk; `visit` runs on the
// calling thread only, in the order above. An exception from `visit` stops the walk and
// propagates once the pool's tasks for this walk have ended.
//
// Fails with Io when `root` does not exist, is not a directory or cannot be read.
[[nodiscard]] Status walk(const std::filesystem::path& root, const WalkVisitor& visit);

}  // namespace plimo
