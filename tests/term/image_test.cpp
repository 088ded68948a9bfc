/*
 * Checks how the pixel size of a cell is derived, how a picture's pixels become a size in cells,
 * and how ImagePrinter draws the result. The printer tests make a picture with two_colours, tie a
 * Buffer and a string together in a Frame, and print into it. With Symbols the picture goes into
 * the buffer's cells and the string stays empty; with Kitty escape sequences go into the string.
 * RgbaPicture gets a bare pointer, so the pixel vector has to outlive the call to print.
 */
#include "image.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace term {
namespace {

TEST(CellSize, FromTheTerminalOrTenByTwentyTwo) {
  struct Case {
    Result<WindowSize> size;
    CellSize expected;
  };

  // A cell is the window's pixels divided by its columns and rows, rounded down: 905 / 100 and
  // 1010 / 50 give 9x20. Both sides must be in range, or the whole size falls back to 10x22: 240 /
  // 80 = 3 is too narrow although 528 / 24 = 22 fits, and 3096 / 24 = 129 is one pixel too high.
  // Zero columns or pixels and a failed query fall back too.
  const Case cases[] = {
      {WindowSize{80, 24, 800, 528}, CellSize{10, 22}},
      {WindowSize{100, 50, 905, 1010}, CellSize{9, 20}},
      {WindowSize{80, 24, 0, 0}, CellSize{10, 22}},
      {WindowSize{0, 0, 800, 600}, CellSize{10, 22}},
      {WindowSize{2000, 24, 800, 528}, CellSize{10, 22}},  // less than a pixel per cell
      // Believed from 4x8 to 64x128 pixels; beyond, a picture would take gigabytes.
      {WindowSize{80, 24, 320, 192}, CellSize{4, 8}},
      {WindowSize{80, 24, 5120, 3072}, CellSize{64, 128}},
      {WindowSize{80, 24, 240, 528}, CellSize{10, 22}},
      {WindowSize{80, 24, 800, 3096}, CellSize{10, 22}},
      {WindowSize{24, 40, 65535, 65535}, CellSize{10, 22}},
      {tl::unexpected(Error{"not a terminal"}), CellSize{10, 22}},
  };
  for (const Case& test : cases) EXPECT_EQ(cell_size(test.size), test.expected);
}

TEST(FitCells, KeepsTheShapeOfThePicture) {
  const CellSize cell{10, 20};
  // 20 columns of 10 pixels are 200 pixels, half the picture's width, so its height becomes 100
  // pixels or 5 rows. The next case does the same from the height. A height of 0.1 pixels still
  // takes one row, but a picture without pixels takes no cells at all.
  EXPECT_EQ(fit_cells(400, 200, FitAxis::Width, 20, cell), (PrintSize{20, 5}));
  EXPECT_EQ(fit_cells(200, 400, FitAxis::Height, 10, cell), (PrintSize{10, 10}));
  EXPECT_EQ(fit_cells(1000, 1, FitAxis::Width, 10, cell), (PrintSize{10, 1}));
  EXPECT_EQ(fit_cells(0, 10, FitAxis::Width, 10, cell), (PrintSize{0, 0}));
}

// Pixels are four bytes, red, green, blue and an opaque alpha, row by row from the top. An odd
// height gives blue the extra row, since height / 2 rounds down.
std::vector<std::uint8_t> two_colours(std::uint32_t width, std::uint32_t height) {
  // Red above, blue below.
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool top = y < height / 2;
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(top ? 255 : 0), 0,
                                   static_cast<std::uint8_t>(top ? 0 : 255), 255});
    }
  }
  return pixels;
}

TEST(ImagePrinter, SymbolsGoIntoTheCells) {
  auto printer = ImagePrinter::with_protocol(GraphicsProtocol::Symbols);
  ASSERT_TRUE(printer) << printer.error().message;
  const auto pixels = two_colours(40, 20);
  Buffer buffer(Rect{0, 0, 10, 4});
  std::string direct;
  Frame frame{buffer, direct, std::nullopt};
  // 40x20 pixels, 4 cells wide with 10x20-pixel cells: 1 row, its upper half red.
  auto printed = printer->print(RgbaPicture{40, 20, pixels.data()}, Position{2, 1}, FitAxis::Width,
                                4, CellSize{10, 20}, frame);
  ASSERT_TRUE(printed) << printed.error().message;
  EXPECT_EQ(printed->size, (PrintSize{4, 1}));
  EXPECT_FALSE(printed->direct);
  EXPECT_TRUE(direct.empty());
  // The picture covers columns 2 to 5 of row 1, so this is its second cell.
  const Cell& cell = buffer.at(3, 1);
  // Red over blue can be drawn as an upper block in red on blue or as a lower block in blue on
  // red. Both look the same, so either passes.
  const bool upper =
      cell.symbol == "▀" && cell.fg == Color::rgb(255, 0, 0) && cell.bg == Color::rgb(0, 0, 255);
  const bool lower =
      cell.symbol == "▄" && cell.fg == Color::rgb(0, 0, 255) && cell.bg == Color::rgb(255, 0, 0);
  EXPECT_TRUE(upper || lower) << cell.symbol;
  EXPECT_EQ(buffer.at(1, 1).symbol, " ");  // left of the picture: untouched
}

