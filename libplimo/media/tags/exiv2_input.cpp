#include "media/tags/exiv2_input.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <utility>

#include "core/bytes.hpp"
#include "media/containers/iso_boxes.hpp"
#include "platform/log.hpp"

namespace plimo::tags {
namespace {

// The most exiv2 is given of one file to read its tags: segments, directories and tag values
// that reach further are damage, or of no use to us.
constexpr std::size_t kMaxTagsLength = std::size_t{64} << 20U;
// The most read of a format whose tags may lie anywhere (PNG, WebP, JPEG 2000, other raws).
constexpr std::size_t kMaxWholeLength = std::size_t{128} << 20U;
// The largest box read whole on the way to the tags of a HEIF or CR3 file, and the largest item.
constexpr std::size_t kMaxBoxLength = std::size_t{16} << 20U;
// The most of a JPEG walked for the segments before its picture data. An APP segment holds at
// most 64 KiB and real files hold a few hundred KiB of them in all; a walk that goes on past this
// is damage (a head followed by megabytes of zeros, thousands of empty segments), whose cost
// grew with every segment before it was bounded.
constexpr std::size_t kMaxJpegTagsLength = std::size_t{16} << 20U;

// ------------------------------------------------------------------------ chunk walks

// The bytes of a file read through a window that moves along it, for the walks of files made of
// a chain of chunks (PNG, WebP): the headers of many small chunks cost one read per window, and
// a reader that jumps far ahead reads only a little there.
class ChunkWindow {
 public:
  static constexpr std::size_t kWindow = 256 * 1024;

  explicit ChunkWindow(const ByteSource& source) : source_(source), window_(source.head) {}

  // The bytes at [at, at + length), from the window when it holds them, else from a window of
  // at least `ahead` bytes read there anew; a chunk longer than the window is read on its own.
  // Shorter at the end of the file.
  Bytes at(std::uint64_t offset, std::size_t length, std::size_t ahead = kWindow) {
    if (offset >= start_ && offset - start_ <= window_.size() &&
        length <= window_.size() - (offset - start_)) {
      return window_.substr(static_cast<std::size_t>(offset - start_), length);
    }
    if (length > kWindow) return source_.bytes(offset, length, chunk_storage_);
    window_ = source_.bytes(offset, std::max(length, ahead), window_storage_);
    start_ = offset;
    return window_.substr(0, std::min(length, window_.size()));
  }

  // Makes the `length` bytes at `offset` the window, in one read, and returns them.
  Bytes hold(std::uint64_t offset, std::size_t length) {
    window_ = source_.bytes(offset, length, window_storage_);
    start_ = offset;
    return window_;
  }

