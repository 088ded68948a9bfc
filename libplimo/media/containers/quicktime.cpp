#include "media/containers/quicktime.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "media/containers/iso_boxes.hpp"
#include "media/dates.hpp"
#include "platform/regular_file.hpp"

namespace plimo::containers {
namespace {

// A movie header larger than this is damage (a two-hour film's is a few MiB).
constexpr std::uint64_t kMaxMovieHeader = std::uint64_t{64} << 20U;

Error unreadable(std::string reason) { return Error::with_text(ErrorKind::Io, std::move(reason)); }

// Finds the movie header among the top-level boxes and reads it whole; the media data is passed
// over by its size. Box headers and a movie header at the start come from the bytes read
// already; one at the end of the file is read where it lies.
Result<std::string> read_movie_header(const ByteSource& source) {
  std::optional<TopLevelBox> movie;
  // Files hold a handful of top-level boxes; a long run of them is damage.
  const TopLevelEnd end = for_each_top_level_box(source, 10000, [&movie](const TopLevelBox& box) {
    if (box.type == "moov") movie = box;
    return !movie;
  });
  if (movie) {
    // A movie header cut short by the end of the file is read as far as it goes.
    const std::uint64_t length =
        std::min(movie->size, source.size - movie->offset) - movie->header_size;
    if (length > kMaxMovieHeader) return fail(unreadable("the movie header is too large"));
    std::string storage;
    const Bytes content =
        source.bytes(movie->offset + movie->header_size, static_cast<std::size_t>(length), storage);
    if (content.size() != length) return fail(unreadable("cannot read the movie header"));
    return std::string(content);
  }
  switch (end) {
    case TopLevelEnd::HeaderUnread:
      return fail(unreadable("cannot read a box header"));
    case TopLevelEnd::SizeUnread:
      return fail(unreadable("cannot read a box size"));
    case TopLevelEnd::Undersized:
      return fail(unreadable("a box is smaller than its header"));
    case TopLevelEnd::Walked:
    case TopLevelEnd::Stopped:
    case TopLevelEnd::PastTheEnd:
      break;
  }
  return fail(unreadable("no movie header"));
}

// Seconds from 1904-01-01 (the QuickTime epoch) to 1970-01-01.
constexpr std::int64_t kQuickTimeToUnix = 2'082'844'800;

void read_movie_timing(Bytes header, ContainerInfo& info) {
  if (header.size() < 4) return;
  const bool wide = header[0] == 1;
  const std::size_t time_size = wide ? 8 : 4;
  if (header.size() < 4 + 2 * time_size + 4 + time_size) return;
  const std::uint64_t created = big_endian(header, 4, time_size);
  const std::uint64_t timescale = big_endian(header, 4 + 2 * time_size, 4);
  const std::uint64_t duration = big_endian(header, 8 + 2 * time_size, time_size);
  const std::uint64_t unknown = wide ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFU;
  if (timescale > 0 && duration > 0 && duration != unknown) {
    // In whole milliseconds, rounded, counted in integers: 2980/600 s is 4967 ms.
    const std::uint64_t seconds = duration / timescale;
    if (seconds < 320'000'000) {
      const std::uint64_t milliseconds =
          seconds * 1000 + ((duration % timescale) * 1000 + timescale / 2) / timescale;
      info.duration = std::chrono::milliseconds(milliseconds);
    }
  }
  const auto since_unix = static_cast<std::int64_t>(created) - kQuickTimeToUnix;
  // Muxers without a clock write 0 (1904) or the Unix epoch. A time after 2262 does not fit in
  // nanoseconds and is damage.
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (created != 0 && since_unix != 0 && created < (std::uint64_t{1} << 40U) &&
      since_unix <= kLatest) {
    info.created =
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(since_unix));
  }
}

// The coded frame size of a visual sample entry, scaled by its pixel aspect ratio.
std::optional<Resolution> frame_size(Bytes entry) {
  // Reserved (6), data reference index (2), predefined and reserved (16), then width and height.
  constexpr std::size_t kSizeAt = 24;
  constexpr std::size_t kFixedPart = 78;
  if (entry.size() < kSizeAt + 4) return std::nullopt;
  const std::uint64_t width = big_endian(entry, kSizeAt, 2);
  const std::uint64_t height = big_endian(entry, kSizeAt + 2, 2);
  if (width == 0 || height == 0) return std::nullopt;
  double shown = static_cast<double>(width);
  if (entry.size() > kFixedPart) {
    if (const auto aspect = child(entry.substr(kFixedPart), "pasp");
        aspect && aspect->size() >= 8) {
      const std::uint64_t horizontal = big_endian(*aspect, 0, 4);
      const std::uint64_t vertical = big_endian(*aspect, 4, 4);
      if (horizontal > 0 && vertical > 0) {
        shown = std::round(shown * static_cast<double>(horizontal) / static_cast<double>(vertical));
      }
    }
  }
  if (!(shown >= 1 && shown <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return Resolution{static_cast<std::int32_t>(shown), static_cast<std::int32_t>(height)};
}

// The frame size of the track when it is a video track; none otherwise.
std::optional<std::optional<Resolution>> video_track(Bytes track) {
  const auto media = child(track, "mdia");
  if (!media) return std::nullopt;
  const auto handler = child(*media, "hdlr");
  if (!handler || handler->size() < 12 || handler->substr(8, 4) != "vide") return std::nullopt;
  std::optional<Resolution> size;
  const auto information = child(*media, "minf");
  const auto table = information ? child(*information, "stbl") : std::nullopt;
  const auto descriptions = table ? child(*table, "stsd") : std::nullopt;
  if (descriptions && descriptions->size() > 8) {
    for_each_box(descriptions->substr(8), [&size](const Box& entry) {
      size = frame_size(entry.content);
      return false;
    });
  }
  return size;
}

// The text value of an item list entry ("data" box of type UTF-8).
std::optional<std::string_view> text_value(Bytes item) {
  const auto data = child(item, "data");
  if (!data || data->size() < 8 || big_endian(*data, 0, 4) != 1) return std::nullopt;
  return data->substr(8);
}

// QuickTime metadata: "keys" names the entries of "ilst" by their one-based index.
void read_keyed_metadata(Bytes meta, ContainerInfo& info) {
  // An ISO "meta" box starts with a version and flags, QuickTime's does not.
  if (meta.size() >= 12 && meta.substr(8, 4) == "hdlr") meta.remove_prefix(4);
  const auto keys = child(meta, "keys");
  const auto items = child(meta, "ilst");
  if (!keys || !items || keys->size() < 8) return;
  std::vector<std::string_view> names;
  std::size_t at = 8;
  const std::uint64_t count = big_endian(*keys, 4, 4);
  for (std::uint64_t i = 0; i < count && keys->size() - at >= 8; ++i) {
    const std::uint64_t size = big_endian(*keys, at, 4);
    if (size < 8 || size > keys->size() - at) break;
    names.push_back(keys->substr(at + 8, size - 8));
    at += size;
  }
  for_each_box(*items, [&](const Box& item) {
    const std::uint64_t index = big_endian(item.type, 0, 4);
    if (index == 0 || index > names.size()) return true;
    const std::string_view name = names[index - 1];
    const auto value = text_value(item.content);
    if (!value) return true;
    if (name == "com.apple.quicktime.creationdate") {
      info.local_created = parse_iso_date_time(*value);
    } else if (name == "com.apple.quicktime.location.ISO6709") {
      info.position = parse_iso6709(*value);
    }
    return true;
  });
}

// A signed 16.16 fixed-point number.
double fixed_point(Bytes bytes, std::size_t at) {
  const auto raw = static_cast<std::int32_t>(static_cast<std::uint32_t>(big_endian(bytes, at, 4)));
  return static_cast<double>(raw) / 65536.0;
}

// The position in the user data: QuickTime's "©xyz" (a 16-bit length, a language code, then
// ISO 6709 text), or the 3GPP "loci" box that MP4 muxers write (a version and flags, a
// language, a name ended by NUL, a role, then longitude, latitude and altitude in 16.16 fixed
// point).
std::optional<Point> user_data_position(Bytes user_data) {
  if (const auto location = child(user_data, "\xA9xyz"); location && location->size() >= 4) {
    const std::uint64_t length = big_endian(*location, 0, 2);
    if (length <= location->size() - 4) return parse_iso6709(location->substr(4, length));
  }
  if (const auto location = child(user_data, "loci"); location && location->size() > 6) {
    const std::size_t name_end = location->find('\0', 6);
    if (name_end == std::string_view::npos) return std::nullopt;
    const std::size_t at = name_end + 2;  // the role follows the name
    if (location->size() < at + 8) return std::nullopt;
    return Point{fixed_point(*location, at + 4), fixed_point(*location, at)};
  }
  return std::nullopt;
}

}  // namespace

Result<ContainerInfo> read_quicktime(const std::filesystem::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(file.error());
  if (!file->regular()) return fail(unreadable("not a regular file"));
  return read_quicktime(file_source(*file));
}

Result<ContainerInfo> read_quicktime(const ByteSource& source) {
  auto movie = read_movie_header(source);
  if (!movie) return fail(movie.error());
  const Bytes boxes(*movie);
  ContainerInfo info;
  bool video_found = false;
  std::optional<Bytes> user_data;
  for_each_box(boxes, [&](const Box& box) {
    if (box.type == "mvhd") {
      read_movie_timing(box.content, info);
    } else if (box.type == "trak" && !video_found) {
      if (auto size = video_track(box.content)) {
        video_found = true;
        info.resolution = *size;
      }
    } else if (box.type == "meta") {
      read_keyed_metadata(box.content, info);
    } else if (box.type == "udta") {
      // Some muxers keep the keyed metadata in the user data.
      if (const auto meta = child(box.content, "meta")) read_keyed_metadata(*meta, info);
      user_data = box.content;
    }
    return true;
  });
  if (!info.position && user_data) info.position = user_data_position(*user_data);
  return info;
}

}  // namespace plimo::containers
