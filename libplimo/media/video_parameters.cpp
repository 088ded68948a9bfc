/*
 * Finds the picture size, frame rate and recording date in the first bytes of an MPEG-1/2 or H.264
 * stream. read_stream_start cuts the stream at its start codes and hands each interesting unit,
 * without its leading code byte, to the parser for its kind; H.264 units pass through unescape_nal
 * first. The parsers take fields in strict order through a BitReader, whose position moves with
 * every read, so even unused fields must be read. Damaged or truncated input gives an empty
 * optional or leaves a field unset.
 */
#include "media/video_parameters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plimo::media {
namespace {

using namespace std::string_view_literals;

// Bits of a byte string, most significant first. Reading past the end gives zeros and marks the
// reader as overrun, so a parser reads on and checks once at the end.
class BitReader {
 public:
  // Keeps only a view: the bytes must outlive the reader.
  explicit BitReader(std::string_view bytes) noexcept : bytes_(bytes) {}

  std::uint32_t bits(unsigned count) noexcept {
    std::uint32_t value = 0;
    // Holds the last 32 bits read; with a larger count the earlier ones shift out.
    for (unsigned i = 0; i < count; ++i) value = value << 1U | bit();
    return value;
  }

  std::uint32_t bit() noexcept {
    if (at_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(bytes_[at_ / 8]);
    // Position 10 is in byte 1, shifted right by 5: the third bit from the top.
    const std::uint32_t value = (byte >> (7 - at_ % 8)) & 1U;
    ++at_;
    return value;
  }

  // An unsigned Exp-Golomb code; values beyond 32 bits are damage and overrun the reader.
  std::uint32_t unsigned_golomb() noexcept {
    unsigned zeros = 0;
    while (bit() == 0) {
      // Past the end bit() gives zeros without end, so the overrun must stop this loop.
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    // The code is a run of zeros, a one, then as many bits as there were zeros: 00101 has two
    // zeros and the bits 01, giving 4 - 1 + 1 = 4. With at most 31 zeros the result fits 32 bits.
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
  }

  std::int64_t signed_golomb() noexcept {
    // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2: odd ones are positive, even ones negative or zero.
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
  // The ratio is that of one pixel, and only the width is stretched: 1440 × 1080 at 4:3 is shown
  // as 1920 × 1080. A zero on either side means the ratio is unknown, and the width stays as
  // coded.
  if (ratio_x > 0 && ratio_y > 0) {
    shown = std::round(shown * static_cast<double>(ratio_x) / static_cast<double>(ratio_y));
  }
  // Checked before the cast, since converting a double that does not fit the integer is undefined.
  if (!(shown >= 1 && shown <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return Resolution{static_cast<std::int32_t>(shown), static_cast<std::int32_t>(height)};
}

// The values are not wanted, but how many codes the list takes depends on them, so they must be
// worked out to reach the field after it.
void skip_scaling_list(BitReader& reader, unsigned size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (unsigned j = 0; j < size && !reader.overrun(); ++j) {
    // The remainder of a negative number is negative in C++, hence the second step: 8 with a delta
    // of -10 gives -2, then 254. Once `next` is 0 no more codes are read for this list.
    if (next != 0) next = ((last + reader.signed_golomb()) % 256 + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Each half of the byte is a decimal digit: 0x24 is 24. Call is_binary_coded first, as 0x1A would
// otherwise pass for 20.
unsigned binary_coded(unsigned char byte) {
  return static_cast<unsigned>(byte >> 4U) * 10 + (byte & 0x0FU);
}

bool is_binary_coded(unsigned char byte) { return (byte >> 4U) < 10 && (byte & 0x0FU) < 10; }

// The position of the next start code prefix (00 00 01) at or after `from`, or npos.
std::size_t next_start_code(std::string_view stream, std::size_t from) {
  // The literal needs its sv suffix: as a plain C string it would end at its first zero byte.
  return stream.find("\x00\x00\x01"sv, from);
}

}  // namespace

std::string unescape_nal(std::string_view nal) {
  std::string rbsp;
  rbsp.reserve(nal.size());
  unsigned zeros = 0;
  for (const char byte : nal) {
    // An encoder puts a 03 after two zeros so that the data cannot look like a start code: 00 00
    // 03 01 becomes 00 00 01. The count starts afresh after the dropped byte, so 00 00 03 00 00 03
    // loses both.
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
  // The fields below take 32 bits, so they lie within these eight bytes and the reader needs no
  // overrun check.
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
  // The width is derived from the height here, which would hide a coded width of zero; the other
  // branch lets scaled() refuse it.
  if (mpeg2 && aspect >= 2 && aspect <= 4 && width > 0) {
    // The width that shows the coded height at that ratio.
    const auto [x, y] = kDisplay[aspect];
    // 576 lines at 16:9 give 576 × 16 ÷ 9 = 1024, whatever the coded width.
    parameters.resolution = scaled(std::uint64_t{height} * x, height, 1, y);
  } else {
    parameters.resolution = scaled(width, height, 1, 1);
  }
  constexpr std::array<double, 9> kRates = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                            50, 60000.0 / 1001, 60};
  // Codes outside the table leave the rate unset, and the extension then has nothing to multiply.
  if (rate >= 1 && rate < kRates.size()) parameters.frame_rate = kRates[rate];
  // The extension: its identifier (4 bits), profile and level (8), progressive (1), chroma (2),
  // size extensions (4), bit rate extension (12), a marker, buffer size extension (8), low
  // delay (1), then the frame rate's factor n (2 bits) and divisor d (5): rate × (n+1) ÷ (d+1).
  if (extension && extension->size() >= 6 && parameters.frame_rate) {
    BitReader bits(*extension);
    // Skips 41 bits. With the 7 read next that makes 48, the six bytes required above.
    bits.bits(4 + 8 + 1 + 2 + 4 + 12 + 1 + 8 + 1);
    const std::uint32_t factor = bits.bits(2);
    const std::uint32_t divisor = bits.bits(5);
    *parameters.frame_rate *= (factor + 1.0) / (divisor + 1.0);
  }
  return parameters;
}

// Expects the unit unescaped and without its leading type byte; a leftover 03 would shift every
// later field.
std::optional<VideoParameters> read_h264_sequence_parameters(std::string_view rbsp) {
  BitReader reader(rbsp);
  const std::uint32_t profile = reader.bits(8);
  reader.bits(16);           // constraint flags, level
  reader.unsigned_golomb();  // parameter set id
  // Profiles outside the list below do not carry this field, and 1 (4:2:0) is then implied.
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
        // The flag says whether the list is present. The first six have 16 entries, the others 64.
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
    // The standard allows at most 255 entries; more means damage.
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && !reader.overrun(); ++i) reader.signed_golomb();
  } else if (order_type > 2) {
    return std::nullopt;
  }
  reader.unsigned_golomb();  // reference frames
  reader.bit();              // gaps allowed
  const std::uint64_t width_blocks = std::uint64_t{reader.unsigned_golomb()} + 1;
  // Counts rows of 16 lines for frames only, but of 32 lines when fields are allowed.
  const std::uint64_t height_units = std::uint64_t{reader.unsigned_golomb()} + 1;
  const bool frames_only = reader.bit() != 0;
  if (!frames_only) reader.bit();  // adaptive frame/field
  reader.bit();                    // direct 8x8 inference
  std::uint64_t crop[4] = {0, 0, 0, 0};
  if (reader.bit() != 0) {
    for (std::uint64_t& side : crop) side = reader.unsigned_golomb();
  }
  // Everything the size needs has been read by now. An overrun from here on no longer rejects the
  // set.
  if (reader.overrun()) return std::nullopt;
  std::uint64_t ratio_x = 0;
  std::uint64_t ratio_y = 0;
  VideoParameters parameters;
  if (reader.bit() != 0) {  // usability information
    if (reader.bit() != 0) {
      const std::uint32_t ratio = reader.bits(8);
      constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 17> kRatios = {{{0, 0},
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
      // 255 means that the ratio is written out. Codes between the table's end and 255 leave it at
      // zero, which scaled() takes as unknown.
      if (ratio == 255) {
        ratio_x = reader.bits(16);
        ratio_y = reader.bits(16);
      } else if (ratio < kRatios.size()) {
        ratio_x = kRatios[ratio].first;
        ratio_y = kRatios[ratio].second;
      }
    }
    if (reader.bit() != 0) reader.bit();  // overscan
    if (reader.bit() != 0) {              // video signal type
      reader.bits(4);
      if (reader.bit() != 0) reader.bits(24);
    }
    if (reader.bit() != 0) {  // chroma sample location
      reader.unsigned_golomb();
      reader.unsigned_golomb();
    }
    if (reader.bit() != 0) {  // timing
      const std::uint32_t tick = reader.bits(32);
      const std::uint32_t scale = reader.bits(32);
      // Bits past the end read as zeros, so a truncated scale could look like a valid but wrong
      // number; the overrun check prevents that.
      if (tick > 0 && scale > 0 && !reader.overrun()) {
        // The clock counts fields, two to a frame: a scale of 50 with a tick of 1 is 25 frames a
        // second.
        parameters.frame_rate = static_cast<double>(scale) / (2.0 * tick);
      }
    }
  }
  // The usability information may be cut short; the size before it was whole.
  const bool monochrome = chroma_format == 0 || separate_planes;
  // Cropping is counted in chroma samples, so with 4:2:0 one unit is two pixels each way, and
  // vertically twice that again when fields are allowed. For progressive 1080 lines, 68 units give
  // 1088 and a bottom crop of 4 removes 8.
  const std::uint64_t unit_x = monochrome || chroma_format == 3 ? 1U : 2U;
  const std::uint64_t unit_y =
      (monochrome || chroma_format != 1 ? 1U : 2U) * (frames_only ? 1U : 2U);
  const std::uint64_t width = width_blocks * 16;
  const std::uint64_t height = height_units * 16 * (frames_only ? 1U : 2U);
  const std::uint64_t crop_x = (crop[0] + crop[1]) * unit_x;
  const std::uint64_t crop_y = (crop[2] + crop[3]) * unit_y;
  // A crop as large as the picture would wrap the unsigned subtractions below.
  if (width_blocks > 4096 || height_units > 4096 || crop_x >= width || crop_y >= height) {
    return std::nullopt;
  }
  parameters.resolution = scaled(width - crop_x, height - crop_y, ratio_x, ratio_y);
  return parameters;
}

std::optional<DateTime> read_mdpm_date(std::string_view rbsp) {
  // The identifier of camcorders' user data, then "MDPM".
  constexpr std::string_view kMarker =
      "\x17\xEE\x8C\x60\xF8\x4D\x11\xD9\x8C\xD6\x08\x00\x20\x0C\x9A\x66MDPM"sv;
  std::size_t at = 0;
  // SEI messages: a type and a size, each a run of 255s and a last byte, then the payload.
  while (rbsp.size() - at >= 2 && static_cast<unsigned char>(rbsp[at]) != 0x80) {
    const auto coded = [&rbsp, &at]() -> std::optional<std::size_t> {
      std::size_t value = 0;
      while (at < rbsp.size()) {
        const auto byte = static_cast<unsigned char>(rbsp[at++]);
        value += byte;
        // 255 means that another byte follows: FF 05 reads as 260.
        if (byte != 0xFF) return value;
      }
      return std::nullopt;
    };
    const auto type = coded();
    const auto size = coded();
    if (!type || !size || *size > rbsp.size() - at) return std::nullopt;
    const std::string_view payload = rbsp.substr(at, *size);
    // Moves on before the payload is judged, so that `continue` goes to the next message.
    at += *size;
    // User data unregistered (5): an identifier of 16 bytes, then the data.
    if (*type != 5 || !payload.starts_with(kMarker) || payload.size() <= kMarker.size()) continue;
    const std::size_t count = static_cast<unsigned char>(payload[kMarker.size()]);
    const std::string_view entries = payload.substr(kMarker.size() + 1);
    // Entries: a tag and four bytes. 0x18: the time zone, then the year (two bytes) and the
    // month; 0x19: day, hour, minute and second; all in binary-coded decimal.
    std::string_view first;
    std::string_view second;
    // Bounded both by the stated count and by the bytes present. If a tag repeats, its last entry
    // wins.
    for (std::size_t i = 0; i < count && entries.size() >= 5 * (i + 1); ++i) {
      const std::string_view entry = entries.substr(5 * i, 5);
      if (entry[0] == '\x18') first = entry.substr(1);
      if (entry[0] == '\x19') second = entry.substr(1);
    }
    if (first.empty() || second.empty()) return std::nullopt;
    unsigned values[7] = {};
    // Starts at the second byte of `first`, leaving out the time zone: the result is the time as
    // the camera wrote it.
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
    // Two decimal digits can still say month 13 or hour 99; ok() also refuses days the month does
    // not have.
    if (!date.ok() || values[4] > 23 || values[5] > 59 || values[6] > 59) return std::nullopt;
    return make_date_time(date, std::chrono::hours(values[4]), std::chrono::minutes(values[5]),
                          std::chrono::seconds(values[6]));
  }
  return std::nullopt;
}

StreamStart read_stream_start(std::string_view stream, VideoCoding coding) {
  StreamStart start;
  // The units of a stream lie between start codes; a stream read in part ends anywhere.
  std::size_t at = next_start_code(stream, 0);
  // Stops after 4096 units, which bounds the work on a stream that never shows what is sought.
  for (int units = 0; at != std::string_view::npos && units < 4096; ++units) {
    const std::size_t begin = at + 3;
    const std::size_t end = next_start_code(stream, begin);
    const std::string_view unit =
        stream.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // Set before the checks below, so each `continue` goes on to the next unit.
    at = end;
    if (unit.empty()) continue;
    const auto code = static_cast<unsigned char>(unit[0]);
    if (coding != VideoCoding::H264 && code == 0xB3 && !start.parameters.resolution) {
      // A sequence extension (00 00 01 B5, identifier 1) right after marks MPEG-2.
      const std::size_t next = end == std::string_view::npos ? stream.size() : end;
      std::optional<std::string_view> extension;
      // The bound covers both bytes read here, and fails when no start code follows the header.
      if (next + 4 < stream.size() && static_cast<unsigned char>(stream[next + 3]) == 0xB5 &&
          (static_cast<unsigned char>(stream[next + 4]) >> 4U) == 1) {
        extension = stream.substr(next + 4);
      }
      if (auto parameters = read_mpeg_sequence_header(unit.substr(1), extension)) {
        start.parameters = *parameters;
        return start;
      }
    }
    // H.264 units have a clear top bit. With a coding that is neither H264 nor Mpeg12 both kinds
    // are tried, and this bit keeps MPEG codes from being read as H.264 units.
    if (coding == VideoCoding::Mpeg12 || (code & 0x80U) != 0) continue;
    const unsigned type = code & 0x1FU;
    if (type == 7 && !start.parameters.resolution) {
      // The unescaped copy lives until the parser returns, which is long enough because the result
      // keeps no view of it.
      if (auto parameters = read_h264_sequence_parameters(unescape_nal(unit.substr(1)))) {
        start.parameters = *parameters;
      }
    } else if (type == 6 && !start.recorded) {
      // May assign none again, in which case a later message unit gets its turn.
      start.recorded = read_mdpm_date(unescape_nal(unit.substr(1)));
    } else if (type == 1 || type == 5) {
      // A picture: the parameter sets and user data of its access unit lie before it.
      if (start.parameters.resolution) return start;
    }
  }
  // Reached when the units run out or the limit is met; what was found so far is still returned.
  return start;
}

}  // namespace plimo::media
