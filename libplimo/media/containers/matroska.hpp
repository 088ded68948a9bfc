#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/byte_source.hpp"
#include "core/error.hpp"
#include "model/time.hpp"
#include "model/type.hpp"
#include "places/point.hpp"

namespace plimo::containers {

// What a Matroska or WebM container says about its content. Every value is optional.
struct MatroskaInfo {
  std::optional<Duration> duration;
  // The frame size of the first video track.
  std::optional<Resolution> resolution;
  // The recording position, from a "_GNSS_LOCATION" tag such as "+48.8584+002.2945/".
  std::optional<Point> position;
  // The segment's creation date, a UTC instant.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> created;
};

// Reads the segment information, tracks and tags of a Matroska or WebM file. Fails with
// Mastroska (the cause tells why) when the file cannot be opened or is not a readable Matroska
// file. Missing or malformed optional elements leave their value absent.
[[nodiscard]] Result<MatroskaInfo> read_matroska(const std::filesystem::path& path);

// The same over the bytes of a file: what its head holds is not read again.
[[nodiscard]] Result<MatroskaInfo> read_matroska(const ByteSource& source);

}  // namespace plimo::containers
