#include "media/containers/video_parameters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "core/bytes.hpp"

namespace plimo::containers {
namespace {

using namespace std::string_view_literals;

// Bits of a byte string, most significant first. Reading past the end gives zeros and marks the
// reader as overrun, so a parser reads on and checks once at the end.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) noexcept : bytes_(bytes) {}

  std::uint32_t bits(unsigned count) noexcept {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = value << 1U | bit();
    return value;
  }

  void skip(std::size_t count) noexcept {
    if (count > bytes_.size() * 8 - at_) {
      at_ = bytes_.size() * 8;
      overrun_ = true;
      return;
    }
    at_ += count;
  }

  std::uint32_t bit() noexcept {
    if (at_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const unsigned byte = byte_at(bytes_, at_ / 8);
    const std::uint32_t value = (byte >> (7 - at_ % 8)) & 1U;
    ++at_;
    return value;
  }

  // An unsigned Exp-Golomb code; values beyond 32 bits are damage and overrun the reader.
  std::uint32_t unsigned_golomb() noexcept {
    unsigned zeros = 0;
    while (bit() == 0) {
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
  }

  std::int64_t signed_golomb() noexcept {
    const std::uint32_t code = unsigned_golomb();
    return (code & 1U) != 0 ? static_cast<std::int64_t>((code + 1) / 2)
                            : -static_cast<std::int64_t>(code / 2);
  }

  [[nodiscard]] bool overrun() const noexcept { return overrun_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool overrun_ = false;
};

std::optional<Resolution> scaled(std::uint64_t width, std::uint64_t height, std::uint64_t ratio_x,
                                 std::uint64_t ratio_y) {
  if (width == 0 || height == 0 || height > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  double shown = static_cast<double>(width);
  if (ratio_x > 0 && ratio_y > 0) {
    shown = std::round(shown * static_cast<double>(ratio_x) / static_cast<double>(ratio_y));
  }
  if (!(shown >= 1 && shown <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return Resolution{static_cast<std::int32_t>(shown), static_cast<std::int32_t>(height)};
}

// The sample aspect ratios that H.264 and H.265 (and VC-1, up to 13) name by a code.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 17> kSampleRatios = {{{0, 0},
                                                                                    {1, 1},
                                                                                    {12, 11},
                                                                                    {10, 11},
                                                                                    {16, 11},
                                                                                    {40, 33},
                                                                                    {24, 11},
                                                                                    {20, 11},
                                                                                    {32, 11},
                                                                                    {80, 33},
                                                                                    {18, 11},
                                                                                    {15, 11},
                                                                                    {64, 33},
                                                                                    {160, 99},
                                                                                    {4, 3},
                                                                                    {3, 2},
                                                                                    {2, 1}}};

// A sample aspect ratio as H.264 and H.265 state it: a code, or 255 and the ratio in full;
// (0, 0) when unknown.
std::pair<std::uint64_t, std::uint64_t> read_sample_ratio(BitReader& reader) {
  const std::uint32_t code = reader.bits(8);
  if (code == 255) {
    const std::uint64_t x = reader.bits(16);
    const std::uint64_t y = reader.bits(16);
    return {x, y};
  }
  if (code < kSampleRatios.size()) return kSampleRatios[code];
  return {0, 0};
}

// The parameters of a header that states a size; none without one.
std::optional<VideoParameters> sized(std::optional<Resolution> resolution,
                                     std::optional<double> frame_rate) {
  if (!resolution) return std::nullopt;
  return VideoParameters{resolution, frame_rate};
}

// The fields H.264 and H.265 usability information begin with alike: the sample aspect ratio,
// which it returns ((0, 0) when unstated), then overscan, video signal type and chroma sample
// location, which it skips.
std::pair<std::uint64_t, std::uint64_t> read_usability_start(BitReader& reader) {
  std::pair<std::uint64_t, std::uint64_t> ratio{0, 0};
  if (reader.bit() != 0) ratio = read_sample_ratio(reader);
  if (reader.bit() != 0) reader.bit();  // overscan
  if (reader.bit() != 0) {              // video signal type
    reader.bits(4);
    if (reader.bit() != 0) reader.bits(24);
  }
  if (reader.bit() != 0) {  // chroma sample location
    reader.unsigned_golomb();
    reader.unsigned_golomb();
  }
  return ratio;
}

void skip_scaling_list(BitReader& reader, unsigned size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (unsigned j = 0; j < size && !reader.overrun(); ++j) {
    if (next != 0) next = ((last + reader.signed_golomb()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

unsigned binary_coded(unsigned char byte) {
  return static_cast<unsigned>(byte >> 4U) * 10 + (byte & 0x0FU);
}

bool is_binary_coded(unsigned char byte) { return (byte >> 4U) < 10 && (byte & 0x0FU) < 10; }

// The position of the next start code prefix (00 00 01) at or after `from`, or npos.
std::size_t next_start_code(std::string_view stream, std::size_t from) {
  return stream.find("\x00\x00\x01"sv, from);
}

}  // namespace

std::string unescape_nal(std::string_view nal) {
  std::string rbsp;
  rbsp.reserve(nal.size());
  unsigned zeros = 0;
  for (const char byte : nal) {
    if (zeros >= 2 && byte == '\x03') {
      zeros = 0;
      continue;
    }
    zeros = byte == '\0' ? zeros + 1 : 0;
    rbsp.push_back(byte);
  }
  return rbsp;
}

std::optional<VideoParameters> read_mpeg_sequence_header(
    std::string_view header, std::optional<std::string_view> extension) {
  const bool mpeg2 = extension.has_value();
  if (header.size() < 8) return std::nullopt;
  BitReader reader(header);
  const std::uint32_t width = reader.bits(12);
  const std::uint32_t height = reader.bits(12);
  const std::uint32_t aspect = reader.bits(4);
  const std::uint32_t rate = reader.bits(4);
  VideoParameters parameters;
  // MPEG-2 states the ratio of the displayed picture; 1 is square pixels.
  constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 5> kDisplay = {
      {{0, 0}, {0, 0}, {4, 3}, {16, 9}, {221, 100}}};
  if (mpeg2 && aspect >= 2 && aspect <= 4 && width > 0) {
    // The width that shows the coded height at that ratio.
    const auto [x, y] = kDisplay[aspect];
    parameters.resolution = scaled(std::uint64_t{height} * x, height, 1, y);
  } else {
    parameters.resolution = scaled(width, height, 1, 1);
  }
  constexpr std::array<double, 9> kRates = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                            50, 60000.0 / 1001, 60};
  if (rate >= 1 && rate < kRates.size()) parameters.frame_rate = kRates[rate];
  // The extension: its identifier (4 bits), profile and level (8), progressive (1), chroma (2),
  // size extensions (4), bit rate extension (12), a marker, buffer size extension (8), low
  // delay (1), then the frame rate's factor n (2 bits) and divisor d (5): rate × (n+1) ÷ (d+1).
  if (extension && extension->size() >= 6 && parameters.frame_rate) {
    BitReader bits(*extension);
    bits.bits(4 + 8 + 1 + 2 + 4 + 12 + 1 + 8 + 1);
    const std::uint32_t factor = bits.bits(2);
    const std::uint32_t divisor = bits.bits(5);
    *parameters.frame_rate *= (factor + 1.0) / (divisor + 1.0);
  }
  return parameters;
}

std::optional<VideoParameters> read_h264_sequence_parameters(std::string_view rbsp) {
  BitReader reader(rbsp);
  const std::uint32_t profile = reader.bits(8);
  reader.bits(16);           // constraint flags, level
  reader.unsigned_golomb();  // parameter set id
  std::uint32_t chroma_format = 1;
  bool separate_planes = false;
  constexpr std::uint32_t kHighProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                             118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
      std::end(kHighProfiles)) {
    chroma_format = reader.unsigned_golomb();
    if (chroma_format > 3) return std::nullopt;
    if (chroma_format == 3) separate_planes = reader.bit() != 0;
    reader.unsigned_golomb();  // luma bit depth
    reader.unsigned_golomb();  // chroma bit depth
    reader.bit();              // lossless bypass
    if (reader.bit() != 0) {   // scaling matrices
      const unsigned lists = chroma_format == 3 ? 12 : 8;
      for (unsigned i = 0; i < lists && !reader.overrun(); ++i) {
        if (reader.bit() != 0) skip_scaling_list(reader, i < 6 ? 16 : 64);
      }
    }
  }
  reader.unsigned_golomb();  // largest frame number
  const std::uint32_t order_type = reader.unsigned_golomb();
  if (order_type == 0) {
    reader.unsigned_golomb();
  } else if (order_type == 1) {
    reader.bit();
    reader.signed_golomb();
    reader.signed_golomb();
    const std::uint32_t cycle = reader.unsigned_golomb();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && !reader.overrun(); ++i) reader.signed_golomb();
  } else if (order_type > 2) {
    return std::nullopt;
  }
  reader.unsigned_golomb();  // reference frames
  reader.bit();              // gaps allowed
  const std::uint64_t width_blocks = std::uint64_t{reader.unsigned_golomb()} + 1;
  const std::uint64_t height_units = std::uint64_t{reader.unsigned_golomb()} + 1;
  const bool frames_only = reader.bit() != 0;
  if (!frames_only) reader.bit();  // adaptive frame/field
  reader.bit();                    // direct 8x8 inference
  std::uint64_t crop[4] = {0, 0, 0, 0};
  if (reader.bit() != 0) {
    for (std::uint64_t& side : crop) side = reader.unsigned_golomb();
  }
  if (reader.overrun()) return std::nullopt;
  std::uint64_t ratio_x = 0;
  std::uint64_t ratio_y = 0;
  VideoParameters parameters;
  if (reader.bit() != 0) {  // usability information
    std::tie(ratio_x, ratio_y) = read_usability_start(reader);
    if (reader.bit() != 0) {  // timing
      const std::uint32_t tick = reader.bits(32);
      const std::uint32_t scale = reader.bits(32);
      if (tick > 0 && scale > 0 && !reader.overrun()) {
        parameters.frame_rate = static_cast<double>(scale) / (2.0 * tick);
      }
    }
  }
  // The usability information may be cut short; the size before it was whole.
  const bool monochrome = chroma_format == 0 || separate_planes;
  const std::uint64_t unit_x = monochrome || chroma_format == 3 ? 1U : 2U;
  const std::uint64_t unit_y =
      (monochrome || chroma_format != 1 ? 1U : 2U) * (frames_only ? 1U : 2U);
  const std::uint64_t width = width_blocks * 16;
  const std::uint64_t height = height_units * 16 * (frames_only ? 1U : 2U);
  const std::uint64_t crop_x = (crop[0] + crop[1]) * unit_x;
  const std::uint64_t crop_y = (crop[2] + crop[3]) * unit_y;
  if (width_blocks > 4096 || height_units > 4096 || crop_x >= width || crop_y >= height) {
    return std::nullopt;
  }
  parameters.resolution = scaled(width - crop_x, height - crop_y, ratio_x, ratio_y);
  return parameters;
}

namespace {

// An H.265 profile, tier and level structure for `sub_layers` sub-layers beyond the first.
void skip_h265_profile(BitReader& reader, std::uint32_t sub_layers) {
  reader.skip(96);  // the general profile, its flags and level
  std::array<bool, 8> profile{};
  std::array<bool, 8> level{};
  for (std::uint32_t i = 0; i < sub_layers; ++i) {
    profile[i] = reader.bit() != 0;
    level[i] = reader.bit() != 0;
  }
  if (sub_layers > 0) reader.skip(2 * (8 - sub_layers));
  for (std::uint32_t i = 0; i < sub_layers; ++i) {
    if (profile[i]) reader.skip(88);
    if (level[i]) reader.skip(8);
  }
}

void skip_h265_scaling_lists(BitReader& reader) {
  for (unsigned size = 0; size < 4; ++size) {
    for (unsigned matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
      if (reader.bit() == 0) {
        reader.unsigned_golomb();  // the matrix it repeats
        continue;
      }
      const unsigned coefficients = std::min(64U, 1U << (4 + (size << 1U)));
      if (size > 1) reader.signed_golomb();
      for (unsigned i = 0; i < coefficients && !reader.overrun(); ++i) reader.signed_golomb();
    }
  }
}

// The short-term reference picture sets of an H.265 sequence parameter set; false when they
// cannot be. A set may be predicted from the one before it, whose count of pictures it needs.
bool skip_h265_reference_sets(BitReader& reader, std::uint32_t count) {
  std::array<std::uint32_t, 64> pictures{};
  for (std::uint32_t index = 0; index < count && !reader.overrun(); ++index) {
    if (index != 0 && reader.bit() != 0) {
      reader.bit();              // sign of the difference
      reader.unsigned_golomb();  // the difference
      std::uint32_t used = 0;
      for (std::uint32_t j = 0; j <= pictures[index - 1] && !reader.overrun(); ++j) {
        const bool current = reader.bit() != 0;
        if (current || reader.bit() != 0) ++used;
      }
      pictures[index] = used;
    } else {
      const std::uint32_t negative = reader.unsigned_golomb();
      const std::uint32_t positive = reader.unsigned_golomb();
      if (negative > 16 || positive > 16) return false;
      for (std::uint32_t j = 0; j < negative + positive && !reader.overrun(); ++j) {
        reader.unsigned_golomb();
        reader.bit();
      }
      pictures[index] = negative + positive;
    }
    if (pictures[index] > 32) return false;
  }
  return !reader.overrun();
}

}  // namespace

std::optional<VideoParameters> read_h265_sequence_parameters(std::string_view rbsp) {
  BitReader reader(rbsp);
  reader.bits(4);  // video parameter set id
  const std::uint32_t sub_layers = reader.bits(3);
  reader.bit();  // temporal id nesting
  if (sub_layers > 6) return std::nullopt;
  skip_h265_profile(reader, sub_layers);
  reader.unsigned_golomb();  // parameter set id
  const std::uint32_t chroma_format = reader.unsigned_golomb();
  if (chroma_format > 3) return std::nullopt;
  const bool separate_planes = chroma_format == 3 && reader.bit() != 0;
  const std::uint64_t width = reader.unsigned_golomb();
  const std::uint64_t height = reader.unsigned_golomb();
  std::uint64_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (reader.bit() != 0) {
    for (std::uint64_t& side : window) side = reader.unsigned_golomb();
  }
  if (reader.overrun()) return std::nullopt;
  const bool subsampled = !separate_planes && (chroma_format == 1 || chroma_format == 2);
  const std::uint64_t unit_x = subsampled ? 2 : 1;
  const std::uint64_t unit_y = !separate_planes && chroma_format == 1 ? 2 : 1;
  const std::uint64_t crop_x = (window[0] + window[1]) * unit_x;
  const std::uint64_t crop_y = (window[2] + window[3]) * unit_y;
  if (width > 65536 || height > 65536 || crop_x >= width || crop_y >= height) {
    return std::nullopt;
  }
  VideoParameters parameters;
  parameters.resolution = scaled(width - crop_x, height - crop_y, 1, 1);
  // The sample aspect ratio and the frame rate lie in the usability information at the end;
  // a set cut short before it keeps the size.
  reader.unsigned_golomb();  // luma bit depth
  reader.unsigned_golomb();  // chroma bit depth
  const std::uint32_t order_bits = reader.unsigned_golomb() + 4;
  if (order_bits > 16) return parameters;
  const bool every_layer = reader.bit() != 0;
  for (std::uint32_t i = every_layer ? 0 : sub_layers; i <= sub_layers; ++i) {
    reader.unsigned_golomb();
    reader.unsigned_golomb();
    reader.unsigned_golomb();
  }
  for (int i = 0; i < 6; ++i) reader.unsigned_golomb();  // block sizes and depths
  if (reader.bit() != 0 && reader.bit() != 0) skip_h265_scaling_lists(reader);
  reader.bit();             // asymmetric motion partitions
  reader.bit();             // sample adaptive offset
  if (reader.bit() != 0) {  // pulse code modulation
    reader.skip(8);
    reader.unsigned_golomb();
    reader.unsigned_golomb();
    reader.bit();
  }
  const std::uint32_t sets = reader.unsigned_golomb();
  if (sets > 64 || !skip_h265_reference_sets(reader, sets)) return parameters;
  if (reader.bit() != 0) {  // long-term reference pictures
    const std::uint32_t long_term = reader.unsigned_golomb();
    if (long_term > 32) return parameters;
    for (std::uint32_t i = 0; i < long_term; ++i) reader.skip(order_bits + 1);
  }
  reader.bit();  // temporal motion vector prediction
  reader.bit();  // strong intra smoothing
  if (reader.bit() == 0 || reader.overrun()) return parameters;
  const auto [ratio_x, ratio_y] = read_usability_start(reader);
  reader.bits(3);           // neutral chroma, fields, frame and field information
  if (reader.bit() != 0) {  // default display window
    for (int i = 0; i < 4; ++i) reader.unsigned_golomb();
  }
  std::optional<double> frame_rate;
  if (reader.bit() != 0) {  // timing
    const std::uint32_t tick = reader.bits(32);
    const std::uint32_t scale = reader.bits(32);
    if (tick > 0 && scale > 0) frame_rate = static_cast<double>(scale) / tick;
  }
  if (reader.overrun()) return parameters;
  parameters.resolution = scaled(width - crop_x, height - crop_y, ratio_x, ratio_y);
  parameters.frame_rate = frame_rate;
  return parameters;
}

std::optional<VideoParameters> read_mpeg4_video_object_layer(std::string_view header) {
  BitReader reader(header);
  reader.bit();    // random access
  reader.bits(8);  // object type
  std::uint32_t version = 1;
  if (reader.bit() != 0) {
    version = reader.bits(4);
    reader.bits(3);  // priority
  }
  const std::uint32_t aspect = reader.bits(4);
  std::uint64_t ratio_x = 0;
  std::uint64_t ratio_y = 0;
  constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 6> kPixelRatios = {
      {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}}};
  if (aspect == 15) {
    ratio_x = reader.bits(8);
    ratio_y = reader.bits(8);
  } else if (aspect < kPixelRatios.size()) {
    ratio_x = kPixelRatios[aspect].first;
    ratio_y = kPixelRatios[aspect].second;
  }
  if (reader.bit() != 0) {                   // control parameters
    reader.bits(3);                          // chroma format, low delay
    if (reader.bit() != 0) reader.skip(79);  // buffer parameters and their markers
  }
  const std::uint32_t shape = reader.bits(2);
  if (shape == 3 && version != 1) reader.bits(4);
  // Only rectangular pictures state their size.
  if (shape != 0 || reader.bit() != 1) return std::nullopt;
  const std::uint32_t resolution = reader.bits(16);
  if (reader.bit() != 1 || resolution == 0) return std::nullopt;
  std::optional<double> frame_rate;
  if (reader.bit() != 0) {
    unsigned width = 1;
    while ((1U << width) < resolution && width < 16) ++width;
    const std::uint32_t increment = reader.bits(width);
    if (increment > 0) frame_rate = static_cast<double>(resolution) / increment;
  }
  if (reader.bit() != 1) return std::nullopt;
  const std::uint32_t width = reader.bits(13);
  if (reader.bit() != 1) return std::nullopt;
  const std::uint32_t height = reader.bits(13);
  if (reader.bit() != 1 || reader.overrun()) return std::nullopt;
  return sized(scaled(width, height, ratio_x, ratio_y), frame_rate);
}

std::optional<VideoParameters> read_vc1_sequence_header(std::string_view header) {
  BitReader reader(header);
  // Only the advanced profile (3) has sequence headers in a stream of start codes.
  if (reader.bits(2) != 3) return std::nullopt;
  reader.bits(3 + 2 + 3 + 5 + 1);  // level, chroma, rate and bit rate hints, post-processing
  const std::uint64_t coded_width = (std::uint64_t{reader.bits(12)} + 1) * 2;
  const std::uint64_t coded_height = (std::uint64_t{reader.bits(12)} + 1) * 2;
  reader.bits(6);  // pull-down, interlace, frame counter, interpolation, reserved, progressive
  std::uint64_t ratio_x = 0;
  std::uint64_t ratio_y = 0;
  std::optional<double> frame_rate;
  if (reader.bit() != 0) {  // display extension: the size shown, or the ratio of a sample
    const std::uint64_t shown_width = std::uint64_t{reader.bits(14)} + 1;
    const std::uint64_t shown_height = std::uint64_t{reader.bits(14)} + 1;
    ratio_x = coded_height * shown_width;
    ratio_y = coded_width * shown_height;
    if (reader.bit() != 0) {
      const std::uint32_t ratio = reader.bits(4);
      if (ratio == 15) {
        ratio_x = std::uint64_t{reader.bits(8)} + 1;
        ratio_y = std::uint64_t{reader.bits(8)} + 1;
      } else if (ratio >= 1 && ratio < 14) {
        ratio_x = kSampleRatios[ratio].first;
        ratio_y = kSampleRatios[ratio].second;
      }
    }
    if (reader.bit() != 0) {  // frame rate
      if (reader.bit() != 0) {
        frame_rate = (reader.bits(16) + 1) / 32.0;
      } else {
        const std::uint32_t numerator = reader.bits(8);
        const std::uint32_t denominator = reader.bits(4);
        constexpr std::array<double, 8> kRates = {0, 24, 25, 30, 50, 60, 48, 72};
        if (numerator >= 1 && numerator < kRates.size() && (denominator == 1 || denominator == 2)) {
          frame_rate = kRates[numerator] * (denominator == 2 ? 1000.0 / 1001 : 1.0);
        }
      }
    }
  }
  if (reader.overrun()) return std::nullopt;
  return sized(scaled(coded_width, coded_height, ratio_x, ratio_y), frame_rate);
}

std::optional<DateTime> read_mdpm_date(std::string_view rbsp) {
  // The identifier of camcorders' user data, then "MDPM".
  constexpr std::string_view kMarker =
      "\x17\xEE\x8C\x60\xF8\x4D\x11\xD9\x8C\xD6\x08\x00\x20\x0C\x9A\x66MDPM"sv;
  std::size_t at = 0;
  // SEI messages: a type and a size, each a run of 255s and a last byte, then the payload.
  while (rbsp.size() - at >= 2 && byte_at(rbsp, at) != 0x80) {
    const auto coded = [&rbsp, &at]() -> std::optional<std::size_t> {
      std::size_t value = 0;
      while (at < rbsp.size()) {
        const unsigned byte = byte_at(rbsp, at++);
        value += byte;
        if (byte != 0xFF) return value;
      }
      return std::nullopt;
    };
    const auto type = coded();
    const auto size = coded();
    if (!type || !size || *size > rbsp.size() - at) return std::nullopt;
    const std::string_view payload = rbsp.substr(at, *size);
    at += *size;
    // User data unregistered (5): an identifier of 16 bytes, then the data.
    if (*type != 5 || !payload.starts_with(kMarker) || payload.size() <= kMarker.size()) continue;
    const std::size_t count = byte_at(payload, kMarker.size());
    const std::string_view entries = payload.substr(kMarker.size() + 1);
    // Entries: a tag and four bytes. 0x18: the time zone, then the year (two bytes) and the
    // month; 0x19: day, hour, minute and second; all in binary-coded decimal.
    std::string_view first;
    std::string_view second;
    for (std::size_t i = 0; i < count && entries.size() >= 5 * (i + 1); ++i) {
      const std::string_view entry = entries.substr(5 * i, 5);
      if (entry[0] == '\x18') first = entry.substr(1);
      if (entry[0] == '\x19') second = entry.substr(1);
    }
    if (first.empty() || second.empty()) return std::nullopt;
    unsigned values[7] = {};
    const std::string_view digits[7] = {
        first.substr(1, 1),  first.substr(2, 1),  first.substr(3, 1), second.substr(0, 1),
        second.substr(1, 1), second.substr(2, 1), second.substr(3, 1)};
    for (std::size_t i = 0; i < 7; ++i) {
      const auto byte = static_cast<unsigned char>(digits[i][0]);
      if (!is_binary_coded(byte)) return std::nullopt;
      values[i] = binary_coded(byte);
    }
    const std::chrono::year_month_day date{
        std::chrono::year(static_cast<int>(values[0] * 100 + values[1])),
        std::chrono::month(values[2]), std::chrono::day(values[3])};
    if (!date.ok() || values[4] > 23 || values[5] > 59 || values[6] > 59) return std::nullopt;
    return make_date_time(date, std::chrono::hours(values[4]), std::chrono::minutes(values[5]),
                          std::chrono::seconds(values[6]));
  }
  return std::nullopt;
}

StreamStart read_stream_start(std::string_view stream, VideoCoding coding) {
  StreamStart start;
  const auto code_of = [](std::string_view unit, std::size_t at = 0) -> unsigned {
    return at < unit.size() ? byte_at(unit, at) : 0x100U;
  };
  // With VideoCoding::Other the coding is told by the first unit that only it has; the units
  // after are read as that coding's.
  std::string_view previous;
  // The units of a stream lie between start codes; a stream read in part ends anywhere.
  std::size_t at = next_start_code(stream, 0);
  for (int units = 0; at != std::string_view::npos && units < 4096; ++units) {
    const std::size_t begin = at + 3;
    const std::size_t end = next_start_code(stream, begin);
    const std::string_view unit =
        stream.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    const std::string_view before = previous;
    previous = unit;
    at = end;
    if (unit.empty()) continue;
    const unsigned code = code_of(unit);
    const bool any = coding == VideoCoding::Other;
    const std::string_view rest =
        end == std::string_view::npos ? std::string_view() : stream.substr(end);
    if ((any || coding == VideoCoding::Mpeg12) && code == 0xB3) {
      // A sequence extension (00 00 01 B5, identifier 1) right after marks MPEG-2.
      std::optional<std::string_view> extension;
      if (rest.size() > 4 && code_of(rest, 3) == 0xB5 && (code_of(rest, 4) >> 4U) == 1) {
        extension = rest.substr(4);
      }
      if (auto parameters = read_mpeg_sequence_header(unit.substr(1), extension)) {
        start.parameters = *parameters;
        // A header at the end of the bytes may lack its extension.
        start.complete = end != std::string_view::npos;
        return start;
      }
    }
    // MPEG-4 part 2: a video object layer, right after the (empty) video object start code.
    if (code >= 0x20 && code <= 0x2F &&
        (coding == VideoCoding::Mpeg4 || (any && before.size() == 1 && code_of(before) <= 0x1F))) {
      if (auto parameters = read_mpeg4_video_object_layer(unit.substr(1))) {
        start.parameters = *parameters;
        start.complete = end != std::string_view::npos;
        return start;
      }
    }
    // VC-1: a sequence header, which an entry point follows.
    if (code == 0x0F &&
        (coding == VideoCoding::Vc1 || (any && rest.size() > 3 && code_of(rest, 3) == 0x0E))) {
      if (auto parameters = read_vc1_sequence_header(unit.substr(1))) {
        start.parameters = *parameters;
        start.complete = end != std::string_view::npos;
        return start;
      }
    }
    // H.265: two header bytes, the type in the first; a sequence parameter set (33) has a
    // first layer and sub-layer (01) that H.264 units do not start with.
    if ((code & 0x81U) == 0 && unit.size() > 2 &&
        (coding == VideoCoding::H265 || (any && code == 0x42 && code_of(unit, 1) == 0x01))) {
      const unsigned type = code >> 1U;
      if (type == 33 && !start.parameters.resolution) {
        if (auto parameters = read_h265_sequence_parameters(unescape_nal(unit.substr(2)))) {
          start.parameters = *parameters;
          coding = VideoCoding::H265;
        }
      } else if (type < 32 && start.parameters.resolution) {
        start.complete = true;
        return start;  // a picture, after the parameter sets of its access unit
      }
      continue;
    }
    if ((!any && coding != VideoCoding::H264) || (code & 0x80U) != 0) continue;
    const unsigned type = code & 0x1FU;
    if (type == 7 && !start.parameters.resolution) {
      if (auto parameters = read_h264_sequence_parameters(unescape_nal(unit.substr(1)))) {
        start.parameters = *parameters;
        coding = VideoCoding::H264;
      }
    } else if (type == 6 && !start.recorded && unit.find("MDPM"sv) != std::string_view::npos) {
      // Only user data that names itself "MDPM" is unescaped and read: no escape byte can fall
      // inside the name, which holds no zero.
      start.recorded = read_mdpm_date(unescape_nal(unit.substr(1)));
    } else if (type == 1 || type == 5) {
      // A picture: the parameter sets and user data of its access unit lie before it.
      if (start.parameters.resolution) {
        start.complete = true;
        return start;
      }
    }
  }
  return start;
}

}  // namespace plimo::containers
