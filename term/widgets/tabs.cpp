/*
 * Draws the titles as one strip on the first line inside the block, moving x right to where each
 * draw ended and stopping once no column is left.
 */
#include "widgets/tabs.hpp"

namespace term {

void Tabs::render(Rect area, Buffer& buffer) const {
  const Rect clipped = area.intersection(buffer.area());
  buffer.set_style(clipped, style);
  const Rect inside = render_block(block, clipped, buffer).intersection(buffer.area());
  if (inside.empty()) return;
  std::uint16_t x = inside.x;
  const std::uint16_t y = inside.y;
  // Captures x by reference, so each call measures from the current position.
  const auto room = [&] { return static_cast<std::size_t>(inside.right() - x); };
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (room() == 0) break;
    x = buffer.set_string(x, y, padding_left, style, room());
    if (room() == 0) break;
    // Marks where the title begins, so the highlight leaves out the padding.
    const std::uint16_t start = x;
    x = buffer.set_line(x, y, titles[i], room());
    if (i == selected) {
      buffer.set_style(Rect{start, y, static_cast<std::uint16_t>(x - start), 1}, highlight_style);
    }
    if (room() == 0) break;
    x = buffer.set_string(x, y, padding_right, style, room());
    if (room() == 0 || i + 1 == titles.size()) break;
    x = buffer.set_string(x, y, divider, style, room());
  }
}

}  // namespace term
