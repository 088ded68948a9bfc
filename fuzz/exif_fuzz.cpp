// The EXIF, XMP and IPTC step through gexiv2 on the bytes of an image file, read from memory as
// the inspection reads them: sniffed, then the part exiv2 needs, or for HEIF, AVIF and CR3 the
// TIFF block assembled from the tags their boxes hold. A JPEG whose EXIF block our own reader
// takes is also read through gexiv2: the two readings must agree, or the run stops.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "media/sniffer.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/exiv2_input.hpp"
#include "platform/regular_file.hpp"

namespace {

bool same_bits(double left, double right) {
  return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
}

bool same(const plimo::tags::ImageMetadata& ours, const plimo::tags::ImageMetadata& theirs) {
  if (ours.date_time_original != theirs.date_time_original ||
      ours.resolution != theirs.resolution || ours.tags != theirs.tags ||
      ours.tag_problems != theirs.tag_problems ||
      ours.other_dates.size() != theirs.other_dates.size() ||
      ours.position.has_value() != theirs.position.has_value()) {
    return false;
  }
  for (std::size_t i = 0; i < ours.other_dates.size(); ++i) {
    if (ours.other_dates[i].text != theirs.other_dates[i].text ||
        ours.other_dates[i].syntax != theirs.other_dates[i].syntax) {
      return false;
    }
  }
  return !ours.position || (same_bits(ours.position->x, theirs.position->x) &&
                            same_bits(ours.position->y, theirs.position->y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  plimo::FileHead file = plimo::FileHead::of_bytes(bytes);
  const auto kind = plimo::sniff(std::as_bytes(std::span(bytes)));
  if (kind && kind->category == plimo::Category::Image) {
    (void)plimo::tags::read_image_metadata(file, kind->mime);
  }
  if (kind && kind->mime == "image/jpeg") {
    plimo::FileHead again = plimo::FileHead::of_bytes(bytes);
    const auto input = plimo::tags::exiv2_input(again, kind->mime);
    if (!input) return 0;
    const auto ours = plimo::tags::exif_jpeg_metadata(input->bytes());
    if (!ours) return 0;
    const auto theirs = plimo::tags::read_metadata_through_gexiv2(input->bytes(), kind->mime);
    if (theirs && *theirs && !same(*ours, **theirs)) std::abort();
  }
  return 0;
}
