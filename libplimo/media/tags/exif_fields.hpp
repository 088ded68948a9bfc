#pragma once

// The few fields of an EXIF block that the catalogue takes (the dates, the ratings, the
// position), read by our own walk of the block when it lays them out plainly. A camera JPEG whose
// only metadata is such a block then needs no exiv2: opening a file through gexiv2 costs a
// hundred microseconds (it builds the list of previews of every file), and loading it ten
// milliseconds. What is read is exactly what gexiv2 gives of the same fields; a block that holds
// anything it might read otherwise (a field of an unexpected type or count, a value outside the
// block, the same field twice, a directory twice, XMP or IPTC inside EXIF, any field of the main
// or EXIF directory but those read) is left to it.

#include <optional>
#include <string>
#include <string_view>

namespace plimo::tags {

// What gexiv2_metadata_try_get_gps_info gives: whether it read all three values, and each value
// it read before it stopped at the first it could not (0 for that one and those after it).
struct ExifGps {
  bool read = false;
  double longitude = 0;
  double latitude = 0;
  double altitude = 0;
};

struct ExifFields {
  bool any = false;  // the block holds a field: exiv2 reports EXIF tags
  // As gexiv2 writes them as text: a string up to its first NUL, a number in decimal.
  std::optional<std::string> date_time_original;   // Exif.Photo.DateTimeOriginal
  std::optional<std::string> date_time_digitized;  // Exif.Photo.DateTimeDigitized
  std::optional<std::string> date_time;            // Exif.Image.DateTime
  std::optional<std::string> rating;               // Exif.Image.Rating
  std::optional<std::string> rating_percent;       // Exif.Image.RatingPercent
  ExifGps gps;
};

// The fields of the TIFF block of an EXIF segment (from its byte-order mark on); none when the
// block is not one laid out as above, for exiv2 to read.
[[nodiscard]] std::optional<ExifFields> read_exif_fields(std::string_view tiff);

}  // namespace plimo::tags
