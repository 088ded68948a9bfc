#pragma once

// Files of the ISO base media and TIFF families built byte by byte: the smallest layouts that
// show how a reader finds (or must not follow) their boxes and directories.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::test {

// Unsigned integers of `size` bytes, big- and little-endian.
std::string be(std::uint64_t value, std::size_t size);
std::string le(std::uint64_t value, std::size_t size);

// An ISO box of 32-bit size, and a full box (version, then flags of zero).
std::string box(std::string_view type, std::string_view content);
std::string full_box(std::string_view type, int version, std::string_view content);

struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string value;  // little-endian bytes; ignored for a link
  int link = -1;      // the index of the directory whose offset this LONG holds
};

using Directory = std::vector<Field>;

Field ascii(std::uint16_t tag, std::string_view text);
Field rationals(std::uint16_t tag, std::initializer_list<std::uint32_t> parts);
Field short_value(std::uint16_t tag, std::uint16_t value);
Field link(std::uint16_t tag, int directory);

// A little-endian TIFF block: `gap` bytes (picture data) after the header, then the
// directories, the first the main one, each followed by its longer values.
std::string tiff_block(const std::vector<Directory>& directories, std::size_t gap = 0);

// GPS tags of a position in Paris, 48.8584 N 2.2945 E (to the hundredth of a second).
Directory gps_paris();

// A gray 8x8 TIFF whose picture data (`gap` bytes) comes before its directories, dated
// 2021-07-04 10:00:00 and placed in Paris.
std::string tagged_tiff(std::size_t gap);

// An XMP packet whose only tag is xmp:CreateDate 2013-03-03T03:03:03.
std::string xmp_create_date();

std::string file_type(std::string_view major, std::string_view compatible);

enum class Place : std::uint8_t { ItemData, MediaData };

// A HEIF file of one coded picture (item 1, of type `coded`) and one tag item (item 2): EXIF
// when `tags` is a TIFF block, XMP when it is a packet, stored in the "idat" box or in "mdat".
std::string heif_file(std::string_view major, std::string_view compatible, std::string_view coded,
                      const std::string& tags, Place place);

// A CR3-like file: Canon's metadata box with its main (dated 2011-01-01 01:01:01), EXIF (dated
// 2019-08-09 10:11:12) and GPS (Paris) TIFF blocks.
std::string cr3_file();

// A CR3-like file: Canon's metadata box (a main block without the picture size, an EXIF block
// dated 2019-08-09 10:11:12, and the JPEG `thumbnail` in a "THMB" box), a first track whose
// "CRAW" sample entry is 6000x4000, and the JPEG `preview` in a "PRVW" box that states
// `preview_length` as its length. An empty picture leaves its box out.
std::string cr3_with_pictures(const std::string& thumbnail, const std::string& preview,
                              std::uint64_t preview_length);

// A HEIF file whose meta box holds `levels` nested "ipco" boxes (8 bytes a level).
std::string nested_heif(int levels);

}  // namespace plimo::test
