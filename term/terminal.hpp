#pragma once

namespace term {

// Whether a file descriptor is a terminal.
[[nodiscard]] bool is_terminal(int fd) noexcept;

// Whether colour escapes may be written to a terminal: not when NO_COLOR is set to anything
// non-empty, nor for a dumb terminal.
[[nodiscard]] bool colour_allowed(int fd) noexcept;

// The width of the terminal in columns, or the fallback when it cannot be told.
[[nodiscard]] int width(int fd, int fallback = 80) noexcept;

}  // namespace term
