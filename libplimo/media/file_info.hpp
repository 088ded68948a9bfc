#pragma once

// media/: what the catalogue records of one file. sniffer and dates use no room of it; file_info
// puts the rooms (containers/, tags/, pictures/) together. Nothing here knows the catalogue.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/sniffer.hpp"
#include "media/tags/photo_tags.hpp"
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

// Loads the libraries that read the tags of images, which get_files_info otherwise loads at the
// first image it reads: for a caller that knows images are coming and has other work meanwhile.
// A library that cannot be loaded fails the images that need it, as it would have.
void load_image_readers();

// The rating, labels and keywords a file holds itself (only images hold them, in their XMP, IPTC
// and EXIF), read as get_files_info reads them; for a file whose sidecars changed.
[[nodiscard]] Result<FileTags> get_file_tags(const std::filesystem::path& path);

// A file's own tags with those of its sidecars in `directory` laid over them field by field, the
// sidecars given strongest first (see tags::sidecars_of). A sidecar that cannot be read, or a
// value in it that cannot be taken, is left out, with one line for `warnings` naming the sidecar.
[[nodiscard]] FileTags apply_sidecars(FileTags embedded, const std::filesystem::path& directory,
                                      std::span<const tags::SidecarFile* const> sidecars,
                                      std::vector<std::string>& warnings);

}  // namespace plimo
