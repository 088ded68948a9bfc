#pragma once

#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "input.hpp"
#include "store/database.hpp"
#include "tui/clipboard.hpp"
#include "tui/search.hpp"
#include "tui/treeview.hpp"
#include "tui/utils.hpp"

namespace plimo::cli::tui {

// The browser's own help entries, before the tab's.
[[nodiscard]] std::vector<HelpEntry> app_help();

// The browser state: the two tabs over one catalogue, the tab on show and the clipboard.
class App {
 public:
  App(const Database& database, const Previewer& previewer, Clipboard clipboard);

  // Builds the first tree and the first result list.
  void start();

  // Draws one whole screen.
  void draw(term::Frame& frame);

  enum class Outcome : std::uint8_t { Continue, Quit };

  // Dispatches one key event by the browser's key tables.
  Outcome on_key(const term::KeyEvent& key);

  // Puts the current tab's copy text, if it has one, on the clipboard.
  void on_copy();

  [[nodiscard]] std::uint8_t current_tab() const noexcept { return current_tab_; }

  [[nodiscard]] TreeView& tree() noexcept { return tree_; }

  [[nodiscard]] SearchView& search() noexcept { return search_; }

 private:
  [[nodiscard]] View& view();

  TreeView tree_;
  SearchView search_;
  const Database& database_;
  std::uint8_t current_tab_ = 0;
  Clipboard clipboard_;
};

using RunResult = tl::expected<void, std::string>;

// Runs the browser on the terminal of standard input and output until the user quits. The
// terminal is given back on every path, an error included. The catalogue must hold at least
// one collection.
[[nodiscard]] RunResult run(Database database);

}  // namespace plimo::cli::tui
