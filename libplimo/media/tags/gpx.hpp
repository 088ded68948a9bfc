#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/time.hpp"
#include "places/point.hpp"

namespace plimo::tags {

// What a GPX file says about its first track. Every value is optional.
struct GpxInfo {
  // The first point of the first segment of the first track.
  std::optional<Point> position;
  // The time of that point, as a UTC wall-clock value.
  std::optional<DateTime> start;
  // From the first point to the last point of the first track's last segment, when both carry
  // a time and the last is not earlier.
  std::optional<Duration> duration;
};

// Reads the first track of a GPX file. Routes and waypoints are ignored, so a file without
// track points gives no values. The file is read as a stream up to the end of its first track,
// in a few megabytes of memory whatever its size; what follows the track is not read. A point
// time of a year before 100 counts as no time, and the duration is rounded to the nearest
// millisecond. Fails with Io when the file cannot be opened or read, is not a regular file or is
// larger than 512 MiB, with Gpx when what is read is not well-formed XML with a "gpx" root,
// declares entities or needs more memory, or its first point has no valid latitude and
// longitude, and with DateTimeParse when a point time that is used is not RFC 3339.
[[nodiscard]] Result<GpxInfo> read_gpx(const std::filesystem::path& path);

// The points of a GPX file's first track, one list per segment, in file order; none when the
// file has no track. Read and failing like `read_gpx`, and with Gpx for a point without a valid
// position.
[[nodiscard]] Result<std::optional<std::vector<std::vector<Point>>>> read_gpx_track(
    const std::filesystem::path& path);

// An RFC 3339 date-time ("2023-05-12T14:30:15.25+02:00"; "T" may be "t" or a space, "Z" may be
// "z") as a UTC wall-clock value, or none when the text is not one. A fraction finer than a
// nanosecond is cut; a leap second (":60") counts as the first second of the next minute.
[[nodiscard]] std::optional<DateTime> parse_rfc3339(std::string_view text) noexcept;

}  // namespace plimo::tags
