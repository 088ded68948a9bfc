#include "media/containers/flv.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "media/containers/stream_head.hpp"
#include "media/containers/video_parameters.hpp"
#include "media/dates.hpp"

namespace plimo::containers {
namespace {

constexpr std::size_t kTagHeader = 11;
constexpr int kMaxDepth = 16;

// What "onMetaData" says.
struct MetaData {
  std::optional<double> duration;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string_view> creation_time;
};

// A reader of AMF0 values, as script tags hold them.
class Amf {
 public:
  explicit Amf(Bytes bytes) noexcept : cursor_(bytes) {}

  [[nodiscard]] bool failed() const noexcept { return failed_ || cursor_.overrun(); }

  // A string value (type 2), as the name of a script tag's call is written.
  std::optional<Bytes> string() {
    if (cursor_.big_endian(1) != 2U) return std::nullopt;
    return short_text();
  }

  // Reads one value; the named properties of an object or array at the top level (depth 0) go to
  // `meta`.
  void value(int depth, MetaData* meta, Bytes name = {}) {
    if (failed() || depth > kMaxDepth) {
      failed_ = true;
      return;
    }
    const auto type = cursor_.big_endian(1);
    if (!type) return;
    switch (*type) {
      case 0: {  // number
        const auto raw = cursor_.big_endian(8);
        if (!raw) return;
        double number = 0;
        std::memcpy(&number, &*raw, sizeof number);
        if (meta != nullptr && depth == 1) {
          if (name == "duration") meta->duration = number;
          if (name == "width") meta->width = number;
          if (name == "height") meta->height = number;
        }
        return;
      }
      case 1:  // boolean
        cursor_.skip(1);
        return;
      case 2: {  // string
        const auto text = short_text();
        if (text && meta != nullptr && depth == 1 && name == "creation_time") {
          meta->creation_time = text;
        }
        return;
      }
      case 3:  // object: properties up to the end marker
        properties(depth, meta);
        return;
      case 5:  // null
      case 6:  // undefined
        return;
      case 7:  // reference
        cursor_.skip(2);
        return;
      case 8:  // ECMA array: a count that is not to be trusted, then properties
        if (cursor_.skip(4)) properties(depth, meta);
        return;
      case 10: {  // strict array
        const auto count = cursor_.big_endian(4);
        if (!count) return;
        for (std::uint64_t i = 0; i < *count && !failed(); ++i) value(depth + 1, nullptr);
        return;
      }
      case 11:  // date: milliseconds and a zone
        cursor_.skip(10);
        return;
      case 12: {  // long string
        if (const auto length = cursor_.big_endian(4)) cursor_.skip(*length);
        return;
      }
      default:
        failed_ = true;
    }
  }

 private:
  std::optional<Bytes> short_text() {
    const auto length = cursor_.big_endian(2);
    if (!length) return std::nullopt;
    return cursor_.take(static_cast<std::size_t>(*length));
  }

  void properties(int depth, MetaData* meta) {
    // Each step reads at least three bytes, so the loop ends with the bytes.
    while (!failed()) {
      const auto name = short_text();
      if (!name) return;
      if (name->empty() && cursor_.rest().starts_with('\x09')) {
        cursor_.skip(1);  // the end marker
        return;
      }
      value(depth + 1, meta, *name);
    }
  }

