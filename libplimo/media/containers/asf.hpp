#pragma once

#include <optional>

#include "core/byte_source.hpp"
#include "media/containers/container_info.hpp"

namespace plimo::containers {

// Reads the header object of an ASF file (WMV, WMA) and the objects it holds:
// - File Properties: the creation date (a UTC instant; none when zero) and the play duration
//   minus the preroll (none for a broadcast, whose times are not known);
// - Stream Properties of the first video stream: its coded frame size, the width scaled by the
//   "AspectRatioX"/"AspectRatioY" of that stream in the header extension's metadata objects.
// Only the header object is read (at most a few MiB), never the data packets, so a file cut
// after its header still gives them. None when the source holds no ASF header object.
[[nodiscard]] std::optional<ContainerInfo> read_asf_header(const ByteSource& source);

}  // namespace plimo::containers
