#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The code point that starts at `at` in a UTF-8 text, advancing `at` past it. A byte that does
// not start a well-formed sequence gives U+FFFD and advances by one byte.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& at) noexcept;

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// Whether a code point must never reach the terminal as it is: C0 and C1 controls, DEL, and
// the bidirectional formatting characters that would reorder what the user sees.
[[nodiscard]] bool is_unsafe(char32_t code_point) noexcept;

// The number of columns a code point takes: 0 for combining marks, 2 for wide characters, 1
// otherwise. Unsafe code points are replaced before they are measured.
[[nodiscard]] int char_width(char32_t code_point) noexcept;

// The columns a text takes once drawn.
[[nodiscard]] std::size_t text_width(std::string_view text) noexcept;

// The text as it will be drawn: unsafe code points and malformed bytes become U+FFFD.
[[nodiscard]] std::string sanitize(std::string_view text);

}  // namespace term
