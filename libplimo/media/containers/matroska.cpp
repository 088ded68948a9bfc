#include "media/containers/matroska.hpp"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlStream.h>
#include <ebml/IOCallback.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTracks.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/boundary.hpp"
#include "platform/regular_file.hpp"

namespace plimo::containers {
namespace {

namespace ebml = libebml;
namespace mkv = libmatroska;

using SysNanoseconds = std::chrono::sys_time<std::chrono::nanoseconds>;

// The "Matroska" error of a file the reader rejects, with the reason as its cause.
Error malformed(std::string reason) {
  return Error::with_text(ErrorKind::Mastroska, std::move(reason));
}

// A Matroska date counts nanoseconds from 2001-01-01 00:00:00 UTC. libebml only hands out whole
// seconds, so the raw count is read through the protected member, which derived classes may
// name.
struct DateAccess : ebml::EbmlDate {
  [[nodiscard]] static std::int64_t nanoseconds_since_2001(const ebml::EbmlDate& date) {
    return date.*(&DateAccess::myDate);
  }
};

std::optional<SysNanoseconds> creation_instant(const ebml::EbmlDate& date) {
  constexpr std::int64_t kUnixTo2001 = 978'307'200'000'000'000;  // 2001-01-01 in Unix ns
  std::int64_t since_unix = 0;
  if (__builtin_add_overflow(DateAccess::nanoseconds_since_2001(date), kUnixTo2001, &since_unix)) {
    return std::nullopt;
  }
  return SysNanoseconds(std::chrono::nanoseconds(since_unix));
}

// libebml reads through this: from the head already in memory while it lasts, then where the
// bytes lie, a window at a time (libebml reads an element's header a few bytes at a time). Its
// position may be set anywhere; reads past the end give nothing.
class HeadCallback final : public ebml::IOCallback {
 public:
  explicit HeadCallback(const ByteSource& source) : source_(source) {}

  uint32 read(void* buffer, size_t size) override {
    constexpr std::size_t kWindow = 64 * 1024;
    std::string_view bytes;
    if (position_ + size <= source_.head.size()) {
      bytes = source_.head.substr(static_cast<std::size_t>(position_), size);
    } else if (position_ >= window_start_ && position_ + size <= window_start_ + window_.size()) {
      bytes = std::string_view(window_).substr(static_cast<std::size_t>(position_ - window_start_),
                                               size);
    } else if (size <= kWindow) {
      // The window's bytes are read into a buffer of its own, then kept.
      std::string storage;
      const std::string_view read = source_.bytes(position_, kWindow, storage);
      window_.assign(read.data(), read.size());
      window_start_ = position_;
      bytes = std::string_view(window_).substr(0, std::min(size, window_.size()));
    } else {
      bytes = source_.bytes(position_, size, storage_);
    }
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(buffer));
    position_ += bytes.size();
    return static_cast<uint32>(bytes.size());
  }

  void setFilePointer(int64 offset, ebml::seek_mode mode = ebml::seek_beginning) override {
    const auto base = mode == ebml::seek_beginning ? 0
                      : mode == ebml::seek_current ? static_cast<std::int64_t>(position_)
                                                   : static_cast<std::int64_t>(source_.size);
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
      throw std::runtime_error("a position before the start of the file");
    }
    position_ = static_cast<std::uint64_t>(target);
  }

  size_t write(const void*, size_t) override { throw std::runtime_error("read only"); }

  uint64 getFilePointer() override { return position_; }

  void close() override {}

 private:
  const ByteSource& source_;
  std::uint64_t position_ = 0;
  std::string storage_;
  std::string window_;
  std::uint64_t window_start_ = 0;
};

// The end of a sized element, or none when its size is unknown or runs past `limit`.
std::optional<std::uint64_t> end_within(const ebml::EbmlElement& element, std::uint64_t limit) {
  if (!element.IsFiniteSize()) return std::nullopt;
  const std::uint64_t end = element.GetEndPosition();
  if (end > limit) return std::nullopt;
  return end;
}

// The children of a master element are visited one at a time, each read from its own header,
// rather than through libebml's whole-master reading: that path keeps partly built element
// trees when it meets damaged data, and can crash while freeing them. Here every element is
// owned by this loop, sized, bounded by its parent, and freed after its visit.
//
// `visit` gets each child of the master whose data spans [begin, end), in order, with the
// stream at the start of the child's data. A child of unknown size, or one that runs past the
// end, ends the walk: nothing after it can be located.
template <class Visit>
void for_each_child(ebml::EbmlStream& stream, const ebml::EbmlSemanticContext& context,
                    std::uint64_t begin, std::uint64_t end, Visit&& visit) {
  std::uint64_t position = begin;
  while (position < end) {
    stream.I_O().setFilePointer(static_cast<std::int64_t>(position));
    int upper_level = 0;
    const std::unique_ptr<ebml::EbmlElement> element(
        stream.FindNextElement(context, upper_level, end - position, true));
    // A positive level means an element of an enclosing master: this one has ended. Global
    // elements (Void, CRC-32) come back with a negative level and are passed over like the rest.
    if (element == nullptr || upper_level > 0) return;
    const std::optional<std::uint64_t> element_end = end_within(*element, end);
    if (!element_end.has_value() || *element_end <= position) return;
    const std::uint64_t data = element->GetElementPosition() + element->HeadSize();
    stream.I_O().setFilePointer(static_cast<std::int64_t>(data));
    visit(*element, data, *element_end);
    position = *element_end;
  }
}

