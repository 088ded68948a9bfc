#pragma once

// tags/: what images say of themselves in their tags and headers (exiv2, and our walks that give
// it only the bytes it needs) and what GPX tracks say; uses core/, model/, places/, platform/,
// media/dates.hpp, media/sniffer.hpp and containers/ (box walks).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/tags.hpp"
#include "model/type.hpp"
#include "places/point.hpp"

namespace plimo::tags {

// How a date is written: EXIF's "YYYY:MM:DD HH:MM:SS", or ISO 8601 as XMP and IPTC write it.
enum class DateSyntax : std::uint8_t { Exif, Iso };

struct TaggedDate {
  DateSyntax syntax;
  std::string text;
};

// What an image's EXIF, XMP and IPTC blocks say, through gexiv2.
struct ImageMetadata {
  std::optional<Point> position;                  // EXIF GPS, else XMP GPS
  std::optional<std::string> date_time_original;  // "Exif.Photo.DateTimeOriginal" as written
  // Without DateTimeOriginal, the other dates the image holds, in order of preference:
  // DateTimeDigitized, XMP's DateTimeOriginal, Photoshop's DateCreated, XMP's CreateDate, IPTC's
  // DateCreated with TimeCreated, then IFD0's DateTime.
  std::vector<TaggedDate> other_dates;
  bool panoramic = false;  // "Xmp.GPano.UsePanoramaViewer" is 1
  std::optional<Resolution> resolution;
  FileTags tags;                          // rating, labels and keywords (see tags_from_texts)
  std::vector<std::string> tag_problems;  // the values of those that could not be taken
};

}  // namespace plimo::tags