TEST(ImagePrinter, PixelsGoToTheTerminalAtThePosition) {
  const auto pixels = two_colours(8, 8);
  for (const bool tmux : {false, true}) {
    auto printer = ImagePrinter::with_protocol(GraphicsProtocol::Kitty, tmux);
    ASSERT_TRUE(printer);
    Buffer buffer(Rect{0, 0, 20, 10});
    std::string direct;
    Frame frame{buffer, direct, std::nullopt};
    auto printed = printer->print(RgbaPicture{8, 8, pixels.data()}, Position{4, 2}, FitAxis::Height,
                                  3, CellSize{10, 20}, frame);
    ASSERT_TRUE(printed);
    EXPECT_TRUE(printed->direct);
    // Three rows of 20 pixels are 60 pixels; a square picture is then 60 pixels wide, or 6
    // columns.
    EXPECT_EQ(printed->size, (PrintSize{6, 3}));
    // The cursor sequence counts from 1 and names the row first, so column 4, row 2 becomes 3;5.
    EXPECT_NE(direct.find("\x1b[3;5H"), std::string::npos);
    // tmux passes a sequence on only inside its own wrapper, where each ESC of the content is
    // doubled.
    EXPECT_NE(direct.find(tmux ? "\x1bPtmux;\x1b\x1b_G" : "\x1b_G"), std::string::npos);
  }
}

// kitty gets a picture no larger than its cells as it is, to scale it itself: its pixels, base64
// in chunks of sequences of their own, named by the side it fills; a larger one is scaled first.
TEST(ImagePrinter, KittyGetsAPictureAtItsOwnSize) {
  // Base64 decoder: each character adds 6 bits, and a byte is taken once 8 are waiting. Four
  // characters leave 6, then 12 - 8 = 4, 10 - 8 = 2 and 8 - 8 = 0 bits, which makes three bytes.
  // The padding sign is not in the alphabet and is skipped.
  const auto decode = [](std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
      const auto at =
          std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
              .find(c);
      if (at == std::string_view::npos) continue;
      bits = (bits << 6) | static_cast<std::uint32_t>(at);
      if ((count += 6) >= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> (count -= 8)));
    }
    return bytes;
  };
  auto printer = ImagePrinter::with_protocol(GraphicsProtocol::Kitty);
  ASSERT_TRUE(printer);

  struct Case {
    std::uint32_t width, height;
    FitAxis axis;
    std::uint16_t cells;
    std::string_view named;  // the side named, or "" when chafa scales it
  };

  // The first two fit their cells: 64 pixels into 24 x 10 = 240, and 64 into 4 x 20 = 80. The
  // third has 2000 pixels for 10 x 10 = 100 and must be scaled down.
  for (const Case& c :
       {Case{64, 48, FitAxis::Width, 24, "c=24,"}, Case{7, 64, FitAxis::Height, 4, "r=4,"},
        Case{2000, 1500, FitAxis::Width, 10, ""}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const auto pixels = two_colours(c.width, c.height);
    Buffer buffer(Rect{0, 0, 60, 40});
    std::string direct;
    Frame frame{buffer, direct, std::nullopt};
    auto printed = printer->print(RgbaPicture{c.width, c.height, pixels.data()}, Position{0, 0},
                                  c.axis, c.cells, CellSize{10, 20}, frame);
    ASSERT_TRUE(printed);
    ASSERT_TRUE(printed->direct);
    // s and v carry the source size in pixels, so this text appears only if the picture was sent
    // unscaled.
    const std::string head = fmt::format("\x1b_Ga=T,f=32,s={},v={},", c.width, c.height);
    if (c.named.empty()) {
      EXPECT_EQ(direct.find(head), std::string::npos);
      continue;
    }
    ASSERT_NE(direct.find(std::string(head) + std::string(c.named) + "q=2,m="), std::string::npos)
        << direct.substr(0, 120);
    std::string payload;
    std::size_t sequences = 0;
    // Walks through the graphics sequences and joins what lies between the semicolon and the
    // terminator of each. The pieces make sense only joined, because the encoded text was cut into
    // chunks.
    for (std::size_t at = direct.find("\x1b_G"); at != std::string::npos;
         at = direct.find("\x1b_G", at + 1)) {
      const std::size_t semicolon = direct.find(';', at);
      const std::size_t end = direct.find("\x1b\\", semicolon);
      ASSERT_NE(end, std::string::npos);
      if (std::string_view(direct).substr(at).starts_with("\x1b_Ga=d,")) continue;  // cleanup
      EXPECT_LE(end - semicolon - 1, 4096U);
      payload.append(direct, semicolon + 1, end - semicolon - 1);
      ++sequences;
    }
    // Base64 length divided by the chunk size, both rounded up: 64x48 pixels are 12288 bytes,
    // 16384 characters and so 4 sequences; 7x64 pixels are 1792 bytes, 2392 characters and 1
    // sequence.
    EXPECT_EQ(sequences, ((pixels.size() + 2) / 3 * 4 + 4095) / 4096);
    const auto count = [&direct](std::string_view text) {
      std::size_t n = 0;
      for (std::size_t at = direct.find(text); at != std::string::npos;
           at = direct.find(text, at + 1)) {
        ++n;
      }
      return n;
    };
    // m=1 says that more chunks follow, and m=0 marks the last one. A picture sent in one sequence
    // has no m=1.
    EXPECT_EQ(count("m=1;"), sequences - 1);
    EXPECT_EQ(count("m=0;"), 1U);
    EXPECT_EQ(decode(payload), pixels);
  }
}