 private:
  const ByteSource& source_;
  Bytes window_;
  std::uint64_t start_ = 0;
  std::string window_storage_;
  std::string chunk_storage_;
};

// ----------------------------------------------------------------------------------- PNG

// The CRC-32 that closes each PNG chunk, over its type and data.
std::uint32_t png_crc(Bytes bytes) {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < table.size(); ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
      table[n] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char byte : bytes) {
    crc = kTable[(crc ^ static_cast<unsigned char>(byte)) & 0xFFU] ^ (crc >> 8U);
  }
  return ~crc;
}

// The last bytes of a PNG are read to find what follows its picture data.
constexpr std::size_t kPngTail = 64 * 1024;

// Where, in the last bytes of a PNG (`tail`), an IDAT chunk starts from which the chunks lead
// to IEND: its offset in `tail`. The chunk is checked by its CRC, so that picture data which
// happens to hold the letters "IDAT" is not taken for a chunk. A PNG's IDAT chunks follow one
// another without other chunks between them (decoders refuse files where they do not), so the
// walk of a file can go on from there past all the chunks of picture data before it.
std::optional<std::size_t> png_resume_point(Bytes tail) {
  constexpr int kMaxCandidates = 64;
  const auto chunk_length = [&tail](std::size_t at) -> std::optional<std::size_t> {
    if (tail.size() - at < 12) return std::nullopt;
    const std::uint64_t length = big_endian(tail, at, 4);
    if (length > tail.size() - at - 12) return std::nullopt;
    return static_cast<std::size_t>(length);
  };
  std::size_t type_at = tail.find("IDAT");
  for (int tried = 0; tried < kMaxCandidates && type_at != Bytes::npos;
       ++tried, type_at = tail.find("IDAT", type_at + 1)) {
    if (type_at < 4) continue;
    const std::size_t start = type_at - 4;
    const auto length = chunk_length(start);
    if (!length ||
        png_crc(tail.substr(type_at, 4 + *length)) != big_endian(tail, type_at + 4 + *length, 4)) {
      continue;
    }
    std::size_t at = start;
    while (const auto each = chunk_length(at)) {
      if (tail.substr(at + 4, 4) == "IEND") return start;
      at += *each + 12;
    }
  }
  return std::nullopt;
}

// A PNG without its picture data: the signature and every chunk but IDAT, up to IEND. exiv2
// reads the size, the text and EXIF chunks and skips the others, so it finds in these bytes
// what it finds in the whole file, whose picture data, most of its bytes, then need no buffer
// of their own. A long run of picture chunks is passed over by reading the file's last bytes,
// where the chunks after it lie; large picture chunks cost a small read each. None when the
// chunks do not lead, in order and within the file, to IEND: the whole file then goes to exiv2,
// which judges such damage itself.
std::optional<std::string> png_without_picture_data(const ByteSource& source) {
  constexpr Bytes kSignature("\x89PNG\r\n\x1a\n", 8);
  constexpr std::size_t kMaxChunks = 1U << 20U;
  // After a picture chunk at least this long, the next header is read with a few bytes around
  // it rather than with a window: reading the picture data costs more than the calls saved.
  constexpr std::size_t kLongChunk = 32 * 1024;
  constexpr std::size_t kShortRead = 4 * 1024;
  if (source.size > kMaxWholeLength || !source.head.starts_with(kSignature)) return std::nullopt;
  std::string out(kSignature);
  ChunkWindow window(source);
  bool tail_read = false;
  std::uint64_t passed = 0;  // the length of the picture chunk just passed over
  std::uint64_t at = kSignature.size();
  for (std::size_t chunks = 0; chunks < kMaxChunks; ++chunks) {
    const Bytes header = window.at(at, 8, passed >= kLongChunk ? kShortRead : ChunkWindow::kWindow);
    if (header.size() < 8) return std::nullopt;
    const std::uint64_t length = big_endian(header, 0, 4);
    const std::string type(header.substr(4, 4));
    if (length > 0x7FFFFFFFU || length + 12 > source.size - at) return std::nullopt;
    if (type != "IDAT") {
      const Bytes chunk = window.at(at, static_cast<std::size_t>(length) + 12);
      if (chunk.size() != length + 12) return std::nullopt;
      out += chunk;
      if (type == "IEND") return out;
      passed = 0;
    } else {
      if (!tail_read && source.size - at > 2 * kPngTail) {
        tail_read = true;
        const std::uint64_t tail_start = source.size - kPngTail;
        const Bytes tail = window.hold(tail_start, kPngTail);
        const auto resume = png_resume_point(tail);
        if (resume && tail_start + *resume >= at + length + 12) {
          at = tail_start + *resume;
          continue;
        }
      }
      passed = length;
    }
    at += length + 12;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------- JPEG

// Where the segments a JPEG's tags are read from end.
struct JpegTags {
  std::size_t end = 0;
  bool cut = false;  // the walk reached its bound: `end` is that of the last whole segment
};

// The end of the segments before the picture data (the start-of-scan marker included): exiv2
// reads them and stops there. The head grows as the segments need, a segment at a time, up to
// kMaxJpegTagsLength.
JpegTags jpeg_tags_end(FileHead& file) {
  constexpr std::size_t kStep = 64 * 1024;
  const auto available = [&file](std::size_t end) {
    if (end > file.head().size() && !file.whole()) {
      file.extend(std::min(end + kStep, kMaxJpegTagsLength));
    }
    return end <= file.head().size();
  };
  std::size_t whole = 2;  // the end of the last segment that lies whole in the head
  // Where the walk runs out of bytes: the end of the file, or the bound on what is walked.
  const auto ran_out = [&file, &whole] {
    if (file.whole() || file.head().size() < kMaxJpegTagsLength) {
      return JpegTags{file.head().size(), false};
    }
    log::file().warn("The segments of `{}` go on past {} MiB: its tags are read from those only",
                     log::escaped(file.path().native()), kMaxJpegTagsLength >> 20U);
    return JpegTags{whole, true};
  };
  std::size_t at = 2;
  for (int segments = 0; segments < 65536; ++segments) {
    // exiv2 passes over bytes between segments until the next marker, and so does this.
    while (available(at + 1) && file.head()[at] != '\xFF') ++at;
    while (available(at + 2) && file.head()[at + 1] == '\xFF') ++at;
    if (!available(at + 2)) return ran_out();
    const std::uint64_t marker = byte_at(file.head(), at + 1);
    if (marker == 0xDA || marker == 0xD9) return JpegTags{at + 2};  // start of scan, end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      whole = at;
      continue;
    }
    if (!available(at + 4)) return ran_out();
    const std::size_t length = static_cast<std::size_t>(big_endian(file.head(), at + 2, 2));
    if (length < 2) return JpegTags{at + 4};
    at += 2 + length;
    if (available(at)) whole = at;
  }
  return JpegTags{std::min(at, file.head().size())};
}

// ---------------------------------------------------------------------------------- TIFF

struct TiffOrder {
  bool little;

  [[nodiscard]] ByteOrder byte_order() const noexcept {
    return little ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  }

  [[nodiscard]] std::uint64_t read(Bytes bytes, std::size_t at, std::size_t size) const {
    return read_endian(bytes, at, size, byte_order());
  }

  void write(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value) const {
    write_endian(bytes, at, size, value, byte_order());
  }
};

std::optional<TiffOrder> tiff_order(Bytes bytes) {
  if (bytes.size() < 8) return std::nullopt;
  if (bytes.starts_with("II")) return TiffOrder{true};
  if (bytes.starts_with("MM")) return TiffOrder{false};
  return std::nullopt;
}

// The size in bytes of one value of a TIFF field type; 0 for unknown types.
std::size_t type_size(std::uint64_t type) {
  constexpr std::array<std::size_t, 19> kSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                  8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < kSizes.size() ? kSizes[type] : 0;
}

constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kMaxEntries = 1024;

// Tags whose value is the offset of another directory.
constexpr std::uint64_t kExifDirectory = 0x8769;
constexpr std::uint64_t kGpsDirectory = 0x8825;
constexpr std::uint64_t kInteroperabilityDirectory = 0xA005;
constexpr std::uint64_t kSubDirectories = 0x014A;
constexpr std::uint64_t kMakerNote = 0x927C;
constexpr std::uint64_t kXmpPacket = 0x02BC;

// How far into a TIFF file its directories and tag values reach, as far as `bytes` show them
// (a directory beyond them counts up to its first bytes). The chain of main directories and the
// EXIF, GPS, interoperability and sub-directories are followed, a bounded number of them; the
// picture data, which directories only point to, is not counted.
std::uint64_t tiff_tags_end(Bytes bytes) {
  const auto order = tiff_order(bytes);
  if (!order) return bytes.size();
  std::uint64_t end = 8;
  std::vector<std::pair<std::uint64_t, bool>> pending{{order->read(bytes, 4, 4), true}};
  std::vector<std::uint64_t> seen;
  while (!pending.empty() && seen.size() < 64) {
    const auto [directory, main_chain] = pending.back();
    pending.pop_back();
    if (directory < 8 || std::find(seen.begin(), seen.end(), directory) != seen.end()) continue;
    seen.push_back(directory);
    end = std::max(end, directory + 2);
    if (directory + 2 > bytes.size()) continue;
    const std::uint64_t count = order->read(bytes, directory, 2);
    if (count > kMaxEntries) continue;
    const std::uint64_t directory_end = directory + 2 + count * kEntrySize + 4;
    end = std::max(end, directory_end);
    if (directory_end > bytes.size()) continue;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t entry = directory + 2 + i * kEntrySize;
      const std::uint64_t tag = order->read(bytes, entry, 2);
      const std::uint64_t values = order->read(bytes, entry + 4, 4);
      const std::uint64_t length = type_size(order->read(bytes, entry + 2, 2)) * values;
      const std::uint64_t value = order->read(bytes, entry + 8, 4);
      if (length > 4 && length <= kMaxTagsLength) end = std::max(end, value + length);
      if (tag == kExifDirectory || tag == kGpsDirectory || tag == kInteroperabilityDirectory) {
        pending.emplace_back(value, false);
      } else if (tag == kSubDirectories && values <= 16) {
        for (std::uint64_t k = 0; k < values; ++k) {
          const std::uint64_t at = values == 1 ? entry + 8 : value + 4 * k;
          if (at + 4 <= bytes.size()) pending.emplace_back(order->read(bytes, at, 4), false);
        }
      }
    }
    const std::uint64_t next = order->read(bytes, directory_end - 4, 4);
    if (main_chain && next != 0) pending.emplace_back(next, true);
  }
  return end;
}

// The head grown until it holds every directory and tag value of a TIFF file, in a few reads.
std::size_t tiff_length(FileHead& file) {
  for (int round = 0; round < 8; ++round) {
    const std::uint64_t end = std::min<std::uint64_t>(tiff_tags_end(file.head()), kMaxTagsLength);
    if (end <= file.head().size() || file.whole()) break;
    file.extend(static_cast<std::size_t>(end));
  }
  return file.head().size();
}

// The fields of an EXIF block that the tags are read from (read_metadata in exiv2.cpp): in the
// main directory the date, the ratings, the links to the EXIF and GPS directories and the fields
// that exiv2 takes XMP and IPTC from; in the EXIF directory the dates the picture was taken and
// digitised; the GPS directory whole. Any other field is left out of what exiv2 is given: it
// decodes every field, then goes through all of them for every key it is asked for, and gexiv2
// asks some twenty on opening a file (to list its previews), while a camera writes a hundred
// fields, a maker note of hundreds more and a thumbnail (the second main directory) that the
// list of previews would decode as a picture of its own.
constexpr std::uint64_t kMainFieldsRead[] = {
    0x0132,  // DateTime
    0x02BC,  // XMLPacket
    0x4746,  // Rating
    0x4749,  // RatingPercent
    0x83BB,  // IPTCNAA
    0x8649,  // ImageResources (Photoshop's, which may hold IPTC)
    kExifDirectory, kGpsDirectory,
};
constexpr std::uint64_t kExifFieldsRead[] = {
    0x9003,  // DateTimeOriginal
    0x9004,  // DateTimeDigitized
};

// Keeps, of the directory at `directory` of a TIFF block, the fields whose tags `kept` lists,
// in their order, and ends the directory after them, without a next directory. A directory that
// does not lie whole in the block is left as it is. The value of the field `wanted` among those
// kept, if any.
std::optional<std::uint64_t> keep_fields(std::span<char> block, TiffOrder order,
                                         std::uint64_t directory,
                                         std::span<const std::uint64_t> kept,
                                         std::uint64_t wanted) {
  const Bytes bytes(block.data(), block.size());
  if (directory < 8 || directory > bytes.size() || bytes.size() - directory < 2) return {};
  const std::uint64_t count = order.read(bytes, directory, 2);
  if (count > kMaxEntries || (bytes.size() - directory - 2) / kEntrySize < count) return {};
  std::optional<std::uint64_t> value;
  std::size_t held = 0;
  const std::size_t first = directory + 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = first + i * kEntrySize;
    const std::uint64_t tag = order.read(bytes, at, 2);
    if (std::find(kept.begin(), kept.end(), tag) == kept.end()) continue;
    if (tag == wanted) value = order.read(bytes, at + 8, 4);
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), kEntrySize,
                block.begin() + static_cast<std::ptrdiff_t>(first + held * kEntrySize));
    ++held;
  }
  std::string field(4, '\0');
  order.write(field, 0, 2, held);
  std::copy_n(field.begin(), 2, block.begin() + static_cast<std::ptrdiff_t>(directory));
  const std::size_t next = first + held * kEntrySize;
  if (bytes.size() - next >= 4) {
    std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(next), 4, '\0');
  }
  return value;
}

