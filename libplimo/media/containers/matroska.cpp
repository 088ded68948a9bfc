#include "media/containers/matroska.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "platform/regular_file.hpp"

namespace plimo::containers {
namespace {

using SysNanoseconds = std::chrono::sys_time<std::chrono::nanoseconds>;

// The "Matroska" error of a file the reader rejects, with the reason as its cause.
Error malformed(std::string reason) {
  return Error::with_text(ErrorKind::Mastroska, std::move(reason));
}

// Element identifiers as they are written, length marker included.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kDateUtc = 0x4461;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kVideo = 0xE0;
constexpr std::uint32_t kAudio = 0xE1;
constexpr std::uint32_t kPixelWidth = 0xB0;
constexpr std::uint32_t kPixelHeight = 0xBA;
constexpr std::uint32_t kDisplayWidth = 0x54B0;
constexpr std::uint32_t kDisplayHeight = 0x54BA;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kAttachments = 0x1941A469;
constexpr std::uint32_t kChapters = 0x1043A770;
constexpr std::uint32_t kTags = 0x1254C367;
constexpr std::uint32_t kTag = 0x7373;
constexpr std::uint32_t kTargets = 0x63C0;
constexpr std::uint32_t kSimpleTag = 0x67C8;
constexpr std::uint32_t kTagName = 0x45A3;
constexpr std::uint32_t kTagString = 0x4487;

// An identifier takes at most 4 bytes and a size at most 8.
constexpr std::size_t kMaxHeader = 12;

// Strings (names, tag values) are short; a longer one is damage, not data to allocate for.
constexpr std::uint64_t kMaxLeafSize = 1U << 20U;

// Every element the reader looks at, and every byte it tries after damage, counts against this,
// so that a file made of tiny elements or of garbage cannot keep it busy. Clusters are the most
// numerous: a cluster a second for twelve days.
constexpr std::size_t kMaxElements = std::size_t{1} << 20U;

// Inside the elements it reads whole (segment information, tracks, tags), the reader reads
// ahead this far, so that their many small children cost one read. Between the segment's own
// children (clusters, mostly) it reads their headers only.
constexpr std::size_t kReadAhead = 64 * 1024;

// An element: its identifier and where its data lies, [begin, end).
struct Element {
  std::uint32_t id = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  [[nodiscard]] std::uint64_t size() const { return end - begin; }
};

// A variable-length integer: the number of leading zero bits of its first byte tells how many
// bytes follow. Identifiers keep that marker bit in their value, sizes drop it.
struct VarInt {
  std::uint64_t value = 0;
  bool all_ones = false;  // every value bit set: a size that is unknown
};

enum class Marker : std::uint8_t { Kept, Dropped };

std::optional<VarInt> read_varint(ByteCursor& cursor, std::size_t max_length, Marker marker) {
  const std::optional<std::uint64_t> first = cursor.big_endian(1);
  if (!first.has_value()) return std::nullopt;
  const auto length =
      static_cast<std::size_t>(std::countl_zero(static_cast<std::uint8_t>(*first))) + 1;
  if (length > max_length) return std::nullopt;
  const std::optional<std::uint64_t> rest = cursor.big_endian(length - 1);
  if (!rest.has_value()) return std::nullopt;
  const std::uint64_t value_bits = 7 * length;
  const std::uint64_t high = marker == Marker::Kept ? *first : *first & (0xFFU >> length);
  const std::uint64_t value = high << (8 * (length - 1)) | *rest;
  return VarInt{value, value == (std::uint64_t{1} << value_bits) - 1};
}

struct Header {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> size;  // none when unknown
  std::size_t length = 0;             // of the identifier and the size
};

// The header at the start of `bytes`; none when they hold no complete, well-formed one.
std::optional<Header> parse_header(Bytes bytes) {
  ByteCursor cursor(bytes);
  const std::optional<VarInt> id = read_varint(cursor, 4, Marker::Kept);
  if (!id.has_value()) return std::nullopt;
  const std::optional<VarInt> size = read_varint(cursor, 8, Marker::Dropped);
  if (!size.has_value()) return std::nullopt;
  return Header{static_cast<std::uint32_t>(id->value),
                size->all_ones ? std::nullopt : std::optional<std::uint64_t>(size->value),
                cursor.at()};
}

// Where a walk's master lies: the segment, whose children are passed over by their sizes, or an
// element the reader reads whole.
enum class Level : std::uint8_t { Segment, Inside };

// An element of an enclosing level met inside one of the segment's children means that child was
// cut or damaged: its walk ends there, as the segment's ends at another file's header.
bool ends_walk(std::uint32_t id, Level level) {
  if (id == kEbmlHeader || id == kSegment) return true;
  if (level == Level::Segment) return false;
  constexpr std::uint32_t kSegmentChildren[] = {kSeekHead, kInfo,        kTracks,   kCluster,
                                                kCues,     kAttachments, kChapters, kTags};
  return std::find(std::begin(kSegmentChildren), std::end(kSegmentChildren), id) !=
         std::end(kSegmentChildren);
}

// Only an element that holds others may have an unknown size (it ends where an element of an
// enclosing level begins); these are the ones of the levels this reader walks, and the clusters'
// block groups. Another element of unknown size is damage.
bool is_master(std::uint32_t id) {
  constexpr std::uint32_t kMasters[] = {kEbmlHeader, kSegment,   kSeekHead,    kInfo,     kTracks,
                                        kCluster,    kCues,      kAttachments, kChapters, kTags,
                                        kTrackEntry, kVideo,     kAudio,       kTag,      kTargets,
                                        kSimpleTag,  kBlockGroup};
  return std::find(std::begin(kMasters), std::end(kMasters), id) != std::end(kMasters);
}

// Whether an element of the numbers this reader reads has a size its type allows: unsigned
// integers hold at most 8 bytes, floats 4 or 8, dates 8. Any other element may have any size.
bool size_fits(std::uint32_t id, std::uint64_t size) {
  switch (id) {
    case kTimestampScale:
    case kTrackType:
    case kPixelWidth:
    case kPixelHeight:
    case kDisplayWidth:
    case kDisplayHeight:
      return size <= 8;
    case kDuration:
      return size == 4 || size == 8;
    case kDateUtc:
      return size == 8;
    default:
      return true;
  }
}

// The bytes of the file as the walks ask for them: from the head while it lasts, then from a
// window read where they lie and kept for the reads that follow.
class Walker {
 public:
  explicit Walker(const ByteSource& source) : source_(source) {}

