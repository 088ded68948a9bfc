/*
 * Checks the bytes that Screen::prepare returns for a frame, given the frames prepared before it.
 * The helper draws one line of text, and calling it again on the same Screen shows what the
 * difference costs. Order matters within a test, since each call is compared with the one before.
 */
#include "screen.hpp"

#include <gtest/gtest.h>

#include "widgets/paragraph.hpp"

namespace term {
namespace {

std::string frame_bytes(Screen& screen, const std::string& text,
                        std::optional<Position> cursor = std::nullopt) {
  auto bytes = screen.prepare([&](Frame& frame) {
    Paragraph paragraph;
    paragraph.lines = {Line(text)};
    paragraph.render(frame.area(), frame.buffer);
    frame.cursor = cursor;
  });
  // An unchanged frame also gives an empty string, so this check is what tells a failure from it.
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

TEST(Screen, AnUnchangedFrameWritesNothing) {
  Screen screen(-1, Rect{0, 0, 20, 3});
  EXPECT_FALSE(frame_bytes(screen, "hello").empty());
  EXPECT_EQ(frame_bytes(screen, "hello"), "");
  // The text is the same; the cursor alone makes bytes.
  EXPECT_FALSE(frame_bytes(screen, "hello", Position{2, 1}).empty());
  EXPECT_EQ(frame_bytes(screen, "hello", Position{2, 1}), "");
}

TEST(Screen, WritesOnlyTheCellsThatChanged) {
  Screen screen(-1, Rect{0, 0, 20, 3});
  (void)frame_bytes(screen, "hello");
  // One cell changed: a move to row 1, column 2, the style, the letter and the reset.
  EXPECT_EQ(frame_bytes(screen, "hallo"), "\x1b[1;2H\x1b[0ma\x1b[0m");
}

TEST(Screen, APlacedCursorIsShownAndAnUnplacedOneHidden) {
  Screen screen(-1, Rect{0, 0, 10, 2});
  const std::string shown = frame_bytes(screen, "", Position{3, 1});
  // Positions count from 0 and the terminal from 1, so {3, 1} is row 2, column 4.
  EXPECT_NE(shown.find("\x1b[2;4H\x1b[?25h"), std::string::npos) << shown;
  EXPECT_EQ(frame_bytes(screen, ""), "\x1b[?25l");
}

TEST(Screen, SkippedCellsAreLeftToWhatWasPrintedThere) {
  Screen screen(-1, Rect{0, 0, 4, 1});
  auto bytes = screen.prepare([](Frame& frame) {
    frame.direct_output = "PICTURE";
    for (std::uint16_t x = 0; x < 4; ++x) frame.buffer.at(x, 0).skip = true;
  });
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("PICTURE"), std::string::npos);
  // A blank written after the picture would erase part of it.
  EXPECT_EQ(bytes->find(' ', bytes->find("PICTURE")), std::string::npos) << *bytes;
  // When the picture goes, its cells are written again.
  screen.set_picture_cleanup("<clear>");
  // The cleanup comes first, or it could wipe the new text.
  EXPECT_EQ(frame_bytes(screen, "ab"), "<clear>\x1b[1;1H\x1b[0mab  \x1b[0m");
}

}  // namespace
}  // namespace term
