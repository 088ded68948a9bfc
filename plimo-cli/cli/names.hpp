#pragma once

#include <string>
#include <string_view>

namespace plimo::cli {

// The length of the UTF-8 sequence at the start of a non-empty `text`, or 0 when it is not one:
// a lead byte with its continuation bytes, neither overlong nor a surrogate nor beyond U+10FFFF.
[[nodiscard]] std::size_t utf8_sequence(std::string_view text);

// One name as a line of `list --names`, without its newline: backslashes doubled, control
// characters (C0, DEL, C1) and bytes that are not UTF-8 written as \xHH. The line is whole,
// nothing in it reaches a terminal raw, and `printf '%b'` gives the name back byte for byte.
[[nodiscard]] std::string name_line(std::string_view name);

}  // namespace plimo::cli
