#pragma once

#include <optional>
#include <vector>

#include "buffer.hpp"
#include "line.hpp"
#include "widgets/block.hpp"

namespace term {

// Lines of text, one per row, never wrapped: what does not fit is cut off at the right edge.
struct Paragraph {
  std::vector<Line> lines;
  std::optional<Block> block;
  Style style;
  Alignment alignment = Alignment::Left;

  void render(Rect area, Buffer& buffer) const;
};

}  // namespace term
