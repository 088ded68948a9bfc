/*
 * Turns a nested tree into the flat list of rows on show, then moves the selection and draws by
 * that list. The list is rebuilt from the items and the opened paths on each call that needs it,
 * so it cannot go stale when a node opens or closes. Selecting only stores a path and raises a
 * flag; the next render that has room and rows scrolls to the selected row, stores the offset and
 * lowers the flag.
 */
#include "widgets/tree.hpp"

#include <algorithm>

namespace term {
namespace {

// path is one scratch vector for the whole walk: it holds the ancestors on entry and is restored
// before returning. A row copies the path but only points at its item, so rows must not outlive or
// survive changes to the items. A node left opened under a closed parent stays in the set but is
// not reached.
void flatten(const std::vector<TreeItem>& items, const std::set<TreePath>& opened, TreePath& path,
             std::vector<TreeRow>& rows) {
  for (const TreeItem& item : items) {
    path.push_back(item.identifier);
    rows.push_back(TreeRow{path, &item});
    if (!item.children.empty() && opened.contains(path)) flatten(item.children, opened, path, rows);
    path.pop_back();
  }
}

std::optional<std::size_t> find_row(const std::vector<TreeRow>& rows, const TreePath& path) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].path == path) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<TreeRow> visible_rows(const std::vector<TreeItem>& items,
                                  const std::set<TreePath>& opened) {
  std::vector<TreeRow> rows;
  TreePath path;
  flatten(items, opened, path, rows);
  return rows;
}

void TreeState::select(TreePath path) {
  selected = std::move(path);
  ensure_selected_in_view = true;
}

bool TreeState::open(const TreePath& path) {
  if (path.empty()) return false;
  return opened.insert(path).second;
}

bool TreeState::close(const TreePath& path) { return opened.erase(path) > 0; }

void TreeState::toggle(const TreePath& path) {
  if (path.empty()) return;
  if (!close(path)) open(path);
}

void TreeState::select_previous(const std::vector<TreeItem>& items) {
  const std::vector<TreeRow> rows = visible_rows(items, opened);
  if (rows.empty()) return;
  const auto at = find_row(rows, selected);
  // With five rows, row 3 moves to 2, row 0 stays, and a selection not found becomes row 4.
  select(rows[at ? (*at == 0 ? 0 : *at - 1) : rows.size() - 1].path);
}

void TreeState::select_next(const std::vector<TreeItem>& items) {
  const std::vector<TreeRow> rows = visible_rows(items, opened);
  if (rows.empty()) return;
  const auto at = find_row(rows, selected);
  select(rows[at ? std::min(*at + 1, rows.size() - 1) : 0].path);
}

void TreeState::select_first(const std::vector<TreeItem>& items) {
  select(items.empty() ? TreePath{} : TreePath{items.front().identifier});
}

void TreeState::select_last(const std::vector<TreeItem>& items) {
  const std::vector<TreeRow> rows = visible_rows(items, opened);
  select(rows.empty() ? TreePath{} : rows.back().path);
}

void Tree::render(Rect area, Buffer& buffer, TreeState& state) const {
  const Rect clipped = area.intersection(buffer.area());
  buffer.set_style(clipped, style);
  const Rect inside = render_block(block, clipped, buffer).intersection(buffer.area());
  if (inside.empty()) return;
  const std::vector<TreeRow> rows = visible_rows(items, state.opened);
  if (rows.empty()) return;

  const std::size_t height = inside.height;
  // Closing nodes may have shortened the list since the last frame, so the offset is clamped; rows
  // is not empty here, so the subtraction cannot wrap.
  std::size_t start = std::min(state.offset, rows.size() - 1);
  if (state.ensure_selected_in_view && !state.selected.empty()) {
    if (const auto at = find_row(rows, state.selected)) {
      if (*at < start) start = *at;
      // With height 5, start 0 and the selection at row 7, start becomes 3 and rows 3 to 7 show.
      if (*at >= start + height) start = *at - height + 1;
    }
  }
  state.offset = start;
  // Lowered even if the row was not found, so an offset changed later without selecting is not
  // pulled back.
  state.ensure_selected_in_view = false;

  const std::string blank(text_width(highlight_symbol), ' ');
  const bool has_selection = !state.selected.empty();
  for (std::size_t i = start; i < rows.size() && i - start < height; ++i) {
    const TreeRow& row = rows[i];
    const auto y = static_cast<std::uint16_t>(inside.y + (i - start));
    const Rect row_area{inside.x, y, inside.width, 1};
    const Style item_style = row.item->style;
    buffer.set_style(row_area, item_style);
    const bool selected = has_selection && row.path == state.selected;
    const auto room = [&](std::uint16_t x) { return static_cast<std::size_t>(inside.right() - x); };
    std::uint16_t x = inside.x;
    if (has_selection)
      x = buffer.set_string(x, y, selected ? highlight_symbol : blank, {}, room(x));
    x = buffer.set_string(x, y, std::string(row.depth() * 2, ' '), {}, room(x));
    const std::string& symbol = row.item->children.empty()        ? leaf_symbol
                                : state.opened.contains(row.path) ? opened_symbol
                                                                  : closed_symbol;
    x = buffer.set_string(x, y, symbol, {}, room(x));
    buffer.set_line(x, y, row.item->text, room(x));
    if (selected) buffer.set_style(row_area, highlight_style);
  }
}

}  // namespace term
