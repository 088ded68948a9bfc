#include "media/containers/asf.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace plimo::containers {
namespace {

using namespace std::string_view_literals;

// Object identifiers as they lie in the file (the first three fields little-endian).
constexpr std::string_view kHeader =
    "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv;
constexpr std::string_view kFileProperties =
    "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"sv;
constexpr std::string_view kStreamProperties =
    "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65"sv;
constexpr std::string_view kVideoMedia =
    "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B"sv;
constexpr std::string_view kHeaderExtension =
    "\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65"sv;
constexpr std::string_view kMetadata =
    "\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA"sv;
constexpr std::string_view kMetadataLibrary =
    "\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54"sv;

// Headers are a few KiB; one holding cover art or script commands may reach a few MiB. What
// lies past this is not read.
constexpr std::size_t kMaxHeader = std::size_t{8} << 20U;
constexpr std::size_t kObjectHeader = 24;  // identifier and 64-bit size

struct Object {
  std::string_view id;
  std::string_view content;
};

// Hands the objects of `data` to `visit` until one does not fit; at most `limit` of them.
template <class Visit>
void for_each_object(std::string_view data, std::size_t limit, Visit&& visit) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < limit && data.size() - at >= kObjectHeader; ++count) {
    const std::uint64_t size = little_endian(data, at + 16, 8);
    if (size < kObjectHeader || size > data.size() - at) return;
    visit(Object{data.substr(at, 16), data.substr(at + kObjectHeader, size - kObjectHeader)});
    at += static_cast<std::size_t>(size);
  }
}

// 100-nanosecond intervals from 1601-01-01 (Windows' FILETIME) to 1970-01-01.
constexpr std::uint64_t kFileTimeToUnix = 116'444'736'000'000'000;

