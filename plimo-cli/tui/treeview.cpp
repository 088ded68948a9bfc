/*
 * Shows a collection as a tree of folders and files, with details of the selected item and a
 * preview when it is a file. A position in the tree is a path of numbers, one for each level,
 * counting a folder's subfolders first and its files after them; fill(), selected_to_item() and
 * file_at() have to agree on that numbering. draw() shows the rows last stored in items_, so
 * whatever changes the collection, the opened folders or the marks has to call generate_tree() for
 * the change to appear.
 */
#include "tui/treeview.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "layout.hpp"
#include "platform/log.hpp"
#include "tui/clipboard.hpp"

namespace plimo::cli::tui {

using term::Constraint;
using term::Style;
namespace colors = term::colors;

namespace {

spdlog::logger& tree_log() { return log::get("plimo_cli::tui::treeview"); }

const Style kSelected = palette::kSelected;

}  // namespace

// Gives "[0, 2]" for the third entry of the first folder.
std::string path_text(const term::TreePath& path) {
  return fmt::format("[{}]", fmt::join(path, ", "));
}

// Selects the first entry, but makes no items: items_ is empty until generate_tree() runs.
TreeView::TreeView(const Database& database, const Previewer& previewer)
    : database_(database), previewer_(previewer) {
  collection_state_.selected = 0;
  tree_state_.select({0});
}

const Collection& TreeView::collection() const {
  return database_.collections()[current_collection()];
}

namespace {

// The items of a folder: its subfolders, then its files. Only opened folders get their own
// items; a closed folder that holds anything gets one placeholder, which is never on show but
// gives it the arrow of a node with children. A tree of a million files thus costs the rows a
// user opened, not one item per file.
void fill(const Folder& folder, std::vector<term::TreeItem>& items, term::TreePath& path,
          std::size_t collection, const std::set<std::pair<std::size_t, term::TreePath>>& marked,
          const std::set<term::TreePath>& opened) {
  // `path` is shared by the whole recursion. Its last number is the entry being made, raised after
  // each one, and it is removed at the end so that the caller gets its own path back.
  path.push_back(0);
  const std::size_t subfolders = folder.folders().size();
  items.reserve(subfolders + folder.files().size());
  for (std::size_t i = 0; i < subfolders; ++i) {
    const Folder& child = folder.folders()[i];
    term::TreeItem item;
    item.identifier = i;
    item.text = term::Line(std::string(child.name()));
    // Here `path` names the child itself, so it is both the key to look up and the prefix for the
    // child's entries.
    if (opened.contains(path)) {
      fill(child, item.children, path, collection, marked, opened);
    } else if (!child.folders().empty() || child.holds_files()) {
      item.children.emplace_back();
    }
    items.push_back(std::move(item));
    ++path.back();
  }
  for (std::size_t j = 0; j < folder.files().size(); ++j) {
    term::TreeItem item;
    // Files go on counting where the subfolders stop: with 2 subfolders, the first file is 2.
    // `path` has reached the same number by then.
    item.identifier = subfolders + j;
    item.text = term::Line(folder.files()[j].name.str());
    if (!marked.empty() && marked.contains({collection, path})) {
      item.style = palette::kMarked;
    }
    items.push_back(std::move(item));
    ++path.back();
  }
  path.pop_back();
}

}  // namespace

void TreeView::generate_tree() {
  items_.clear();
  term::TreePath path;
  // Starts from an empty path, so the collection's own folder gets no row and its entries form the
  // top level.
  fill(collection().folder, items_, path, current_collection(), marked_, tree_state_.opened);
}

// Walks the folders of the database rather than items_, so it also finds what lies in a closed
// folder. For {1, 3}, if the second folder has 3 subfolders, 3 - 3 = 0 names its first file. An
// empty path names the collection's folder.
std::optional<TreeTarget> TreeView::selected_to_item(const term::TreePath& path) const {
  const Folder* folder = &collection().folder;
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    const std::size_t value = path[depth];
    const std::size_t subfolders = folder->folders().size();
    if (value < subfolders) {
      folder = &folder->folders()[value];
      continue;
    }
    const std::size_t file = value - subfolders;
    // A file ends the path; a path that goes on below it names nothing.
    if (file >= folder->files().size() || depth + 1 != path.size()) return std::nullopt;
    return TreeTarget{&folder->files()[file]};
  }
  return TreeTarget{folder};
}

TreeTarget TreeView::current_item() const {
  // A path that names nothing falls back to the collection's folder, so there is something to
  // describe, copy or open.
  return selected_to_item(tree_state_.selected).value_or(TreeTarget{&collection().folder});
}

std::vector<HelpEntry> TreeView::help() const {
  return {{"↟↡", "Change collection"}, {"←↑→↓⏎", "Nav"}};
}

void TreeView::switch_collection(std::size_t index) {
  // Comes before generate_tree(), which reads the current collection from here.
  collection_state_.selected = index;
  generate_tree();
  tree_state_.select({0});
}

