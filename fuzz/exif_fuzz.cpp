// The EXIF, XMP and IPTC step through gexiv2 on the bytes of an image file, read from memory as
// the inspection reads them: sniffed, then the part exiv2 needs, or for HEIF, AVIF and CR3 the
// TIFF block assembled from the tags their boxes hold.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/sniffer.hpp"
#include "media/tags/exiv2.hpp"
#include "platform/regular_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  plimo::FileHead file = plimo::FileHead::of_bytes(bytes);
  const auto kind = plimo::sniff(std::as_bytes(std::span(bytes)));
  if (kind && kind->category == plimo::Category::Image) {
    (void)plimo::tags::read_image_metadata(file, kind->mime);
  }
  return 0;
}
