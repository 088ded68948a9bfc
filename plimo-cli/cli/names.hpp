#pragma once

#include <string>
#include <string_view>

namespace plimo::cli {

// One name as a line of `list --names`, without its newline: backslashes doubled, control
// characters (C0, DEL, C1) and bytes that are not UTF-8 written as \xHH. The line is whole,
// nothing in it reaches a terminal raw, and `printf '%b'` gives the name back byte for byte.
[[nodiscard]] std::string name_line(std::string_view name);

}  // namespace plimo::cli
