#include "cli/names.hpp"

#include <gtest/gtest.h>

namespace plimo::cli {
namespace {

// A name must come out as one line that shows nothing raw on a terminal and that `printf '%b'`
// turns back into the name.
TEST(NameLineTest, EscapesWhatCouldBreakTheLineOrReachTheTerminal) {
  struct Case {
    std::string_view name;
    std::string_view line;
  };

  const Case cases[] = {
      {"Holidays", "Holidays"},
      {"Summer 2024", "Summer 2024"},
      {"Été à Zürich 東京 🙂", "Été à Zürich 東京 🙂"},
      {"two\nlines", "two\\x0alines"},
      {"cr\rtab\t", "cr\\x0dtab\\x09"},
      {"\x1b]0;title\x07red\x1b[31m", "\\x1b]0;title\\x07red\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},               // C1 control in UTF-8
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // the first character after C1
      // Bidirectional controls, which would reorder what the terminal shows, and their neighbours.
      {"invoice\u202efdp.jpg", "invoice\\xe2\\x80\\xaefdp.jpg"},
      {"\u200e\u200f\u202a\u2066\u2069\u061c",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xd8\\x9c"},
      {"\u200d\u202f\u2065\u206a\u061b", "\u200d\u202f\u2065\u206a\u061b"},
      {"back\\slash\\x41", "back\\\\slash\\\\x41"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"lone\x9b", "lone\\x9b"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"cut\xe6\x9d", "cut\\xe6\\x9d"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    EXPECT_EQ(name_line(c.name), c.line);
  }
}

}  // namespace
}  // namespace plimo::cli
