#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line.hpp"
#include "rect.hpp"
#include "style.hpp"

namespace term {

// One character cell: its text (one grapheme, or empty behind a wide character), its colours
// and attributes, and whether the flush must leave it alone because something else (a picture)
// was printed there directly.
struct Cell {
  std::string symbol = " ";
  Color fg;
  Color bg;
  Modifier modifier = Modifier::None;
  bool skip = false;

  void set_style(const Style& style);

  [[nodiscard]] Style style() const { return Style{fg, bg, modifier, Modifier::None}; }

  void reset() { *this = Cell{}; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

// A cell that changed, for the flush.
struct CellUpdate {
  std::uint16_t x;
  std::uint16_t y;
  const Cell* cell;
};

// A rectangle of cells that widgets draw into. Coordinates are absolute: those of the screen,
// not of the buffer's own corner.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  [[nodiscard]] const Rect& area() const noexcept { return area_; }

  [[nodiscard]] Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[index_of(x, y)]; }

  [[nodiscard]] const Cell& at(std::uint16_t x, std::uint16_t y) const {
    return cells_[index_of(x, y)];
  }

  [[nodiscard]] const std::vector<Cell>& cells() const noexcept { return cells_; }

  // Every cell back to a blank space in the default style, over a new area.
  void resize(Rect area);
  void reset();

  // Writes a text from (x, y) in a style, cut at `max_width` columns or the buffer's edge;
  // unsafe characters are replaced. Gives the column after the last one written.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                           const Style& style, std::size_t max_width = SIZE_MAX);
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::size_t max_width = SIZE_MAX);

  // Patches the style of every cell of an area.
  void set_style(Rect area, const Style& style);

  // The cells of this buffer that differ from `previous` (of the same area), in reading order.
  // A wide character's trailing cell is never reported, and the cells after a character whose
  // width changed are, so the terminal's picture is repaired.
  [[nodiscard]] std::vector<CellUpdate> diff(const Buffer& previous) const;

  // The rows as texts, one per row, for tests and debugging.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  [[nodiscard]] std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x);
  }

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace term
