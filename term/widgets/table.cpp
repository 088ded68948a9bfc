/*
 * Draws a table: an optional header that stays in place, then the rows that fit below it. One
 * horizontal split sets the column positions, which header and rows share through render_row().
 * The offset is adjusted to keep the selection in view and stored in the caller's state for the
 * next frame.
 */
#include "widgets/table.hpp"

#include <algorithm>

namespace term {
namespace {

struct Column {
  std::uint16_t x;
  std::uint16_t width;
};

void render_row(const Row& row, const std::vector<Column>& columns, std::uint16_t y,
                Buffer& buffer) {
  // Cells beyond the last column are dropped, and columns without a cell keep the row's style.
  for (std::size_t i = 0; i < columns.size() && i < row.cells.size(); ++i) {
    const TableCell& cell = row.cells[i];
    buffer.set_style(Rect{columns[i].x, y, columns[i].width, 1}, cell.style);
    buffer.set_line(columns[i].x, y, cell.content, columns[i].width);
  }
}

}  // namespace

void Table::render(Rect area, Buffer& buffer) const {
  // A throwaway state: nothing is selected and drawing starts at the first row.
  TableState none;
  render(area, buffer, none);
}

void Table::render(Rect area, Buffer& buffer, TableState& state) const {
  const Rect clipped = area.intersection(buffer.area());
  buffer.set_style(clipped, style);
  const Rect inside = render_block(block, clipped, buffer).intersection(buffer.area());
  if (inside.empty()) return;

  const bool has_selection = state.selected.has_value();
  std::vector<Constraint> constraints;
  // The symbol column exists only while something is selected, so the other columns move when a
  // selection appears or goes.
  if (has_selection) {
    constraints.push_back(
        Constraint::length(static_cast<std::uint16_t>(text_width(highlight_symbol))));
  }
  for (const Constraint& width : widths) {
    constraints.push_back(width);
    constraints.push_back(Constraint::length(column_spacing));
  }
  // Spacing belongs between columns only, so the one after the last column goes.
  if (!widths.empty()) constraints.pop_back();
  const std::vector<Rect> parts =
      split(Rect{inside.x, inside.y, inside.width, 1}, Direction::Horizontal, constraints);
  std::vector<Column> columns;
  // Parts alternate between column and spacing. With a selection, part 0 is the symbol and columns
  // sit at 1, 3, 5; without one, they sit at 0, 2, 4.
  for (std::size_t i = has_selection ? 1 : 0; i < parts.size(); i += 2) {
    columns.push_back(Column{parts[i].x, parts[i].width});
  }

  std::uint16_t y = inside.y;
  if (header) {
    buffer.set_style(Rect{inside.x, y, inside.width, 1}, header->style);
    render_row(*header, columns, y, buffer);
    ++y;
  }
  // The header may have used the only row. Returning on empty rows also protects the rows.size() -
  // 1 below from wrapping.
  if (rows.empty() || y >= inside.bottom()) return;
  const std::size_t height = static_cast<std::size_t>(inside.bottom() - y);
  std::size_t offset = std::min(state.offset, rows.size() - 1);
  if (state.selected) {
    const std::size_t selected = std::min(*state.selected, rows.size() - 1);
    // With 4 rows free, offset 2 and row 9 selected, the offset becomes 6 and rows 6 to 9 show.
    if (selected >= offset + height) offset = selected - height + 1;
    if (selected < offset) offset = selected;
  }
  state.offset = offset;
  const std::string blank(text_width(highlight_symbol), ' ');
  for (std::size_t index = offset; index < rows.size() && y < inside.bottom(); ++index, ++y) {
    const Row& row = rows[index];
    const Rect row_area{inside.x, y, inside.width, 1};
    buffer.set_style(row_area, row.style);
    const bool selected = has_selection && *state.selected == index;
    if (has_selection) {
      buffer.set_string(inside.x, y, selected ? highlight_symbol : blank, row.style,
                        parts.front().width);
    }
    render_row(row, columns, y, buffer);
    // Comes after the cells, whose own styles would otherwise cover the highlight.
    if (selected) buffer.set_style(row_area, highlight_style);
  }
}

}  // namespace term
