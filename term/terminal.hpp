#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "error.hpp"

namespace term {

// Whether a file descriptor is a terminal.
[[nodiscard]] bool is_terminal(int fd) noexcept;

// Whether colour escapes may be written to a terminal: not when NO_COLOR is set to anything
// non-empty, nor for a dumb terminal.
[[nodiscard]] bool colour_allowed(int fd) noexcept;

// Writes all of `text` to a file descriptor, resuming after interruptions; gives up quietly on
// an error (there is nowhere left to report it).
void write_all(int fd, std::string_view text) noexcept;

// The same, reporting a failure.
[[nodiscard]] Status write_fully(int fd, std::string_view text) noexcept;

// The width of the terminal in columns, or the fallback when it cannot be told.
[[nodiscard]] int width(int fd, int fallback = 80) noexcept;

// The terminal's size in cells and, when it says, in pixels (0 when it does not).
struct WindowSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
};

[[nodiscard]] Result<WindowSize> window_size(int fd) noexcept;

// Whether to use the kitty keyboard protocol: ask the terminal, or take what it is known to
// speak (it answered the question already, or it is known to be legacy).
enum class KeyboardProtocol : std::uint8_t { Detect, Legacy, Enhanced };

// Text written to standard error while the screen is ours would land among the cells and stay
// there; held, it is written out once the terminal is given back.
enum class StandardError : std::uint8_t { Keep, Hold };

// Owns the terminal while a full-screen program runs: raw mode, the alternate screen, a hidden
// cursor, bracketed paste, and the kitty keyboard protocol when the terminal answers for it.
// Held standard error is replayed after the terminal is given back (on a signal it is only
// pointed back at the terminal, so a crash report still reaches the user).
// The terminal is given back when the guard goes, when restore() is called, on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, on a fatal signal (before the handler that was there, the crash reporter,
// runs) and on std::terminate. One guard exists at a time.
class TerminalGuard {
 public:
  [[nodiscard]] static Result<std::unique_ptr<TerminalGuard>> enter(
      int input_fd, int output_fd, KeyboardProtocol protocol = KeyboardProtocol::Detect,
      StandardError standard_error = StandardError::Keep);

  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
  ~TerminalGuard();

  // Leaves raw mode, leaves the alternate screen and shows the cursor again, in that order;
  // reports the first failure. Later calls do nothing.
  [[nodiscard]] Status restore() noexcept;

  [[nodiscard]] bool keyboard_enhanced() const noexcept { return keyboard_enhanced_; }

 private:
  TerminalGuard() = default;

  bool keyboard_enhanced_ = false;
};

}  // namespace term