  ByteCursor cursor_;
  bool failed_ = false;
};

// Sorenson H.263: a picture start code (17 bits), a version (5), a time reference (8), then the
// picture size: a code for a common size, or the width and height in 8 or 16 bits.
std::optional<Resolution> h263_size(std::string_view data) {
  if (data.size() < 9) return std::nullopt;
  const std::uint64_t bits = big_endian(data, 0, 8);
  if ((bits >> 47U) != 1) return std::nullopt;
  const auto field = [bits](unsigned from, unsigned count) {
    return static_cast<std::int32_t>((bits >> (64U - from - count)) & ((1U << count) - 1U));
  };
  const std::int32_t code = field(30, 3);
  std::int32_t width = 0;
  std::int32_t height = 0;
  if (code == 0) {
    width = field(33, 8);
    height = field(41, 8);
  } else if (code == 1) {
    width = field(33, 16);
    height = field(49, 15) << 1 | static_cast<std::int32_t>(byte_at(data, 8) >> 7U);
  } else {
    constexpr Resolution kCommon[] = {{352, 288}, {176, 144}, {128, 96},
                                      {320, 240}, {160, 120}, {0, 0}};
    const Resolution common = kCommon[code - 2];
    width = common.x;
    height = common.y;
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  return Resolution{width, height};
}

// An AVC decoder configuration record: version, profile, compatibility, level, the length size,
// the count of sequence parameter sets, then each one's length and NAL unit.
std::optional<VideoParameters> avc_configuration(std::string_view record) {
  if (record.size() < 8 || (byte_at(record, 5) & 0x1FU) == 0) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(big_endian(record, 6, 2));
  if (length < 2 || length > record.size() - 8) return std::nullopt;
  return read_h264_sequence_parameters(unescape_nal(record.substr(9, length - 1)));
}

// A VP6 key frame in an FLV tag: a byte that says how many pixels the coded size has beyond the
// picture (right in its high half, bottom in its low half), for VP6 with alpha the 24-bit offset
// of the alpha data, then the frame: its kind and quantiser, its version, a 16-bit offset when
// its coefficients are apart or its filter is not stated, and the rows and columns of 16x16
// blocks that it codes.
std::optional<Resolution> vp6_size(std::string_view data, bool alpha) {
  const std::size_t frame_at = alpha ? 4 : 1;
  if (data.size() < frame_at + 2) return std::nullopt;
  const unsigned adjustment = byte_at(data, 0);
  const std::string_view frame = data.substr(frame_at);
  const unsigned kind = byte_at(frame, 0);
  const unsigned version = byte_at(frame, 1);
  // Only key frames (high bit clear) carry the size.
  if ((kind & 0x80U) != 0 || (version >> 3U) > 8) return std::nullopt;
  const bool separated = (kind & 1U) != 0;
  const std::size_t blocks_at = separated || (version & 6U) == 0 ? 4 : 2;
  if (frame.size() < blocks_at + 2) return std::nullopt;
  const auto rows = static_cast<std::int32_t>(byte_at(frame, blocks_at));
  const auto columns = static_cast<std::int32_t>(byte_at(frame, blocks_at + 1));
  const std::int32_t width = columns * 16 - static_cast<std::int32_t>(adjustment >> 4U);
  const std::int32_t height = rows * 16 - static_cast<std::int32_t>(adjustment & 0x0FU);
  if (width <= 0 || height <= 0) return std::nullopt;
  return Resolution{width, height};
}

std::optional<Resolution> video_tag_size(std::string_view data) {
  if (data.empty()) return std::nullopt;
  switch (byte_at(data, 0) & 0x0FU) {
    case 2:
      return h263_size(data.substr(1));
    case 4:
      return vp6_size(data.substr(1), false);
    case 5:
      return vp6_size(data.substr(1), true);
    case 7:
      // An AVC packet of type 0 holds the configuration, after a 24-bit time offset.
      if (data.size() > 5 && byte_at(data, 1) == 0) {
        if (auto parameters = avc_configuration(data.substr(5))) return parameters->resolution;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Resolution> metadata_size(const MetaData& meta) {
  if (!meta.width || !meta.height) return std::nullopt;
  const double width = std::round(*meta.width);
  const double height = std::round(*meta.height);
  constexpr double kLargest = std::numeric_limits<std::int32_t>::max();
  if (!(width >= 1 && width <= kLargest && height >= 1 && height <= kLargest)) {
    return std::nullopt;
  }
  return Resolution{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// The time of the last tag: the file ends with the size of that tag, which leads back to its
// header.
std::optional<Duration> last_tag_time(const ByteSource& source) {
  if (source.size < 4 + kTagHeader) return std::nullopt;
  const auto trailer = source.read(source.size - 4, 4);
  if (!trailer) return std::nullopt;
  const std::uint64_t size = big_endian(*trailer, 0, 4);
  if (size < kTagHeader || size > source.size - 4) return std::nullopt;
  const auto header = source.read(source.size - 4 - size, kTagHeader);
  if (!header) return std::nullopt;
  const unsigned type = byte_at(*header, 0) & 0x1FU;
  if ((type != 8 && type != 9 && type != 18) || big_endian(*header, 1, 3) + kTagHeader != size) {
    return std::nullopt;
  }
  const std::uint64_t milliseconds = big_endian(*header, 4, 3) | std::uint64_t{byte_at(*header, 7)}
                                                                     << 24U;
  return whole_milliseconds(static_cast<double>(milliseconds), 1000);
}

// What the first tags of an FLV file say.
struct FlvStart {
  bool flv = false;
  MetaData meta;
  std::optional<Resolution> coded;
  // Whether the walk ended on what it looks for (or on its bound of tags) rather than at the end
  // of the bytes, and no tag it read was cut by that end.
  bool ended = false;
  bool cut = false;

  // Whether more bytes would say no more.
  [[nodiscard]] bool complete() const noexcept { return !flv || (ended && !cut); }
};

FlvStart read_flv_start(std::string_view head) {
  FlvStart read;
  if (head.size() < 9 || !head.starts_with("FLV")) return read;
  read.flv = true;
  bool video_seen = false;
  // The header's length, then the size of the (absent) previous tag.
  std::uint64_t at = big_endian(head, 5, 4) + 4;
  int tags = 0;
  for (; tags < 100'000 && at <= head.size() && head.size() - at >= kTagHeader; ++tags) {
    const unsigned type = byte_at(head, static_cast<std::size_t>(at)) & 0x1FU;
    const std::uint64_t size = big_endian(head, static_cast<std::size_t>(at) + 1, 3);
    const std::string_view data =
        head.substr(static_cast<std::size_t>(at) + kTagHeader, static_cast<std::size_t>(size));
    const bool read_tag =
        (type == 18 && !read.meta.duration && !read.meta.width) || (type == 9 && !video_seen);
    if (read_tag && data.size() < size) read.cut = true;
    if (type == 18 && !read.meta.duration && !read.meta.width) {
      Amf amf(data);
      if (amf.string() == "onMetaData") amf.value(0, &read.meta);
    } else if (type == 9 && !video_seen) {
      read.coded = video_tag_size(data);
      // An AVC stream's first tag may be a picture when the configuration is missing.
      video_seen = read.coded.has_value() || (!data.empty() && (byte_at(data, 0) & 0x0FU) != 7);
    }
    if (video_seen && (read.meta.duration || read.meta.width)) {
      read.ended = true;
      break;
    }
    at += kTagHeader + size + 4;
  }
  if (tags == 100'000) read.ended = true;
  return read;
}

}  // namespace

std::optional<ContainerInfo> read_flv(const ByteSource& source) {
  HeadStorage storage;
  const auto read = read_head(source, storage, read_flv_start);
  if (!read || !read->second.flv) return std::nullopt;
  const FlvStart& start = read->second;
  ContainerInfo info;
  info.resolution = start.coded ? start.coded : metadata_size(start.meta);
  if (start.meta.duration && *start.meta.duration > 0) {
    info.duration = whole_milliseconds(*start.meta.duration, 1);
  } else {
    info.duration = last_tag_time(source);
  }
  if (start.meta.creation_time) info.created = parse_creation_time(*start.meta.creation_time);
  return info;
}

}  // namespace plimo::containers