// Leaves in the EXIF block of `length` bytes starting at `tiff` in `bytes` only the fields the
// tags are read from (kMainFieldsRead, kExifFieldsRead), in place.
void keep_fields_read(std::string& bytes, std::size_t tiff, std::size_t length) {
  if (tiff > bytes.size()) return;
  const std::span<char> block(bytes.data() + tiff, std::min(length, bytes.size() - tiff));
  const auto order = tiff_order(Bytes(block.data(), block.size()));
  if (!order) return;
  const std::uint64_t main = order->read(Bytes(block.data(), block.size()), 4, 4);
  const auto exif = keep_fields(block, *order, main, kMainFieldsRead, kExifDirectory);
  if (exif && *exif != main) keep_fields(block, *order, *exif, kExifFieldsRead, 0);
}

// A TIFF block within a file's bytes.
struct TiffBlock {
  std::size_t start = 0;
  std::size_t length = 0;
};

// The TIFF block of a JPEG's EXIF segment, when it lies within `bytes`.
std::optional<TiffBlock> jpeg_exif_block(Bytes bytes) {
  std::size_t at = 2;
  while (bytes.size() - at >= 4 && at < bytes.size()) {
    if (bytes[at] != '\xFF') return std::nullopt;
    const std::uint64_t marker = byte_at(bytes, at + 1);
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(big_endian(bytes, at + 2, 2));
    if (marker == 0xE1 && length >= 16 && bytes.size() - at >= 2 + length &&
        bytes.substr(at + 4, 6) == Bytes("Exif\0\0", 6)) {
      return TiffBlock{at + 10, length - 8};
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------- WebP

// A WebP whose picture chunks are cut to their first bytes: the RIFF header, VP8X, ICCP, EXIF
// and XMP chunks as they are, and of every other chunk (VP8, VP8L, ALPH, ANIM, ANMF...) its
// first 16 bytes, where exiv2 reads the size of a picture that has no VP8X chunk. exiv2 gives a
// buffer to every chunk it meets, the picture's too, which costs more than all the rest; the
// chunks that follow the picture (EXIF and XMP, usually) are read where they lie. The EXIF
// block keeps only the fields the tags are read from, as in a JPEG. None when the chunks do not
// fill the RIFF container exactly: the whole file then goes to exiv2.
std::optional<std::string> webp_without_picture_data(const ByteSource& source) {
  constexpr std::size_t kKept = 16;
  constexpr std::size_t kMaxChunks = 1U << 16U;
  const Bytes head = source.head;
  if (source.size > kMaxWholeLength || head.size() < 12 || !head.starts_with("RIFF") ||
      head.substr(8, 4) != "WEBP") {
    return std::nullopt;
  }
  const std::uint64_t end = little_endian(head, 4, 4) + 8;
  if (end > source.size) return std::nullopt;
  std::string out(head.substr(0, 12));
  ChunkWindow window(source);
  std::uint64_t at = 12;
  for (std::size_t chunks = 0; chunks < kMaxChunks; ++chunks) {
    if (at >= end) {
      write_little_endian(out, 4, 4, out.size() - 8);
      return out;
    }
    if (end - at < 8) return std::nullopt;
    const Bytes header = window.at(at, 8);
    if (header.size() < 8) return std::nullopt;
    const Bytes type = header.substr(0, 4);
    const std::uint64_t size = little_endian(header, 4, 4);
    if (size > end - at - 8) return std::nullopt;
    const std::uint64_t padded = std::min(size + (size & 1U), end - at - 8);
    const bool tags = type == "VP8X" || type == "ICCP" || type == "EXIF" || type == "XMP ";
    if (type == "EXIF") {
      const Bytes chunk = window.at(at, static_cast<std::size_t>(8 + padded));
      if (chunk.size() != 8 + padded) return std::nullopt;
      std::string exif(chunk);
      // The TIFF block follows an "Exif\0\0" mark, or starts the chunk.
      if (chunk.substr(8).starts_with(Bytes("Exif\0\0", 6))) {
        keep_fields_read(exif, 14, exif.size() - 14);
      } else if (tiff_order(chunk.substr(8))) {
        keep_fields_read(exif, 8, exif.size() - 8);
      }
      out += exif;
    } else if (tags || size <= kKept) {
      const Bytes chunk = window.at(at, static_cast<std::size_t>(8 + padded));
      if (chunk.size() != 8 + padded) return std::nullopt;
      out += chunk;
    } else {
      const Bytes chunk = window.at(at, 8 + kKept);
      if (chunk.size() != 8 + kKept) return std::nullopt;
      out += type;
      out.append(4, '\0');
      write_little_endian(out, out.size() - 4, 4, kKept);
      out += chunk.substr(8);
    }
    at += 8 + padded;
  }
  return std::nullopt;
}

// ------------------------------------------------------------------- ISO base media boxes

// A box found among the top-level boxes of a file: where its content starts, and its length.
struct Found {
  std::uint64_t offset;
  std::uint64_t length;
};

// The top-level box of a type (and for "uuid" boxes, of a user type), its header read where it
// lies. Files hold a handful of top-level boxes; a long run of them is damage.
std::optional<Found> top_level_box(const ByteSource& source, Bytes type, Bytes user_type = {}) {
  std::optional<Found> found;
  containers::for_each_top_level_box(source, 1024, [&](const containers::TopLevelBox& box) {
    if (!box.whole) return false;
    const bool user_type_matches =
        user_type.empty() || (box.start.size() >= box.header_size + user_type.size() &&
                              box.start.substr(box.header_size, user_type.size()) == user_type);
    if (box.type == type && user_type_matches) {
      found = Found{box.offset + box.header_size + user_type.size(),
                    box.size - box.header_size - user_type.size()};
    }
    return !found;
  });
  return found;
}

// The content of a found box, read whole when it is not too large.
std::optional<std::string> read_box(const ByteSource& source, const Found& box) {
  if (box.length > kMaxBoxLength) return std::nullopt;
  std::string storage;
  const Bytes bytes = source.bytes(box.offset, static_cast<std::size_t>(box.length), storage);
  if (bytes.size() != box.length) return std::nullopt;
  return std::string(bytes);
}

// Bytes of a full box's content after its version and flags.
Bytes after_version(Bytes content) { return content.size() < 4 ? Bytes() : content.substr(4); }

// The items of a HEIF file that hold tags: their ids by kind.
struct TagItems {
  std::optional<std::uint64_t> exif;
  std::optional<std::uint64_t> xmp;
};

// The item information box lists every item with its type; EXIF is of type "Exif", XMP of type
// "mime" with the content type of RDF.
TagItems find_tag_items(Bytes information) {
  TagItems items;
  if (information.size() < 4) return items;
  const std::size_t count_size = byte_at(information, 0) == 0 ? 2 : 4;
  if (information.size() < 4 + count_size) return items;
  containers::for_each_box(information.substr(4 + count_size),
                           [&items](const containers::Box& entry) {
                             if (entry.type != "infe" || entry.content.size() < 4) return true;
                             const std::uint64_t version = byte_at(entry.content, 0);
                             if (version < 2) return true;
                             const std::size_t id_size = version == 2 ? 2 : 4;
                             const Bytes fields = entry.content.substr(4);
                             if (fields.size() < id_size + 6) return true;
                             const std::uint64_t id = big_endian(fields, 0, id_size);
                             const Bytes type = fields.substr(id_size + 2, 4);
                             if (type == "Exif" && !items.exif) items.exif = id;
                             if (type == "mime" && !items.xmp) {
                               const Bytes names = fields.substr(id_size + 6);
                               const std::size_t name_end = names.find('\0');
                               if (name_end != Bytes::npos) {
                                 const Bytes content_type = names.substr(name_end + 1);
                                 if (content_type.starts_with(Bytes("application/rdf+xml\0", 20)))
                                   items.xmp = id;
                               }
                             }
                             return true;
                           });
  return items;
}

// The bytes of one item, gathered from its extents in the file or in the "idat" box, as the
// item location box states them; none when they cannot be found or are too large.
std::optional<std::string> read_item(const ByteSource& source, Bytes location, Bytes item_data,
                                     std::uint64_t wanted) {
  if (location.size() < 8) return std::nullopt;
  const std::uint64_t version = byte_at(location, 0);
  if (version > 2) return std::nullopt;
  const std::size_t offset_size = byte_at(location, 4) >> 4U;
  const std::size_t length_size = byte_at(location, 4) & 0xFU;
  const std::size_t base_size = byte_at(location, 5) >> 4U;
  const std::size_t index_size = version == 0 ? 0 : byte_at(location, 5) & 0xFU;
  const auto valid = [](std::size_t size) { return size == 0 || size == 4 || size == 8; };
  if (!valid(offset_size) || !valid(length_size) || !valid(base_size) || !valid(index_size)) {
    return std::nullopt;
  }
  const std::size_t id_size = version < 2 ? 2 : 4;
  ByteCursor cursor(location, 6);
  const auto take = [&cursor](std::size_t size) { return cursor.big_endian(size); };
  const auto items = take(id_size);
  if (!items) return std::nullopt;
  for (std::uint64_t item = 0; item < *items && item < 65536; ++item) {
    const auto id = take(id_size);
    const auto method = version == 0 ? std::optional<std::uint64_t>(0) : take(2);
    const auto reference = take(2);
    const auto base = take(base_size);
    const auto extents = take(2);
    if (!id || !method || !reference || !base || !extents) return std::nullopt;
    std::string content;
    for (std::uint64_t extent = 0; extent < *extents; ++extent) {
      const auto index = take(index_size);
      const auto offset = take(offset_size);
      const auto length = take(length_size);
      if (!index || !offset || !length) return std::nullopt;
      if (*id != wanted) continue;
      if ((*method & 0xFU) > 1 || *reference != 0) return std::nullopt;
      std::uint64_t start = 0;
      if (__builtin_add_overflow(*base, *offset, &start)) return std::nullopt;
      const std::uint64_t source_size = (*method & 0xFU) == 0 ? source.size : item_data.size();
      if (start > source_size) return std::nullopt;
      const std::uint64_t size = *length == 0 ? source_size - start : *length;
      if (size > source_size - start || size > kMaxBoxLength - content.size()) {
        return std::nullopt;
      }
      if ((*method & 0xFU) == 1) {
        content.append(
            item_data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size)));
      } else {
        std::string storage;
        const Bytes bytes = source.bytes(start, static_cast<std::size_t>(size), storage);
        if (bytes.size() != size) return std::nullopt;
        content.append(bytes);
      }
    }
    if (*id == wanted) return content;
  }
  return std::nullopt;
}

// The TIFF block of a HEIF "Exif" item: a 32-bit offset, then that many bytes (usually
// "Exif\0\0"), then the TIFF header.
// Some writers count the "Exif\0\0" mark in the offset, others do not: both are read.
std::optional<std::string> exif_item_tiff(std::string item) {
  if (item.size() < 4) return std::nullopt;
  const std::uint64_t skip = big_endian(item, 0, 4);
  if (skip > item.size() - 4) return std::nullopt;
  item.erase(0, static_cast<std::size_t>(4 + skip));
  if (Bytes(item).starts_with(Bytes("Exif\0\0", 6))) item.erase(0, 6);
  if (!tiff_order(item)) return std::nullopt;
  return item;
}

ContainerTags heif_tags(const ByteSource& source) {
  ContainerTags tags;
  const auto meta_box = top_level_box(source, "meta");
  const auto meta = meta_box ? read_box(source, *meta_box) : std::nullopt;
  if (!meta) return tags;
  const Bytes boxes = after_version(*meta);
  const auto information = containers::child(boxes, "iinf");
  const auto location = containers::child(boxes, "iloc");
  if (!information || !location) return tags;
  const Bytes item_data = containers::child(boxes, "idat").value_or(Bytes());
  const TagItems items = find_tag_items(*information);
  if (items.exif) {
    if (auto item = read_item(source, *location, item_data, *items.exif)) {
      tags.tiff = exif_item_tiff(std::move(*item));
    }
  }
  if (items.xmp) tags.xmp = read_item(source, *location, item_data, *items.xmp);
  return tags;
}

// Canon's box of metadata in the movie box of a CR3 file, and the box of its XMP packet.
constexpr Bytes kCanonUuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
constexpr Bytes kXmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);