// chafa draws a canvas of the cells times the cell size, which a cell of 1000x1000 pixels made
// 1.6 GB for a thumbnail; a cell size out of belief prints as the usual one.
TEST(ImagePrinter, ACellSizeOutOfBeliefPrintsAsTheUsualOne) {
  auto printer = ImagePrinter::with_protocol(GraphicsProtocol::Kitty);
  ASSERT_TRUE(printer);
  const auto pixels = two_colours(64, 48);
  // Each call draws into a new buffer and string, so the results can be compared byte for byte.
  const auto print = [&printer, &pixels](CellSize cell) {
    Buffer buffer(Rect{0, 0, 60, 40});
    std::string direct;
    Frame frame{buffer, direct, std::nullopt};
    auto printed = printer->print(RgbaPicture{64, 48, pixels.data()}, Position{0, 0},
                                  FitAxis::Width, 24, cell, frame);
    EXPECT_TRUE(printed);
    return std::pair(printed ? printed->size : PrintSize{}, direct);
  };
  const auto usual = print(CellSize{});
  // At 10x22 pixels a cell, 24 columns are 240 pixels; the height of 180 pixels is 8.18 rows,
  // which becomes 8.
  EXPECT_EQ(usual.first, (PrintSize{24, 8}));
  // 50x160 has a believable width, but its height alone rules it out.
  for (const CellSize cell : {CellSize{0, 0}, CellSize{1, 1}, CellSize{1000, 1000},
                              CellSize{50, 160}, CellSize{65535, 65535}}) {
    SCOPED_TRACE(::testing::Message() << cell.width << "x" << cell.height);
    const auto printed = print(cell);
    EXPECT_EQ(printed.first, usual.first);
    // Comparing inside EXPECT_TRUE keeps a failure to the two lengths; EXPECT_EQ would print both
    // streams of escape sequences.
    EXPECT_TRUE(printed.second == usual.second)
        << printed.second.size() << " bytes printed, " << usual.second.size() << " expected";
  }
}

TEST(ImagePrinter, APictureNeverLeavesTheScreen) {
  auto printer = ImagePrinter::with_protocol(GraphicsProtocol::Symbols);
  ASSERT_TRUE(printer);
  const auto pixels = two_colours(100, 10);
  Buffer buffer(Rect{0, 0, 10, 3});
  std::string direct;
  Frame frame{buffer, direct, std::nullopt};
  // From column 6 only 4 of the 10 columns remain, so the 40 asked for are cut to 4. The height
  // follows the cut width: 40 pixels wide means 4 pixels high, which still takes one row.
  auto printed = printer->print(RgbaPicture{100, 10, pixels.data()}, Position{6, 2}, FitAxis::Width,
                                40, CellSize{10, 20}, frame);
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->size, (PrintSize{4, 1}));
}

}  // namespace
}  // namespace term
