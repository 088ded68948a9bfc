#include "media/tags/gpx.hpp"

#include <expat.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/boundary.hpp"
#include "platform/digits.hpp"
#include "platform/handle.hpp"
#include "platform/regular_file.hpp"

namespace plimo::tags {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// The file is read in pieces of this size, straight into the parser's buffer.
constexpr std::size_t kReadLength = 64 * 1024;

// What the parser may hold at once: its buffer, which must hold the longest start tag or run of
// text, and its stack of open elements. A GPX file needs a few kilobytes of it; a file that needs
// more is refused rather than allowed to take the memory of the machine.
constexpr std::size_t kParserMemory = std::size_t{8} << 20U;

// Texts read from the file (a coordinate, a time) are kept up to this length.
constexpr std::size_t kTextLength = 128;

std::string_view trim(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The memory of the parser of this thread is counted here; the allocation functions expat calls
// take no argument of ours. Each block carries its size in front of it.
thread_local std::size_t parser_memory = 0;
thread_local bool parser_memory_refused = false;

constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

bool within_budget(std::size_t more) noexcept {
  if (more > kParserMemory - parser_memory) {
    parser_memory_refused = true;
    return false;
  }
  return true;
}

void* budget_malloc(std::size_t size) noexcept {
  if (!within_budget(size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  parser_memory += size;
  return block + kBlockHeader;
}

void budget_free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  parser_memory -= size;
  std::free(block);
}

void* budget_realloc(void* pointer, std::size_t size) noexcept {
  if (pointer == nullptr) return budget_malloc(size);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > old_size && !within_budget(size - old_size)) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, kBlockHeader + size));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  parser_memory = parser_memory - old_size + size;
  return grown + kBlockHeader;
}

constexpr XML_Memory_Handling_Suite kBudget{budget_malloc, budget_realloc, budget_free};

struct FreeParser {
  void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, FreeParser>;

// A short text of the file, kept in place: leading blanks are passed over; past `kTextLength`
// characters, blanks are dropped and anything else makes the text too long to be what we read.
class ShortText {
 public:
  void clear() noexcept {
    length_ = 0;
    too_long_ = false;
  }

  void append(std::string_view part) noexcept {
    for (const char c : part) {
      const bool blank = kBlanks.find(c) != std::string_view::npos;
      if (length_ == 0 && blank) continue;
      if (length_ < chars_.size()) {
        chars_[length_++] = c;
      } else if (!blank) {
        too_long_ = true;
      }
    }
  }

  // The text without its blanks around, none when it was too long.
  [[nodiscard]] std::optional<std::string_view> value() const noexcept {
    if (too_long_) return std::nullopt;
    return trim(std::string_view(chars_.data(), length_));
  }

  // The text as a message shows it.
  [[nodiscard]] std::string shown() const {
    std::string text(trim(std::string_view(chars_.data(), length_)));
    if (too_long_) text += "...";
    return text;
  }

 private:
  std::array<char, kTextLength> chars_{};
  std::size_t length_ = 0;
  bool too_long_ = false;
};

// What is read of one track point.
struct PointText {
  ShortText latitude;
  ShortText longitude;
  bool has_latitude = false;
  bool has_longitude = false;
  bool has_time = false;
  ShortText time;