  // `length` bytes at `offset`, reading on up to `ahead_end` when they are not at hand; none
  // past the end of the file or on a read error. The view lasts until the next read.
  std::optional<Bytes> bytes(std::uint64_t offset, std::size_t length, std::uint64_t ahead_end) {
    if (offset <= source_.head.size() && length <= source_.head.size() - offset) {
      return source_.head.substr(static_cast<std::size_t>(offset), length);
    }
    if (offset >= window_start_ && offset - window_start_ <= window_.size() &&
        length <= window_.size() - (offset - window_start_)) {
      return window_.substr(static_cast<std::size_t>(offset - window_start_), length);
    }
    const std::uint64_t ahead = ahead_end > offset ? ahead_end - offset : 0;
    const auto wanted = static_cast<std::size_t>(
        std::max<std::uint64_t>(length, std::min<std::uint64_t>(ahead, kReadAhead)));
    const std::optional<Bytes> read = source_.view_up_to(offset, wanted, storage_);
    if (!read.has_value() || read->size() < length) return std::nullopt;
    window_ = *read;
    window_start_ = offset;
    return read->substr(0, length);
  }

  // The header of the element at `offset`, which ends by `end`.
  std::optional<Header> header(std::uint64_t offset, std::uint64_t end, std::uint64_t ahead_end) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxHeader, end - offset));
    const std::optional<Bytes> bytes = this->bytes(offset, length, ahead_end);
    if (!bytes.has_value()) return std::nullopt;
    return parse_header(*bytes);
  }

  // Hands `visit` each child of `master`, in order. A master child of unknown size ends the walk:
  // nothing after it can be located. A header that cannot be read, a child that runs past its
  // master's end, or a number this reader knows of with a size its type cannot have is damage: the
  // walk looks for the next element from the following byte on, as far as the master goes, reading
  // ahead while it does.
  template <class Visit>
  void for_each_child(const Element& master, Level level, Visit&& visit) {
    const std::uint64_t walk_ahead_end = level == Level::Segment ? 0 : master.end;
    std::uint64_t ahead_end = walk_ahead_end;
    std::uint64_t position = master.begin;
    while (position < master.end && elements_ < kMaxElements) {
      ++elements_;
      const std::optional<Header> header = this->header(position, master.end, ahead_end);
      if (header.has_value() && !header->size.has_value() && is_master(header->id)) return;
      if (header.has_value() && ends_walk(header->id, level)) return;
      const std::uint64_t data = position + (header.has_value() ? header->length : 0);
      if (!header.has_value() || !header->size.has_value() || *header->size > master.end - data ||
          !size_fits(header->id, *header->size)) {
        ++position;
        ahead_end = master.end;
        continue;
      }
      ahead_end = walk_ahead_end;
      const Element child{header->id, data, data + *header->size};
      visit(child);
      position = child.end;
    }
  }

  // The value of an unsigned integer element (at most 8 bytes; none is 0).
  std::optional<std::uint64_t> read_unsigned(const Element& element) {
    if (element.size() > 8) return std::nullopt;
    const std::optional<Bytes> bytes = value(element);
    if (!bytes.has_value()) return std::nullopt;
    return big_endian(*bytes, 0, bytes->size());
  }

  // The value of a float element, 4 or 8 bytes.
  std::optional<double> read_float(const Element& element) {
    if (element.size() != 4 && element.size() != 8) return std::nullopt;
    const std::optional<std::uint64_t> bits = read_unsigned(element);
    if (!bits.has_value()) return std::nullopt;
    if (element.size() == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
    return std::bit_cast<double>(*bits);
  }

  // The value of a date element: signed nanoseconds, 8 bytes.
  std::optional<std::int64_t> read_date(const Element& element) {
    if (element.size() != 8) return std::nullopt;
    const std::optional<std::uint64_t> bits = read_unsigned(element);
    if (!bits.has_value()) return std::nullopt;
    return std::bit_cast<std::int64_t>(*bits);
  }

  // The raw bytes of a string element, trailing NUL padding removed. Names and tag values are
  // compared and matched as bytes, whatever their encoding.
  std::optional<std::string> read_text(const Element& element) {
    if (element.size() > kMaxLeafSize) return std::nullopt;
    const std::optional<Bytes> bytes = value(element);
    if (!bytes.has_value()) return std::nullopt;
    std::string text(*bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }

 private:
  std::optional<Bytes> value(const Element& element) {
    return bytes(element.begin, static_cast<std::size_t>(element.size()), element.end);
  }

  const ByteSource& source_;
  std::string storage_;
  Bytes window_;
  std::uint64_t window_start_ = 0;
  std::size_t elements_ = 0;
};

// A Matroska date counts nanoseconds from 2001-01-01 00:00:00 UTC.
std::optional<SysNanoseconds> creation_instant(std::int64_t nanoseconds_since_2001) {
  constexpr std::int64_t kUnixTo2001 = 978'307'200'000'000'000;  // 2001-01-01 in Unix ns
  std::int64_t since_unix = 0;
  if (__builtin_add_overflow(nanoseconds_since_2001, kUnixTo2001, &since_unix)) {
    return std::nullopt;
  }
  return SysNanoseconds(std::chrono::nanoseconds(since_unix));
}

// The last of each value counts, as in the file's own order.
void read_info(Walker& walker, const Element& info, MatroskaInfo& result) {
  constexpr std::uint64_t kDefaultTimestampScale = 1'000'000;
  std::uint64_t scale = kDefaultTimestampScale;
  std::optional<double> ticks;
  walker.for_each_child(info, Level::Inside, [&](const Element& element) {
    if (element.id == kTimestampScale) {
      if (const auto value = walker.read_unsigned(element)) scale = *value;
    } else if (element.id == kDuration) {
      if (const auto value = walker.read_float(element)) ticks = *value;
    } else if (element.id == kDateUtc) {
      if (const auto value = walker.read_date(element)) result.created = creation_instant(*value);
    }
  });
  if (ticks.has_value()) {
    // The duration counts timestamp ticks of `scale` nanoseconds, as a float.
    const double nanoseconds = *ticks * static_cast<double>(scale);
    constexpr auto kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (std::isfinite(nanoseconds) && nanoseconds >= 0 && nanoseconds < kLimit) {
      result.duration = round_to_milliseconds(Duration(std::llround(nanoseconds)));
    }
  }
}

// The stored width follows the display aspect ratio: when the track gives a display width and
// height, both non-zero, the width is pixel height × display width ÷ display height (rounded),
// so that width ÷ height is the ratio the picture is shown at (anamorphic video, or display
// sizes given as a bare ratio such as 16:9). Otherwise it is the pixel width. The height stays
// the pixel height. Both are cut to their low 32 bits.
Resolution frame_size(std::uint64_t pixel_width, std::uint64_t pixel_height,
                      std::optional<std::uint64_t> display_width,
                      std::optional<std::uint64_t> display_height) {
  std::uint64_t width = pixel_width;
  std::uint64_t product = 0;
  if (display_width.value_or(0) != 0 && display_height.value_or(0) != 0 &&
      !__builtin_mul_overflow(pixel_height, *display_width, &product)) {
    const std::uint64_t remainder = product % *display_height;
    width = product / *display_height + (remainder >= *display_height - remainder ? 1 : 0);
  }
  return Resolution{static_cast<std::int32_t>(static_cast<std::uint32_t>(width)),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(pixel_height))};
}

