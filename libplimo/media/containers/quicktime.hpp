#pragma once

#include <filesystem>

#include "core/byte_source.hpp"
#include "core/error.hpp"
#include "media/containers/container_info.hpp"

namespace plimo::containers {

// Reads the movie header ("moov") of an ISO base media file: MP4, M4V, QuickTime, 3GP. Only the
// box headers up to the movie header are read, and the movie header itself, wherever it lies
// (phones often write it after the media data). Values:
// - duration, from the movie header;
// - frame size of the first video track, as coded in its sample description, its width scaled
//   by the pixel aspect ratio ("pasp") when there is one;
// - position, from "com.apple.quicktime.location.ISO6709" in the metadata keys, else from the
//   user data's "©xyz";
// - dates: "com.apple.quicktime.creationdate" as written (a wall-clock time), and the movie
//   header's creation time as a UTC instant (none when zero, or 1970-01-01, as muxers without a
//   clock write).
// Fails with Io when the file cannot be read or holds no readable movie header.
[[nodiscard]] Result<ContainerInfo> read_quicktime(const std::filesystem::path& path);

// The same over the bytes of a file: the boxes its head holds are not read again.
[[nodiscard]] Result<ContainerInfo> read_quicktime(const ByteSource& source);

}  // namespace plimo::containers