  void clear() noexcept {
    latitude.clear();
    longitude.clear();
    time.clear();
    has_latitude = has_longitude = has_time = false;
  }
};

std::optional<double> coordinate(const ShortText& text, bool present, double limit) {
  const std::optional<std::string_view> digits = text.value();
  if (!present || !digits || digits->empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size() || !std::isfinite(value) ||
      std::abs(value) > limit) {
    return std::nullopt;
  }
  return value;
}

Result<Point> position_of(const PointText& point) {
  const std::optional<double> latitude = coordinate(point.latitude, point.has_latitude, 90);
  const std::optional<double> longitude = coordinate(point.longitude, point.has_longitude, 180);
  if (!latitude.has_value() || !longitude.has_value()) {
    return fail(Error::with_text(
        ErrorKind::Gpx, fmt::format("invalid track point position (lat=\"{}\", lon=\"{}\")",
                                    point.latitude.shown(), point.longitude.shown())));
  }
  return Point{*latitude, *longitude};
}

// An RFC 3339 date-time as written: its year, and the seconds and nanoseconds since 1970 in UTC,
// before they are clamped to the range of DateTime.
struct Instant {
  int year = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

std::optional<Instant> parse_instant(std::string_view text) noexcept {
  // 2023-05-12T14:30:15 is 19 characters; a fraction and a zone follow.
  constexpr std::size_t kSecondsEnd = 19;
  if (text.size() < kSecondsEnd + 1 || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
      text[16] != ':' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) {
    return std::nullopt;
  }
  const std::optional<int> year = ascii_digits(text, 0, 4);
  const std::optional<int> month = ascii_digits(text, 5, 2);
  const std::optional<int> day = ascii_digits(text, 8, 2);
  const std::optional<int> hour = ascii_digits(text, 11, 2);
  const std::optional<int> minute = ascii_digits(text, 14, 2);
  const std::optional<int> second = ascii_digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t offset = kSecondsEnd;
  std::int64_t nanoseconds = 0;
  if (text[offset] == '.') {
    ++offset;
    const std::size_t fraction_begin = offset;
    std::int64_t scale = 100'000'000;
    while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9') {
      nanoseconds += (text[offset] - '0') * scale;
      scale /= 10;
      ++offset;
    }
    if (offset == fraction_begin) return std::nullopt;
  }

  std::int64_t zone_seconds = 0;
  const std::string_view zone = text.substr(offset);
  if (zone == "Z" || zone == "z") {
    zone_seconds = 0;
  } else {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    const std::optional<int> zone_hour = ascii_digits(zone, 1, 2);
    const std::optional<int> zone_minute = ascii_digits(zone, 4, 2);
    if (!zone_hour || !zone_minute || *zone_hour > 23 || *zone_minute > 59) return std::nullopt;
    zone_seconds = std::int64_t{*zone_hour * 3600 + *zone_minute * 60} * (zone[0] == '-' ? -1 : 1);
  }

  const std::int64_t days = std::chrono::local_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86'400 + std::int64_t{*hour * 3'600 + *minute * 60 + *second};
  return Instant{*year, seconds - zone_seconds, nanoseconds};
}

// Years before 100 are what a receiver without a fix or a clock never set writes: no time.
constexpr int kEarliestYear = 100;

// The time of a point, none when it has no time element or one of a year before 100.
Result<std::optional<Instant>> time_of(const PointText& point) {
  if (!point.has_time) return std::nullopt;
  const std::optional<std::string_view> text = point.time.value();
  if (const std::optional<Instant> parsed = text ? parse_instant(*text) : std::nullopt) {
    if (parsed->year < kEarliestYear) return std::nullopt;
    return parsed;
  }
  return fail(
      Error::with_text(ErrorKind::DateTimeParse,
                       fmt::format("invalid RFC 3339 date-time \"{}\"", point.time.shown())));
}

// The span from one instant to another when it is not negative and fits in nanoseconds; it is
// counted from the instants as written, so times outside the range of DateTime still give it.
std::optional<Duration> span(const Instant& start, const Instant& end) noexcept {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::int64_t total = 0;
  if (__builtin_sub_overflow(end.seconds, start.seconds, &seconds) ||
      __builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &nanoseconds) ||
      __builtin_add_overflow(nanoseconds, end.nanoseconds - start.nanoseconds, &total) ||
      total < 0) {
    return std::nullopt;
  }
  return Duration(total);
}

// Whether the reader gathers what `read_gpx` gives or every point of the track.
enum class Gather : std::uint8_t { Summary, Points };

using Segments = std::vector<std::vector<Point>>;

// Reads a GPX file as a stream of XML events and stops at the end of its first track, so neither
// its size nor what follows the track costs memory. Elements are matched by local name (a file
// may write "gpx:trkpt"), and only where GPX puts them: the track a child of the root, segments
// children of the track, points children of a segment, the time a child of the point.
class TrackReader {
 public:
  explicit TrackReader(Gather gather) : gather_(gather) {}

  Status read(const std::filesystem::path& path) {
    parser_memory = 0;
    parser_memory_refused = false;
    const Parser parser(XML_ParserCreate_MM(nullptr, &kBudget, nullptr));
    if (!parser) return fail(Error::with_text(ErrorKind::Gpx, "cannot make an XML parser"));
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &TrackReader::on_start, &TrackReader::on_end);
    XML_SetCharacterDataHandler(parser_, &TrackReader::on_text);
    XML_SetEntityDeclHandler(parser_, &TrackReader::on_entity);
    XML_SetUnknownEncodingHandler(parser_, &TrackReader::on_encoding, nullptr);

