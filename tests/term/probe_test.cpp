/*
 * Follows the questions put to a terminal from the bytes sent to the choices made from the reply.
 * terminal_query builds the question, parse_terminal_answer turns the returned bytes into a
 * TerminalAnswer, and the shade, keyboard, graphics and cell size tests hand such answers, or
 * parts of them, to the functions that decide. The ProbeTerminal tests run the exchange on real
 * descriptors, with the terminal's replies written to a pseudo-terminal before the probe starts.
 * An empty field means that nothing usable arrived, which is not the same as a reply of zero.
 */
#include "probe.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "image.hpp"

namespace term {
namespace {

TEST(TerminalQuery, AsksTheDeviceAttributesLast) {
  const std::string query = terminal_query(AskCellSize::No);
  EXPECT_TRUE(query.starts_with("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\")) << query;
  // Terminals answer in the order they were asked, so once the device attributes arrive no earlier
  // reply is still to come. A question placed after them would break that rule.
  EXPECT_TRUE(query.ends_with("\x1b[c"));
  EXPECT_EQ(query.find("t"), query.find("t=d"));  // no XTWINOPS
  // A background question that is missing would be found at npos, the largest value, so this
  // comparison also proves that it is there.
  EXPECT_LT(query.find("\x1b]11;?\x1b\\"), query.find("\x1b[c"));
  const std::string sizes = terminal_query(AskCellSize::Yes);
  EXPECT_LT(sizes.find("\x1b[16t"), sizes.find("\x1b[c"));
  EXPECT_LT(sizes.find("\x1b[14t"), sizes.find("\x1b[c"));
}

// What terminals answer to the whole query (cell and text area sizes asked for).
TEST(ParseTerminalAnswer, WhatTerminalsSay) {
  struct Case {
    const char* terminal;
    std::string bytes;
    // Fields that a case does not name keep their defaults, so each case also checks that nothing
    // else was read from the bytes.
    TerminalAnswer expected;
  };

  // Size replies give the height before the width, while PixelArea takes the width first: 6;18;9t
  // becomes {9, 18}. In the device attributes the first number is the terminal's class and a 4
  // after it means sixels, hence ?62;4;22c has them and ?4;6c has not. Background channels are
  // scaled from their own number of hex digits, so f/8/0 gives 15 * 17 = 255, 8 * 17 = 136 and 0;
  // as the later of two valid replies it replaces the one before it. A reply without its
  // terminator counts for nothing.
  const Case cases[] = {
      {"kitty 0.26",
       "\x1b_Gi=31;OK\x1b\\\x1b[?0u\x1b[6;18;9t\x1b[4;396;639t\x1b[?62;c",
       {.device_attributes = true,
        .kitty_graphics = true,
        .keyboard_flags = 0,
        .cell = PixelArea{9, 18},
        .text_area = PixelArea{639, 396}}},
      {"xterm, its default VT420 and window reports off",
       "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       {.device_attributes = true}},
      {"xterm -ti vt340, window reports on",
       "\x1b[6;13;6t\x1b[4;312;480t\x1b[?63;1;2;4;6;9;15;16;22;28c",
       {.device_attributes = true,
        .sixel = true,
        .cell = PixelArea{6, 13},
        .text_area = PixelArea{480, 312}}},
      {"foot",
       "\x1b[?0u\x1b[6;17;8t\x1b[4;408;640t\x1b[?62;4;22c",
       {.device_attributes = true,
        .sixel = true,
        .keyboard_flags = 0,
        .cell = PixelArea{8, 17},
        .text_area = PixelArea{640, 408}}},
      {"WezTerm",
       "\x1b_Gi=31;OK\x1b\\\x1b[?1u\x1b[6;16;8t\x1b[4;384;640t\x1b[?65;4;6;18;22c",
       {.device_attributes = true,
        .kitty_graphics = true,
        .sixel = true,
        .keyboard_flags = 1,
        .cell = PixelArea{8, 16},
        .text_area = PixelArea{640, 384}}},
      {"a terminal that answers nothing", "", {}},
      {"cut short inside the device attributes",
       "\x1b_Gi=31;OK\x1b\\\x1b[?0u\x1b[?62;4",
       {.kitty_graphics = true, .keyboard_flags = 0}},
      {"cut short inside kitty's answer", "\x1b_Gi=31;O", {}},
      {"kitty's graphics refused",
       "\x1b_Gi=31;ENOTSUPPORTED:no shm\x1b\\\x1b[?62;c",
       {.device_attributes = true}},
      {"keys typed meanwhile, before and among the answers",
       "ab\x1b[A\x1b[?62;c\r",
       {.device_attributes = true}},
      {"VT132: 4 is its class, not sixels", "\x1b[?4;6c", {.device_attributes = true}},
      {"cells out of belief are not taken: too large, too small",
       "\x1b[6;1000;1000t\x1b[6;160;50t\x1b[6;7;3t\x1b[?62;c",
       {.device_attributes = true}},
      {"sizes out of reason are not taken",
       "\x1b[6;0;9t\x1b[4;1234567;10t\x1b[6;18t\x1b[6;18;9;1t\x1b[?1;2c",
       {.device_attributes = true}},
      {"an answer broken off by another",
       "\x1b[?62\x1b[?63;4c",
       {.device_attributes = true, .sixel = true}},
      {"other strings are passed over",
       "\x1bP>|XTerm(379)\x1b\\\x1b]10;rgb:0/0/0\a\x1b[?62;c",
       {.device_attributes = true}},
      {"xterm's white background, ended by the string terminator",
       "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       {.device_attributes = true, .background = Color::rgb(255, 255, 255)}},
      {"a background in two and in one hex digits, ended by BEL",
       "\x1b]11;rgb:1e/1E/2e\a\x1b]11;rgb:f/8/0\a\x1b[?62;c",
       {.device_attributes = true, .background = Color::rgb(255, 136, 0)}},
      {"backgrounds out of form are not taken",
       "\x1b]11;rgb:12345/0/0\a\x1b]11;rgb:0/0\a\x1b]11;rgb:g/0/0\a\x1b]11;rgba:0/0/0/0\a"
       "\x1b]11;rgb://0\a\x1b]11;rgb:ff/ff/ff",
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.terminal);
    EXPECT_EQ(parse_terminal_answer(test.bytes), test.expected);
  }
}

TEST(BackgroundShade, TheAnswerElseColorfgbgElseDark) {
  struct Case {
    const char* what;
    // Empty when the terminal did not tell its background.
    std::optional<Color> background;
    // The value of the environment variable COLORFGBG, or null when it is not set.
    const char* colorfgbg;
    Shade expected;
  };

  // The last field of the variable is the background, so "0;default;7" is judged by its 7, and a
  // single number is no background at all. The variable counts only when the terminal gave no
  // colour: black with "0;15" stays dark.
  const Case cases[] = {
      {"white", Color::rgb(255, 255, 255), nullptr, Shade::Light},
      {"black", Color::rgb(0, 0, 0), nullptr, Shade::Dark},
      {"Solarized light", Color::rgb(0xfd, 0xf6, 0xe3), nullptr, Shade::Light},
      {"Solarized dark", Color::rgb(0x00, 0x2b, 0x36), nullptr, Shade::Dark},
      // Pure yellow is light, pure blue dark, though each has one full channel.
      {"yellow", Color::rgb(255, 255, 0), nullptr, Shade::Light},
      {"blue", Color::rgb(0, 0, 255), nullptr, Shade::Dark},
      {"the answer before the variable", Color::rgb(0, 0, 0), "0;15", Shade::Dark},
      {"rxvt's black on white", std::nullopt, "0;15", Shade::Light},
      {"rxvt's black on light gray, with default", std::nullopt, "0;default;7", Shade::Light},
      {"white on black", std::nullopt, "15;0", Shade::Dark},
      {"a lone number is no pair", std::nullopt, "15", Shade::Dark},
      {"nothing known", std::nullopt, nullptr, Shade::Dark},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The device attributes stay unset here, so a background counts even when the rest of the
    // reply never came.
    EXPECT_EQ(background_shade(TerminalAnswer{.background = test.background}, test.colorfgbg),
              test.expected);
  }
}

TEST(KeyboardProtocol, AskedAgainOnlyWhenTheTerminalDidNotAnswer) {
  // Without the device attributes the reply may be incomplete, so the question stays open even if
  // flags were read. With them, missing flags are a clear no, and flags of zero are a yes, since a
  // terminal without the protocol would not have sent them.
  EXPECT_EQ(keyboard_protocol(TerminalAnswer{}), KeyboardProtocol::Detect);
  EXPECT_EQ(keyboard_protocol(TerminalAnswer{.keyboard_flags = 0}), KeyboardProtocol::Detect);
  EXPECT_EQ(keyboard_protocol(TerminalAnswer{.device_attributes = true}), KeyboardProtocol::Legacy);
  EXPECT_EQ(keyboard_protocol(TerminalAnswer{.device_attributes = true, .keyboard_flags = 0}),
            KeyboardProtocol::Enhanced);
}

TEST(ChooseProtocol, TheAnswerBeforeTheEnvironment) {
  struct Case {
    const char* what;
    TerminalAnswer answer;
    GraphicsProtocol environment;
    GraphicsProtocol expected;
  };

  // These three hold the device attributes, so what they do not name counts as refused, unlike in
  // an empty answer.
  const TerminalAnswer kitty{.device_attributes = true, .kitty_graphics = true};
  const TerminalAnswer sixel{.device_attributes = true, .sixel = true};
  const TerminalAnswer plain{.device_attributes = true};
  // A yes from the terminal is enough even without the device attributes, but a no needs them:
  // kitty from the environment falls to symbols for the plain answer and stands for the empty one.
  // Iterm2 and Sixel from the environment stand although the answer does not name them.
  const Case cases[] = {
      {"kitty said OK", kitty, GraphicsProtocol::Symbols, GraphicsProtocol::Kitty},
      {"kitty said OK, late",
       {.kitty_graphics = true},
       GraphicsProtocol::Symbols,
       GraphicsProtocol::Kitty},
      {"sixels named, TERM=xterm", sixel, GraphicsProtocol::Symbols, GraphicsProtocol::Sixel},
      {"no answer: the environment", {}, GraphicsProtocol::Kitty, GraphicsProtocol::Kitty},
      {"no answer, nothing known", {}, GraphicsProtocol::Symbols, GraphicsProtocol::Symbols},
      {"kitty's name, but no kitty graphics", plain, GraphicsProtocol::Kitty,
       GraphicsProtocol::Symbols},
      {"kitty's name, sixels named", sixel, GraphicsProtocol::Kitty, GraphicsProtocol::Sixel},
      {"iTerm2 has no question", sixel, GraphicsProtocol::Iterm2, GraphicsProtocol::Iterm2},
      {"sixels by name", plain, GraphicsProtocol::Sixel, GraphicsProtocol::Sixel},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(choose_protocol(test.answer, test.environment), test.expected);
  }
  // Names match exactly, case included; an unknown or empty one gives no protocol rather than a
  // default, so the caller can tell it from "symbols".
  EXPECT_EQ(protocol_named("kitty"), GraphicsProtocol::Kitty);
  EXPECT_EQ(protocol_named("iterm"), GraphicsProtocol::Iterm2);
  EXPECT_EQ(protocol_named("sixel"), GraphicsProtocol::Sixel);
  EXPECT_EQ(protocol_named("symbols"), GraphicsProtocol::Symbols);
  EXPECT_EQ(protocol_named("Kitty"), std::nullopt);
  EXPECT_EQ(protocol_named(""), std::nullopt);
}

// A pseudo-terminal whose other side plays the terminal.
struct Pty {
  // Below zero means not open, which the destructor relies on to close only what was opened.
  int master = -1;
  int slave = -1;

  Pty() {
    // The pixel fields stay zero, so a cell size can come only from the terminal's replies.
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    // After a failure both ends are -1, so the test's check of the slave stops it.
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) master = slave = -1;
  }

  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

TEST(ProbeTerminal, ReadsTheAnswerAndGivesTheModeBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  // The answers wait before the question is read; the window gives no pixels, so the cell size
  // comes from the text area.
  const std::string answers = "\x1b[4;480;800t\x1b[?63;4c";
  // No newline follows these bytes, so they can be read only once the probe has left line mode,
  // and it must do so without discarding waiting input or the replies would be lost.
  ASSERT_EQ(write(pty.master, answers.data(), answers.size()),
            static_cast<ssize_t>(answers.size()));
  const TerminalAnswer answer = probe_terminal(pty.slave, pty.slave);
  EXPECT_TRUE(answer.device_attributes);
  EXPECT_TRUE(answer.sixel);
  // The text area divided by the window's cells: 800 / 80 = 10 wide and 480 / 24 = 20 high.
  EXPECT_EQ(answer.cell, (PixelArea{10, 20}));
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  // The local flags hold line mode and echo, the ones a probe has to switch off while it reads.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // The question, with the sizes asked for, then the line cleared.
  std::string written;
  char bytes[512];
  pollfd ready{pty.master, POLLIN, 0};
  // The slave is still open, so no end of file will come; 100 ms of silence ends the loop instead.
  while (poll(&ready, 1, 100) > 0) {
    const ssize_t got = read(pty.master, bytes, sizeof bytes);
    if (got <= 0) break;
    written.append(bytes, static_cast<std::size_t>(got));
  }
  EXPECT_NE(written.find("\x1b[16t"), std::string::npos);
  // The start of the output is not compared, because the replies written above may have been
  // echoed there before the probe changed the mode.
  EXPECT_TRUE(written.ends_with("\x1b[c\r\x1b[K")) << written;
}

// The window has 80x24 cells and no pixels: a cell size answered out of belief gives way to the
// one the text area gives, which must be believable too.
TEST(ProbeTerminal, TakesOnlyABelievableCellSize) {
  struct Case {
    const char* what;
    std::string answers;
    std::optional<PixelArea> expected;
  };

  // The sizes from the text area are worked out over 80x24 cells: 80000 / 80 by 24000 / 24 is
  // 1000x1000, and 160 / 80 by 96 / 24 is 2x4. Both are refused, as a direct reply of that size
  // would be.
  const Case cases[] = {
      {"answered", "\x1b[6;18;9t\x1b[?62c", PixelArea{9, 18}},
      {"answered out of belief", "\x1b[6;1000;1000t\x1b[?62c", std::nullopt},
      {"answered out of belief, the text area believable",
       "\x1b[6;1000;1000t\x1b[4;480;800t\x1b[?62c", PixelArea{10, 20}},
      {"a text area of 1000x1000-pixel cells", "\x1b[4;24000;80000t\x1b[?62c", std::nullopt},
      {"a text area of 2x4-pixel cells", "\x1b[4;96;160t\x1b[?62c", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // A new pair for each case, so that no unread bytes of the last one reach the next probe.
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    ASSERT_EQ(write(pty.master, test.answers.data(), test.answers.size()),
              static_cast<ssize_t>(test.answers.size()));
    EXPECT_EQ(probe_terminal(pty.slave, pty.slave).cell, test.expected);
  }
}

TEST(ProbeTerminal, AsksNothingOfWhatIsNoTerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(probe_terminal(pipe_fds[0], pipe_fds[1]), TerminalAnswer{});
  // With the write end open, reading the empty pipe would block; once it is closed, a read of 0
  // proves that the pipe held nothing.
  close(pipe_fds[1]);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0);  // nothing was written
  close(pipe_fds[0]);
}

TEST(CellSize, FromTheWindowElseFromTheAnswer) {
  // Columns and rows come first, then the width and height in pixels.
  const Result<WindowSize> no_pixels = WindowSize{80, 24, 0, 0};
  EXPECT_EQ(cell_size(no_pixels, PixelArea{9, 18}), (CellSize{9, 18}));
  // The window's own pixels win over the reply: 800 / 80 = 10 and 528 / 24 = 22. The same 10x22 is
  // also the fallback when neither source is usable.
  EXPECT_EQ(cell_size(WindowSize{80, 24, 800, 528}, PixelArea{9, 18}), (CellSize{10, 22}));
  EXPECT_EQ(cell_size(no_pixels, PixelArea{0, 18}), (CellSize{10, 22}));
  EXPECT_EQ(cell_size(no_pixels, PixelArea{1000, 1000}), (CellSize{10, 22}));
  // 65535 / 24 is about 2730 pixels for one cell, which is not believed, so the reply is taken.
  EXPECT_EQ(cell_size(WindowSize{24, 40, 65535, 65535}, PixelArea{9, 18}), (CellSize{9, 18}));
  EXPECT_EQ(cell_size(tl::unexpected(Error{"not a terminal"}), PixelArea{7, 14}),
            (CellSize{7, 14}));
}

}  // namespace
}  // namespace term
