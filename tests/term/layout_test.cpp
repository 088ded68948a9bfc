/*
 * Checks how split() divides a rectangle along one axis. A table of constraint lists goes through
 * a vertical split, and one pair of shares through a horizontal one. In both the parts must follow
 * one another without a gap and fill the axis, whatever rounding or lack of room does to the
 * single sizes.
 */
#include "layout.hpp"

#include <gtest/gtest.h>

namespace term {
namespace {

using C = Constraint;

struct Case {
  const char* name;
  std::uint16_t size;
  std::vector<Constraint> constraints;
  std::vector<std::uint16_t> expected;
};

TEST(Layout, SplitsByConstraints) {
  // A share is counted from the whole size, and the last one takes up the rounding: 30% of 81 is
  // 24.3, cut to 24, which leaves 57 for the 70%.
  const Case cases[] = {
      {"rest, then two fixed bands", 24, {C::min(0), C::length(3), C::length(1)}, {20, 3, 1}},
      {"fixed bands squeezed", 2, {C::min(0), C::length(3), C::length(1)}, {0, 2, 0}},
      {"thirty and seventy", 81, {C::percentage(30), C::percentage(70)}, {24, 57}},
      {"three shares", 81, {C::percentage(30), C::percentage(30), C::percentage(40)}, {24, 24, 33}},
      {"fixed then the rest as a share", 30, {C::length(8), C::percentage(100)}, {8, 22}},
      {"fixed taller than the area", 5, {C::length(8), C::percentage(100)}, {5, 0}},
      {"minimum kept before a fixed part", 20, {C::min(1), C::length(9)}, {11, 9}},
      {"minimum kept when squeezed", 5, {C::min(1), C::length(9)}, {1, 4}},
  };
  for (const Case& test : cases) {
    const auto parts = split(Rect{0, 0, 100, test.size}, Direction::Vertical, test.constraints);
    std::vector<std::uint16_t> heights;
    std::uint16_t y = 0;
    for (const Rect& part : parts) {
      // Each part must begin where the one before it ended.
      EXPECT_EQ(part.y, y) << test.name;
      EXPECT_EQ(part.width, 100) << test.name;
      heights.push_back(part.height);
      y = static_cast<std::uint16_t>(y + part.height);
    }
    EXPECT_EQ(heights, test.expected) << test.name;
  }
}

TEST(Layout, HorizontalSplitKeepsTheRows) {
  const auto parts =
      split(Rect{10, 5, 81, 7}, Direction::Horizontal, {C::percentage(30), C::percentage(70)});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (Rect{10, 5, 24, 7}));
  // The second part starts at column 10 + 24 = 34.
  EXPECT_EQ(parts[1], (Rect{34, 5, 57, 7}));
}

}  // namespace
}  // namespace term
