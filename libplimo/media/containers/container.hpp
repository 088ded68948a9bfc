#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "model/time.hpp"
#include "model/type.hpp"
#include "places/point.hpp"
#include "platform/regular_file.hpp"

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

// Reads the container header through libavformat, which is loaded on the first call (a run
// that reads no such video does not pay for it). Streams are not probed beyond what the header
// gives. Fails with Io when libavformat cannot be loaded or cannot open the file.
[[nodiscard]] Result<ContainerInfo> read_container(const std::filesystem::path& path);

// What a video container other than the ISO family and Matroska says, by its MIME type: FLV,
// MPEG transport and program streams are read by our own readers from their first and last
// bytes (libavformat only when they find no such stream); ASF's header objects are read by ours
// and libavformat adds the rest. Fails with Io when the file cannot be read at all.
[[nodiscard]] Result<ContainerInfo> read_video_container(const FileHead& file,
                                                         std::string_view mime);

// An ISO 6709 position such as "+48.8584+002.2945/" or "+48.8584+002.2945+035.000/" (the
// altitude is ignored); none for anything else.
[[nodiscard]] std::optional<Point> parse_iso6709(std::string_view text);

}  // namespace plimo::containers
