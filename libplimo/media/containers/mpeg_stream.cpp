#include "media/containers/mpeg_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/bytes.hpp"
#include "media/containers/stream_head.hpp"
#include "media/containers/video_parameters.hpp"

namespace plimo::containers {
namespace {

using namespace std::string_view_literals;

// The end of a stream is looked for in its last bytes, read backwards in pieces that each double
// what has been read, each byte once: the first piece holds the last pictures of a stream of a
// megabit or two a second, each one after it those of a stream twice as dense, and the last
// megabyte is the most read.
constexpr std::size_t kTailSteps[] = {32 * 1024,  64 * 1024,  128 * 1024,
                                      256 * 1024, 512 * 1024, 1024 * 1024};
// Each piece also takes these first bytes of the one after it, so that the packets that straddle
// the border between them are whole in it.
constexpr std::size_t kTailOverlap = 4 * 1024;
// Elementary stream bytes gathered from the head for the picture parameters: the parameter sets
// and user data lead the first access unit.
constexpr std::size_t kMaxStream = 128 * 1024;
// The gathered bytes are first read when they reach this size, then each time they double.
constexpr std::size_t kFirstStreamRead = 2 * 1024;
constexpr std::uint64_t kTimeStampWrap = std::uint64_t{1} << 33U;
constexpr std::uint64_t kTicksPerSecondWhole = 90'000;
// The time stamps at the end of a stream that show its last pictures, the last one shown and the
// one before it, and that they come in a run: the last three of a stream whose pictures are
// stored in the order they are shown. Where they are stored in the order they are decoded, the
// last picture shown may lie a few pictures before the end of the file, after which come the
// pictures shown before it: two in a camcorder's stream, four in a pyramid of B-pictures, fewer
// than seven in any coder's usual choices.
constexpr std::size_t kInOrderStamps = 3;
constexpr std::size_t kReorderedStamps = 8;
constexpr double kTicksPerSecond = kTicksPerSecondWhole;

constexpr std::size_t kPacket = 188;

struct PesHeader {
  unsigned stream_id = 0;
  std::optional<std::uint64_t> time_stamp;
  // How long after it is decoded the picture is shown: the presentation time stamp less the
  // decoding time stamp, 0 without one.
  std::uint64_t delay = 0;
  std::size_t payload_at = 0;
};

// The presentation time stamp `shown` less the decoding time stamp at the start of `bytes`.
std::uint64_t decoding_delay(std::optional<std::uint64_t> shown, std::string_view bytes) {
  const auto decoded = read_time_stamp(bytes);
  if (!shown || !decoded) return 0;
  return (*shown + kTimeStampWrap - *decoded) % kTimeStampWrap;
}

// The header of a PES packet at the start of `bytes` (00 00 01, the stream id, the length).
std::optional<PesHeader> read_pes_header(std::string_view bytes) {
  if (bytes.size() < 6 || !bytes.starts_with("\x00\x00\x01"sv)) return std::nullopt;
  PesHeader header;
  header.stream_id = byte_at(bytes, 3);
  header.payload_at = 6;
  // Program stream maps, padding, private stream 2, ECM, EMM, directories and the like carry
  // no time stamp.
  constexpr unsigned kPlain[] = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
  if (header.stream_id < 0xBC ||
      std::find(std::begin(kPlain), std::end(kPlain), header.stream_id) != std::end(kPlain)) {
    return header;
  }
  if (bytes.size() >= 9 && (byte_at(bytes, 6) & 0xC0U) == 0x80U) {
    // MPEG-2: flags, the header's length, then the time stamps.
    header.payload_at = 9 + byte_at(bytes, 8);
    if ((byte_at(bytes, 7) & 0x80U) != 0) header.time_stamp = read_time_stamp(bytes.substr(9));
    if ((byte_at(bytes, 7) & 0xC0U) == 0xC0U) {
      header.delay =
          decoding_delay(header.time_stamp, bytes.substr(std::min<std::size_t>(bytes.size(), 14)));
    }
    return header;
  }
  // MPEG-1: stuffing, an optional buffer size, then the time stamps or a lone 0x0F.
  std::size_t at = 6;
  while (at < bytes.size() && at < 6 + 16 && byte_at(bytes, at) == 0xFF) ++at;
  if (at < bytes.size() && (byte_at(bytes, at) & 0xC0U) == 0x40U) at += 2;
  if (at >= bytes.size()) return std::nullopt;
  const unsigned flags = byte_at(bytes, at) & 0xF0U;
  if (flags == 0x20 || flags == 0x30) {
    header.time_stamp = read_time_stamp(bytes.substr(at));
    if (flags == 0x30) {
      header.delay =
          decoding_delay(header.time_stamp, bytes.substr(std::min(bytes.size(), at + 5)));
    }
    at += flags == 0x20 ? 5 : 10;
  } else {
    ++at;
  }
  header.payload_at = at;
  return header;
}

// The end of a stream: its last time stamp, and the one before it.
struct StreamEnd {
  std::uint64_t last = 0;
  std::optional<std::uint64_t> before_last;
  std::size_t stamps = 0;  // how many were seen
};

// How far `stamp` lies after `reference`, negative when before: time stamps wrap round after
// 2^33 ticks (26.5 hours), so the nearer way round counts, up to 2^32 ticks either side.
std::int64_t ticks_after(std::uint64_t reference, std::uint64_t stamp) {
  constexpr auto kWrap = static_cast<std::int64_t>(kTimeStampWrap);
  const auto ahead =
      static_cast<std::int64_t>((stamp + kTimeStampWrap - reference) % kTimeStampWrap);
  return ahead < kWrap / 2 ? ahead : ahead - kWrap;
}

// Keeps the earliest and the latest time stamps seen, and the latest before that.
struct TimeRange {
  // The first time stamp of the head, which the others of the head are ordered around: one
  // just before it is earlier, and one just past the wrap is later.
  std::optional<std::uint64_t> reference;
  std::optional<std::uint64_t> first;
  std::optional<StreamEnd> end;
  // The delay of the first picture seen, and whether another picture had another: then the
  // pictures are stored out of the order they are shown (in the order they are shown, each is
  // shown as long after it is decoded as the others).
  std::optional<std::uint64_t> delay;
  bool reordered = false;

