#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"

namespace plimo::containers {

// Boxes of ISO base media files (MP4, QuickTime, HEIF): a 32-bit size (1: a 64-bit size follows;
// 0: up to the end), a four-letter type, then the content.
struct Box {
  Bytes type;
  Bytes content;
};

// The most boxes visited side by side in one box; files hold a few dozen, a long run of tiny
// boxes is damage made to hold a reader up.
inline constexpr int kMaxSiblingBoxes = 65536;

// Hands the boxes of `data` to `visit` one after another, until one does not fit, `visit`
// returns false, or kMaxSiblingBoxes were visited. Never descends: a reader goes into the few
// boxes it needs by name, so nesting, however deep, costs nothing.
template <class Visit>
void for_each_box(Bytes data, Visit&& visit) {
  std::size_t at = 0;
  for (int count = 0; count < kMaxSiblingBoxes && data.size() - at >= 8; ++count) {
    std::uint64_t size = big_endian(data, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return;
      size = big_endian(data, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header || size > data.size() - at) return;
    if (!visit(Box{data.substr(at + 4, 4), data.substr(at + header, size - header)})) return;
    at += size;
  }
}

// The content of the first box of a type in `data`.
[[nodiscard]] inline std::optional<Bytes> child(Bytes data, Bytes type) {
  std::optional<Bytes> found;
  for_each_box(data, [&](const Box& box) {
    if (box.type == type) found = box.content;
    return !found.has_value();
  });
  return found;
}

}  // namespace plimo::containers