ContainerTags cr3_tags(const ByteSource& source) {
  ContainerTags tags;
  const auto movie_box = top_level_box(source, "moov");
  if (const auto movie = movie_box ? read_box(source, *movie_box) : std::nullopt) {
    containers::for_each_box(*movie, [&tags](const containers::Box& box) {
      if (box.type != "uuid" || !box.content.starts_with(kCanonUuid)) return true;
      const Bytes blocks = box.content.substr(kCanonUuid.size());
      const auto block = [&blocks](Bytes type) -> std::optional<std::string> {
        const auto found = containers::child(blocks, type);
        if (!found || !tiff_order(*found)) return std::nullopt;
        return std::string(*found);
      };
      tags.tiff = block("CMT1");
      tags.exif_tiff = block("CMT2");
      tags.gps_tiff = block("CMT4");
      return false;
    });
  }
  if (const auto xmp_box = top_level_box(source, "uuid", kXmpUuid))
    tags.xmp = read_box(source, *xmp_box);
  return tags;
}

// ------------------------------------------------------------------------ TIFF assembly

struct Entry {
  std::uint64_t tag;
  std::array<char, kEntrySize> bytes;
};

// The entries of the first directory of a TIFF block, with their out-of-line value offsets
// moved by `shift` (where the block will lie in the assembled one); entries whose values lie
// outside the block, and directory pointers and maker notes (whose inner offsets would no longer
// hold), are left out.
std::vector<Entry> first_directory(Bytes block, TiffOrder order, std::uint64_t shift,
                                   std::uint64_t* next = nullptr) {
  std::vector<Entry> entries;
  const std::uint64_t directory = order.read(block, 4, 4);
  if (directory < 8 || directory > block.size() || block.size() - directory < 2) return entries;
  const std::uint64_t count = order.read(block, directory, 2);
  if (count > kMaxEntries || (block.size() - directory - 2) / kEntrySize < count) return entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = directory + 2 + i * kEntrySize;
    const std::uint64_t tag = order.read(block, at, 2);
    if (tag == kExifDirectory || tag == kGpsDirectory || tag == kInteroperabilityDirectory ||
        tag == kSubDirectories || tag == kMakerNote) {
      continue;
    }
    Entry entry{tag, {}};
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), kEntrySize, entry.bytes.begin());
    const std::uint64_t length =
        type_size(order.read(block, at + 2, 2)) * order.read(block, at + 4, 4);
    if (length > 4) {
      const std::uint64_t value = order.read(block, at + 8, 4);
      if (length > block.size() || value > block.size() - length) continue;
      std::string field(entry.bytes.data(), kEntrySize);
      order.write(field, 8, 4, value + shift);
      std::copy(field.begin(), field.end(), entry.bytes.begin());
    }
    entries.push_back(entry);
  }
  if (next != nullptr) {
    const std::size_t end = directory + 2 + count * kEntrySize;
    *next = block.size() - end >= 4 ? order.read(block, end, 4) : 0;
  }
  return entries;
}

