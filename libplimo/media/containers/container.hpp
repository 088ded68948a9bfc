#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "media/containers/container_info.hpp"
#include "places/point.hpp"
#include "platform/regular_file.hpp"

namespace plimo::containers {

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

}  // namespace plimo::containers
