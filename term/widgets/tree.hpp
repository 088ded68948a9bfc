#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "line.hpp"
#include "widgets/block.hpp"

namespace term {

// A node of a tree: an identifier unique among its siblings, a label and its children.
struct TreeItem {
  std::size_t identifier = 0;
  Line text;
  Style style;
  std::vector<TreeItem> children;
};

// A node named by the identifiers from the top level down; the empty path names nothing.
using TreePath = std::vector<std::size_t>;

// One row of a tree on show.
struct TreeRow {
  TreePath path;
  const TreeItem* item;

  [[nodiscard]] std::size_t depth() const { return path.size() - 1; }
};

// The items in display order (parents before children) whose ancestors are all opened.
[[nodiscard]] std::vector<TreeRow> visible_rows(const std::vector<TreeItem>& items,
                                                const std::set<TreePath>& opened);

// What a tree remembers between frames.
struct TreeState {
  TreePath selected;
  std::set<TreePath> opened;
  std::size_t offset = 0;
  bool ensure_selected_in_view = false;

  void select(TreePath path);

  // Opens a node; the empty path is never opened. Answers whether anything changed.
  bool open(const TreePath& path);
  bool close(const TreePath& path);
  void toggle(const TreePath& path);

  // Selects the visible row before or after the selected one; a selection that is not on show
  // moves to the last or the first row.
  void select_previous(const std::vector<TreeItem>& items);
  void select_next(const std::vector<TreeItem>& items);
  void select_first(const std::vector<TreeItem>& items);
  void select_last(const std::vector<TreeItem>& items);
};

// The tree drawn as rows, each level indented by two columns, with an arrow before each node
// that has children ("▶ " closed, "▼ " opened) and two spaces before a leaf.
struct Tree {
  const std::vector<TreeItem>& items;
  std::optional<Block> block;
  Style style;
  Style highlight_style;
  std::string highlight_symbol;
  std::string closed_symbol = "▶ ";
  std::string opened_symbol = "▼ ";
  std::string leaf_symbol = "  ";

  void render(Rect area, Buffer& buffer, TreeState& state) const;
};

}  // namespace term
