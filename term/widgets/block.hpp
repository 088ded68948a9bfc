#pragma once

#include <cstdint>
#include <optional>

#include "buffer.hpp"
#include "line.hpp"

namespace term {

enum class Borders : std::uint8_t {
  None = 0,
  Top = 1,
  Right = 2,
  Bottom = 4,
  Left = 8,
  All = 15,
};

[[nodiscard]] constexpr bool has(Borders set, Borders side) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(side)) != 0;
}

// A box around other widgets: borders in plain lines, a title on the top border, a style for
// the whole area and one for the borders.
struct Block {
  Borders borders = Borders::None;
  std::optional<Line> title;
  Style border_style;
  Style style;

  [[nodiscard]] static Block bordered(Line box_title = {}) {
    Block block;
    block.borders = Borders::All;
    if (!box_title.spans.empty()) block.title = std::move(box_title);
    return block;
  }

  // The area left inside the borders.
  [[nodiscard]] Rect inner(Rect area) const;

  void render(Rect area, Buffer& buffer) const;
};

// Renders an optional block and gives the area inside it.
Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buffer);

}  // namespace term
