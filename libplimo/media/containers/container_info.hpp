#pragma once

// containers/: what containers say of their content (ISO boxes, EBML, ASF, FLV, MPEG streams),
// read by pure, bounded functions over a ByteSource; uses core/, model/, places/, platform/ and
// media/dates.hpp, and no other room.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/time.hpp"
#include "model/type.hpp"
#include "places/point.hpp"

namespace plimo::containers {

// What the header of a video container other than Matroska (MP4, QuickTime, 3GP, AVI, MPEG
// transport streams, ASF, FLV) says about its content. Every value is optional.
struct ContainerInfo {
  std::optional<Duration> duration;
  // The frame size of the first video stream, its width following the sample aspect ratio.
  std::optional<Resolution> resolution;
  // From the ISO 6709 text of "location" or "com.apple.quicktime.location.ISO6709".
  std::optional<Point> position;
  // "com.apple.quicktime.creationdate": the wall-clock time where it was recorded.
  std::optional<DateTime> local_created;
  // "creation_time", a UTC instant; muxers without a clock write 1904-01-01 or 1970-01-01,
  // which count as absent.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> created;
};

// A duration given in `units` per second, rounded to the nearest millisecond; none when it is
// zero, negative or longer than ten years (damage, which would overflow in nanoseconds).
[[nodiscard]] inline std::optional<Duration> whole_milliseconds(double count, double units) {
  const double milliseconds = std::round(count * 1000.0 / units);
  if (!(milliseconds > 0 && milliseconds < 3.2e11)) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

// An ISO 6709 position such as "+48.8584+002.2945/" or "+48.8584+002.2945+035.000/" (the
// altitude is ignored); none for anything else.
[[nodiscard]] std::optional<Point> parse_iso6709(std::string_view text);

}  // namespace plimo::containers