    const auto io_error = [&path](int code) {
      return fail(Error::io(std::error_code(code, std::generic_category()), path.native()));
    };
    // Memory does not grow with the file, but a track longer than this is damage, or a sparse
    // file.
    auto file = open_regular_file(path, kMaxWholeFileSize);
    if (!file) return fail(file.error());
    const int descriptor = file->descriptor.get();

    while (!done_) {
      void* buffer = XML_GetBuffer(parser_, static_cast<int>(kReadLength));
      if (buffer == nullptr) return xml_error();
      ssize_t got = 0;
      do {
        got = ::read(descriptor, buffer, kReadLength);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return io_error(errno);
      const bool last = got == 0;
      if (XML_ParseBuffer(parser_, static_cast<int>(got), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (failure_) return fail(std::move(*failure_));
        if (done_) break;
        return xml_error();
      }
      if (last) break;
    }
    return {};
  }

  // What `read_gpx` gives, once the track is read.
  [[nodiscard]] Result<GpxInfo> summary() const {
    GpxInfo info;
    if (!first_) return info;
    Result<Point> position = position_of(*first_);
    if (!position) return fail(std::move(position.error()));
    info.position = *position;
    Result<std::optional<Instant>> start = time_of(*first_);
    if (!start) return fail(std::move(start.error()));
    if (!start->has_value()) return info;
    info.start = clamp_date_time((*start)->seconds, (*start)->nanoseconds);
    if (!last_) return info;
    Result<std::optional<Instant>> end = time_of(*last_);
    if (!end) return fail(std::move(end.error()));
    if (end->has_value()) {
      if (const std::optional<Duration> spanned = span(**start, **end)) {
        info.duration = round_to_milliseconds(*spanned);
      }
    }
    return info;
  }

  // The points of the first track, none when there is no track.
  [[nodiscard]] std::optional<Segments> take_points() {
    if (!track_seen_) return std::nullopt;
    return std::move(segments_);
  }

 private:
  static std::string_view local_name(const XML_Char* name) noexcept {
    const std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
  }

  static TrackReader& self(void* data) noexcept { return *static_cast<TrackReader*>(data); }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    TrackReader& reader = self(data);
    try {
      reader.start(local_name(name), attributes);
    } catch (const std::bad_alloc&) {
      reader.stop(Error::with_text(ErrorKind::Gpx, "out of memory"));
    }
  }

  static void XMLCALL on_end(void* data, const XML_Char* /*name*/) { self(data).end(); }

