#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimo::test {

// A small JPEG of flat colour, written with TurboJPEG.
void write_jpeg(const std::filesystem::path& path, int width, int height);

// A small RGB PNG without metadata, written with libpng.
void write_png(const std::filesystem::path& path, int width, int height);

struct ExifTags {
  std::optional<std::string> date_time_original;  // "2021:07:04 10:00:00"

  struct Gps {
    double latitude;
    double longitude;
    std::optional<double> altitude;
  };

  std::optional<Gps> gps;
  std::optional<std::string> use_panorama_viewer;  // "Xmp.GPano.UsePanoramaViewer"
};

using OtherTags = std::vector<std::pair<std::string, std::string>>;

// Writes EXIF and XMP tags into an existing image with gexiv2, then any others by their keys.
void tag_image(const std::filesystem::path& path, const ExifTags& tags,
               const OtherTags& other = {});

// Removes one tag from an existing image with gexiv2.
void untag_image(const std::filesystem::path& path, const char* key);

}  // namespace plimo::test
