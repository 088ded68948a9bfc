#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "model/error.hpp"

namespace plimo {

// The largest file read whole into memory; anything longer is damage or not a media file.
inline constexpr std::uint64_t kMaxWholeFileSize = std::uint64_t{512} << 20U;

// The whole content of a regular file. The file is opened without blocking, so a FIFO without a
// writer cannot hold the caller up, and anything but a regular file (FIFO, device, socket,
// directory) is refused before a byte is read, as is a file longer than `max_size`. Failures are
// Io errors naming the path.
[[nodiscard]] Result<std::vector<char>> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_size = kMaxWholeFileSize);

// The first `length` bytes of a regular file (fewer when it is shorter), with the same checks.
[[nodiscard]] Result<std::vector<char>> read_regular_file_head(const std::filesystem::path& path,
                                                               std::size_t length);

}  // namespace plimo