Entry pointer_entry(TiffOrder order, std::uint64_t tag, std::uint64_t type, std::uint64_t count,
                    std::uint64_t value) {
  std::string field(kEntrySize, '\0');
  order.write(field, 0, 2, tag);
  order.write(field, 2, 2, type);
  order.write(field, 4, 4, count);
  order.write(field, 8, 4, value);
  Entry entry{tag, {}};
  std::copy(field.begin(), field.end(), entry.bytes.begin());
  return entry;
}

void pad_to_word(std::string& bytes) {
  if (bytes.size() % 2 != 0) bytes.push_back('\0');
}

// Appends a directory of `entries`, sorted by tag as TIFF wants; returns its offset.
std::uint64_t append_directory(std::string& out, TiffOrder order, std::vector<Entry> entries,
                               std::uint64_t next) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& left, const Entry& right) { return left.tag < right.tag; });
  pad_to_word(out);
  const std::uint64_t offset = out.size();
  out.resize(out.size() + 2 + entries.size() * kEntrySize + 4);
  order.write(out, offset, 2, entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::copy(entries[i].bytes.begin(), entries[i].bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(offset + 2 + i * kEntrySize));
  }
  order.write(out, offset + 2 + entries.size() * kEntrySize, 4, next);
  return offset;
}