struct VideoSettings {
  std::optional<std::uint64_t> pixel_width;
  std::optional<std::uint64_t> pixel_height;
  std::optional<std::uint64_t> display_width;
  std::optional<std::uint64_t> display_height;
};

// Where a child of a track's video settings goes, if anywhere.
std::optional<std::uint64_t>* video_field(VideoSettings& settings, std::uint32_t id) {
  switch (id) {
    case kPixelWidth:
      return &settings.pixel_width;
    case kPixelHeight:
      return &settings.pixel_height;
    case kDisplayWidth:
      return &settings.display_width;
    case kDisplayHeight:
      return &settings.display_height;
    default:
      return nullptr;
  }
}

VideoSettings read_video(Walker& walker, const Element& video) {
  VideoSettings settings;
  walker.for_each_child(video, Level::Inside, [&](const Element& element) {
    std::optional<std::uint64_t>* const field = video_field(settings, element.id);
    if (field == nullptr) return;
    if (const auto value = walker.read_unsigned(element)) *field = *value;
  });
  return settings;
}

// The frame size of the first video track; the first video track decides, even when it lacks
// its frame size. Returns whether a video track was found.
bool read_tracks(Walker& walker, const Element& tracks, MatroskaInfo& result) {
  constexpr std::uint64_t kVideoTrack = 1;
  bool found = false;
  walker.for_each_child(tracks, Level::Inside, [&](const Element& entry) {
    if (found || entry.id != kTrackEntry) return;
    std::optional<std::uint64_t> type;
    std::optional<VideoSettings> video;
    walker.for_each_child(entry, Level::Inside, [&](const Element& element) {
      if (element.id == kTrackType) {
        if (const auto value = walker.read_unsigned(element)) type = *value;
      } else if (element.id == kVideo && !video.has_value()) {
        video = read_video(walker, element);
      }
    });
    if (type != kVideoTrack) return;
    found = true;
    if (video.has_value() && video->pixel_width.has_value() && video->pixel_height.has_value()) {
      result.resolution = frame_size(*video->pixel_width, *video->pixel_height,
                                     video->display_width, video->display_height);
    }
  });
  return found;
}

