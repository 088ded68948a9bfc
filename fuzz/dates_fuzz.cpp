// The date and position parsers that read texts from file names and from tags: the dated file
// name, EXIF and ISO 8601 dates, RFC 3339 (GPX), ISO 6709 and XMP coordinates.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/containers/container.hpp"
#include "media/dates.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/gpx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const plimo::NameDate dated = plimo::date_from_name(text);
  // The name left is the stem or a part of it.
  if (dated.name.size() > text.size()) __builtin_trap();
  (void)plimo::parse_exif_date_time(text);
  (void)plimo::parse_iso_date_time(text);
  (void)plimo::tags::parse_rfc3339(text);
  (void)plimo::containers::parse_iso6709(text);
  if (const auto degrees = plimo::tags::parse_xmp_coordinate(text)) {
    if (std::isnan(*degrees)) __builtin_trap();
  }
  return 0;
}
