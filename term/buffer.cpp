/*
 * Keeps a rectangle of character cells, row after row in one vector, and finds which cells must be
 * sent to turn an earlier picture into this one. Text enters through set_line(), which hands each
 * span to set_string(); both return the column where the next piece goes on. The width of a cell's
 * symbol then steers diff() and lines(), which step over the cells behind a wide character. at()
 * does no bounds check, so the writers clip to the area before they call it.
 */
#include "buffer.hpp"

#include <algorithm>

namespace term {

// Unset colours leave the cell's own in place. Removal comes before adding, so an attribute named
// in both ends up set.
void Cell::set_style(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  modifier = (modifier & ~style.remove) | style.add;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

void Buffer::reset() {
  for (Cell& cell : cells_) cell.reset();
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::size_t max_width) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x) return x;
  const std::size_t limit = std::min<std::size_t>(max_width, area_.right() - x);
  std::size_t used = 0;
  std::uint16_t column = x;
  std::string symbol;
  for (std::size_t offset = 0; offset < text.size();) {
    char32_t c = next_code_point(text, offset);
    if (is_unsafe(c)) c = kReplacement;
    const int width = char_width(c);
    if (width == 0) {
      // A combining mark joins the character before it.
      if (column > x) append_utf8(at(static_cast<std::uint16_t>(column - 1), y).symbol, c);
      continue;
    }
    // A wide character is written whole or not at all: with a limit of 3, two double-width
    // characters end after column 2.
    if (used + static_cast<std::size_t>(width) > limit) break;
    symbol.clear();
    append_utf8(symbol, c);
    Cell& cell = at(column, y);
    cell.symbol = symbol;
    // Text takes the cell back from a picture, so the flush writes it again.
    cell.skip = false;
    cell.set_style(style);
    // The columns under the right half of a wide character hold nothing of their own.
    for (int extra = 1; extra < width; ++extra) {
      Cell& hidden = at(static_cast<std::uint16_t>(column + extra), y);
      hidden.reset();
      hidden.set_style(style);
    }
    column = static_cast<std::uint16_t>(column + width);
    used += static_cast<std::size_t>(width);
  }
  return column;
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::size_t max_width) {
  std::size_t remaining = max_width;
  std::uint16_t column = x;
  for (const Span& span : line.spans) {
    if (remaining == 0) break;
    const std::uint16_t next =
        set_string(column, y, span.content, line.style.patch(span.style), remaining);
    // set_string() uses at most `remaining` columns, so this cannot go below zero.
    remaining -= static_cast<std::size_t>(next - column);
    column = next;
  }
  return column;
}

void Buffer::set_style(Rect area, const Style& style) {
  const Rect clipped = area.intersection(area_);
  for (std::uint16_t y = clipped.top(); y < clipped.bottom(); ++y) {
    for (std::uint16_t x = clipped.left(); x < clipped.right(); ++x) at(x, y).set_style(style);
  }
}

namespace {

int symbol_width(const std::string& symbol) {
  if (symbol.size() == 1) return 1;
  return static_cast<int>(text_width(symbol));
}

}  // namespace

// Both buffers are walked by the same index. If a double-width character gives way to "a", cell 0
// is reported, `invalidated` becomes max(2, 0) - 1 = 1, and so cell 1 is reported even when it is
// equal in both.
std::vector<CellUpdate> Buffer::diff(const Buffer& previous) const {
  std::vector<CellUpdate> updates;
  int invalidated = 0;  // cells still to rewrite because a wider character covered them
  int to_skip = 0;      // trailing cells of the wide character just written
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const Cell& current = cells_[i];
    const Cell& before = previous.cells_[i];
    if (!current.skip && (current != before || invalidated > 0) && to_skip == 0) {
      // The update points into this buffer, so it must be used before a resize or the buffer's
      // end.
      updates.push_back(CellUpdate{
          static_cast<std::uint16_t>(area_.x + i % area_.width),
          static_cast<std::uint16_t>(area_.y + i / area_.width),
          &current,
      });
    }
    const int current_width = symbol_width(current.symbol);
    to_skip = std::max(current_width - 1, to_skip > 0 ? to_skip - 1 : 0);
    const int affected = std::max(current_width, symbol_width(before.symbol));
    invalidated = std::max(affected, invalidated) - 1;
  }
  return updates;
}

std::vector<std::string> Buffer::lines() const {
  std::vector<std::string> rows;
  for (std::uint16_t y = area_.top(); y < area_.bottom(); ++y) {
    std::string row;
    for (std::uint16_t x = area_.left(); x < area_.right();) {
      const Cell& cell = at(x, y);
      row += cell.symbol;
      // At least one column is taken, so a symbol of no width cannot stall the loop.
      x = static_cast<std::uint16_t>(x + std::max(1, symbol_width(cell.symbol)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace term
