#pragma once

// What the thumbnail batch needs to know of the files that rendering leaves on disk.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace plimo::pictures {

// Whether bytes are a whole AVIF file: an `ftyp` box of the AVIF brand first, then boxes that
// end exactly where the file ends, among them the metadata and the coded picture, all within a
// size no thumbnail passes. A file cut short (a full disk) or any other format is not.
[[nodiscard]] bool is_complete_avif(std::span<const std::uint8_t> bytes) noexcept;

// Whether the thumbnail at `path` can be shown: a regular file, not empty, readable, that
// starts like an AVIF file. Gives its modification time when it can.
struct UsableThumbnail {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

[[nodiscard]] std::optional<UsableThumbnail> usable_thumbnail(const char* path) noexcept;

// The process that wrote a temporary render file, told from its name, or none when the name is
// not one of ours.
[[nodiscard]] std::optional<pid_t> temporary_render_owner(std::string_view name) noexcept;

}  // namespace plimo::pictures