// A signed decimal number as the position pattern captures it ("+48.8584").
std::optional<double> parse_coordinate(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An ISO 6709 position without altitude: signed latitude with two integer digits, signed
// longitude with three, and the closing "/".
std::optional<Point> parse_location(const std::string& text) {
  static const re2::RE2 kPattern(R"(^([+-][0-9]{2}\.[0-9]+)([+-][0-9]{3}\.[0-9]+)/$)");
  std::string latitude;
  std::string longitude;
  if (!re2::RE2::PartialMatch(text, kPattern, &latitude, &longitude)) return std::nullopt;
  const std::optional<double> x = parse_coordinate(latitude);
  const std::optional<double> y = parse_coordinate(longitude);
  if (!x.has_value() || !y.has_value()) return std::nullopt;
  return Point{*x, *y};
}

struct SimpleTag {
  std::optional<std::string> name;
  std::optional<std::string> text;  // absent for a binary value or none
};

// The first readable name and string of a simple tag; the simple tags nested in it are not
// looked at.
SimpleTag read_simple_tag(Walker& walker, const Element& simple) {
  SimpleTag tag;
  walker.for_each_child(simple, Level::Inside, [&](const Element& element) {
    if (element.id == kTagName && !tag.name.has_value()) {
      tag.name = walker.read_text(element);
    } else if (element.id == kTagString && !tag.text.has_value()) {
      tag.text = walker.read_text(element);
    }
  });
  return tag;
}

// Walks the simple tags of every tag in order; the first one named "_GNSS_LOCATION" gives the
// position if its value is text in the expected form, and ends the search either way.
// Returns whether such a tag was met.
bool read_tags(Walker& walker, const Element& tags, MatroskaInfo& result) {
  bool found = false;
  walker.for_each_child(tags, Level::Inside, [&](const Element& tag) {
    if (found || tag.id != kTag) return;
    walker.for_each_child(tag, Level::Inside, [&](const Element& element) {
      if (found || element.id != kSimpleTag) return;
      const SimpleTag simple = read_simple_tag(walker, element);
      if (simple.name != "_GNSS_LOCATION") return;
      found = true;
      if (simple.text.has_value()) result.position = parse_location(*simple.text);
    });
  });
  return found;
}

// The EBML header, then the segment that follows it, bounded by the file; the header's document
// type is not looked at (the sniffer has).
Result<Element> find_segment(Walker& walker, std::uint64_t size) {
  const std::optional<Bytes> magic = walker.bytes(0, 4, 0);
  if (!magic.has_value() || *magic != "\x1A\x45\xDF\xA3") {
    return fail(malformed("not an EBML file"));
  }
  const std::optional<Header> head = walker.header(0, size, 0);
  if (!head.has_value() || !head->size.has_value() || *head->size > size - head->length) {
    return fail(malformed("no readable EBML header"));
  }
  const std::uint64_t head_end = head->length + *head->size;
  const std::optional<Header> segment =
      head_end < size ? walker.header(head_end, size, 0) : std::nullopt;
  // Another element where the segment belongs (its identifier damaged, mostly) leaves a file
  // with no values rather than an unreadable one, unless its size is unknown or more than a plain
  // element holds (2 GiB).
  constexpr std::uint64_t kMaxPlainElement = 0x7FFF'FFFF;
  if (!segment.has_value() ||
      (segment->id != kSegment && segment->size.value_or(kMaxPlainElement) >= kMaxPlainElement)) {
    return fail(malformed("no Matroska segment"));
  }
  const std::uint64_t begin = head_end + segment->length;
  if (segment->id != kSegment) return Element{segment->id, begin, begin};
  // A segment that is still being written has an unknown size; it runs to the end of the file,
  // as does one cut short (a copy that stopped, a recording that ended badly).
  const std::uint64_t end =
      segment->size.has_value() ? begin + std::min(*segment->size, size - begin) : size;
  return Element{kSegment, begin, end};
}

Result<MatroskaInfo> parse(const ByteSource& source) {
  Walker walker(source);
  const Result<Element> segment = find_segment(walker, source.size);
  if (!segment) return fail(segment.error());

  // The segment's children in file order. Clusters are passed over by their size, so the tracks
  // and tags that editors append after them are found too.
  MatroskaInfo result;
  bool info_read = false;
  bool tracks_read = false;
  bool location_found = false;
  walker.for_each_child(*segment, Level::Segment, [&](const Element& element) {
    if (element.id == kInfo && !info_read) {
      read_info(walker, element, result);
      info_read = true;
    } else if (element.id == kTracks && !tracks_read) {
      tracks_read = read_tracks(walker, element, result);
    } else if (element.id == kTags && !location_found) {
      location_found = read_tags(walker, element, result);
    }
  });
  return result;
}

}  // namespace

Result<MatroskaInfo> read_matroska(const std::filesystem::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(malformed(file.error().source() ? file.error().source()->message : ""));
  return read_matroska(file_source(*file));
}

Result<MatroskaInfo> read_matroska(const ByteSource& source) { return parse(source); }

}  // namespace plimo::containers
