#include "support/container_fixtures.hpp"

namespace plimo::test {

using namespace std::string_literals;

std::string be(std::uint64_t value, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[size - 1 - i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string le(std::uint64_t value, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string box(std::string_view type, std::string_view content) {
  return be(8 + content.size(), 4) + std::string(type) + std::string(content);
}

std::string full_box(std::string_view type, int version, std::string_view content) {
  return box(type, be(static_cast<std::uint64_t>(version), 1) + be(0, 3) + std::string(content));
}

// ------------------------------------------------------------------------------------ TIFF

Field ascii(std::uint16_t tag, std::string_view text) {
  return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), std::string(text) + '\0'};
}

Field rationals(std::uint16_t tag, std::initializer_list<std::uint32_t> parts) {
  std::string value;
  for (const std::uint32_t part : parts) value += le(part, 4);
  return {tag, 5, static_cast<std::uint32_t>(parts.size() / 2), value};
}

Field short_value(std::uint16_t tag, std::uint16_t value) { return {tag, 3, 1, le(value, 2)}; }

Field link(std::uint16_t tag, int directory) { return {tag, 4, 1, {}, directory}; }

// A little-endian TIFF block: `gap` bytes (picture data) after the header, then the
// directories, the first the main one, each followed by its longer values.
std::string tiff_block(const std::vector<Directory>& directories, std::size_t gap) {
  std::vector<std::size_t> offsets;
  std::size_t at = 8 + gap;
  for (const Directory& directory : directories) {
    offsets.push_back(at);
    at += 2 + 12 * directory.size() + 4;
    for (const Field& field : directory) {
      if (field.value.size() > 4) at += field.value.size() + field.value.size() % 2;
    }
  }
  std::string out = "II*\0"s + le(offsets.at(0), 4) + std::string(gap, '\x55');
  for (std::size_t k = 0; k < directories.size(); ++k) {
    const Directory& directory = directories[k];
    std::size_t values = offsets[k] + 2 + 12 * directory.size() + 4;
    std::string tail;
    out += le(directory.size(), 2);
    for (const Field& field : directory) {
      out += le(field.tag, 2) + le(field.type, 2) + le(field.count, 4);
      if (field.link >= 0) {
        out += le(offsets.at(static_cast<std::size_t>(field.link)), 4);
      } else if (field.value.size() <= 4) {
        out += field.value + std::string(4 - field.value.size(), '\0');
      } else {
        out += le(values + tail.size(), 4);
        tail += field.value;
        if (field.value.size() % 2 != 0) tail += '\0';
      }
    }
    out += le(0, 4) + tail;
  }
  return out;
}

Directory gps_paris() {
  return {ascii(1, "N"), rationals(2, {48, 1, 51, 1, 3024, 100}), ascii(3, "E"),
          rationals(4, {2, 1, 17, 1, 4020, 100})};
}

// A gray 8x8 TIFF whose picture data (`gap` bytes) comes before its directories, with a date
// and a position.
std::string tagged_tiff(std::size_t gap) {
  const Directory main = {short_value(256, 8), short_value(257, 8), short_value(258, 8),
                          short_value(259, 1), short_value(262, 1), {273, 4, 1, le(8, 4)},
                          short_value(277, 1), short_value(278, 8), {279, 4, 1, le(64, 4)},
                          link(0x8769, 1),     link(0x8825, 2)};
  return tiff_block({main, {ascii(0x9003, "2021:07:04 10:00:00")}, gps_paris()}, gap);
}

std::string xmp_create_date() {
  return R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
         R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description )"
         R"(rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:CreateDate="2013-03-03T03:03:03"/>)"
         R"(</rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
}

std::string file_type(std::string_view major, std::string_view compatible) {
  return box("ftyp", std::string(major) + be(0, 4) + std::string(compatible));
}

namespace {

std::string item_info(std::uint64_t id, std::string_view type, std::string_view content_type) {
  std::string fields = be(id, 2) + be(0, 2) + std::string(type) + "\0"s;
  if (!content_type.empty()) fields += std::string(content_type) + "\0"s;
  return full_box("infe", 2, fields);
}

}  // namespace

// A HEIF file of one coded picture (item 1, of type `coded`) and one tag item (item 2): EXIF
// when `tags` is a TIFF block, XMP when it is a packet, stored in the "idat" box or in "mdat".
std::string heif_file(std::string_view major, std::string_view compatible, std::string_view coded,
                      const std::string& tags, Place place) {
  const bool xmp = tags.starts_with("<?xpacket");
  const std::string payload = xmp ? tags : be(6, 4) + "Exif\0\0"s + tags;
  const std::string information =
      full_box("iinf", 0,
               be(2, 2) + item_info(1, coded, "") +
                   (xmp ? item_info(2, "mime", "application/rdf+xml") : item_info(2, "Exif", "")));
  const auto location = [&](std::uint64_t offset) {
    // Version 1: offset, length and base offset of 4 bytes; then one item, one extent.
    return full_box("iloc", 1,
                    be(0x44, 1) + be(0x40, 1) + be(1, 2) + be(2, 2) +
                        be(place == Place::ItemData ? 1 : 0, 2) + be(0, 2) + be(0, 4) + be(1, 2) +
                        be(offset, 4) + be(payload.size(), 4));
  };
  const std::string handler = full_box("hdlr", 0, be(0, 4) + "pict" + std::string(13, '\0'));
  const std::string head = file_type(major, compatible);
  if (place == Place::ItemData) {
    return head + full_box("meta", 0,
                           handler + full_box("pitm", 0, be(1, 2)) + information + location(0) +
                               box("idat", payload));
  }
  // The meta box has the same size whatever offset it states.
  const std::size_t meta_size =
      full_box("meta", 0, handler + full_box("pitm", 0, be(1, 2)) + information + location(0))
          .size();
  const std::size_t offset = head.size() + meta_size + 8;
  return head +
         full_box("meta", 0,
                  handler + full_box("pitm", 0, be(1, 2)) + information + location(offset)) +
         box("mdat", payload);
}

// Canon's metadata box.
constexpr std::string_view kCanonUuid(
    "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);

// A CR3-like file: Canon's metadata box with its main, EXIF and GPS TIFF blocks.
std::string cr3_file() {
  const std::string main =
      tiff_block({{ascii(0x010F, "Canon"), ascii(0x0132, "2011:01:01 01:01:01")}});
  const std::string exif = tiff_block({{ascii(0x9003, "2019:08:09 10:11:12")}});
  const std::string gps = tiff_block({gps_paris()});
  const std::string canon = box(
      "uuid", std::string(kCanonUuid) + box("CMT1", main) + box("CMT2", exif) + box("CMT4", gps));
  return file_type("crx ", "crx isom") + box("moov", canon) + box("mdat", std::string(64, '\0'));
}

std::string cr3_with_pictures(const std::string& thumbnail, const std::string& preview,
                              std::uint64_t preview_length) {
  constexpr std::string_view kPreviewUuid(
      "\xEA\xF4\x2B\x5E\x1C\x98\x4B\x88\xB9\xFB\xB7\xDC\x40\x6E\x4D\x16", 16);
  const std::string main = tiff_block({{ascii(0x010F, "Canon")}});
  const std::string exif = tiff_block({{ascii(0x9003, "2019:08:09 10:11:12")}});
  std::string blocks = box("CMT1", main) + box("CMT2", exif);
  if (!thumbnail.empty()) {
    // A version and flags, the size, the JPEG's length, four reserved bytes, the JPEG.
    blocks += box("THMB", be(0, 4) + be(160, 2) + be(120, 2) + be(thumbnail.size(), 4) + be(0, 4) +
                              thumbnail);
  }
  // A visual sample entry: its width and height after 24 bytes.
  const std::string entry =
      std::string(24, '\0') + be(6000, 2) + be(4000, 2) + std::string(50, '\0');
  const std::string descriptions = be(0, 4) + be(1, 4) + box("CRAW", entry);
  const std::string track =
      box("trak", box("mdia", box("minf", box("stbl", box("stsd", descriptions)))));
  std::string file = file_type("crx ", "crx isom") +
                     box("moov", box("uuid", std::string(kCanonUuid) + blocks) + track);
  if (!preview.empty()) {
    // Eight bytes, then the preview's box: six reserved bytes, the size, two more, the JPEG's
    // length, the JPEG.
    file += box("uuid", std::string(kPreviewUuid) + std::string(8, '\0') +
                            box("PRVW", be(0, 6) + be(1620, 2) + be(1080, 2) + be(1, 2) +
                                            be(preview_length, 4) + preview));
  }
  return file + box("mdat", std::string(256, '\0'));
}

std::string nested_heif(int levels) {
  std::string nested;
  nested.reserve(8 * static_cast<std::size_t>(levels));
  for (int level = levels; level > 0; --level) {
    nested += be(8 * static_cast<std::uint64_t>(level), 4) + "ipco";
  }
  const std::string meta =
      full_box("meta", 0,
               full_box("hdlr", 0, be(0, 4) + "pict" + std::string(13, '\0')) +
                   full_box("pitm", 0, be(1, 2)) +
                   full_box("iinf", 0, be(1, 2) + item_info(1, "hvc1", "")) + box("iprp", nested));
  return file_type("heic", "mif1heic") + meta;
}

}  // namespace plimo::test
