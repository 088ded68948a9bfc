#pragma once

#include <optional>

#include "core/byte_source.hpp"
#include "media/containers/container_info.hpp"

namespace plimo::containers {

// Reads a Flash video (FLV) from its first tags (those of the file's head, and up to kStreamProbe
// bytes when the head does not hold what it looks for) and its last one:
// - the frame size from the first video tag's parameters (H.264 sequence parameter set,
//   Sorenson H.263 picture header, VP6 key frame header), else the "width" and "height" of
//   "onMetaData";
// - the duration from "onMetaData", else the time of the last tag, rounded to the millisecond;
// - the creation date from the "creation_time" text of "onMetaData" (a UTC instant).
// None when the source is no FLV file.
[[nodiscard]] std::optional<ContainerInfo> read_flv(const ByteSource& source);

}  // namespace plimo::containers
