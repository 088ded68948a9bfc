/*
 * Reads the first track of a GPX file with pugixml, giving either a summary or all its points by
 * segment. Both public readers go through first_track, which parses the bytes in place, so buffer
 * and document live as locals until plain values have been copied out. The summary takes position
 * and start from the first point and measures the duration to the last one. Malformed XML,
 * positions or times end the reading with an error, while absent elements leave fields unset.
 * Times pass through parse_rfc3339, which applies the zone and gives UTC.
 */
#include "media/gpx.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <pugixml.hpp>
#include <vector>

#include "platform/boundary.hpp"
#include "platform/digits.hpp"
#include "platform/regular_file.hpp"

namespace plimo {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// " 47.5\n" has its first non-blank at 1 and its last at 4, so 4 characters remain. Blank text
// returns early, before npos could enter the subtraction.
std::string_view trim(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// GPX files may put their elements in a prefixed namespace ("gpx:trkpt"); they are matched by
// local name.
std::string_view local_name(const pugi::xml_node& node) noexcept {
  const std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives a null node when nothing matches. A null parent has no children in pugixml, so calls can
// be nested without checking the inner result.
pugi::xml_node first_child(const pugi::xml_node& parent, std::string_view name) noexcept {
  for (const pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  }
  return {};
}

pugi::xml_node last_child(const pugi::xml_node& parent, std::string_view name) noexcept {
  pugi::xml_node last;
  for (const pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && local_name(child) == name) last = child;
  }
  return last;
}

// The whole trimmed text must be a number: "47.5N" stops before the N and is refused, as is a
// missing attribute, which reads as empty. from_chars also accepts "nan", which no comparison with
// the limit would catch, hence isfinite. The limit itself is allowed.
std::optional<double> coordinate(const pugi::xml_node& point, const char* name, double limit) {
  const std::string_view text = trim(point.attribute(name).value());
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || std::abs(value) > limit) {
    return std::nullopt;
  }
  return value;
}

Result<Point> position_of(const pugi::xml_node& point) {
  const std::optional<double> latitude = coordinate(point, "lat", 90);
  const std::optional<double> longitude = coordinate(point, "lon", 180);
  if (!latitude.has_value() || !longitude.has_value()) {
    return fail(Error::with_text(
        ErrorKind::Gpx,
        fmt::format("invalid track point position (lat=\"{}\", lon=\"{}\")",
                    point.attribute("lat").value(), point.attribute("lon").value())));
  }
  // Latitude goes first: file_info.cpp checks x against 90 and y against 180.
  return Point{*latitude, *longitude};
}

// The time of a point, none when it has no time element.
Result<std::optional<DateTime>> time_of(const pugi::xml_node& point) {
  const pugi::xml_node time = first_child(point, "time");
  if (!time) return std::nullopt;
  // An empty time element becomes empty text, which parse_rfc3339 refuses, so it is an error and
  // not a missing time.
  const std::string_view text = trim(time.text().get());
  if (std::optional<DateTime> parsed = parse_rfc3339(text)) return parsed;
  return fail(Error::with_text(ErrorKind::DateTimeParse,
                               fmt::format("invalid RFC 3339 date-time \"{}\"", text)));
}

// Each missing piece returns what has been gathered so far, so a position can come without a
// start, and a start without a duration. A malformed position or time fails the whole track
// instead.
Result<GpxInfo> read_track(const pugi::xml_node& track) {
  GpxInfo info;
  const pugi::xml_node first = first_child(first_child(track, "trkseg"), "trkpt");
  if (!first) return info;
  Result<Point> position = position_of(first);
  if (!position) return fail(std::move(position.error()));
  info.position = *position;
  Result<std::optional<DateTime>> start = time_of(first);
  if (!start) return fail(std::move(start.error()));
  info.start = *start;
  if (!info.start.has_value()) return info;
  // In a track of one point this is the first point again, and the duration is zero.
  const pugi::xml_node last = last_child(last_child(track, "trkseg"), "trkpt");
  if (!last) return info;
  Result<std::optional<DateTime>> end = time_of(last);
  if (!end) return fail(std::move(end.error()));
  // Times far outside the range of nanoseconds are clamped to its ends, whose difference
  // would not fit: such a track has no duration.
  std::int64_t difference = 0;
  // An end before the start leaves the duration unset. From 14:30:15 to 15:00:15 it is 1800
  // seconds, held as nanoseconds.
  if (end->has_value() && **end >= *info.start &&
      !__builtin_sub_overflow((*end)->time_since_epoch().count(),
                              info.start->time_since_epoch().count(), &difference)) {
    info.duration = Duration(difference);
  }
  return info;
}

// Reads a GPX file into `document` (which parses `content` in place) and gives its first track,
// or a null node when it has none.
Result<pugi::xml_node> first_track(const std::filesystem::path& path, std::vector<char>& content,
                                   pugi::xml_document& document) {
  auto read = read_regular_file(path);
  if (!read) return fail(std::move(read.error()));
  // The bytes move into the caller's buffer before parsing, because the nodes will point into it
  // after this function returns.
  content = std::move(*read);
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(content.data(), content.size());
  if (!parsed) {
    return fail(Error::with_text(
        ErrorKind::Gpx, fmt::format("{} at offset {}", parsed.description(), parsed.offset)));
  }
  const pugi::xml_node root = document.document_element();
  if (local_name(root) != "gpx") {
    return fail(Error::with_text(ErrorKind::Gpx, "the root element is not \"gpx\""));
  }
  return first_child(root, "trk");
}

Result<GpxInfo> parse(const std::filesystem::path& path) {
  // Declared before the document so that it is destroyed after it: the parsed tree refers to these
  // bytes.
  std::vector<char> content;
  pugi::xml_document document;
  auto track = first_track(path, content, document);
  if (!track) return fail(std::move(track.error()));
  if (!*track) return GpxInfo{};
  return read_track(*track);
}

// No track gives nullopt, whereas a track without segments gives an empty list. Segments without
// points stay as empty entries, and one invalid position fails the whole reading.
Result<std::optional<std::vector<std::vector<Point>>>> parse_track(
    const std::filesystem::path& path) {
  using Track = std::vector<std::vector<Point>>;
  std::vector<char> content;
  pugi::xml_document document;
  auto track = first_track(path, content, document);
  if (!track) return fail(std::move(track.error()));
  if (!*track) return std::optional<Track>();
  Track segments;
  for (const pugi::xml_node segment : track->children()) {
    if (segment.type() != pugi::node_element || local_name(segment) != "trkseg") continue;
    std::vector<Point>& points = segments.emplace_back();
    for (const pugi::xml_node point : segment.children()) {
      if (point.type() != pugi::node_element || local_name(point) != "trkpt") continue;
      Result<Point> position = position_of(point);
      if (!position) return fail(std::move(position.error()));
      points.push_back(*position);
    }
  }
  return std::optional<Track>(std::move(segments));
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
  using Track = std::optional<std::vector<std::vector<Point>>>;
  return guarded([&path] { return parse_track(path); },
                 [](std::string_view reason) -> Result<Track> {
                   return fail(Error::with_text(ErrorKind::Gpx, std::string(reason)));
                 });
}

// The zone is required, so the 19 characters of date and time alone are refused. The size test
// comes first because it guards the fixed indexes after it.
std::optional<DateTime> parse_rfc3339(std::string_view text) noexcept {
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
  // The calendar check refuses 2023-02-29. Second 60 is let through for leap seconds and rolls
  // over in the sum below: 23:59:60 becomes the next midnight.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t offset = kSecondsEnd;
  std::int64_t nanoseconds = 0;
  if (text[offset] == '.') {
    ++offset;
    const std::size_t fraction_begin = offset;
    std::int64_t scale = 100'000'000;
    while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9') {
      // ".25" adds 2 * 100,000,000 and 5 * 10,000,000, giving 250,000,000 nanoseconds. After nine
      // digits the scale is 0, so further digits are consumed but cut off, not rounded.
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
    // The exact size also refuses an absent zone and anything trailing after it.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    const std::optional<int> zone_hour = ascii_digits(zone, 1, 2);
    const std::optional<int> zone_minute = ascii_digits(zone, 4, 2);
    if (!zone_hour || !zone_minute || *zone_hour > 23 || *zone_minute > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" is -19,800 seconds.
    zone_seconds = std::int64_t{*zone_hour * 3600 + *zone_minute * 60} * (zone[0] == '-' ? -1 : 1);
  }

  const std::int64_t days = std::chrono::local_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86'400 + std::int64_t{*hour * 3'600 + *minute * 60 + *second};
  // Local time is UTC plus the offset, so the offset is subtracted. 1970-01-02T01:00:00+02:00 is
  // 90,000 - 7,200 = 82,800 seconds, which is 23:00 UTC the day before.
  return clamp_date_time(seconds - zone_seconds, nanoseconds);
}

}  // namespace plimo
