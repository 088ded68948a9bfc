#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "line.hpp"
#include "widgets/block.hpp"

namespace term {

struct ListItem {
  Line content;
  Style style;
};

// What a list remembers between frames: the selected row and the first row on show.
struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;
};

// Rows of text, one item per row, with an optional selected row drawn in a highlight style and
// marked by a symbol (the other rows are indented by its width while a row is selected).
// Items can be made on demand, so a list of a hundred thousand rows builds only those on show.
class List {
 public:
  using ItemMaker = std::function<ListItem(std::size_t)>;

  explicit List(std::vector<ListItem> items);
  List(std::size_t count, ItemMaker make_item);

  std::optional<Block> block;
  Style style;
  Style highlight_style;
  std::string highlight_symbol;

  // Draws the rows on show, first moving the offset so the selected row is among them.
  void render(Rect area, Buffer& buffer, ListState& state) const;

 private:
  std::size_t count_;
  ItemMaker make_item_;
  std::vector<ListItem> items_;
};

}  // namespace term
