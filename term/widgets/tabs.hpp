#pragma once

#include <optional>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "line.hpp"
#include "widgets/block.hpp"

namespace term {

// A row of titles, each padded on either side and separated by a divider; the selected title
// is drawn in the highlight style.
struct Tabs {
  std::vector<Line> titles;
  std::size_t selected = 0;
  std::optional<Block> block;
  Style style;
  Style highlight_style;
  std::string divider = "│";
  std::string padding_left = " ";
  std::string padding_right = " ";

  void render(Rect area, Buffer& buffer) const;
};

}  // namespace term
