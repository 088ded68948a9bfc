#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/error.hpp"
#include "model/type.hpp"
#include "places/point.hpp"

namespace plimo::media {

// What an image's EXIF and XMP blocks say, through gexiv2.
struct ImageMetadata {
  std::optional<Point> position;
  std::optional<std::string> date_time_original;  // "Exif.Photo.DateTimeOriginal" as written
  bool panoramic = false;                         // "Xmp.GPano.UsePanoramaViewer" is 1
  std::optional<Resolution> resolution;
};

// Reads an image's metadata; none when gexiv2 cannot open it. gexiv2 (with exiv2 and GLib) is
// loaded and started on the first call only, so runs that read no image do not pay for it; a
// failure to load or start it is the Exiv2 error. Safe on several threads at once.
[[nodiscard]] Result<std::optional<ImageMetadata>> read_image_metadata(
    const std::filesystem::path& path);

// Loads and starts gexiv2 now; later calls return the first outcome.
[[nodiscard]] Status start_gexiv2();

}  // namespace plimo::media
