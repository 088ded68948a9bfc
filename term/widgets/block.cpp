/*
 * Draws a box and works out the room it leaves for content. render() paints only what falls inside
 * the buffer, while inner() is plain arithmetic on the area it is given. render_block() joins the
 * two for other widgets and hands the area back unchanged when there is no block.
 */
#include "widgets/block.hpp"

namespace term {

// With all borders, 10 by 5 at (0, 0) becomes 8 by 3 at (1, 1). Each step checks for room first,
// so a tiny area shrinks to zero and no further.
Rect Block::inner(Rect area) const {
  Rect inside = area;
  if (has(borders, Borders::Left) && inside.width > 0) {
    ++inside.x;
    --inside.width;
  }
  if (has(borders, Borders::Top) && inside.height > 0) {
    ++inside.y;
    --inside.height;
  }
  if (has(borders, Borders::Right) && inside.width > 0) --inside.width;
  if (has(borders, Borders::Bottom) && inside.height > 0) --inside.height;
  // A title needs the top row even without a top border.
  if (title && !has(borders, Borders::Top) && inside.height > 0) {
    ++inside.y;
    --inside.height;
  }
  return inside;
}

void Block::render(Rect area, Buffer& buffer) const {
  const Rect clipped = area.intersection(buffer.area());
  if (clipped.empty()) return;
  buffer.set_style(clipped, style);
  const std::uint16_t left = clipped.left();
  const std::uint16_t top = clipped.top();
  // The last column and row are inclusive here, which is why an empty area has to return earlier.
  const auto right = static_cast<std::uint16_t>(clipped.right() - 1);
  const auto bottom = static_cast<std::uint16_t>(clipped.bottom() - 1);
  const auto put = [&](std::uint16_t x, std::uint16_t y, const char* symbol) {
    Cell& cell = buffer.at(x, y);
    cell.symbol = symbol;
    cell.skip = false;
    cell.set_style(border_style);
  };
  if (has(borders, Borders::Left)) {
    for (std::uint16_t y = top; y <= bottom; ++y) put(left, y, "│");
  }
  if (has(borders, Borders::Right)) {
    for (std::uint16_t y = top; y <= bottom; ++y) put(right, y, "│");
  }
  if (has(borders, Borders::Top)) {
    for (std::uint16_t x = left; x <= right; ++x) put(x, top, "─");
  }
  if (has(borders, Borders::Bottom)) {
    for (std::uint16_t x = left; x <= right; ++x) put(x, bottom, "─");
  }
  // Corners come after the lines because they overwrite the line ends.
  if (has(borders, Borders::Top) && has(borders, Borders::Left)) put(left, top, "┌");
  if (has(borders, Borders::Top) && has(borders, Borders::Right)) put(right, top, "┐");
  if (has(borders, Borders::Bottom) && has(borders, Borders::Left)) put(left, bottom, "└");
  if (has(borders, Borders::Bottom) && has(borders, Borders::Right)) put(right, bottom, "┘");
  if (title) {
    const std::uint16_t start = has(borders, Borders::Left) ? left + 1 : left;
    // One past the last title column. In a fully bordered box 10 wide at x 0, the title gets
    // columns 1 to 8; in one a single column wide, start passes end and no title is drawn.
    const unsigned end = has(borders, Borders::Right) ? right : right + 1u;
    if (end > start) buffer.set_line(start, top, *title, end - start);
  }
}

Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buffer) {
  if (!block) return area;
  block->render(area, buffer);
  return block->inner(area);
}

}  // namespace term