// ------------------------------------------------------------------------------ layouts

// Where a format keeps what exiv2 reads of it, and so which of its bytes exiv2 is given.
enum class TagLayout : std::uint8_t {
  ContainerItems,   // HEIF, AVIF, CR3: a TIFF block assembled from the container's tag items
  PngChunks,        // every chunk but the picture data
  WebpChunks,       // every chunk, those of the picture cut to their first bytes
  JpegSegments,     // the segments before the picture data
  TiffDirectories,  // TIFF and the raw photos built on it: up to its last directory or value
  Header,           // GIF and BMP: exiv2 reads their headers only
  Whole,            // anything else: the whole file, up to a ceiling
};

constexpr std::pair<std::string_view, TagLayout> kLayouts[] = {
    {"image/heic", TagLayout::ContainerItems},
    {"image/heif", TagLayout::ContainerItems},
    {"image/avif", TagLayout::ContainerItems},
    {"image/heic-sequence", TagLayout::ContainerItems},
    {"image/x-canon-cr3", TagLayout::ContainerItems},
    {"image/png", TagLayout::PngChunks},
    {"image/webp", TagLayout::WebpChunks},
    {"image/jpeg", TagLayout::JpegSegments},
    {"image/tiff", TagLayout::TiffDirectories},
    {"image/x-canon-cr2", TagLayout::TiffDirectories},
    {"image/x-panasonic-rw2", TagLayout::TiffDirectories},
    {"image/x-olympus-orf", TagLayout::TiffDirectories},
    {"image/gif", TagLayout::Header},
    {"image/bmp", TagLayout::Header},
};

