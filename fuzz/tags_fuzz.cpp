// What exiv2 is given of an image, without exiv2: the JPEG segment walk, the TIFF directory
// walk, the PNG and WebP chunk walks, and for HEIF and CR3 our walk of their boxes and the TIFF
// block assembled from the tags found there; and the reading of a JPEG without metadata segments
// that needs no exiv2, and of one whose only metadata is an EXIF block that our own reader reads.
// The input is read as each of these formats in turn, and as an EXIF block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/tags/exif_fields.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/exiv2_input.hpp"
#include "platform/regular_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string_view mime :
       {"image/heic", "image/x-canon-cr3", "image/jpeg", "image/tiff", "image/png", "image/webp"}) {
    plimo::FileHead file = plimo::FileHead::of_bytes(bytes);
    (void)plimo::tags::exiv2_input(file, mime);
  }
  (void)plimo::tags::plain_jpeg_metadata(bytes);
  (void)plimo::tags::exif_jpeg_metadata(bytes);
  (void)plimo::tags::read_exif_fields(bytes);
  return 0;
}
