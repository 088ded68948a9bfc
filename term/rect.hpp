#pragma once

#include <algorithm>
#include <cstdint>

namespace term {

// A rectangle of cells: its top-left corner and its size, in columns and rows.
struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  [[nodiscard]] constexpr std::uint32_t area() const {
    return static_cast<std::uint32_t>(width) * height;
  }

  [[nodiscard]] constexpr bool empty() const { return width == 0 || height == 0; }

  [[nodiscard]] constexpr std::uint16_t left() const { return x; }

  [[nodiscard]] constexpr std::uint16_t top() const { return y; }

  // One past the last column and row.
  [[nodiscard]] constexpr std::uint16_t right() const {
    return static_cast<std::uint16_t>(std::min<unsigned>(x + width, 0xFFFF));
  }

  [[nodiscard]] constexpr std::uint16_t bottom() const {
    return static_cast<std::uint16_t>(std::min<unsigned>(y + height, 0xFFFF));
  }

  // The rectangle shrunk by a margin on every side (empty when nothing is left).
  [[nodiscard]] constexpr Rect inner(std::uint16_t horizontal, std::uint16_t vertical) const {
    if (width < 2 * horizontal || height < 2 * vertical) return Rect{x, y, 0, 0};
    return Rect{static_cast<std::uint16_t>(x + horizontal),
                static_cast<std::uint16_t>(y + vertical),
                static_cast<std::uint16_t>(width - 2 * horizontal),
                static_cast<std::uint16_t>(height - 2 * vertical)};
  }

  // The part of this rectangle that lies inside `other`.
  [[nodiscard]] constexpr Rect intersection(const Rect& other) const {
    const unsigned left_edge = std::max(x, other.x);
    const unsigned top_edge = std::max(y, other.y);
    const unsigned right_edge = std::min(right(), other.right());
    const unsigned bottom_edge = std::min(bottom(), other.bottom());
    if (right_edge <= left_edge || bottom_edge <= top_edge) {
      return Rect{static_cast<std::uint16_t>(left_edge), static_cast<std::uint16_t>(top_edge), 0,
                  0};
    }
    return Rect{static_cast<std::uint16_t>(left_edge), static_cast<std::uint16_t>(top_edge),
                static_cast<std::uint16_t>(right_edge - left_edge),
                static_cast<std::uint16_t>(bottom_edge - top_edge)};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// A cell position.
struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend constexpr bool operator==(const Position&, const Position&) = default;
};

}  // namespace term