TagLayout layout_of(std::string_view mime) {
  for (const auto& [format, layout] : kLayouts) {
    if (format == mime) return layout;
  }
  return TagLayout::Whole;
}

}  // namespace

std::optional<std::uint64_t> top_level_box_end(const ByteSource& source, std::string_view type) {
  const auto found = top_level_box(source, type);
  if (!found) return std::nullopt;
  return found->offset + found->length;
}

ContainerTags container_tags(const ByteSource& source) {
  const auto file_type = top_level_box(source, "ftyp");
  std::string storage;
  const Bytes brand = file_type ? source.bytes(file_type->offset, 4, storage) : Bytes();
  return brand == "crx " ? cr3_tags(source) : heif_tags(source);
}

std::optional<std::string> assemble_tiff(const ContainerTags& tags) {
  constexpr std::uint64_t kLong = 4;
  constexpr std::uint64_t kUndefined = 7;
  std::string out = tags.tiff.value_or(std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14));
  const auto order = tiff_order(out);
  // A 32-bit offset must reach everything.
  if (!order || out.size() > kMaxBoxLength) return std::nullopt;
  std::uint64_t next = 0;
  std::vector<Entry> main = first_directory(out, *order, 0, &next);
  // The main block keeps its bytes, so its own directories stay where they are; it is only
  // linked to a new main directory, which keeps its pointers unless a block replaces them.
  {
    const std::uint64_t directory = order->read(out, 4, 4);
    if (directory + 2 <= out.size()) {
      const std::uint64_t count = std::min<std::uint64_t>(
          order->read(out, directory, 2), (out.size() - directory - 2) / kEntrySize);
      for (std::uint64_t i = 0; i < count && count <= kMaxEntries; ++i) {
        const std::size_t at = directory + 2 + i * kEntrySize;
        const std::uint64_t tag = order->read(out, at, 2);
        const bool replaced = (tag == kExifDirectory && tags.exif_tiff) ||
                              (tag == kGpsDirectory && tags.gps_tiff) || tag == kMakerNote;
        if ((tag == kExifDirectory || tag == kGpsDirectory || tag == kSubDirectories ||
             tag == kInteroperabilityDirectory) &&
            !replaced) {
          Entry entry{tag, {}};
          std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(at), kEntrySize,
                      entry.bytes.begin());
          main.push_back(entry);
        }
      }
    }
  }
  const auto link = [&](const std::optional<std::string>& block, std::uint64_t tag) {
    if (!block || !tiff_order(*block) || tiff_order(*block)->little != order->little) return;
    pad_to_word(out);
    const std::uint64_t shift = out.size();
    out += *block;
    const std::uint64_t directory =
        append_directory(out, *order, first_directory(*block, *order, shift), 0);
    std::erase_if(main, [tag](const Entry& entry) { return entry.tag == tag; });
    main.push_back(pointer_entry(*order, tag, kLong, 1, directory));
  };
  link(tags.exif_tiff, kExifDirectory);
  link(tags.gps_tiff, kGpsDirectory);
  if (tags.xmp && tags.xmp->size() > 4) {
    pad_to_word(out);
    const std::uint64_t offset = out.size();
    out += *tags.xmp;
    std::erase_if(main, [](const Entry& entry) { return entry.tag == kXmpPacket; });
    main.push_back(pointer_entry(*order, kXmpPacket, kUndefined, tags.xmp->size(), offset));
  }
  if (out.size() > std::uint64_t{0xFFFFFFF0}) return std::nullopt;
  const std::uint64_t directory = append_directory(out, *order, std::move(main), next);
  order->write(out, 4, 4, directory);
  return out;
}

