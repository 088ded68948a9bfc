#pragma once

#include <string_view>

namespace term {

// Whether a file descriptor is a terminal.
[[nodiscard]] bool is_terminal(int fd) noexcept;

// Whether colour escapes may be written to a terminal: not when NO_COLOR is set to anything
// non-empty, nor for a dumb terminal.
[[nodiscard]] bool colour_allowed(int fd) noexcept;

// Writes all of `text` to a file descriptor, resuming after interruptions; gives up quietly on
// an error (there is nowhere left to report it).
void write_all(int fd, std::string_view text) noexcept;

// The width of the terminal in columns, or the fallback when it cannot be told.
[[nodiscard]] int width(int fd, int fallback = 80) noexcept;

}  // namespace term