void read_file_properties(std::string_view content, ContainerInfo& info) {
  // File identifier (16), file size (8), creation date (8), data packets (8), play duration (8),
  // send duration (8), preroll in milliseconds (8), flags (4).
  if (content.size() < 76) return;
  const std::uint64_t created = little_endian(content, 24, 8);
  const std::uint64_t play = little_endian(content, 40, 8);
  const std::uint64_t preroll = little_endian(content, 56, 8);
  const bool broadcast = (little_endian(content, 64, 4) & 1U) != 0;
  // A time after 2262 does not fit in nanoseconds and is damage.
  constexpr std::uint64_t kLatest =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 100);
  if (!broadcast && created > kFileTimeToUnix && created - kFileTimeToUnix <= kLatest) {
    info.created = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(created - kFileTimeToUnix) * 100));
  }
  // The play duration counts the preroll, which is not played.
  if (!broadcast && preroll < std::numeric_limits<std::uint64_t>::max() / 10'000 &&
      play > preroll * 10'000) {
    info.duration = whole_milliseconds(static_cast<double>(play - preroll * 10'000), 1e7);
  }
}

struct VideoStream {
  unsigned number = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

std::optional<VideoStream> video_stream(std::string_view content) {
  // Stream type (16), error correction type (16), time offset (8), type-specific length (4),
  // error correction length (4), flags (2) holding the stream number, reserved (4), then the
  // type-specific data: for video, the coded width and height (4 each).
  constexpr std::size_t kTypeSpecific = 54;
  if (content.size() < kTypeSpecific + 8 || content.substr(0, 16) != kVideoMedia) {
    return std::nullopt;
  }
  VideoStream stream;
  stream.number = static_cast<unsigned>(little_endian(content, 48, 2) & 0x7FU);
  stream.width = little_endian(content, kTypeSpecific, 4);
  stream.height = little_endian(content, kTypeSpecific + 4, 4);
  return stream;
}

struct AspectRatio {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
};

// "AspectRatioX" and "AspectRatioY" of one stream in a Metadata or Metadata Library object:
// a count of records, each a reserved or language field (2), a stream number (2), the name's
// length (2), a data type (2), the data length (4), the name in UTF-16LE, the data.
void read_aspect_ratio(std::string_view content, unsigned stream, AspectRatio& ratio) {
  if (content.size() < 2) return;
  const std::uint64_t count = little_endian(content, 0, 2);
  std::size_t at = 2;
  constexpr std::u16string_view kNames[] = {u"AspectRatioX", u"AspectRatioY"};
  for (std::uint64_t i = 0; i < count && content.size() - at >= 12; ++i) {
    const std::uint64_t number = little_endian(content, at + 2, 2);
    const std::uint64_t name_length = little_endian(content, at + 4, 2);
    const std::uint64_t type = little_endian(content, at + 6, 2);
    const std::uint64_t data_length = little_endian(content, at + 8, 4);
    at += 12;
    if (name_length > content.size() - at || data_length > content.size() - at - name_length) {
      return;
    }
    const std::string_view name = content.substr(at, static_cast<std::size_t>(name_length));
    const std::string_view data =
        content.substr(at + name_length, static_cast<std::size_t>(data_length));
    at += static_cast<std::size_t>(name_length + data_length);
    // A DWORD (type 3) value of the stream asked for.
    if (number != stream || type != 3 || data.size() != 4) continue;
    for (std::size_t which = 0; which < 2; ++which) {
      const std::u16string_view wanted = kNames[which];
      if (name.size() < wanted.size() * 2) continue;
      bool same = true;
      for (std::size_t c = 0; c < wanted.size() && same; ++c) {
        same = little_endian(name, 2 * c, 2) == wanted[c];
      }
      if (same) (which == 0 ? ratio.x : ratio.y) = little_endian(data, 0, 4);
    }
  }
}

}  // namespace

std::optional<ContainerInfo> read_asf_header(const ByteSource& source) {
  const auto start = source.read(0, 30);
  if (!start || start->substr(0, 16) != kHeader) return std::nullopt;
  // The header object: its identifier and size, a count of objects (4) and two reserved bytes.
  const std::uint64_t declared = little_endian(*start, 16, 8);
  if (declared < 30) return std::nullopt;
  std::string storage;
  const auto header = source.view_up_to(
      0, static_cast<std::size_t>(std::min<std::uint64_t>(declared, kMaxHeader)), storage);
  if (!header) return std::nullopt;
  const std::string_view objects = std::string_view(*header).substr(30);
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(little_endian(*start, 24, 4), 10'000));

  ContainerInfo info;
  std::optional<VideoStream> video;
  std::vector<std::string_view> metadata;
  for_each_object(objects, count, [&](const Object& object) {
    if (object.id == kFileProperties) {
      read_file_properties(object.content, info);
    } else if (object.id == kStreamProperties && !video) {
      video = video_stream(object.content);
    } else if (object.id == kHeaderExtension && object.content.size() >= 22) {
      // Reserved identifier (16) and field (2), then the size of the objects that follow (4).
      const std::uint64_t size = little_endian(object.content, 18, 4);
      const std::string_view inner = object.content.substr(22);
      for_each_object(inner.substr(0, std::min<std::uint64_t>(size, inner.size())), 1'000,
                      [&metadata](const Object& extension) {
                        if (extension.id == kMetadata || extension.id == kMetadataLibrary) {
                          metadata.push_back(extension.content);
                        }
                      });
    }
  });
  if (video && video->width > 0 && video->height > 0 &&
      video->width <= std::numeric_limits<std::int32_t>::max() &&
      video->height <= std::numeric_limits<std::int32_t>::max()) {
    AspectRatio ratio;
    for (const std::string_view content : metadata)
      read_aspect_ratio(content, video->number, ratio);
    double width = static_cast<double>(video->width);
    if (ratio.x > 0 && ratio.y > 0) {
      width = std::round(width * static_cast<double>(ratio.x) / static_cast<double>(ratio.y));
    }
    if (width >= 1 && width <= std::numeric_limits<std::int32_t>::max()) {
      info.resolution =
          Resolution{static_cast<std::int32_t>(width), static_cast<std::int32_t>(video->height)};
    }
  }
  return info;
}

}  // namespace plimo::containers
