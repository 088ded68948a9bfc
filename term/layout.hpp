#pragma once

#include <cstdint>
#include <vector>

#include "rect.hpp"

namespace term {

// How much of a split one part takes.
struct Constraint {
  enum class Kind : std::uint8_t { Length, Percentage, Min };

  Kind kind;
  std::uint16_t value;

  // Exactly `cells`, as far as there is room.
  [[nodiscard]] static constexpr Constraint length(std::uint16_t cells) {
    return {Kind::Length, cells};
  }

  // A share of the whole; the last share takes what rounding left over.
  [[nodiscard]] static constexpr Constraint percentage(std::uint16_t percent) {
    return {Kind::Percentage, percent};
  }

  // Whatever the other parts leave, and at least `cells`.
  [[nodiscard]] static constexpr Constraint min(std::uint16_t cells) { return {Kind::Min, cells}; }
};

enum class Direction : std::uint8_t { Horizontal, Vertical };

// Splits an area into consecutive parts, one per constraint, that cover it without overlap.
// Exact lengths are served first, then shares of the whole (each within what is left), and the
// parts of the Min kind share the rest. Space left over goes to the last flexible part.
[[nodiscard]] std::vector<Rect> split(Rect area, Direction direction,
                                      const std::vector<Constraint>& constraints);

}  // namespace term
