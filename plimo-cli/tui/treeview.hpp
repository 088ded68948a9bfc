#pragma once

#include <cstddef>
#include <set>
#include <utility>
#include <variant>

#include "store/database.hpp"
#include "tui/utils.hpp"
#include "tui/view.hpp"
#include "widgets/list.hpp"
#include "widgets/tree.hpp"

namespace plimo::cli::tui {

// What a tree path names: a folder (the root folder for the empty path) or a file.
using TreeTarget = std::variant<const Folder*, const File*>;

// The folder-tree tab: one collection at a time as a tree of its folders and files, the list
// of collections, the details of the item under the cursor and the preview of a file.
class TreeView final : public View {
 public:
  TreeView(const Database& database, const Previewer& previewer);

  // Rebuilds the tree items of the current collection.
  void generate_tree();

  // The folder or file a path names in the current collection; none when it names nothing
  // (an empty collection, or a mark carried over from a larger tree).
  [[nodiscard]] std::optional<TreeTarget> selected_to_item(const term::TreePath& path) const;

  // The item under the cursor; the root folder when the selection names nothing.
  [[nodiscard]] TreeTarget current_item() const;

  [[nodiscard]] std::vector<HelpEntry> help() const override;

  void on_toggle_res() override { full_resolution_ = !full_resolution_; }

  void on_enter() override;
  void on_begin() override;
  void on_end() override;
  void on_page_up() override;
  void on_page_down() override;
  void on_up() override;
  void on_down() override;
  void on_left() override;
  void on_right() override;
  void on_toggle_select() override;
  [[nodiscard]] std::optional<std::string> on_copy() override;
  void on_open() override;
  void draw(term::Frame& frame, term::Rect area) override;

  [[nodiscard]] const term::TreeState& tree_state() const noexcept { return tree_state_; }

  [[nodiscard]] std::size_t current_collection() const noexcept {
    return collection_state_.selected.value_or(0);
  }

 private:
  [[nodiscard]] const Collection& collection() const;
  void switch_collection(std::size_t index);

  term::ListState collection_state_;
  term::TreeState tree_state_;
  std::vector<term::TreeItem> items_;
  const Database& database_;
  const Previewer& previewer_;
  // Marks belong to a file of one collection: the collection's position and the tree path.
  std::set<std::pair<std::size_t, term::TreePath>> marked_;
  bool full_resolution_ = false;
};

// A tree path as "[0, 2]".
[[nodiscard]] std::string path_text(const term::TreePath& path);

}  // namespace plimo::cli::tui
