/*
 * Pins the text of the log against tables of input and exact output: the layout of a line for a
 * level and colour choice, the level a verbosity count selects, and the spelling of control
 * characters in names. Each test calls a function directly on plain values, so no logger is set up
 * and the tests share no state. The escaping cases sit in plimo::log, where escaped is found
 * unqualified, while the others use plimo::cli.
 */
#include "cli/logging.hpp"

#include <gtest/gtest.h>

#include "platform/log.hpp"

namespace plimo::cli {
namespace {

TEST(LoggingTest, LineLayoutByLevel) {
  // Single-digit fields show the padding: 9, 5 and 7 must come out as 09:05:07.
  std::tm time{};
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;

  struct Case {
    spdlog::level::level_enum level;
    Colour colour;
    const char* expected;
  };

  const Case cases[] = {
      {spdlog::level::info, Colour::Never, "09:05:07 [INFO] Collection list:"},
      {spdlog::level::warn, Colour::Never, "09:05:07 [WARN] Collection list:"},
      {spdlog::level::err, Colour::Never, "09:05:07 [ERROR] Collection list:"},
      {spdlog::level::debug, Colour::Never,
       "09:05:07 [DEBUG] (main) libplimo::database: Collection list:"},
      {spdlog::level::trace, Colour::Never,
       "09:05:07 [TRACE] (main) libplimo::database database.cpp:42: Collection list:"},
      {spdlog::level::info, Colour::Always, "09:05:07 [\x1b[34mINFO\x1b[0m] Collection list:"},
      {spdlog::level::err, Colour::Always, "09:05:07 [\x1b[31mERROR\x1b[0m] Collection list:"},
  };
  for (const Case& c : cases) {
    // Every case gets the same full line, so a part absent from the expected text was dropped for
    // its level: thread and target show at debug and trace, file and line at trace alone.
    LogLine line{time, c.level,           "main", "libplimo::database", "database.cpp",
                 42,   "Collection list:"};
    EXPECT_EQ(format_log_line(line, c.colour), c.expected);
  }
}

TEST(LoggingTest, VerbosityChoosesTheLevel) {
  EXPECT_EQ(level_for_verbosity(0), spdlog::level::info);
  EXPECT_EQ(level_for_verbosity(1), spdlog::level::debug);
  EXPECT_EQ(level_for_verbosity(2), spdlog::level::trace);
  // Counts above 2 stay at trace instead of running past the last level.
  EXPECT_EQ(level_for_verbosity(255), spdlog::level::trace);
}

}  // namespace
}  // namespace plimo::cli

namespace plimo::log {
namespace {

TEST(LoggingTest, ControlCharactersInNamesAreEscaped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain/Été 2021.jpg", "plain/Été 2021.jpg"},
      {"evil\x1b]0;title\x07.jpg", "evil\\x1b]0;title\\x07.jpg"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u{009b}31m"},
      {"del\x7f", "del\\x7f"},
      // Bytes outside a whole UTF-8 sequence: a lone 8-bit CSI, a cut sequence, an overlong "/".
      {"csi \x9b"
       "31m",
       "csi \\x9b31m"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"bad\xff\xfe.jpg", "bad\\xff\\xfe.jpg"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},
      {"emoji \xf0\x9f\x93\xb7", "emoji \xf0\x9f\x93\xb7"},
      // Invisible controls that reorder or hide what follows them.
      {"invoice\u202efdp.jpg", "invoice\\u{202e}fdp.jpg"},
      {"\u061c\u200e\u200f", "\\u{061c}\\u{200e}\\u{200f}"},
      {"\u202a\u202b\u202c\u202d", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      // Their neighbours are printable: a zero-width joiner, an em dash, Arabic letters.
      {"\u200d\u2014\u2065\u206a \u0627\u061b", "\u200d\u2014\u2065\u206a \u0627\u061b"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escaped(text), expected);
}

}  // namespace
}  // namespace plimo::log
