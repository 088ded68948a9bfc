#include "media/containers/cr3.hpp"

#include <string_view>

#include "media/containers/iso_boxes.hpp"

namespace plimo::containers {
namespace {

using namespace std::string_view_literals;

// Canon's metadata box in the movie box, and the top-level box of the preview.
constexpr Bytes kCanonUuid = "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48"sv;
constexpr Bytes kPreviewUuid = "\xEA\xF4\x2B\x5E\x1C\x98\x4B\x88\xB9\xFB\xB7\xDC\x40\x6E\x4D\x16"sv;

// A movie box of a CR3 file is about 100 KiB, the thumbnail included.
constexpr std::uint64_t kMaxMovieBox = std::uint64_t{16} << 20U;
constexpr std::uint64_t kMaxPicture = std::uint64_t{64} << 20U;
constexpr Bytes kStartOfImage = "\xFF\xD8\xFF"sv;

struct TopLevel {
  std::uint64_t offset = 0;  // of the content, after the header
  std::uint64_t length = 0;
};

std::optional<Resolution> size_at(Bytes bytes, std::size_t width_at, std::size_t height_at) {
  const auto width = static_cast<std::int32_t>(big_endian(bytes, width_at, 2));
  const auto height = static_cast<std::int32_t>(big_endian(bytes, height_at, 2));
  if (width == 0 || height == 0) return std::nullopt;
  return Resolution{width, height};
}

// A picture box: a fixed header holding the size at `width_at` and `height_at` and the JPEG's
// length at `length_at`, then the JPEG from byte 16, cut where the box ends.
std::optional<EmbeddedPicture> picture(Bytes content, std::uint64_t content_offset,
                                       std::size_t width_at, std::size_t height_at,
                                       std::size_t length_at, std::uint64_t content_length) {
  constexpr std::size_t kJpegAt = 16;
  if (content.size() < kJpegAt + kStartOfImage.size() ||
      content.substr(kJpegAt, kStartOfImage.size()) != kStartOfImage) {
    return std::nullopt;
  }
  EmbeddedPicture found;
  found.size = size_at(content, width_at, height_at);
  found.offset = content_offset + kJpegAt;
  found.length = std::min(big_endian(content, length_at, 4), content_length - kJpegAt);
  if (found.length == 0 || found.length > kMaxPicture) return std::nullopt;
  return found;
}

// The size of the first track's first sample entry, when it is a "CRAW" entry: a visual sample
// entry, its width and height after 24 bytes.
std::optional<Resolution> raw_size(Bytes track) {
  Bytes boxes = track;
  for (const Bytes type : {"mdia"sv, "minf"sv, "stbl"sv, "stsd"sv}) {
    const auto inner = child(boxes, type);
    if (!inner) return std::nullopt;
    boxes = *inner;
  }
  // The sample description: a version and flags, a count, then the entries.
  if (boxes.size() < 8) return std::nullopt;
  std::optional<Resolution> size;
  for_each_box(boxes.substr(8), [&size](const Box& entry) {
    if (entry.type == "CRAW" && entry.content.size() >= 28) size = size_at(entry.content, 24, 26);
    return false;
  });
  return size;
}

void read_movie_box(Bytes movie, std::uint64_t movie_offset, Cr3Layout& layout) {
  bool track_seen = false;
  for_each_box(movie, [&](const Box& box) {
    if (box.type == "trak" && !track_seen) {
      track_seen = true;
      layout.size = raw_size(box.content);
    } else if (box.type == "uuid" && box.content.starts_with(kCanonUuid)) {
      const Bytes blocks = box.content.substr(kCanonUuid.size());
      for_each_box(blocks, [&](const Box& block) {
        if (block.type != "THMB") return true;
        // A version and flags, the width and height, the JPEG's length, four reserved bytes.
        const auto offset = static_cast<std::uint64_t>(block.content.data() - movie.data());
        layout.thumbnail =
            picture(block.content, movie_offset + offset, 4, 6, 8, block.content.size());
        return false;
      });
    }
    return true;
  });
}

}  // namespace

std::optional<Cr3Layout> read_cr3_layout(const ByteSource& source) {
  const auto start = source.read_up_to(0, 16);
  if (!start || start->size() < 12 || start->substr(4, 4) != "ftyp" ||
      start->substr(8, 4) != "crx ") {
    return std::nullopt;
  }
  Cr3Layout layout;
  std::optional<TopLevel> movie;
  std::optional<TopLevel> preview;
  for_each_top_level_box(source, 1024, [&](const TopLevelBox& box) {
    if (!box.whole) return false;
    const std::uint64_t content = box.offset + box.header_size;
    if (box.type == "moov" && !movie) movie = TopLevel{content, box.size - box.header_size};
    // A "uuid" box holds its 16-byte type: one declared shorter ends before it, and what follows
    // its header belongs to the next box.
    if (box.type == "uuid" && !preview && box.size >= box.header_size + 16 &&
        box.start.size() >= box.header_size + 16 &&
        box.start.substr(box.header_size, 16) == kPreviewUuid) {
      preview = TopLevel{content + 16, box.size - box.header_size - 16};
    }
    return true;
  });
  if (movie && movie->length <= kMaxMovieBox) {
    std::string storage;
    if (const auto bytes =
            source.view(movie->offset, static_cast<std::size_t>(movie->length), storage)) {
      read_movie_box(*bytes, movie->offset, layout);
    }
  }
  // The preview's box: eight bytes, then a "PRVW" box whose content holds four and two reserved
  // bytes, the width and height, two more, the JPEG's length, then the JPEG.
  constexpr std::size_t kPrvwAt = 8;
  constexpr std::size_t kHeaderLength = kPrvwAt + 8 + 16 + kStartOfImage.size();
  if (preview && preview->length >= kHeaderLength) {
    const auto bytes = source.read(preview->offset, kHeaderLength);
    if (bytes && Bytes(*bytes).substr(kPrvwAt + 4, 4) == "PRVW") {
      const std::uint64_t box_size = big_endian(*bytes, kPrvwAt, 4);
      if (box_size >= 8 + 16 && box_size <= preview->length - kPrvwAt) {
        layout.preview = picture(Bytes(*bytes).substr(kPrvwAt + 8), preview->offset + kPrvwAt + 8,
                                 6, 8, 12, box_size - 8);
      }
    }
  }
  return layout;
}

std::optional<std::string> read_cr3_preview(const ByteSource& source) {
  const auto layout = read_cr3_layout(source);
  if (!layout) return std::nullopt;
  for (const auto& picture : {layout->preview, layout->thumbnail}) {
    if (!picture) continue;
    if (auto bytes = source.read(picture->offset, static_cast<std::size_t>(picture->length))) {
      return bytes;
    }
  }
  return std::nullopt;
}

}  // namespace plimo::containers
