#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace plimo {

// The broad family of a file format.
enum class Category : std::uint8_t {
  Application,
  Archive,
  Audio,
  Book,
  Document,
  Font,
  Image,
  Text,
  Video,
  Custom,
};

// A recognised file format: its family, its MIME type and its usual extension (without dot).
// The strings are static.
struct Kind {
  Category category;
  std::string_view mime;
  std::string_view extension;

  friend bool operator==(const Kind&, const Kind&) = default;
};

// How many leading bytes of a file the sniffer reads; every signature lies within them.
inline constexpr std::size_t kSniffLength = 4096;

// The format of a file whose first bytes are `head` (at most kSniffLength are looked at), or
// none when no signature matches. A truncated head matches only signatures it holds whole.
[[nodiscard]] std::optional<Kind> sniff(std::span<const std::byte> head) noexcept;

// The format of the file at `path`, from one read of its first kSniffLength bytes. Symbolic
// links are followed. A FIFO, socket or device is not opened and gives none. Fails with Io when
// the file cannot be opened or read, or is a directory.
[[nodiscard]] Result<std::optional<Kind>> sniff_file(const std::filesystem::path& path);

// "Image", "Video", ...
[[nodiscard]] std::string_view name_of(Category category) noexcept;

}  // namespace plimo
