#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "model/path.hpp"
#include "model/tags.hpp"
#include "model/time.hpp"
#include "model/type.hpp"
#include "places/location.hpp"
#include "places/point.hpp"

namespace plimo {

namespace pictures {
struct Image;
struct Fingerprint;
}  // namespace pictures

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
  // Kept in tables of their own, not in the File (see TagIndex).
  FileTags tags;
};

}  // namespace file

// One catalogued media file. `filename` is always the full path: its folder's path joined with
// its name. A catalogue holds a million of these, so what a folder's files have in common (the
// folder's path, the directory of their thumbnails) is shared rather than held per file.
//
// The fields are laid out so that no padding lies between them.
struct File {
  std::int64_t id = -1;
  FilePath filename;
  SmallText name;  // display name
  DateTime time{};
  std::optional<Duration> duration;

 private:
  Point position_{};
  SharedText thumbnail_;

 public:
  std::optional<Resolution> resolution;
  Type typ = Type::Image;

  File(file::Datas datas, std::optional<Utf8Path> thumbnail_path);

  // A file of the folder whose text `folder` holds (see FilePath), named by `datas.filename`.
  File(file::Datas datas, SharedText folder);

  // The thumbnail found on disk, never stored in the catalogue; none when there is none.
  [[nodiscard]] std::optional<Utf8Path> thumbnail() const;

  void set_thumbnail(std::optional<Utf8Path> path);

  // The thumbnail lies in `directory` (shared by the files of a folder) under the short name
  // thumbnail_name() gives this file's name, or under its full name (see ThumbnailNames).
  void set_thumbnail_in(SharedText directory, bool full_name = false) noexcept;

  // Replaces the position, and with it the place, by this one or by none.
  void set_location(std::optional<Point> point) noexcept;

  // The place of the position; none without a position. The place search runs on the first
  // call for a file (a catalogue is read without it) and its answer is kept as the place's
  // position in the geocoder's table, so the texts are held once per place, not per file.
  [[nodiscard]] std::optional<Location> location() const;

  // The place's position in GEOCODER's table, found on first use; none without a position.
  [[nodiscard]] std::optional<std::uint32_t> place_index() const;

  // The decoded picture of an image file; none for a video or a track, without reading it.
  [[nodiscard]] Result<std::optional<pictures::Image>> image() const;

  // The decoded thumbnail; NoThumbnail when the file has none.
  [[nodiscard]] Result<pictures::Image> thumbnail_image() const;

  // Renders this file's thumbnail at `target` with its extension replaced by "avif" (the
  // caller makes sure its directory exists) and records it in `thumbnail`. Some outcomes are
  // success without a thumbnail: a video without ffmpeg or that ffmpeg cannot read, a track
  // file without a track.
  [[nodiscard]] Status generate_thumbnail(const std::filesystem::path& target);

  // The same, written at `thumbnail` as it is. When `looks` is given and the file is a picture,
  // it receives the picture's fingerprint, taken from the decode the thumbnail is made from.
  [[nodiscard]] Status generate_thumbnail_at(const std::filesystem::path& thumbnail,
                                             pictures::Fingerprint* looks = nullptr);

  [[nodiscard]] std::optional<Point> position() const noexcept {
    return has_position_ ? std::optional<Point>(position_) : std::nullopt;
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

 private:
  File(FilePath path, file::Datas&& datas);

  static constexpr std::uint32_t kPlaceUnknown = UINT32_MAX;

  // What thumbnail_ holds: nothing, the directory of the thumbnail (whose short or full name is
  // derived from the file's), or a thumbnail path of any other shape, whole.
  enum class ThumbnailText : std::uint8_t { None, Directory, DirectoryFullName, Whole };

  bool has_position_ = false;
  ThumbnailText thumbnail_text_ = ThumbnailText::None;
  mutable std::uint32_t place_ = kPlaceUnknown;  // found on first use
};

std::ostream& operator<<(std::ostream& stream, const File& file);

}  // namespace plimo
