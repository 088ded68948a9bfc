#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace plimo {

// Where the application keeps its per-user files, before anything is created.
struct UserDirs {
  std::filesystem::path data;   // holds the catalogue database
  std::filesystem::path cache;  // holds the thumbnails directory
};

// The per-user data and cache directories of the application, from the platform's convention:
// $XDG_DATA_HOME/plimo and $XDG_CACHE_HOME/plimo (defaults ~/.local/share and ~/.cache) on
// Linux and the BSDs, ~/Library/Application Support and ~/Library/Caches on macOS.
// Fails with Io when no home directory can be found, and with Path when a location is not
// valid UTF-8.
[[nodiscard]] Result<UserDirs> user_dirs();

// Whether a byte string is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace plimo
