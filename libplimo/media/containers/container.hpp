#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "media/containers/container_info.hpp"

namespace plimo::containers {

// Reads the container header through libavformat, which is loaded on the first call (a run
// that reads no such video does not pay for it). Streams are not probed beyond what the header
// gives. Fails with Io when libavformat cannot be loaded or cannot open the file.
[[nodiscard]] Result<ContainerInfo> read_container(const std::filesystem::path& path);

}  // namespace plimo::containers