  static void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    TrackReader& reader = self(data);
    if (reader.in_time_ && reader.depth_ == kTimeDepth) {
      reader.point_.time.append(std::string_view(text, static_cast<std::size_t>(length)));
    }
  }

  // Entities are expanded by the parser, a few bytes into as many as one likes; GPX has no use
  // for them.
  static void XMLCALL on_entity(void* data, const XML_Char* /*name*/, int /*parameter*/,
                                const XML_Char* /*value*/, int /*length*/, const XML_Char* /*base*/,
                                const XML_Char* /*system*/, const XML_Char* /*public_id*/,
                                const XML_Char* /*notation*/) {
    self(data).stop(Error::with_text(ErrorKind::Gpx, "the file declares entities"));
  }

  // Encodings other than UTF-8, UTF-16 and ISO-8859-1 ("windows-1252"...) are read byte for byte
  // as ISO-8859-1: what is read of a track is ASCII in all of them.
  static int XMLCALL on_encoding(void* /*data*/, const XML_Char* /*name*/, XML_Encoding* info) {
    for (int byte = 0; byte < 256; ++byte) info->map[byte] = byte;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  static constexpr int kRootDepth = 1;
  static constexpr int kTrackDepth = 2;
  static constexpr int kSegmentDepth = 3;
  static constexpr int kPointDepth = 4;
  static constexpr int kTimeDepth = 5;

  void start(std::string_view name, const XML_Char** attributes) {
    ++depth_;
    if (depth_ == kRootDepth) {
      if (name != "gpx") stop(Error::with_text(ErrorKind::Gpx, "the root element is not \"gpx\""));
    } else if (depth_ == kTrackDepth && !track_seen_ && name == "trk") {
      in_track_ = true;
      track_seen_ = true;
    } else if (depth_ == kSegmentDepth && in_track_ && name == "trkseg") {
      in_segment_ = true;
      ++segment_count_;
      points_in_segment_ = 0;
      last_.reset();
      if (gather_ == Gather::Points) segments_.emplace_back();
    } else if (depth_ == kPointDepth && in_segment_ && name == "trkpt") {
      in_point_ = true;
      ++points_in_segment_;
      point_.clear();
      for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
        const std::string_view key(attribute[0]);
        if (key == "lat" && !point_.has_latitude) {
          point_.has_latitude = true;
          point_.latitude.append(attribute[1]);
        } else if (key == "lon" && !point_.has_longitude) {
          point_.has_longitude = true;
          point_.longitude.append(attribute[1]);
        }
      }
      if (gather_ == Gather::Points) {
        Result<Point> position = position_of(point_);
        if (!position) return stop(std::move(position.error()));
        segments_.back().push_back(*position);
      }
    } else if (depth_ == kTimeDepth && in_point_ && name == "time" && !point_.has_time) {
      in_time_ = true;
      point_.has_time = true;
    }
  }

  void end() {
    if (depth_ == kTimeDepth && in_time_) {
      in_time_ = false;
    } else if (depth_ == kPointDepth && in_point_) {
      in_point_ = false;
      if (segment_count_ == 1 && points_in_segment_ == 1) first_ = point_;
      last_ = point_;
    } else if (depth_ == kSegmentDepth && in_segment_) {
      in_segment_ = false;
    } else if (depth_ == kTrackDepth && in_track_) {
      in_track_ = false;
      done_ = true;
      XML_StopParser(parser_, XML_FALSE);
    }
    --depth_;
  }

  void stop(Error error) {
    if (!failure_) failure_ = std::move(error);
    XML_StopParser(parser_, XML_FALSE);
  }

  [[nodiscard]] Status xml_error() const {
    const XML_Error code = XML_GetErrorCode(parser_);
    const auto offset = XML_GetCurrentByteIndex(parser_);
    if (code == XML_ERROR_NO_MEMORY && parser_memory_refused) {
      return fail(Error::with_text(
          ErrorKind::Gpx, fmt::format("reading the XML needs more than {} MiB, at offset {}",
                                      kParserMemory >> 20U, offset)));
    }
    return fail(Error::with_text(ErrorKind::Gpx,
                                 fmt::format("{} at offset {}", XML_ErrorString(code), offset)));
  }

  Gather gather_;
  XML_Parser parser_ = nullptr;
  std::optional<Error> failure_;
  bool done_ = false;
  int depth_ = 0;
  bool track_seen_ = false;
  bool in_track_ = false;
  bool in_segment_ = false;
  bool in_point_ = false;
  bool in_time_ = false;
  int segment_count_ = 0;
  int points_in_segment_ = 0;
  PointText point_;
  // The first point of the first segment, and the last point of the latest segment.
  std::optional<PointText> first_;
  std::optional<PointText> last_;
  Segments segments_;
};

Result<GpxInfo> parse(const std::filesystem::path& path) {
  TrackReader reader(Gather::Summary);
  if (Status read = reader.read(path); !read) return fail(std::move(read.error()));
  return reader.summary();
}

Result<std::optional<Segments>> parse_track(const std::filesystem::path& path) {
  TrackReader reader(Gather::Points);
  if (Status read = reader.read(path); !read) return fail(std::move(read.error()));
  return reader.take_points();
}

}  // namespace

Result<GpxInfo> read_gpx(const std::filesystem::path& path) {
  return guarded([&path] { return parse(path); },
                 [](std::string_view reason) -> Result<GpxInfo> {
                   return fail(Error::with_text(ErrorKind::Gpx, std::string(reason)));
                 });
}

Result<std::optional<std::vector<std::vector<Point>>>> read_gpx_track(
    const std::filesystem::path& path) {
  using Track = std::optional<Segments>;
  return guarded([&path] { return parse_track(path); },
                 [](std::string_view reason) -> Result<Track> {
                   return fail(Error::with_text(ErrorKind::Gpx, std::string(reason)));
                 });
}

std::optional<DateTime> parse_rfc3339(std::string_view text) noexcept {
  const std::optional<Instant> instant = parse_instant(text);
  if (!instant) return std::nullopt;
  return clamp_date_time(instant->seconds, instant->nanoseconds);
}

}  // namespace plimo::tags
