/*
 * Draws a vertical scrollbar in the last column of an area, turning the scroll state into a run of
 * thumb cells between two end symbols.
 */
#include "widgets/scrollbar.hpp"

#include <algorithm>
#include <cmath>

namespace term {

void Scrollbar::render(Rect area, Buffer& buffer, const ScrollbarState& state) const {
  const Rect clipped = area.intersection(buffer.area());
  // Below three rows there is no track cell left between the end symbols.
  if (clipped.empty() || state.content_length == 0 || clipped.height < 3) return;
  const auto x = static_cast<std::uint16_t>(clipped.right() - 1);
  const auto track_length = static_cast<double>(clipped.height - 2);
  const double viewport = static_cast<double>(
      state.viewport_content_length != 0 ? state.viewport_content_length : clipped.height);
  const double max_position = static_cast<double>(state.content_length - 1);
  const double start = std::clamp(static_cast<double>(state.position), 0.0, max_position);
  // The thumb reaches the track's end only when the last line is the position. With 100 lines, a
  // view of 20 and a track of 10, position 0 gives cells 0 and 1, and position 99 gives 99 * 10 /
  // 119, rounded to 8, so cells 8 and 9.
  const double max_viewport_position = max_position + viewport;
  const double thumb_start_exact = start * track_length / max_viewport_position;
  const double thumb_end_exact = (start + viewport) * track_length / max_viewport_position;
  const auto thumb_start =
      static_cast<std::size_t>(std::clamp(std::round(thumb_start_exact), 0.0, track_length - 1.0));
  const auto thumb_end =
      static_cast<std::size_t>(std::clamp(std::round(thumb_end_exact), 0.0, track_length));
  // At least one cell, so the thumb stays visible however long the content is.
  const std::size_t thumb_length =
      std::max<std::size_t>(thumb_end > thumb_start ? thumb_end - thumb_start : 0, 1);

  std::uint16_t y = clipped.y;
  buffer.set_string(x, y++, begin_symbol, style, 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(track_length); ++i, ++y) {
    const bool thumb = i >= thumb_start && i < thumb_start + thumb_length;
    buffer.set_string(x, y, thumb ? thumb_symbol : track_symbol, style, 1);
  }
  buffer.set_string(x, y, end_symbol, style, 1);
}

}  // namespace term
