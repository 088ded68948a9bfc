/*
 * Draws the visible slice of a list, one item per row. render() clips to the buffer, draws the
 * block, moves the offset to fit the selection and stores it in the caller's state, so the next
 * frame scrolls on from there.
 */
#include "widgets/list.hpp"

#include <algorithm>

namespace term {

List::List(std::vector<ListItem> items) : count_(items.size()), items_(std::move(items)) {}

List::List(std::size_t count, ItemMaker make_item)
    : count_(count), make_item_(std::move(make_item)) {}

void List::render(Rect area, Buffer& buffer, ListState& state) const {
  const Rect clipped = area.intersection(buffer.area());
  buffer.set_style(clipped, style);
  const Rect inside = render_block(block, clipped, buffer).intersection(buffer.area());
  if (inside.empty() || count_ == 0) return;

  const std::size_t height = inside.height;
  // The list may have shrunk since the last frame, so an old offset is pulled back to the last
  // item.
  std::size_t offset = std::min(state.offset, count_ - 1);
  if (state.selected) {
    const std::size_t selected = std::min(*state.selected, count_ - 1);
    // Scrolls no further than needed: with 5 rows, offset 0 and item 7 selected, the offset
    // becomes 3 and items 3 to 7 show.
    if (selected >= offset + height) offset = selected - height + 1;
    if (selected < offset) offset = selected;
  }
  state.offset = offset;

  const std::string blank(text_width(highlight_symbol), ' ');
  const bool has_selection = state.selected.has_value();
  for (std::size_t row = 0; row < height && offset + row < count_; ++row) {
    const std::size_t index = offset + row;
    const ListItem made = make_item_ ? make_item_(index) : ListItem{};
    // `made` keeps an item built on demand alive for this pass; stored items are used in place,
    // without a copy.
    const ListItem& item = make_item_ ? made : items_[index];
    const auto y = static_cast<std::uint16_t>(inside.y + row);
    const Rect row_area{inside.x, y, inside.width, 1};
    buffer.set_style(row_area, item.style);
    const bool selected = has_selection && *state.selected == index;
    std::uint16_t x = inside.x;
    if (has_selection) {
      x = buffer.set_string(x, y, selected ? highlight_symbol : blank, item.style, inside.width);
    }
    buffer.set_line(x, y, item.content, static_cast<std::size_t>(inside.right() - x));
    // Applied last, so it covers the symbol and the text as well as the item's own style.
    if (selected) buffer.set_style(row_area, highlight_style);
  }
}

}  // namespace term
