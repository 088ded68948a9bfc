#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "model/error.hpp"
#include "model/path.hpp"
#include "model/time.hpp"
#include "model/type.hpp"
#include "places/location.hpp"
#include "places/point.hpp"

namespace plimo {

struct Image;

namespace file {

// The row record of a file: what a File is built from, and what media inspection and the
// loader hand over.
struct Datas {
  std::int64_t id = -1;
  Utf8Path filename;  // full path from inspection, the name within its folder from the loader
  std::string name;
  DateTime time{};
  std::optional<Point> position;
  Type typ = Type::Image;
  std::optional<Resolution> resolution;
  std::optional<Duration> duration;
};

}  // namespace file

// One catalogued media file. `filename` is always the full path: its folder's path joined with
// its name.
struct File {
  std::int64_t id = -1;
  Utf8Path filename;
  std::string name;  // display name
  DateTime time{};
  std::optional<Location> location;  // the place of the position; absent without a position
  Type typ = Type::Image;
  std::optional<Utf8Path> thumbnail;  // found on disk, never stored
  std::optional<Resolution> resolution;
  std::optional<Duration> duration;

  File(file::Datas datas, std::optional<Utf8Path> thumbnail_path);

  // Replaces the place by the one of this position, or by none.
  void set_location(std::optional<Point> point);

  // The decoded picture of an image file; none for a video or a track, without reading it.
  [[nodiscard]] Result<std::optional<Image>> image() const;

  // The decoded thumbnail; NoThumbnail when the file has none.
  [[nodiscard]] Result<Image> thumbnail_image() const;

  // Renders this file's thumbnail at `target` with its extension replaced by "avif" (the
  // caller makes sure its directory exists) and records it in `thumbnail`. Some outcomes are
  // success without a thumbnail: a video without ffmpeg or that ffmpeg cannot read, a track
  // file without a track.
  [[nodiscard]] Status generate_thumbnail(const std::filesystem::path& target);

  [[nodiscard]] std::optional<Point> position() const noexcept {
    return location ? std::optional<Point>(location->point) : std::nullopt;
  }

  // Same path and same time.
  friend bool operator==(const File& left, const File& right) {
    return left.time == right.time && left.filename == right.filename;
  }

  // Earlier first; equal times order by path, component by component, bytewise.
  friend std::strong_ordering operator<=>(const File& left, const File& right) {
    if (auto order = left.time <=> right.time; order != 0) return order;
    return left.filename <=> right.filename;
  }
};

std::ostream& operator<<(std::ostream& stream, const File& file);

}  // namespace plimo
