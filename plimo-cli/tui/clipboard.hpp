#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace plimo::cli::tui {

// The system clipboard: wl-copy under Wayland, xclip or xsel under X11, tried in order, and
// the terminal's own clipboard through the OSC 52 sequence when there is none or none of them
// takes the text (missing, failing, or not done within two seconds). Programs run without a
// shell, the text on their standard input.
class Clipboard {
 public:
  // Chooses the way from the environment; OSC 52 goes to `terminal_fd`.
  explicit Clipboard(int terminal_fd);

  // Replaces the clipboard's content; the error says why it could not.
  [[nodiscard]] tl::expected<void, std::string> set_text(std::string_view text) const;

 private:
  int terminal_fd_;
  std::vector<std::vector<std::string>> commands_;  // tried in order
};

// The OSC 52 sequence that puts a text on the terminal's clipboard.
[[nodiscard]] std::string osc52(std::string_view text);

// Hands a path to the operating system's default application (xdg-open, or open on macOS),
// as one argument without a shell. The opener is started detached (its own session, standard
// streams on /dev/null, reaped by the system) and not waited for, since it may stay as long as
// the viewer it shows; the error says why it could not be started.
[[nodiscard]] tl::expected<void, std::string> open_path(std::string_view path);

}  // namespace plimo::cli::tui
