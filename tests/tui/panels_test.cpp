/*
 * Checks the short texts, the details table and the preview box by drawing into a term::Buffer in
 * memory and comparing its rows, colours and skip marks. The preview tests hand in a Previewer
 * made of functions, so they decide which pixels a path gives, how a picture is sent and how large
 * a cell is. A Frame joins the buffer with a string for bytes that bypass the cells: coloured
 * cells land in the buffer, a graphics protocol writes to the string. The last two tests keep
 * state between frames, so there the order of the frames matters.
 */
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "tui/utils.hpp"

namespace plimo::cli::tui {
namespace {

using namespace std::chrono_literals;
using test::lines_are;
using test::rows;

TEST(Panels, DurationsFromTheLargestUnit) {
  // A tick of Duration is a nanosecond: 31,557,600,000,000,000 of them are 365.25 days, the length
  // of a year, and 2,630,016 s are 30.44 days, a month. Parts that are zero are left out, so 49 h
  // give "2days 1h", but a duration of nothing still reads "0s".
  const std::pair<Duration, const char*> cases[] = {
      {0s, "0s"},
      {1s, "1s"},
      {90s + 500ms, "1m 30s 500ms"},
      {48h + 1h, "2days 1h"},
      {24h, "1day"},
      {Duration(31'557'600'000'000'000) * 2 + 2'630'016s, "2years 1month"},
      {1ms + 2us + 3ns, "1ms 2us 3ns"},
      {-1s, "-1s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text);
}

TEST(Panels, TimeWithTheWeekday) {
  // The 999,999,999 ns are dropped and not rounded up, or this would read 10:00:01.
  EXPECT_EQ(time_text(clamp_date_time(1'625'392'800, 999'999'999)), "Sunday 04/07/2021 10:00:00");
  EXPECT_EQ(time_text(clamp_date_time(-1)), "Wednesday 31/12/1969 23:59:59");
  // The ends of the stored range, where dates far outside it are clamped.
  EXPECT_EQ(time_text(DateTime::min()), "Tuesday 21/09/1677 00:12:43");
  // Both ends are those of a signed 64-bit count of nanoseconds around 1970, about
  // 9,223,372,036.85 s either way. The lower one shows that fractions round down: cutting towards
  // zero would give 00:12:44.
  EXPECT_EQ(time_text(DateTime::max()), "Friday 11/04/2262 23:47:16");
}

TEST(Panels, CellsAreRedWhenTheirTextDoesNotParse) {
  struct Case {
    const char* text;
    ValueKind kind;
    bool valid;
  };

  // Integers are 32 bits wide, so the values around 2147483647 and 4294967295 test the last one
  // that fits and the first that does not. Spaces are refused on either side, and Unsigned takes a
  // plus but no minus. Float accepts -inf, NaN and even 1e999, but neither hexadecimal nor a nan
  // with an argument. A type may be shortened, as "P" shows.
  const Case cases[] = {
      {"", ValueKind::Signed, false},
      {"12 ", ValueKind::Signed, false},
      {" 12", ValueKind::Unsigned, false},
      {"-3", ValueKind::Unsigned, false},
      {"-3", ValueKind::Signed, true},
      {"+3", ValueKind::Unsigned, true},
      {"2147483647", ValueKind::Signed, true},
      {"2147483648", ValueKind::Signed, false},
      {"-2147483648", ValueKind::Signed, true},
      {"4294967295", ValueKind::Unsigned, true},
      {"4294967296", ValueKind::Unsigned, false},
      {"99999999999999999999", ValueKind::Signed, false},
      {"1e3", ValueKind::Float, true},
      {".5", ValueKind::Float, true},
      {"5.", ValueKind::Float, true},
      {"-inf", ValueKind::Float, true},
      {"NaN", ValueKind::Float, true},
      {".", ValueKind::Float, false},
      {"1e", ValueKind::Float, false},
      {"0x10", ValueKind::Float, false},
      {"nan(1)", ValueKind::Float, false},
      {"1e999", ValueKind::Float, true},
      {"video", ValueKind::Type, true},
      {"P", ValueKind::Type, true},
      {"movie", ValueKind::Type, false},
  };
  for (const Case& test : cases) {
    const term::TableCell cell = create_cell(test.text, test.kind);
    // Comparing two booleans covers both directions: bad text must be red, and good text must not
    // be.
    EXPECT_EQ(cell.style.fg == term::colors::kRed, !test.valid) << '"' << test.text << '"';
    EXPECT_EQ(cell.content.spans.at(0).content, test.text);
  }
}

TEST(Panels, DetailsOfAFolder) {
  const Folder folder("/photos/2021 Summer", 1);
  // Nine rows are two of border, one header and six for facts; a folder has one fact, so five stay
  // blank.
  term::Buffer buffer(term::Rect{0, 0, 50, 9});
  create_panel(folder, term::Shade::Dark).render(buffer.area(), buffer);
  EXPECT_TRUE(lines_are(rows(buffer, buffer.area()),
                        {"┌Folder - 2021 Summer────────────────────────────┐",
                         "│Description          Value                      │",
                         "│Path                 /photos/2021 Summer        │",
                         "│                                                │",
                         "│                                                │",
                         "│                                                │",
                         "│                                                │",
                         "│                                                │",
                         "└────────────────────────────────────────────────┘"}));
  EXPECT_EQ(buffer.at(1, 1).fg, term::colors::kYellow);
  // Yellow fades into a light background: there the header is dark amber.
  create_panel(folder, term::Shade::Light).render(buffer.area(), buffer);
  EXPECT_EQ(buffer.at(1, 1).fg, term::Color::indexed(130));
}

TEST(Panels, DetailsOfAFileFillTheAreaOrListThreeFacts) {
  Folder folder("/p", 1);
  folder.files_mut().reserve(2);
  // Path, time, type, location, resolution and duration are all known here, so with header and
  // border they fill the nine rows exactly. The time expected below is the one add_file gives by
  // default.
  File& full = test::add_file(folder, {.name = "clip.mkv",
                                       .typ = Type::Video,
                                       .position = Point{48.8566, 2.3522},
                                       .resolution = Resolution{1920, 1080},
                                       .duration = 90s + 500ms});
  term::Buffer buffer(term::Rect{0, 0, 80, 9});
  create_panel(full, term::Shade::Dark).render(buffer.area(), buffer);
  const auto lines = rows(buffer, buffer.area());
  EXPECT_EQ(lines[0].substr(0, lines[0].find("──")), "┌File - clip");
  EXPECT_TRUE(lines[2].starts_with("│Path                 /p/clip.mkv   "));
  EXPECT_TRUE(lines[3].starts_with("│Time                 Sunday 04/07/2021 10:00:00 "));
  EXPECT_TRUE(lines[4].starts_with("│Type                 Video "));
  EXPECT_TRUE(lines[5].starts_with("│Location             Paris")) << lines[5];
  // 1920 × 1080 are 2,073,600 pixels, shown as 2.1 million; dividing both sides by 120 gives 16/9.
  EXPECT_TRUE(lines[6].starts_with("│Resolution           1920×1080 (2.1MP) with ratio 16/9 "));
  EXPECT_TRUE(lines[7].starts_with("│Duration             1m 30s 500ms "));
  EXPECT_TRUE(lines[8].starts_with("└"));

  File& bare = test::add_file(folder, {.name = "a.jpg"});
  // Without position, resolution and duration, just path, time and type remain: an unknown fact
  // gets no row. The header is not counted.
  EXPECT_EQ(create_panel(bare, term::Shade::Dark).rows.size(), 3u);
}

// The tags follow the other facts, the rating as stars; the details area grows to hold them, and
// a file without tags keeps its nine rows.
TEST(Panels, TagsAreShownAfterTheOtherFacts) {
  EXPECT_EQ(rating_text(0), "☆☆☆☆☆");
  EXPECT_EQ(rating_text(3), "★★★☆☆");
  EXPECT_EQ(rating_text(5), "★★★★★");
  EXPECT_EQ(rating_text(-1), "rejected");

  Folder folder("/p", 1);
  // Both add_file calls return references into the folder's files, and tagged is used after the
  // second call. Without the reserved room, growing could move the first file and leave tagged
  // dangling.
  folder.files_mut().reserve(2);
  File& tagged = test::add_file(
      folder,
      {.name = "a.jpg", .position = Point{48.8566, 2.3522}, .resolution = Resolution{4000, 3000}});
  tagged.id = 7;
  File& untagged = test::add_file(folder, {.name = "b.jpg"});
  untagged.id = 8;
  TagIndex tags;
  // The fields are rating, labels and keywords. The second keyword holds ESC [2J, which would
  // clear the screen if written raw.
  tags.set(7, FileTags{3, {"Red", "Blue"}, {"Places|France|Paris", "bad\x1b[2Jtext"}});
  const term::Table panel = create_panel(tagged, term::Shade::Dark, &tags);
  // Two border rows, the header, five facts (path, time, type, location, resolution) and three tag
  // rows make 11.
  EXPECT_EQ(details_height(panel), 11u);
  term::Buffer buffer(term::Rect{0, 0, 80, details_height(panel)});
  term::Table drawn = panel;
  drawn.render(buffer.area(), buffer);
  const auto lines = rows(buffer, buffer.area());
  EXPECT_TRUE(lines[7].starts_with("│Rating               ★★★☆☆ ")) << lines[7];
  EXPECT_TRUE(lines[8].starts_with("│Labels               Red, Blue ")) << lines[8];
  // A keyword read from a file reaches the terminal escaped.
  EXPECT_EQ(lines[9].find('\x1b'), std::string::npos);
  EXPECT_TRUE(lines[9].starts_with("│Keywords             Places|France|Paris, bad")) << lines[9];
  // Three facts, the header and the border would need only 6 rows, so nine is the least height. An
  // id that the index does not hold adds no rows.
  EXPECT_EQ(details_height(create_panel(untagged, term::Shade::Dark, &tags)), 9u);
  EXPECT_EQ(create_panel(untagged, term::Shade::Dark, &tags).rows.size(), 3u);
}

TEST(Preview, PlacesWidePicturesAtTheTopAndTallOnesInTheMiddle) {
  const term::CellSize cell{10, 20};
  const term::Rect inner{5, 3, 40, 10};  // 400 x 200 pixels

  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    Placement expected;
  };

  // The axis that limits the size fills the area. 800 × 200 shrinks to 400 × 100 pixels: 40
  // columns, 5 rows, kept at the top. 100 × 100 grows to 200 × 200, which is 20 columns, so 10 are
  // left on either side. 100 × 400 becomes 50 × 200, 5 columns, and (40 - 5) / 2 rounds down to
  // 17. When both axes fit exactly, Height wins.
  const Case cases[] = {
      {800, 200, {term::FitAxis::Width, 40, {5, 3}}},
      {100, 100, {term::FitAxis::Height, 10, {5 + (40 - 20) / 2, 3}}},
      {100, 400, {term::FitAxis::Height, 10, {5 + (40 - 5) / 2, 3}}},
      {400, 200, {term::FitAxis::Height, 10, {5, 3}}},  // the same shape: as high as the area
  };
  for (const Case& test : cases) {
    EXPECT_EQ(place_picture(test.width, test.height, inner, cell), test.expected)
        << test.width << "x" << test.height;
  }
}

std::vector<std::string> preview_rows(const File& file, bool full, const Previewer& previewer,
                                      term::Rect area) {
  term::Buffer buffer(area);
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  PreviewWidget{file, full}.render(area, frame, previewer);
  return rows(buffer, area);
}

TEST(Preview, SaysWhyThereIsNoPicture) {
  Folder folder("/p", 1);
  test::add_file(folder, {.name = "a.jpg"});
  test::add_file(folder, {.name = "b.jpg", .thumbnail = "/t/b.avif"});
  // References are taken after the last add_file, because adding a file may move those already in
  // the folder.
  const File& bare = folder.files()[0];
  const File& with = folder.files()[1];
  const term::Rect area{0, 0, 30, 4};
  // Full resolution makes no difference without a thumbnail: the image itself is not tried, or the
  // message would be the one for a failed load.
  for (const bool full : {false, true}) {
    EXPECT_TRUE(lines_are(preview_rows(bare, full, test::no_pictures(), area),
                          {"┌Preview─────────────────────┐", "│No thumbnail                │",
                           "│                            │", "└────────────────────────────┘"}));
  }
  // The reason for the failure follows the colon and is cut, not wrapped, at the 28 columns inside
  // the box.
  EXPECT_TRUE(lines_are(preview_rows(with, false, test::no_pictures(), area),
                        {"┌Preview─────────────────────┐", "│Cannot create preview: no pi│",
                         "│                            │", "└────────────────────────────┘"}));
  // Two rows leave no room inside the box: only the box is drawn.
  EXPECT_TRUE(lines_are(preview_rows(with, true, test::no_pictures(), term::Rect{0, 0, 10, 2}),
                        {"┌Preview─┐", "└────────┘"}));
}

TEST(Preview, FullResolutionLoadsTheImageAtTheAreaSizeExceptForVideosAndTracks) {
  Folder folder("/p", 1);
  test::add_file(folder, {.name = "a.jpg", .thumbnail = "/t/a.avif"});
  test::add_file(folder, {.name = "v.mkv", .typ = Type::Video, .thumbnail = "/t/v.avif"});
  test::add_file(folder, {.name = "g.gpx", .typ = Type::Gpx, .thumbnail = "/t/g.avif"});
  const File& image = folder.files()[0];
  const File& video = folder.files()[1];
  const File& track = folder.files()[2];
  std::vector<std::pair<std::string, std::optional<PixelSize>>> asked;
  const Previewer previewer = test::previewer_with(
      [&asked](const Utf8Path& path, std::optional<PixelSize> fit) -> PictureResult {
        asked.emplace_back(path.native(), fit);
        return Picture{2, 2, std::vector<std::uint8_t>(16, 255)};
      });
  const term::Rect area{0, 0, 12, 5};  // inside: 10 x 3 cells, 100 x 60 pixels
  for (const File* file : {&image, &video, &track}) {
    (void)preview_rows(*file, true, previewer, area);
  }
  (void)preview_rows(image, false, previewer, area);
  using Asked = std::pair<std::string, std::optional<PixelSize>>;
  // Only the image at full resolution is read from its own path, limited to the inside of the box:
  // 10 columns of 10 pixels and 3 rows of 20. The other three calls take the thumbnail and pass no
  // size.
  EXPECT_EQ(asked, (std::vector<Asked>{{"/p/a.jpg", PixelSize{100, 60}},
                                       {"/t/v.avif", std::nullopt},
                                       {"/t/g.avif", std::nullopt},
                                       {"/t/a.avif", std::nullopt}}));
}

TEST(Preview, DrawsTheThumbnailCentredInTheBox) {
  Folder folder("/p", 1);
  const File& file = test::add_file(folder, {.name = "a.jpg", .thumbnail = "/t/a.avif"});
  const Previewer previewer =
      test::previewer_with([](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
        Picture picture{20, 40, {}};
        for (int i = 0; i < 20 * 40; ++i) picture.rgba.insert(picture.rgba.end(), {0, 200, 0, 255});
        return picture;
      });
  term::Buffer buffer(term::Rect{0, 0, 22, 6});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  PreviewWidget{file, false}.render(buffer.area(), frame, previewer);
  // 4 rows of 20 pixels for a 20 x 40 picture: 80 pixels high, 40 wide, 4 cells, centred in 20.
  for (std::uint16_t y = 1; y <= 4; ++y) {
    for (std::uint16_t x = 1; x <= 20; ++x) {
      // 4 of 20 columns leave 8 on the left, and the inside begins at column 1, so the picture
      // covers columns 9 to 12.
      const bool inside = x >= 9 && x < 13;
      const term::Cell& cell = buffer.at(x, y);
      const bool green =
          cell.fg == term::Color::rgb(0, 200, 0) || cell.bg == term::Color::rgb(0, 200, 0);
      EXPECT_EQ(green, inside) << x << "," << y;
    }
  }
  EXPECT_TRUE(direct.empty());
}

}  // namespace
}  // namespace plimo::cli::tui

namespace plimo::cli::tui {
namespace {

// With a graphics protocol the picture is on the screen already: its cells are left to it and
// the rest of the box is cleared.
TEST(Preview, CellsUnderAPrintedPictureAreSkipped) {
  Folder folder("/p", 1);
  test::add_file(folder, {.name = "a.jpg", .thumbnail = "/t/a.avif"});
  // Static, so that the lambda below can use it without a capture and the pointer it returns stays
  // valid while the previewer exists.
  static const auto kitty = term::ImagePrinter::with_protocol(term::GraphicsProtocol::Kitty);
  ASSERT_TRUE(kitty);
  const Previewer previewer{[](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
                              return Picture{20, 40, std::vector<std::uint8_t>(20 * 40 * 4, 128)};
                            },
                            []() -> term::Result<const term::ImagePrinter*> { return &*kitty; },
                            [] {
                              return term::CellSize{10, 20};
                            }};
  term::Buffer buffer(term::Rect{0, 0, 22, 6});
  buffer.set_string(1, 1, "left over text here", {});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  PreviewWidget{folder.files()[0], false}.render(buffer.area(), frame, previewer);
  // Terminal positions count from 1 while the buffer counts from 0, so the corner at column 9, row
  // 1 is written as 2;10.
  EXPECT_NE(direct.find("\x1b[2;10H"), std::string::npos);  // row 2, column 10: centred
  for (std::uint16_t y = 1; y <= 4; ++y) {
    for (std::uint16_t x = 1; x <= 20; ++x) {
      const term::Cell& cell = buffer.at(x, y);
      EXPECT_EQ(cell.skip, x >= 9 && x < 13) << x << "," << y;
      if (!cell.skip) {
        EXPECT_EQ(cell.symbol, " ") << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace plimo::cli::tui

namespace plimo::cli::tui {
namespace {

// A picture sent in pixels stays on the screen: the next frames of the same file send nothing,
// and another file's picture replaces it after the protocol's removal bytes.
TEST(Preview, APictureOnTheScreenIsNotSentAgain) {
  Folder folder("/p", 1);
  test::add_file(folder, {.name = "a.jpg", .thumbnail = "/t/a.avif"});
  test::add_file(folder, {.name = "b.jpg", .thumbnail = "/t/b.avif"});
  static const auto kitty = term::ImagePrinter::with_protocol(term::GraphicsProtocol::Kitty);
  ASSERT_TRUE(kitty);
  const Previewer previewer{[](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
                              return Picture{20, 40, std::vector<std::uint8_t>(20 * 40 * 4, 128)};
                            },
                            []() -> term::Result<const term::ImagePrinter*> { return &*kitty; },
                            [] {
                              return term::CellSize{10, 20};
                            }};
  term::Screen screen(-1, term::Rect{0, 0, 22, 6});
  screen.set_picture_cleanup("<remove pictures>");
  // Returns the bytes that the screen would send for one frame. A failed prepare also yields "",
  // which the second frame below would take for success, so the failure is reported here.
  const auto frame_of = [&](const File& file) {
    auto bytes = screen.prepare([&](term::Frame& frame) {
      PreviewWidget{file, false}.render(frame.area(), frame, previewer);
    });
    EXPECT_TRUE(bytes);
    return bytes.value_or("");
  };
  const File& a = folder.files()[0];
  const File& b = folder.files()[1];
  // ESC _ G opens a command of the kitty protocol, so finding it means that a picture is sent.
  EXPECT_NE(frame_of(a).find("\x1b_G"), std::string::npos);
  EXPECT_EQ(frame_of(a), "");
  const std::string next = frame_of(b);
  // Removal has to come first; after the new picture it would take that one away too.
  EXPECT_TRUE(next.starts_with("<remove pictures>")) << next;
  EXPECT_NE(next.find("\x1b_G"), std::string::npos);
}

}  // namespace
}  // namespace plimo::cli::tui

namespace plimo::cli::tui {
namespace {

using std::chrono::milliseconds;

// The picture is drawn once the preview has asked for the same file for the still time, by the
// injected clock; meanwhile the box stays empty, the wait says when to draw again, and nothing is
// decoded. Coming back to a file starts its wait anew.
TEST(Preview, DrawsThePictureOnlyOnceTheSameFileWasAskedForAMoment) {
  Folder folder("/p", 1);
  test::add_file(folder, {.name = "a.jpg", .thumbnail = "/t/a.avif"});
  test::add_file(folder, {.name = "b.jpg", .thumbnail = "/t/b.avif"});
  std::vector<std::string> loads;
  Previewer previewer = test::previewer_with(
      [&loads](const Utf8Path& path, std::optional<PixelSize>) -> PictureResult {
        loads.push_back(path.native());
        Picture picture{4, 4, {}};
        for (int i = 0; i < 16; ++i) picture.rgba.insert(picture.rgba.end(), {0, 200, 0, 255});
        return picture;
      });
  const PictureWait::Clock::time_point start{};
  milliseconds now{0};
  previewer.still = milliseconds(30);
  previewer.clock = [&] { return start + now; };

  struct Step {
    milliseconds at;
    std::size_t file;
    bool drawn;
    std::optional<milliseconds> due;  // when the wait says to draw again
  };

  // File 0 is asked for at 0, so it is due at 30: 29 is too early and 30 is enough. At 500 it is
  // still shown without a new wait. File 1 at 510 would be due at 540, but at 520 the choice
  // returns to file 0, which counts from there and is due at 550, although it was drawn before.
  const Step steps[] = {
      {milliseconds(0), 0, false, milliseconds(30)},
      {milliseconds(29), 0, false, milliseconds(30)},
      {milliseconds(30), 0, true, std::nullopt},
      {milliseconds(500), 0, true, std::nullopt},
      {milliseconds(510), 1, false, milliseconds(540)},
      {milliseconds(520), 0, false, milliseconds(550)},
      {milliseconds(549), 0, false, milliseconds(550)},
      {milliseconds(550), 0, true, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    now = step.at;
    // The wait belongs to the previewer and outlasts the frame. Clearing the time first makes sure
    // that the value compared below was set by this frame.
    previewer.wait->due.reset();
    term::Buffer buffer(term::Rect{0, 0, 12, 6});
    std::string direct;
    term::Frame frame{buffer, direct, std::nullopt};
    PreviewWidget{folder.files()[step.file], false}.render(buffer.area(), frame, previewer);
    std::size_t green = 0;
    for (const term::Cell& cell : buffer.cells()) {
      if (cell.fg == term::Color::rgb(0, 200, 0) || cell.bg == term::Color::rgb(0, 200, 0)) ++green;
    }
    EXPECT_EQ(green > 0, step.drawn);
    if (!step.drawn) {
      EXPECT_TRUE(
          lines_are(rows(buffer, buffer.area()), {"┌Preview───┐", "│          │", "│          │",
                                                  "│          │", "│          │", "└──────────┘"}));
    }
    // due is a point in time, not a span; a frame that draws the picture leaves it unset, so no
    // further one is asked for.
    EXPECT_EQ(previewer.wait->due, step.due ? std::optional(start + *step.due) : std::nullopt);
  }
  // Decoded in the frames that draw it (a frame on its own keeps no picture), never for b.
  EXPECT_EQ(loads, (std::vector<std::string>(3, "/t/a.avif")));
}

}  // namespace
}  // namespace plimo::cli::tui
