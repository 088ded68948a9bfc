#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rect.hpp"
#include "screen.hpp"

namespace plimo::cli::tui {

// A key label and what the key does, for the help line.
using HelpEntry = std::pair<std::string_view, std::string_view>;

// One tab of the browser. The browser calls these on the tab on show only; the operations a
// tab has no use for do nothing.
class View {
 public:
  virtual ~View() = default;

  [[nodiscard]] virtual std::vector<HelpEntry> help() const = 0;

  enum class Direction : bool { Forward, Backward };

  virtual void on_tab(Direction) {}

  virtual void on_toggle_res() = 0;

  virtual void on_enter() {}

  virtual void on_char(char32_t) {}

  virtual void on_begin() = 0;
  virtual void on_end() = 0;
  virtual void on_page_up() = 0;
  virtual void on_page_down() = 0;
  virtual void on_up() = 0;
  virtual void on_down() = 0;
  virtual void on_left() = 0;
  virtual void on_right() = 0;

  virtual void on_delete(Direction) {}

  virtual void on_toggle_select() = 0;

  // The text for the clipboard, or none to leave the clipboard alone.
  [[nodiscard]] virtual std::optional<std::string> on_copy() = 0;

  virtual void on_open() = 0;

  virtual void draw(term::Frame& frame, term::Rect area) = 0;
};

}  // namespace plimo::cli::tui
