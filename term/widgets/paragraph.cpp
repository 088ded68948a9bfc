/*
 * Draws lines of text top to bottom inside an optional block, placing each by its alignment and
 * stopping when lines or rows run out.
 */
#include "widgets/paragraph.hpp"

namespace term {

void Paragraph::render(Rect area, Buffer& buffer) const {
  const Rect clipped = area.intersection(buffer.area());
  buffer.set_style(clipped, style);
  const Rect inside = render_block(block, clipped, buffer).intersection(buffer.area());
  for (std::size_t row = 0; row < lines.size() && row < inside.height; ++row) {
    const Line& line = lines[row];
    // Left on a line counts as no choice of its own and gives way to the paragraph's alignment.
    const Alignment align = line.alignment != Alignment::Left ? line.alignment : alignment;
    const std::size_t width = line.width();
    std::uint16_t x = inside.x;
    if (width < inside.width) {
      const auto free = static_cast<std::uint16_t>(inside.width - width);
      if (align == Alignment::Center) x = static_cast<std::uint16_t>(x + free / 2);
      if (align == Alignment::Right) x = static_cast<std::uint16_t>(x + free);
    }
    buffer.set_line(x, static_cast<std::uint16_t>(inside.y + row), line,
                    static_cast<std::size_t>(inside.right() - x));
  }
}

}  // namespace term
