#pragma once

#include <cstddef>
#include <string>

#include "buffer.hpp"

namespace term {

// What a scrollbar shows: how long the content is, where the view stands in it, and how much
// of it the view holds (0: as many rows as the scrollbar is high).
struct ScrollbarState {
  std::size_t content_length = 0;
  std::size_t position = 0;
  std::size_t viewport_content_length = 0;
};

// A vertical scrollbar on the right edge of an area: an arrow at each end and a thumb on a
// track, whose place and length follow the state. Nothing is drawn for empty content.
struct Scrollbar {
  std::string begin_symbol = "▲";
  std::string end_symbol = "▼";
  std::string track_symbol = "║";
  std::string thumb_symbol = "█";
  Style style;

  void render(Rect area, Buffer& buffer, const ScrollbarState& state) const;
};

}  // namespace term