void TreeView::on_page_up() {
  const std::size_t count = database_.collections().size();
  const std::size_t current = current_collection();
  switch_collection(current == 0 ? count - 1 : current - 1);
}

void TreeView::on_page_down() {
  const std::size_t count = database_.collections().size();
  switch_collection((current_collection() + 1) % count);
  tree_state_.opened.clear();
}

void TreeView::on_up() { tree_state_.select_previous(items_); }

void TreeView::on_down() { tree_state_.select_next(items_); }

void TreeView::on_left() {
  // The first press closes an open folder. On a file or a closed folder nothing is closed, and the
  // selection moves to the parent: {1, 3} becomes {1}, and {1} becomes the empty path, which
  // stands for the collection's folder.
  if (tree_state_.close(tree_state_.selected)) return generate_tree();
  term::TreePath parent = tree_state_.selected;
  if (!parent.empty()) parent.pop_back();
  tree_state_.select(std::move(parent));
}

void TreeView::on_right() {
  // A closed folder has just a placeholder below it, so its real entries must be made once it is
  // opened.
  if (tree_state_.open(tree_state_.selected)) generate_tree();
}

void TreeView::on_begin() { tree_state_.select_first(items_); }

void TreeView::on_end() { tree_state_.select_last(items_); }

void TreeView::on_enter() {
  tree_state_.toggle(tree_state_.selected);
  generate_tree();
}

void TreeView::on_toggle_select() {
  const term::TreePath path = tree_state_.selected;
  SPDLOG_LOGGER_DEBUG(&tree_log(), "Select toggle item {}", path_text(path));
  // The collection is part of the mark, because the same path names another file in another
  // collection.
  const std::pair<std::size_t, term::TreePath> mark{current_collection(), path};
  if (marked_.erase(mark) == 0) marked_.insert(mark);
  // fill() gives marked files their style, so the items are made again.
  generate_tree();
}

namespace {

std::string item_path(const TreeTarget& item) {
  if (const auto* folder = std::get_if<const Folder*>(&item)) return (*folder)->path().native();
  return std::get<const File*>(item)->filename.native();
}

// The file a path names in a tree, if any.
const File* file_at(const Folder& root, const term::TreePath& path) {
  // The same walk as selected_to_item(), but from the root of any collection, and a path that ends
  // at a folder gives null.
  const Folder* folder = &root;
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    const std::size_t subfolders = folder->folders().size();
    if (path[depth] < subfolders) {
      folder = &folder->folders()[path[depth]];
      continue;
    }
    const std::size_t file = path[depth] - subfolders;
    if (file >= folder->files().size() || depth + 1 != path.size()) return nullptr;
    return &folder->files()[file];
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> TreeView::on_copy() {
  // Without marks the selected item is copied, and that may be a folder.
  if (marked_.empty()) return item_path(current_item());
  // Every marked file, each in the collection where it was marked; marked folders are skipped.
  std::string text;
  const auto collections = database_.collections();
  for (const auto& [index, path] : marked_) {
    // A mark keeps a bare index, so it is checked against the collections there are now.
    if (index >= collections.size()) continue;
    const File* file = file_at(collections[index].folder, path);
    if (file == nullptr) continue;
    if (!text.empty()) text += '\n';
    text += file->filename.native();
  }
  return text;
}

void TreeView::on_open() {
  const std::string path = item_path(current_item());
  if (auto opened = open_path(path); !opened) {
    tree_log().warn("Cannot open `{}`: {}", log::escaped(path), log::escaped(opened.error()));
  }
}

void TreeView::draw(term::Frame& frame, term::Rect area) {
  term::Buffer& buffer = frame.buffer;
  const auto columns = term::split(area, term::Direction::Horizontal,
                                   {Constraint::percentage(30), Constraint::percentage(70)});
  const auto left = term::split(columns[0], term::Direction::Vertical,
                                {Constraint::length(8), Constraint::percentage(100)});
  const TreeTarget item = current_item();
  const auto* folder = std::get_if<const Folder*>(&item);
  // Made before the split, since its number of rows sets the height of the lower part.
  term::Table panel = folder != nullptr ? create_panel(**folder, previewer_.shade)
                                        : create_panel(*std::get<const File*>(item),
                                                       previewer_.shade, &database_.tags());
  const auto right = term::split(columns[1], term::Direction::Vertical,
                                 {Constraint::min(1), Constraint::length(details_height(panel))});

  create_collection_list(database_.collections(), term::Block::bordered("Collections"))
      .render(left[0], buffer, collection_state_);

  term::Tree tree{items_, term::Block::bordered("Tree"), {}, kSelected, ">> "};
  tree.render(left[1], buffer, tree_state_);

  panel.render(right[1], buffer);
  // A folder has no picture, so the area above its details gets no preview.
  if (folder == nullptr) {
    PreviewWidget{*std::get<const File*>(item), full_resolution_}.render(right[0], frame,
                                                                         previewer_);
  }
}

}  // namespace plimo::cli::tui
