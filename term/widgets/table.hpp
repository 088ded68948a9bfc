#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "layout.hpp"
#include "line.hpp"
#include "widgets/block.hpp"

namespace term {

struct TableCell {
  Line content;
  Style style;

  TableCell() = default;

  TableCell(Line text, Style cell_style = {})  // NOLINT: a text is a cell
      : content(std::move(text)), style(cell_style) {}

  TableCell(const char* text, Style cell_style = {})  // NOLINT
      : content(text), style(cell_style) {}

  TableCell(std::string text, Style cell_style = {})  // NOLINT
      : content(std::move(text)), style(cell_style) {}
};

// One row of a table, one line high.
struct Row {
  std::vector<TableCell> cells;
  Style style;
};

struct TableState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;
};

// Rows of cells in columns whose widths follow constraints, with a gap between columns, an
// optional header row and an optional selected row drawn in a highlight style after a symbol.
// While a row is selected the symbol takes a column of its own before the first.
struct Table {
  std::vector<Row> rows;
  std::optional<Row> header;
  std::vector<Constraint> widths;
  std::uint16_t column_spacing = 1;
  std::optional<Block> block;
  Style style;
  Style highlight_style;
  std::string highlight_symbol;

  void render(Rect area, Buffer& buffer, TableState& state) const;

  // Renders without a selection.
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace term
