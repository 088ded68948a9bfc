/*
 * Reads a picture's width and height straight out of the leading bytes of a file, with no
 * decoding. The dispatcher at the end compares the signature and hands the bytes to one parser per
 * format, while HEIF has an entry point of its own. Each parser checks that the bytes it needs are
 * present, extracts the two numbers at that format's offsets and byte order, and passes them
 * through one shared range check. Whatever is truncated, malformed or unrecognised ends as an
 * empty result. No state is kept between calls.
 */
#include "media/tags/header_size.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/bytes.hpp"
#include "media/containers/iso_boxes.hpp"

namespace plimo::tags {
namespace {

// Takes 64-bit values so that a parser can hand over an unsigned 32-bit field or a computed
// product unchanged; the range is checked before the narrowing casts. A zero side counts as no
// size.
std::optional<Resolution> make(std::uint64_t width, std::uint64_t height) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (width == 0 || height == 0 || width > kMax || height > kMax) return std::nullopt;
  return Resolution{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

std::optional<Resolution> png(Bytes head) noexcept {
  // The 8-byte signature and the chunk's 4-byte length come before the type at 12, so width and
  // height sit at 16 and 20.
  if (head.size() < 24 || head.substr(12, 4) != "IHDR") return std::nullopt;
  return make(big_endian(head, 16, 4), big_endian(head, 20, 4));
}

std::optional<Resolution> gif(Bytes head) noexcept {
  if (head.size() < 10) return std::nullopt;
  return make(little_endian(head, 6, 2), little_endian(head, 8, 2));
}

std::optional<Resolution> bmp(Bytes head) noexcept {
  if (head.size() < 26) return std::nullopt;
  const std::uint64_t header = little_endian(head, 14, 4);
  // The 12-byte header stores both sides as unsigned 16-bit numbers; the longer ones use signed
  // 32-bit fields at 18 and 22.
  if (header == 12) return make(little_endian(head, 18, 2), little_endian(head, 20, 2));
  // A negative height marks a picture stored top-down.
  const auto width = static_cast<std::int32_t>(little_endian(head, 18, 4));
  const auto height = static_cast<std::int32_t>(little_endian(head, 22, 4));
  // The smallest 32-bit integer has no positive counterpart, so std::abs on it would be undefined.
  // A height of -600 passes and becomes 600.
  if (width <= 0 || height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  return make(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(std::abs(height)));
}

// Gives the size of the first image in the directory, even when a later one is larger.
std::optional<Resolution> icon(Bytes head) noexcept {
  if (head.size() < 8 || little_endian(head, 4, 2) == 0) return std::nullopt;
  // A stored 0 means 256.
  const std::uint64_t width = byte_at(head, 6);
  const std::uint64_t height = byte_at(head, 7);
  return make(width == 0 ? 256 : width, height == 0 ? 256 : height);
}

// Bits of a JPEG XL code stream, least significant first.
class BitReader {
 public:
  BitReader(Bytes bytes, std::size_t start) : bytes_(bytes), position_(start * 8) {}

  // Running out of bytes leaves the position at the end, so later reads fail as well.
  std::optional<std::uint64_t> bits(unsigned count) noexcept {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++position_) {
      if (position_ / 8 >= bytes_.size()) return std::nullopt;
      // The bit read first lands lowest in the value: from a byte 0x4F, one bit gives 1, the next
      // five give 7.
      value |= ((byte_at(bytes_, position_ / 8) >> (position_ % 8)) & 1U) << i;
    }
    return value;
  }

  // The size field: a two-bit selector, then 9, 13, 18 or 30 bits, plus one.
  std::optional<std::uint64_t> size() noexcept {
    constexpr unsigned kWidths[] = {9, 13, 18, 30};
    const auto selector = bits(2);
    if (!selector) return std::nullopt;
    const auto value = bits(kWidths[*selector]);
    if (!value) return std::nullopt;
    return *value + 1;
  }

 private:
  Bytes bytes_;
  std::size_t position_;
};

// Fields come in a fixed order: a flag, the height, a 3-bit ratio, then a width if the ratio is 0.
// After the two signature bytes, 4F 00 reads as flag 1, units 7 for a height of (7 + 1) * 8 = 64,
// and ratio 1, hence 64 x 64.
std::optional<Resolution> jpeg_xl(Bytes head) noexcept {
  BitReader reader(head, 2);
  const auto small = reader.bits(1);
  if (!small) return std::nullopt;
  std::optional<std::uint64_t> height;
  if (*small == 1) {
    const auto units = reader.bits(5);
    if (units) height = (*units + 1) * 8;
  } else {
    height = reader.size();
  }
  const auto ratio = reader.bits(3);
  if (!height || !ratio) return std::nullopt;
  // Widths given as a ratio of the height.
  constexpr std::uint64_t kRatios[8][2] = {{0, 0}, {1, 1},  {12, 10}, {4, 3},
                                           {3, 2}, {16, 9}, {5, 4},   {2, 1}};
  // Ratio 0 must not reach the division, as its table row is {0, 0}. Multiplying first keeps the
  // precision: 1080 * 16 / 9 is 1920. A height of 2^30 at 2:1 gives 2^31, which make() refuses.
  if (*ratio != 0) return make(*height * kRatios[*ratio][0] / kRatios[*ratio][1], *height);
  std::optional<std::uint64_t> width;
  if (*small == 1) {
    const auto units = reader.bits(5);
    if (units) width = (*units + 1) * 8;
  } else {
    width = reader.size();
  }
  if (!width) return std::nullopt;
  return make(*width, *height);
}

std::optional<Resolution> big_tiff(Bytes head) noexcept {
  if (head.size() < 16) return std::nullopt;
  const ByteOrder order = head[0] == 'I' ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  if (read_endian(head, 4, 2, order) != 8) return std::nullopt;
  const std::uint64_t directory = read_endian(head, 8, 8, order);
  // Comparing the offset first keeps the subtraction from wrapping on a huge 64-bit offset.
  if (directory > head.size() || head.size() - directory < 8) return std::nullopt;
  const std::uint64_t count = read_endian(head, directory, 8, order);
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  constexpr std::uint64_t kEntrySize = 20;
  // The count comes from the file, so the scan is capped; with the offset already checked, the
  // entry arithmetic cannot overflow.
  for (std::uint64_t i = 0; i < count && i < 4096; ++i) {
    const std::uint64_t entry = directory + 8 + i * kEntrySize;
    if (entry + kEntrySize > head.size()) break;
    const std::uint64_t tag = read_endian(head, entry, 2, order);
    const std::uint64_t type = read_endian(head, entry + 2, 2, order);
    // SHORT, LONG or LONG8, held in the entry itself.
    const std::size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (size == 0 || read_endian(head, entry + 4, 8, order) != 1) continue;
    // A short value sits at the start of the 8-byte field in either byte order, so just its own
    // width is read.
    const std::uint64_t value = read_endian(head, entry + 12, size, order);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (!width || !height) return std::nullopt;
  return make(*width, *height);
}

using containers::Box;
using containers::child;
using containers::for_each_box;

// The coded size of the primary image of a HEIF file (HEIC, AVIF): the "ispe" property that
// "ipma" associates with the item that "pitm" names. EXIF may state another size, that of the
// picture before it was scaled or cropped.
std::optional<Resolution> heif(Bytes head) noexcept {
  const auto meta = child(head, "meta");
  if (!meta || meta->size() < 4) return std::nullopt;
  const Bytes boxes = meta->substr(4);  // a full box: version and flags first
  const auto primary_box = child(boxes, "pitm");
  const auto properties = child(boxes, "iprp");
  if (!primary_box || !properties || primary_box->size() < 6) return std::nullopt;
  const bool wide_primary = byte_at(*primary_box, 0) != 0;
  if (wide_primary && primary_box->size() < 8) return std::nullopt;
  // Version 0 stores a 16-bit item number after the four version and flag bytes, later versions a
  // 32-bit one.
  const std::uint64_t primary = big_endian(*primary_box, 4, wide_primary ? 4 : 2);
  const auto container = child(*properties, "ipco");
  const auto associations = child(*properties, "ipma");
  if (!container || !associations || associations->size() < 8) return std::nullopt;

  // Associations refer to properties by their place among the container's boxes, so boxes of other
  // types are kept too; dropping them would shift the numbering.
  std::vector<Box> listed;
  for_each_box(*container, [&listed](const Box& box) {
    listed.push_back(box);
    return true;
  });
  const Bytes map = *associations;
  const bool wide_items = byte_at(map, 0) != 0;
  const bool wide_indices = (byte_at(map, 3) & 1U) != 0;
  const std::uint64_t entries = big_endian(map, 4, 4);
  std::size_t at = 8;
  for (std::uint64_t entry = 0; entry < entries; ++entry) {
    const std::size_t item_size = wide_items ? 4 : 2;
    // `at` never exceeds map.size(), so the subtraction cannot wrap. Each entry uses up at least
    // three bytes, which ends the loop here even if the stored entry count is far too large.
    if (map.size() - at < item_size + 1) return std::nullopt;
    const std::uint64_t item = big_endian(map, at, item_size);
    const std::uint64_t count = byte_at(map, at + item_size);
    at += item_size + 1;
    const std::size_t index_size = wide_indices ? 2 : 1;
    if (map.size() - at < count * index_size) return std::nullopt;
    for (std::uint64_t k = 0; k < count; ++k, at += index_size) {
      if (item != primary) continue;
      // The top bit of an association is a flag, not part of the index: 0x83 refers to property 3.
      const std::uint64_t mask = wide_indices ? 0x7FFF : 0x7F;
      const std::uint64_t index = big_endian(map, at, index_size) & mask;
      // Indices start at 1, and 0 stands for no property.
      if (index == 0 || index > listed.size()) continue;
      const Box& property = listed[index - 1];
      if (property.type == "ispe" && property.content.size() >= 12) {
        return make(big_endian(property.content, 4, 4), big_endian(property.content, 8, 4));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Resolution> heif_size(std::string_view head) noexcept { return heif(head); }

std::optional<Resolution> header_size(std::string_view head) noexcept {
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return png(head);
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return gif(head);
  if (head.starts_with("BM")) return bmp(head);
  // The explicit length is needed because the signature contains zero bytes, at which a plain
  // literal would end.
  if (head.starts_with(std::string_view("\x00\x00\x01\x00", 4))) return icon(head);
  if (head.starts_with("\xFF\x0A")) return jpeg_xl(head);
  if (head.starts_with(std::string_view("II+\x00", 4)) ||
      head.starts_with(std::string_view("MM\x00+", 4))) {
    return big_tiff(head);
  }
  return std::nullopt;
}

}  // namespace plimo::tags
