#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace plimo {

// Reads `count` ASCII digits at `offset` as a number; none when one is missing or not a digit.
// Other scripts' digits are no digits here, as in dates written by machines.
[[nodiscard]] constexpr std::optional<int> ascii_digits(std::string_view text, std::size_t offset,
                                                        std::size_t count) noexcept {
  if (offset > text.size() || count > text.size() - offset) return std::nullopt;
  int value = 0;
  for (std::size_t i = offset; i < offset + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace plimo
