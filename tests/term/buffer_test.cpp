/*
 * Checks that text written into a Buffer ends up as printable cells of the right width, and that
 * comparing two buffers names just the cells to redraw. The tests write through set_string and
 * set_style, then look at whole rows with grid_is or at single cells with at(). The diff tests
 * build the old and new screens as separate buffers of one size and call diff on the new one.
 */
#include "buffer.hpp"

#include <gtest/gtest.h>

#include "grid.hpp"
#include "text.hpp"

namespace term {
namespace {

using test::grid_is;

TEST(Buffer, ControlCharactersNeverReachACell) {
  // A file name can hold ESC, BEL, C1 controls and malformed bytes; none of them may be drawn.
  Buffer buffer(Rect{0, 0, 8, 1});
  // ESC turns into U+FFFD and the rest of its sequence stays as text. With two more replacements
  // after the b the eight cells are full, so the last byte finds no room.
  buffer.set_string(0, 0, "a\x1b[2Jb\x07\xc2\x9b\xff", {});
  EXPECT_TRUE(grid_is(buffer, {"a�[2Jb��"}));
  for (const Cell& cell : buffer.cells()) {
    for (const char byte : cell.symbol) {
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) << cell.symbol;
    }
  }
}

TEST(Buffer, WideCharactersTakeTwoCellsAndStopAtTheEdge) {
  Buffer buffer(Rect{0, 0, 5, 2});
  // Two characters fill four of the five cells; the third needs two, so the last cell stays blank.
  // Below, the limit of 3 leaves one column after "ab", again too few.
  buffer.set_string(0, 0, "日本語", {});
  buffer.set_string(0, 1, "ab日", {}, 3);
  EXPECT_TRUE(grid_is(buffer, {"日本 ", "ab   "}));
  EXPECT_EQ(buffer.at(0, 0).symbol, "日");
  EXPECT_EQ(buffer.at(1, 0).symbol, " ");
}

TEST(Buffer, CombiningMarksJoinThePreviousCell) {
  Buffer buffer(Rect{0, 0, 3, 1});
  buffer.set_string(0, 0, "e\xcc\x81x", {});
  EXPECT_EQ(buffer.at(0, 0).symbol, "e\xcc\x81");
  EXPECT_EQ(buffer.at(1, 0).symbol, "x");
}

TEST(Buffer, StylesPatchOneAnother) {
  Buffer buffer(Rect{0, 0, 2, 1});
  buffer.set_style(Rect{0, 0, 2, 1}, Style{}.foreground(colors::kRed).with(Modifier::Bold));
  // This style sets only a background, so the red and the bold set before must survive.
  buffer.set_string(0, 0, "x", Style{}.background(colors::kBlue));
  EXPECT_EQ(buffer.at(0, 0).fg, colors::kRed);
  EXPECT_EQ(buffer.at(0, 0).bg, colors::kBlue);
  EXPECT_TRUE(has(buffer.at(0, 0).modifier, Modifier::Bold));
}

TEST(BufferDiff, ReportsOnlyChangedCellsAndNeverSkippedOnes) {
  Buffer previous(Rect{0, 0, 4, 2});
  Buffer next(Rect{0, 0, 4, 2});
  EXPECT_TRUE(next.diff(previous).empty());
  next.set_string(1, 0, "x", {});
  next.at(2, 1).symbol = "y";
  next.at(2, 1).skip = true;
  const auto updates = next.diff(previous);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].x, 1);
  EXPECT_EQ(updates[0].y, 0);
}

TEST(BufferDiff, AWideCharacterHidesItsTrailingCellAndRepairsWhenItGoes) {
  Buffer blank(Rect{0, 0, 4, 1});
  Buffer wide(Rect{0, 0, 4, 1});
  wide.set_string(0, 0, "日x", {});
  auto updates = wide.diff(blank);
  ASSERT_EQ(updates.size(), 2u);  // the wide character and "x", not the cell under its right half
  EXPECT_EQ(updates[0].x, 0);
  EXPECT_EQ(updates[1].x, 2);

  Buffer narrow(Rect{0, 0, 4, 1});
  narrow.set_string(0, 0, "ab", {});
  updates = narrow.diff(wide);
  ASSERT_EQ(updates.size(), 3u);  // both halves rewritten, and the old "x"
  EXPECT_EQ(updates[1].x, 1);
}

TEST(Text, WidthsAndDecoding) {
  EXPECT_EQ(text_width("abc"), 3u);
  EXPECT_EQ(text_width("日本"), 4u);
  EXPECT_EQ(text_width("é"), 1u);
  // A valid but refused character gives one replacement for its three bytes, while the overlong
  // form gives one for each byte.
  EXPECT_EQ(sanitize("a\tb\xe2\x80\xae"), "a�b�");  // tab and right-to-left override
  EXPECT_EQ(sanitize("\xc0\xaf"), "��");            // overlong form of "/"
}

}  // namespace
}  // namespace term