// Strings (names, tag values) are short; a longer one is damage, not data to allocate for.
constexpr std::uint64_t kMaxLeafSize = 1U << 20U;

// The value of a leaf element of type `Leaf`, read in place; null when `element` is another
// kind of element or its value cannot be read.
template <class Leaf>
const Leaf* read_leaf(ebml::EbmlStream& stream, ebml::EbmlElement& element) {
  auto* leaf = dynamic_cast<Leaf*>(&element);
  if (leaf == nullptr || !leaf->ValidateSize() || leaf->GetSize() > kMaxLeafSize) return nullptr;
  leaf->ReadData(stream.I_O(), ebml::SCOPE_ALL_DATA);
  return leaf->ValueIsSet() ? leaf : nullptr;
}

template <class Master>
bool is(const ebml::EbmlElement& element) {
  return dynamic_cast<const Master*>(&element) != nullptr;
}

void read_info(ebml::EbmlStream& stream, const ebml::EbmlElement& info, std::uint64_t begin,
               std::uint64_t end, MatroskaInfo& result) {
  constexpr std::uint64_t kDefaultTimestampScale = 1'000'000;
  std::uint64_t scale = kDefaultTimestampScale;
  std::optional<double> ticks;
  for_each_child(stream, EBML_CONTEXT(&info), begin, end,
                 [&](ebml::EbmlElement& element, std::uint64_t, std::uint64_t) {
                   if (const auto* value = read_leaf<mkv::KaxTimecodeScale>(stream, element)) {
                     scale = value->GetValue();
                   } else if (const auto* duration = read_leaf<mkv::KaxDuration>(stream, element)) {
                     ticks = duration->GetValue();
                   } else if (const auto* date = read_leaf<mkv::KaxDateUTC>(stream, element)) {
                     result.created = creation_instant(*date);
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

template <class Leaf>
void read_unsigned(ebml::EbmlStream& stream, ebml::EbmlElement& element,
                   std::optional<std::uint64_t>& value) {
  if (const auto* leaf = read_leaf<Leaf>(stream, element)) value = leaf->GetValue();
}

VideoSettings read_video(ebml::EbmlStream& stream, const ebml::EbmlElement& video,
                         std::uint64_t begin, std::uint64_t end) {
  VideoSettings settings;
  for_each_child(
      stream, EBML_CONTEXT(&video), begin, end,
      [&](ebml::EbmlElement& element, std::uint64_t, std::uint64_t) {
        read_unsigned<mkv::KaxVideoPixelWidth>(stream, element, settings.pixel_width);
        read_unsigned<mkv::KaxVideoPixelHeight>(stream, element, settings.pixel_height);
        read_unsigned<mkv::KaxVideoDisplayWidth>(stream, element, settings.display_width);
        read_unsigned<mkv::KaxVideoDisplayHeight>(stream, element, settings.display_height);
      });
  return settings;
}

// The frame size of the first video track; the first video track decides, even when it lacks
// its frame size. Returns whether a video track was found.
bool read_tracks(ebml::EbmlStream& stream, const ebml::EbmlElement& tracks, std::uint64_t begin,
                 std::uint64_t end, MatroskaInfo& result) {
  constexpr std::uint64_t kVideoTrack = 1;
  bool found = false;
  for_each_child(stream, EBML_CONTEXT(&tracks), begin, end,
                 [&](ebml::EbmlElement& entry, std::uint64_t entry_begin, std::uint64_t entry_end) {
                   if (found || !is<mkv::KaxTrackEntry>(entry)) return;
                   std::optional<std::uint64_t> type;
                   std::optional<VideoSettings> video;
                   for_each_child(
                       stream, EBML_CONTEXT(&entry), entry_begin, entry_end,
                       [&](ebml::EbmlElement& element, std::uint64_t data, std::uint64_t data_end) {
                         read_unsigned<mkv::KaxTrackType>(stream, element, type);
                         if (!video.has_value() && is<mkv::KaxTrackVideo>(element)) {
                           video = read_video(stream, element, data, data_end);
                         }
                       });
                   if (type != kVideoTrack) return;
                   found = true;
                   if (video.has_value() && video->pixel_width.has_value() &&
                       video->pixel_height.has_value()) {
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

// The raw bytes of a string element, trailing NUL padding removed. libebml's own reading of
// UTF-8 strings throws on malformed UTF-8 (and leaks its buffer when it does); a tag is
// compared and matched as bytes, so it is read as bytes.
std::optional<std::string> read_text(ebml::EbmlStream& stream, const ebml::EbmlElement& element) {
  if (element.GetSize() > kMaxLeafSize) return std::nullopt;
  std::string text(element.GetSize(), '\0');
  if (stream.I_O().read(text.data(), text.size()) != text.size()) return std::nullopt;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

struct SimpleTag {
  std::optional<std::string> name;
  std::optional<std::string> text;  // absent for a binary value or none
};

SimpleTag read_simple_tag(ebml::EbmlStream& stream, const ebml::EbmlElement& simple,
                          std::uint64_t begin, std::uint64_t end) {
  SimpleTag tag;
  for_each_child(stream, EBML_CONTEXT(&simple), begin, end,
                 [&](ebml::EbmlElement& element, std::uint64_t, std::uint64_t) {
                   if (!tag.name.has_value() && is<mkv::KaxTagName>(element)) {
                     tag.name = read_text(stream, element);
                   } else if (!tag.text.has_value() && is<mkv::KaxTagString>(element)) {
                     tag.text = read_text(stream, element);
                   }
                 });
  return tag;
}

// Walks the simple tags of every tag in order; the first one named "_GNSS_LOCATION" gives the
// position if its value is text in the expected form, and ends the search either way.
// Returns whether such a tag was met.
bool read_tags(ebml::EbmlStream& stream, const ebml::EbmlElement& tags, std::uint64_t begin,
               std::uint64_t end, MatroskaInfo& result) {
  bool found = false;
  for_each_child(stream, EBML_CONTEXT(&tags), begin, end,
                 [&](ebml::EbmlElement& tag, std::uint64_t tag_begin, std::uint64_t tag_end) {
                   if (found || !is<mkv::KaxTag>(tag)) return;
                   for_each_child(
                       stream, EBML_CONTEXT(&tag), tag_begin, tag_end,
                       [&](ebml::EbmlElement& element, std::uint64_t data, std::uint64_t data_end) {
                         if (found || !is<mkv::KaxTagSimple>(element)) return;
                         const SimpleTag simple = read_simple_tag(stream, element, data, data_end);
                         if (simple.name != "_GNSS_LOCATION") return;
                         found = true;
                         if (simple.text.has_value())
                           result.position = parse_location(*simple.text);
                       });
                 });
  return found;
}

Result<MatroskaInfo> parse(const ByteSource& source) {
  HeadCallback io(source);
  const std::uint64_t size = source.size;
  std::array<char, 4> magic{};
  if (io.read(magic.data(), magic.size()) != magic.size() ||
      std::string_view(magic.data(), magic.size()) != "\x1A\x45\xDF\xA3") {
    return fail(malformed("not an EBML file"));
  }
  io.setFilePointer(0);
  ebml::EbmlStream stream(io);

  const std::unique_ptr<ebml::EbmlElement> head(stream.FindNextID(EBML_INFO(ebml::EbmlHead), size));
  const std::optional<std::uint64_t> head_end =
      head == nullptr ? std::nullopt : end_within(*head, size);
  if (!head_end.has_value()) return fail(malformed("no readable EBML header"));
  io.setFilePointer(static_cast<std::int64_t>(*head_end));

  // libebml passes over an element whose size runs past the limit it is given; a file cut short
  // (a copy that stopped, a recording that ended badly) has such a segment, so any size is
  // accepted here and the segment is bounded by the file below.
  constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max() >> 8U;
  const std::unique_ptr<ebml::EbmlElement> segment(
      stream.FindNextID(EBML_INFO(mkv::KaxSegment), kAnySize));
  if (segment == nullptr) return fail(malformed("no Matroska segment"));
  // A segment that is still being written has an unknown size; it runs to the end of the file,
  // as does one cut short.
  const std::uint64_t segment_end =
      segment->IsFiniteSize() ? std::min(segment->GetEndPosition(), size) : size;

  // Level-1 elements in file order. Clusters are passed over by their size, so the tracks and
  // tags that editors append after them are found too.
  MatroskaInfo result;
  bool info_read = false;
  bool tracks_read = false;
  bool location_found = false;
  for_each_child(stream, EBML_CONTEXT(segment.get()),
                 segment->GetElementPosition() + segment->HeadSize(), segment_end,
                 [&](ebml::EbmlElement& element, std::uint64_t begin, std::uint64_t end) {
                   if (!info_read && is<mkv::KaxInfo>(element)) {
                     read_info(stream, element, begin, end, result);
                     info_read = true;
                   } else if (!tracks_read && is<mkv::KaxTracks>(element)) {
                     tracks_read = read_tracks(stream, element, begin, end, result);
                   } else if (!location_found && is<mkv::KaxTags>(element)) {
                     location_found = read_tags(stream, element, begin, end, result);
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

Result<MatroskaInfo> read_matroska(const ByteSource& source) {
  // libebml reports failures (a read past the end, a malformed element) by throwing; they all
  // become the one error of this reader.
  return guarded([&source] { return parse(source); },
                 [](std::string_view reason) -> Result<MatroskaInfo> {
                   return fail(malformed(std::string(reason)));
                 });
}

}  // namespace plimo::containers