  void add_first(const PesHeader& header) {
    if (!header.time_stamp) return;
    const std::uint64_t stamp = *header.time_stamp;
    if (!reference) reference = stamp;
    if (!first || ticks_after(*reference, stamp) < ticks_after(*reference, *first)) first = stamp;
    add_delay(header.delay);
  }

  void add_delay(std::uint64_t picture_delay) {
    if (!delay) delay = picture_delay;
    reordered = reordered || picture_delay != *delay;
  }

  // How many time stamps at the end show the last pictures.
  [[nodiscard]] std::size_t enough_stamps() const noexcept {
    return reordered ? kReorderedStamps : kInOrderStamps;
  }

  // Time stamps at the end are compared by their distance from the first one, as they wrap
  // round after 2^33 ticks (26.5 hours).
  void add_last(const PesHeader& header) {
    if (!header.time_stamp) return;
    const std::uint64_t stamp = *header.time_stamp;
    add_delay(header.delay);
    const auto later = [this](std::uint64_t left, std::uint64_t right) {
      const std::uint64_t origin = first.value_or(0);
      return (left + kTimeStampWrap - origin) % kTimeStampWrap >
             (right + kTimeStampWrap - origin) % kTimeStampWrap;
    };
    if (!end) {
      end = StreamEnd{stamp, std::nullopt, 0};
    } else if (later(stamp, end->last)) {
      end->before_last = end->last;
      end->last = stamp;
    } else if (later(end->last, stamp) && (!end->before_last || later(stamp, *end->before_last))) {
      end->before_last = stamp;
    }
    ++end->stamps;
  }
};

std::optional<Duration> duration_of(const TimeRange& range, const VideoParameters& parameters) {
  if (!range.first || !range.end) return std::nullopt;
  const std::uint64_t last = range.end->last;
  double ticks = static_cast<double>((last + kTimeStampWrap - *range.first) % kTimeStampWrap);
  // The last time stamp is when the last frame starts; it lasts one frame more: as long as the
  // stream's rate says, else as long as the frame before it (up to a second), when the end of
  // the stream shows a run of frames.
  if (parameters.frame_rate && *parameters.frame_rate >= 1 && *parameters.frame_rate <= 1000) {
    ticks += kTicksPerSecond / *parameters.frame_rate;
  } else if (const auto before = range.end->before_last;
             before && range.end->stamps >= kInOrderStamps) {
    const std::uint64_t gap = (last + kTimeStampWrap - *before) % kTimeStampWrap;
    if (gap <= kTicksPerSecondWhole) ticks += static_cast<double>(gap);
  }
  return whole_milliseconds(ticks, kTicksPerSecond);
}

// The bytes of a video elementary stream, gathered packet by packet from the head, and what
// their start says. They are read each time they have doubled, and no more are taken once that
// start is complete: the first picture after the parameter sets has been seen.
class StreamGatherer {
 public:
  explicit StreamGatherer(VideoCoding coding) : coding_(coding) {}

