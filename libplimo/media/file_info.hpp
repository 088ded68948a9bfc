#pragma once

// media/: what the catalogue records of one file. sniffer and dates use no room of it; file_info
// puts the rooms (containers/, tags/, pictures/) together. Nothing here knows the catalogue.

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "media/sniffer.hpp"
#include "model/file.hpp"
#include "platform/regular_file.hpp"

namespace plimo {

// Everything the catalogue records of one media file: kind, date and time, position,
// resolution, duration and display name, with id -1 and the path as given. The sources are, by
// precedence: EXIF (images), a date at the start of the file name, the Matroska container, the
// GPX track, and the file system's own times. Keeps no state; safe on several threads at once.
[[nodiscard]] Result<file::Datas> get_files_info(const std::filesystem::path& path);

// The same for a file already opened, and sniffed as `kind` from its head: every reader works on
// the bytes read into `file` and reads what lies beyond them where it lies.
[[nodiscard]] Result<file::Datas> get_files_info(FileHead& file, const std::optional<Kind>& kind);

}  // namespace plimo