std::optional<Exiv2Input> exiv2_input(FileHead& file, std::string_view mime, Exiv2Need need) {
  const TagLayout layout = layout_of(mime);
  if (layout == TagLayout::ContainerItems) {
    const ContainerTags tags = container_tags(file_source(file));
    if (!tags.tiff && !tags.exif_tiff && !tags.xmp) return std::nullopt;
    auto assembled = assemble_tiff(tags);
    if (!assembled) return std::nullopt;
    return Exiv2Input::assembled(std::move(*assembled));
  }
  if (need == Exiv2Need::Tags && layout == TagLayout::PngChunks) {
    if (auto tags = png_without_picture_data(file_source(file))) {
      return Exiv2Input::assembled(std::move(*tags));
    }
  }
  if (need == Exiv2Need::Tags && layout == TagLayout::WebpChunks) {
    if (auto tags = webp_without_picture_data(file_source(file))) {
      return Exiv2Input::assembled(std::move(*tags));
    }
  }
  std::size_t length = 0;
  bool jpeg_cut = false;
  if (need == Exiv2Need::Previews) {
    length = file.extend(static_cast<std::size_t>(std::min(file.size(), kMaxWholeFileSize))).size();
  } else if (layout == TagLayout::JpegSegments) {
    const JpegTags tags = jpeg_tags_end(file);
    length = tags.end;
    jpeg_cut = tags.cut;
  } else if (layout == TagLayout::TiffDirectories) {
    length = tiff_length(file);
  } else if (layout == TagLayout::Header) {
    length = file.head().size();  // exiv2 reads their headers only
  } else {
    length = file.extend(std::min<std::size_t>(file.size(), kMaxWholeLength)).size();
  }
  const Bytes bytes = file.head().substr(0, length);
  // exiv2 reads a file whose second four bytes name a QuickTime atom with its movie reader.
  constexpr std::string_view kAtoms[] = {"PICT", "free", "ftyp", "junk", "mdat", "moov",
                                         "pict", "pnot", "skip", "uuid", "wide"};
  if (bytes.size() >= 8 &&
      std::find(std::begin(kAtoms), std::end(kAtoms), bytes.substr(4, 4)) != std::end(kAtoms)) {
    return std::nullopt;
  }
  if (need == Exiv2Need::Tags && layout == TagLayout::JpegSegments) {
    const auto exif = jpeg_exif_block(bytes);
    if (exif || jpeg_cut) {
      std::string copy(bytes);
      if (exif) keep_fields_read(copy, exif->start, exif->length);
      // The segments read end with the image, as if no picture data followed them.
      if (jpeg_cut) copy += "\xFF\xD9";
      return Exiv2Input::assembled(std::move(copy));
    }
  }
  return Exiv2Input::view(bytes);
}

}  // namespace plimo::tags