  [[nodiscard]] bool complete() const noexcept { return start_.has_value(); }

  void add(std::string_view bytes) {
    if (start_ || bytes_.size() >= kMaxStream) return;
    bytes_.append(bytes);
    if (bytes_.size() < next_read_) return;
    if (StreamStart start = read_stream_start(bytes_, coding_); start.complete) {
      start_ = std::move(start);
      bytes_ = std::string();
    } else {
      next_read_ = 2 * bytes_.size();
    }
  }

  // What the start says, read from all bytes gathered when it was not complete.
  [[nodiscard]] StreamStart start() const {
    return start_ ? *start_ : read_stream_start(bytes_, coding_);
  }

 private:
  VideoCoding coding_;
  std::string bytes_;
  std::size_t next_read_ = kFirstStreamRead;
  std::optional<StreamStart> start_;
};

// Reads the file's last bytes, backwards in pieces, until `scan(piece, limit, found)` has added
// as many time stamps to `found` as its order of pictures needs (TimeRange::enough_stamps()).
// `scan` visits the packets that start in the piece before `limit` (those after it were visited
// with the pieces read before) and returns where the first one it visited starts, or `limit`
// when none.
template <class Scan>
std::optional<StreamEnd> last_time_stamps(const ByteSource& source, std::string_view head,
                                          const TimeRange& range, Scan&& scan) {
  TimeRange found = range;
  found.end.reset();
  std::uint64_t read_from = source.size;  // where the pieces read so far start
  std::uint64_t limit = source.size;      // where the first packet visited so far starts
  for (const std::size_t length : kTailSteps) {
    if (read_from == 0) break;
    const std::uint64_t start = source.size > length ? source.size - length : 0;
    const std::uint64_t end = std::min(source.size, read_from + kTailOverlap);
    const auto piece_length = static_cast<std::size_t>(end - start);
    std::string storage;
    std::optional<std::string_view> piece;
    if (end <= head.size()) {
      piece = head.substr(static_cast<std::size_t>(start), piece_length);
    } else {
      piece = source.view(start, piece_length, storage);
    }
    if (!piece) break;
    limit = start + scan(*piece, static_cast<std::size_t>(limit - start), found);
    read_from = start;
    if (found.end && found.end->stamps >= found.enough_stamps()) break;
  }
  return found.end;
}

// What a stream tells: the frame size and the recording date from the start of its video, the
// duration from the time stamps of `range` (those of the head) to the last ones that
// `scan_tail(piece, limit, found)` adds from the file's last bytes, as last_time_stamps() says.
template <class ScanTail>
ContainerInfo stream_info(const ByteSource& source, std::string_view head, const StreamStart& start,
                          TimeRange range, ScanTail&& scan_tail) {
  range.end = last_time_stamps(source, head, range, scan_tail);
  ContainerInfo info;
  info.resolution = start.parameters.resolution;
  info.local_created = start.recorded;
  info.duration = duration_of(range, start.parameters);
  return info;
}

// --- Transport streams ---

struct Packet {
  unsigned pid = 0;
  bool unit_start = false;
  std::string_view payload;
};

std::optional<Packet> read_packet(std::string_view bytes) {
  if (bytes.size() < kPacket || bytes[0] != '\x47') return std::nullopt;
  // Packets the demodulator marked as damaged are passed over.
  if ((byte_at(bytes, 1) & 0x80U) != 0) return std::nullopt;
  Packet packet;
  packet.unit_start = (byte_at(bytes, 1) & 0x40U) != 0;
  packet.pid = static_cast<unsigned>(big_endian(bytes, 1, 2) & 0x1FFFU);
  const unsigned control = (byte_at(bytes, 3) >> 4U) & 3U;
  std::size_t at = 4;
  if ((control & 2U) != 0) at += 1 + byte_at(bytes, 4);  // adaptation field
  if ((control & 1U) == 0 || at >= kPacket) return packet;
  packet.payload = bytes.substr(at, kPacket - at);
  return packet;
}

// The position of a sync byte at or after `from` that two more follow at `stride` (as far as the
// bytes go), or npos.
std::size_t find_sync(std::string_view bytes, std::size_t from, std::size_t stride) {
  for (std::size_t at = bytes.find('\x47', from); at != std::string_view::npos;
       at = bytes.find('\x47', at + 1)) {
    const bool next = at + stride >= bytes.size() || bytes[at + stride] == '\x47';
    const bool after = at + 2 * stride >= bytes.size() || bytes[at + 2 * stride] == '\x47';
    if (next && after) return at;
  }
  return std::string_view::npos;
}

// The distance between packets: 188 bytes, 192 in M2TS (a time code before each packet), 204
// with error correction after each; none when the head holds no three packets in a row. The
// first sync byte that two more follow at one of these distances decides, so a head is looked
// at only up to its first packets.
std::optional<std::size_t> packet_stride(std::string_view head) {
  for (std::size_t at = head.find('\x47'); at != std::string_view::npos;
       at = head.find('\x47', at + 1)) {
    for (const std::size_t stride : {kPacket, std::size_t{192}, std::size_t{204}}) {
      if (at + 2 * stride < head.size() && head[at + stride] == '\x47' &&
          head[at + 2 * stride] == '\x47') {
        return stride;
      }
    }
  }
  return std::nullopt;
}

// Hands each packet of `bytes` that starts before `limit` to `visit` until it returns false,
// finding the sync again after damage. Returns where the first packet starts, or `limit` when
// there is none.
template <class Visit>
std::size_t for_each_packet(std::string_view bytes, std::size_t stride, Visit&& visit,
                            std::size_t limit = std::string_view::npos) {
  std::size_t first = limit;
  std::size_t at = find_sync(bytes, 0, stride);
  while (at < bytes.size() && at < limit && bytes.size() - at >= kPacket) {
    if (bytes[at] != '\x47') {
      at = find_sync(bytes, at + 1, stride);
      continue;
    }
    first = std::min(first, at);
    if (const auto packet = read_packet(bytes.substr(at, kPacket)); packet && !visit(*packet)) {
      break;
    }
    at += stride;
  }
  return first;
}

// A table section in a packet that starts one: the pointer field, then the section.
std::optional<std::string_view> section(std::string_view payload, unsigned table_id) {
  if (payload.empty()) return std::nullopt;
  const std::size_t pointer = byte_at(payload, 0);
  if (payload.size() < 1 + pointer + 3) return std::nullopt;
  const std::string_view table = payload.substr(1 + pointer);
  if (byte_at(table, 0) != table_id) return std::nullopt;
  const std::size_t length = big_endian(table, 1, 2) & 0x0FFFU;
  // The section without its 4-byte checksum, as far as this packet holds it.
  return table.substr(0, std::min(table.size(), 3 + length - std::min<std::size_t>(length, 4)));
}

struct VideoPid {
  unsigned pid = 0;
  VideoCoding coding = VideoCoding::Other;
  bool mapped = false;  // named by the program map, not guessed from the packets
};

// The first program's map: the program association table (PID 0) names its PID.
std::optional<unsigned> program_map_pid(std::string_view payload) {
  const auto table = section(payload, 0x00);
  if (!table) return std::nullopt;
  for (std::size_t at = 8; at + 4 <= table->size(); at += 4) {
    const auto program = static_cast<unsigned>(big_endian(*table, at, 2));
    const auto pid = static_cast<unsigned>(big_endian(*table, at + 2, 2) & 0x1FFFU);
    if (program != 0) return pid;  // program 0 names the network table
  }
  return std::nullopt;
}

std::optional<VideoPid> video_in_program_map(std::string_view payload) {
  const auto table = section(payload, 0x02);
  if (!table || table->size() < 12) return std::nullopt;
  std::size_t at = 12 + (big_endian(*table, 10, 2) & 0x0FFFU);
  while (at + 5 <= table->size()) {
    const unsigned type = byte_at(*table, at);
    const auto pid = static_cast<unsigned>(big_endian(*table, at + 1, 2) & 0x1FFFU);
    at += 5 + (big_endian(*table, at + 3, 2) & 0x0FFFU);
    switch (type) {
      case 0x01:
      case 0x02:
        return VideoPid{pid, VideoCoding::Mpeg12};
      case 0x1B:
        return VideoPid{pid, VideoCoding::H264};
      case 0x10:
        return VideoPid{pid, VideoCoding::Mpeg4};
      case 0x24:
        return VideoPid{pid, VideoCoding::H265};
      case 0xEA:
        return VideoPid{pid, VideoCoding::Vc1};
      case 0x20:  // H.264 multiview
      case 0x42:  // AVS
        return VideoPid{pid, VideoCoding::Other};
      default:
        break;
    }
  }
  return std::nullopt;
}

bool is_video_stream_id(unsigned id) { return id >= 0xE0 && id <= 0xEF; }

// The stream whose pictures and time stamps count: the program map's video stream, else the
// first stream whose packets hold video, else the first one with time stamps.
std::optional<VideoPid> timing_stream(std::string_view head, std::size_t stride) {
  std::optional<unsigned> map_pid;
  std::optional<VideoPid> video;
  for_each_packet(head, stride, [&](const Packet& packet) {
    if (!packet.unit_start) return true;
    if (packet.pid == 0 && !map_pid) {
      map_pid = program_map_pid(packet.payload);
    } else if (map_pid && packet.pid == *map_pid) {
      video = video_in_program_map(packet.payload);
      if (video) video->mapped = true;
      return false;
    }
    return true;
  });
  if (video) return video;
  std::optional<VideoPid> timed;
  for_each_packet(head, stride, [&](const Packet& packet) {
    if (!packet.unit_start) return true;
    const auto header = read_pes_header(packet.payload);
    if (!header) return true;
    if (is_video_stream_id(header->stream_id)) {
      video = VideoPid{packet.pid, VideoCoding::Other};
      return false;
    }
    if (!timed && header->time_stamp) timed = VideoPid{packet.pid, VideoCoding::Other};
    return true;
  });
  return video ? video : timed;
}

// What the first packets of a transport stream say.
struct TransportStart {
  std::optional<std::size_t> stride;
  std::optional<VideoPid> timed;
  StreamStart start;
  TimeRange range;

