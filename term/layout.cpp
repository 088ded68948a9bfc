#include "layout.hpp"

#include <algorithm>

namespace term {

std::vector<Rect> split(Rect area, Direction direction,
                        const std::vector<Constraint>& constraints) {
  using Kind = Constraint::Kind;
  const unsigned total = direction == Direction::Horizontal ? area.width : area.height;
  std::vector<unsigned> sizes(constraints.size(), 0);
  unsigned remaining = total;
  const auto take = [&remaining](unsigned wanted) {
    const unsigned given = std::min(wanted, remaining);
    remaining -= given;
    return given;
  };
  // The minimum of every Min part is reserved before the others are served, so a fixed part
  // never squeezes a Min part below its minimum while room is there.
  unsigned reserved = 0;
  for (const Constraint& constraint : constraints) {
    if (constraint.kind == Kind::Min) reserved += constraint.value;
  }
  reserved = std::min(reserved, total);
  remaining -= reserved;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind == Kind::Length) sizes[i] = take(constraints[i].value);
  }
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind == Kind::Percentage) {
      sizes[i] = take((total * std::min<unsigned>(constraints[i].value, 100) + 50) / 100);
    }
  }
  remaining += reserved;
  std::size_t min_parts = 0;
  for (const Constraint& constraint : constraints) min_parts += constraint.kind == Kind::Min;
  if (min_parts > 0) {
    // Every Min part gets its minimum; the rest is spread evenly, the last one taking the
    // remainder of the division.
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind == Kind::Min) sizes[i] = take(constraints[i].value);
    }
    const unsigned share = remaining / static_cast<unsigned>(min_parts);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != Kind::Min) continue;
      ++seen;
      sizes[i] +=
          seen == min_parts ? remaining - share * static_cast<unsigned>(min_parts - 1) : share;
    }
    remaining = 0;
  } else if (remaining > 0) {
    for (std::size_t i = constraints.size(); i-- > 0;) {
      if (constraints[i].kind == Kind::Percentage) {
        sizes[i] += remaining;
        remaining = 0;
        break;
      }
    }
  }

  std::vector<Rect> parts;
  parts.reserve(constraints.size());
  unsigned offset = 0;
  for (const unsigned size : sizes) {
    Rect part = area;
    if (direction == Direction::Horizontal) {
      part.x = static_cast<std::uint16_t>(area.x + offset);
      part.width = static_cast<std::uint16_t>(size);
    } else {
      part.y = static_cast<std::uint16_t>(area.y + offset);
      part.height = static_cast<std::uint16_t>(size);
    }
    offset += size;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace term