  // Whether more packets would say no more: the program map named the video stream and the
  // stream's start is complete.
  [[nodiscard]] bool complete() const noexcept { return timed && timed->mapped && start.complete; }
};

TransportStart read_transport_start(std::string_view head) {
  TransportStart read;
  read.stride = packet_stride(head);
  if (!read.stride) return read;
  read.timed = timing_stream(head, *read.stride);
  if (!read.timed) return read;
  const unsigned pid = read.timed->pid;
  StreamGatherer stream(read.timed->coding);
  bool started = false;
  // Every time stamp of the head counts for the first: after a cut, pictures that come after the
  // first in the file may be shown before it.
  for_each_packet(head, *read.stride, [&](const Packet& packet) {
    if (packet.pid != pid) return true;
    if (packet.unit_start) {
      const auto header = read_pes_header(packet.payload);
      if (!header) return true;
      read.range.add_first(*header);
      started = true;
      if (header->payload_at < packet.payload.size()) {
        stream.add(packet.payload.substr(header->payload_at));
      }
    } else if (started) {
      stream.add(packet.payload);
    }
    return true;
  });
  read.start = stream.start();
  return read;
}

// --- Program streams ---

constexpr std::size_t kNone = std::string_view::npos;

// The position of the next start code prefix (00 00 01) at or after `from` whose code is one of
// a program stream's own (B9 and above: the end, a pack, the system header, a PES packet), or
// npos. MPEG-1/2, MPEG-4 part 2, VC-1, H.264 and H.265 data never hold such a code. Looks for
// the 01, rarer than the zeros of picture data.
std::size_t next_system_code(std::string_view bytes, std::size_t from) {
  std::size_t at = from + 2;
  while (at + 1 < bytes.size()) {
    const void* found = std::memchr(bytes.data() + at, 1, bytes.size() - 1 - at);
    if (found == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (bytes[at - 1] == '\0' && bytes[at - 2] == '\0' && byte_at(bytes, at + 1) >= 0xB9) {
      return at - 2;
    }
    ++at;
  }
  return kNone;
}

// The length of the unit of a program stream at the start of `bytes`: a pack header, the end
// code, the system header or a PES packet; 0 when the bytes start none of these, npos when they
// end before its length is known.
std::size_t unit_length(std::string_view bytes) {
  if (bytes.size() < 4) return kNone;
  if (!bytes.starts_with("\x00\x00\x01"sv)) return 0;
  const unsigned code = byte_at(bytes, 3);
  if (code == 0xBA) {
    if (bytes.size() < 5) return kNone;
    if ((byte_at(bytes, 4) & 0xC0U) == 0x40U) {
      // MPEG-2 pack header and its stuffing
      return bytes.size() < 14 ? kNone : 14 + (byte_at(bytes, 13) & 7U);
    }
    if ((byte_at(bytes, 4) & 0xF0U) == 0x20U) return bytes.size() < 12 ? kNone : 12;  // MPEG-1
    return 0;
  }
  if (code == 0xB9) return 4;  // end of the program
  if (code >= 0xBB) return bytes.size() < 6 ? kNone : 6 + big_endian(bytes, 4, 2);
  return 0;
}

// The first unit at or after `from` that another unit follows, or the end of the bytes: where a
// walk starts in bytes cut from the middle of a stream, or goes on after damage. In a stream of
// few packs the first PES packet comes long before the next pack header.
std::size_t find_unit(std::string_view bytes, std::size_t from) {
  for (std::size_t at = next_system_code(bytes, from); at != kNone;
       at = next_system_code(bytes, at + 1)) {
    const std::size_t length = unit_length(bytes.substr(at));
    if (length == kNone) return at;
    if (length == 0) continue;
    if (length >= bytes.size() - at || unit_length(bytes.substr(at + length)) != 0) return at;
  }
  return kNone;
}

// Hands each PES packet of a program stream that starts before `limit` to `visit` (its header
// and bytes, the last one cut where `bytes` end) until it returns false. Pack headers and the
// system header are passed over; after bytes that are none of these, the walk goes on at the
// next unit. Returns where the first unit starts, or `limit` when there is none.
template <class Visit>
std::size_t for_each_pes(std::string_view bytes, Visit&& visit, std::size_t limit = kNone) {
  std::size_t first = limit;
  std::size_t at = find_unit(bytes, 0);
  while (at != kNone && at < limit && bytes.size() - at >= 4) {
    const std::string_view rest = bytes.substr(at);
    const std::size_t length = unit_length(rest);
    if (length == kNone) break;  // cut short by the end of the bytes
    if (length == 0) {
      at = find_unit(bytes, at + 1);
      continue;
    }
    first = std::min(first, at);
    if (byte_at(rest, 3) > 0xBB) {
      const auto header = read_pes_header(rest);
      if (header && !visit(*header, rest.substr(0, std::min(length, rest.size())))) break;
    }
    at = length > rest.size() ? kNone : at + length;
  }
  return first;
}

// What the first packs of a program stream, or the start of a bare video stream, say.
struct ProgramStart {
  enum class Kind : std::uint8_t { Neither, Packs, BareVideo };
  Kind kind = Kind::Neither;
  // The stream whose pictures and time stamps count.
  std::optional<unsigned> id;
  StreamStart start;
  TimeRange range;

  // Whether more packs would say no more: the bytes are no program stream, or the video
  // stream's start is complete.
  [[nodiscard]] bool complete() const noexcept { return kind == Kind::Neither || start.complete; }
};

ProgramStart read_program_start(std::string_view head) {
  ProgramStart read;
  // A bare MPEG video stream has pictures but no time stamps.
  if (head.starts_with("\x00\x00\x01\xB3"sv)) {
    read.kind = ProgramStart::Kind::BareVideo;
    read.start = read_stream_start(head, VideoCoding::Mpeg12);
    return read;
  }
  if (!head.starts_with("\x00\x00\x01\xBA"sv)) return read;
  read.kind = ProgramStart::Kind::Packs;

  // The first video stream, else the first stream with time stamps.
  std::optional<unsigned> video;
  std::optional<unsigned> timed;
  for_each_pes(head, [&](const PesHeader& header, std::string_view) {
    if (is_video_stream_id(header.stream_id)) {
      video = header.stream_id;
      return false;
    }
    if (!timed && header.time_stamp) timed = header.stream_id;
    return true;
  });
  read.id = video ? video : timed;
  if (!read.id) return read;
  StreamGatherer stream(VideoCoding::Other);
  for_each_pes(head, [&](const PesHeader& header, std::string_view bytes) {
    if (header.stream_id != *read.id) return true;
    read.range.add_first(header);
    if (header.payload_at < bytes.size()) stream.add(bytes.substr(header.payload_at));
    return true;
  });
  read.start = stream.start();
  return read;
}

}  // namespace

std::optional<std::uint64_t> read_time_stamp(std::string_view bytes) {
  if (bytes.size() < 5) return std::nullopt;
  const auto b = [bytes](std::size_t at) { return std::uint64_t{byte_at(bytes, at)}; };
  if ((b(0) & 1U) == 0 || (b(2) & 1U) == 0 || (b(4) & 1U) == 0) return std::nullopt;
  return ((b(0) >> 1U) & 7U) << 30U | b(1) << 22U | (b(2) >> 1U) << 15U | b(3) << 7U | b(4) >> 1U;
}

std::optional<ContainerInfo> read_transport_stream(const ByteSource& source) {
  HeadStorage storage;
  const auto read = read_head(source, storage, read_transport_start);
  if (!read || !read->second.stride) return std::nullopt;
  const auto& [head, start] = *read;
  if (!start.timed) return ContainerInfo{};
  const std::size_t stride = *start.stride;
  const unsigned pid = start.timed->pid;
  return stream_info(source, head, start.start, start.range,
                     [stride, pid](std::string_view piece, std::size_t limit, TimeRange& found) {
                       return for_each_packet(
                           piece, stride,
                           [&](const Packet& packet) {
                             if (packet.pid != pid || !packet.unit_start) return true;
                             const auto header = read_pes_header(packet.payload);
                             if (header) found.add_last(*header);
                             return true;
                           },
                           limit);
                     });
}

std::optional<ContainerInfo> read_program_stream(const ByteSource& source) {
  HeadStorage storage;
  const auto read = read_head(source, storage, read_program_start);
  if (!read) return std::nullopt;
  const auto& [head, start] = *read;
  ContainerInfo info;
  switch (start.kind) {
    case ProgramStart::Kind::Neither:
      return std::nullopt;
    case ProgramStart::Kind::BareVideo:
      info.resolution = start.start.parameters.resolution;
      return info;
    case ProgramStart::Kind::Packs:
      break;
  }
  if (!start.id) return info;
  const unsigned id = *start.id;
  return stream_info(source, head, start.start, start.range,
                     [id](std::string_view piece, std::size_t limit, TimeRange& found) {
                       return for_each_pes(
                           piece,
                           [&](const PesHeader& header, std::string_view) {
                             if (header.stream_id == id) found.add_last(header);
                             return true;
                           },
                           limit);
                     });
}

}  // namespace plimo::containers
