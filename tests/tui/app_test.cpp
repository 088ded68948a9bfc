#include "tui/app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "catalogue.hpp"

namespace plimo::cli::tui {
namespace {

using term::KeyCode;
using term::KeyEvent;
using term::KeyModifiers;
using test::lines_are;
using test::rows;

KeyEvent key(KeyCode code, KeyModifiers modifiers = KeyModifiers::None,
             term::KeyEventKind kind = term::KeyEventKind::Press) {
  KeyEvent event;
  event.code = code;
  event.modifiers = modifiers;
  event.kind = kind;
  return event;
}

KeyEvent ch(char32_t c, KeyModifiers modifiers = KeyModifiers::None,
            term::KeyEventKind kind = term::KeyEventKind::Press) {
  KeyEvent event = key(KeyCode::Char, modifiers, kind);
  event.character = c;
  return event;
}

constexpr auto kCtrl = KeyModifiers::Control;

// The browser over one collection of two files; the clipboard is the terminal's (OSC 52),
// caught in a pipe.
class AppTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_EQ(pipe2(clipboard_, O_NONBLOCK), 0);
    test::add_file(catalogue_.root(0), {.name = "a.jpg"});
    test::add_file(catalogue_.root(0), {.name = "b.jpg"});
    app_.emplace(catalogue_.database(), previewer_, Clipboard(clipboard_[1]));
    app_->start();
  }

  void TearDown() override {
    close(clipboard_[0]);
    close(clipboard_[1]);
  }

  std::string clipboard() const {
    char bytes[4096];
    const ssize_t got = read(clipboard_[0], bytes, sizeof bytes);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
  }

  std::vector<std::string> screen(std::uint16_t width = 120, std::uint16_t height = 24) {
    term::Buffer buffer(term::Rect{0, 0, width, height});
    std::string direct;
    term::Frame frame{buffer, direct, std::nullopt};
    app_->draw(frame);
    last_ = buffer;
    return rows(buffer, buffer.area());
  }

  test::Catalogue catalogue_{{"one"}};
  Previewer previewer_ = test::no_pictures();
  int clipboard_[2] = {-1, -1};
  std::optional<App> app_;
  term::Buffer last_;
};

TEST_F(AppTest, TabBarAndHelpLine) {
  const auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  auto lines = screen();
  EXPECT_TRUE(
      lines_are({lines.end() - 4, lines.end()},
                {"┌Tabs" + repeat("─", 114) + "┐",
                 "│ Navigator │ Search" + std::string(99, ' ') + "│", "└" + repeat("─", 118) + "┘",
                 "^q [Quit] ^c [Copy] ^o [Open] ^h [Change resolution] ^s [Select] ^←→ "
                 "[Change tab] ↟↡ [Change collection] ←↑→↓⏎ [Nav]" +
                     std::string(4, ' ')}));
  EXPECT_EQ(last_.at(2, 21).fg, term::colors::kYellow);  // Navigator, the current tab
  // The rest of the bar in the terminal's own foreground, which reads on a light background
  // as on a dark one; the help entries bring their own foreground to their background.
  EXPECT_EQ(last_.at(14, 21).fg, term::colors::kReset);  // Search
  EXPECT_EQ(last_.at(0, 20).fg, term::colors::kReset);   // the box too
  EXPECT_EQ(last_.at(0, 23).bg, term::colors::kBlue);    // "^q [Quit]"
  EXPECT_EQ(last_.at(0, 23).fg, term::colors::kWhite);
  EXPECT_EQ(last_.at(9, 23).bg, term::colors::kReset);  // the space between entries
  EXPECT_FALSE(has(last_.at(2, 21).modifier, term::Modifier::Reversed));

  app_->on_key(key(KeyCode::Right, kCtrl));
  lines = screen(60, 24);
  EXPECT_EQ(lines.back(), "^q [Quit] ^c [Copy] ^o [Open] ^h [Change resolution] ^s [Sel");
  EXPECT_EQ(last_.at(14, 21).fg, term::colors::kYellow);
}

// On a light background nothing is drawn in yellow, which fades into it: the current tab and the
// details' header take the dark amber of light backgrounds, in both tabs.
TEST_F(AppTest, NoYellowTextOnALightBackground) {
  Previewer light = test::no_pictures();
  light.shade = term::Shade::Light;
  App app(catalogue_.database(), light, Clipboard(clipboard_[1]));
  app.start();
  for (const bool search_tab : {false, true}) {
    SCOPED_TRACE(search_tab ? "search" : "navigator");
    if (search_tab) app.on_key(key(KeyCode::Right, kCtrl));
    term::Buffer buffer(term::Rect{0, 0, 120, 24});
    std::string direct;
    term::Frame frame{buffer, direct, std::nullopt};
    app.draw(frame);
    std::size_t amber = 0;
    for (std::uint16_t y = 0; y < 24; ++y) {
      for (std::uint16_t x = 0; x < 120; ++x) {
        EXPECT_NE(buffer.at(x, y).fg, term::colors::kYellow) << x << "," << y;
        if (buffer.at(x, y).fg == term::Color::indexed(130)) ++amber;
      }
    }
    const std::uint16_t tab_x = search_tab ? 14 : 2;
    EXPECT_EQ(buffer.at(tab_x, 21).fg, term::Color::indexed(130));
    // The tab's name, and in the navigator the header's "Description" and "Value" (the search
    // shows details only once a result is chosen).
    const std::size_t expected = search_tab ? 6 : 9 + 11 + 5;
    EXPECT_GE(amber, expected);
  }
}

TEST_F(AppTest, KeysByModifierTable) {
  EXPECT_EQ(app_->on_key(key(KeyCode::Up, kCtrl)), App::Outcome::Continue);
  EXPECT_EQ(app_->on_key(key(KeyCode::Esc, kCtrl)), App::Outcome::Continue);
  app_->on_key(key(KeyCode::Right, kCtrl, term::KeyEventKind::Release));
  EXPECT_EQ(app_->current_tab(), 0u);
  app_->on_key(key(KeyCode::Left, kCtrl));
  EXPECT_EQ(app_->current_tab(), 1u);

  // In the search tab, Ctrl+Shift+C, Alt+x and Shift+X type their characters; a repeat or a
  // release types nothing.
  app_->on_key(ch(U'C', kCtrl | KeyModifiers::Shift));
  app_->on_key(ch(U'x', KeyModifiers::Alt));
  app_->on_key(ch(U'X', KeyModifiers::Shift));
  app_->on_key(ch(U'y', KeyModifiers::None, term::KeyEventKind::Repeat));
  app_->on_key(ch(U'z', KeyModifiers::None, term::KeyEventKind::Release));
  EXPECT_EQ(app_->search().filter().fields[0].text, "CxX");
  EXPECT_EQ(clipboard(), "");

  EXPECT_EQ(app_->on_key(key(KeyCode::Esc)), App::Outcome::Quit);
  EXPECT_EQ(app_->on_key(ch(U'q', kCtrl)), App::Outcome::Quit);
}

TEST_F(AppTest, CopyGoesToTheClipboardOnlyWhenTheTabHasText) {
  app_->on_key(key(KeyCode::Right, kCtrl));
  app_->on_key(ch(U'c', kCtrl));  // no row selected: the clipboard keeps what it held
  EXPECT_EQ(clipboard(), "");
  app_->on_key(key(KeyCode::BackTab, KeyModifiers::Shift));
  app_->on_key(key(KeyCode::Down));
  app_->on_key(ch(U'c', kCtrl));
  EXPECT_EQ(clipboard(), osc52(catalogue_.dir() + "/one/a.jpg"));
}

TEST_F(AppTest, EachTabKeepsItsStateAcrossSwitches) {
  app_->on_key(key(KeyCode::Down));
  const term::TreePath selected = app_->tree().tree_state().selected;
  app_->on_key(key(KeyCode::Right, kCtrl));
  app_->on_key(key(KeyCode::Down));
  app_->on_key(key(KeyCode::Right, kCtrl));
  EXPECT_EQ(app_->tree().tree_state().selected, selected);
}

// A catalogue written to disk: the collection's own files, a folder of files, a folder below
// a folder, and a folder whose files failed to read (so it holds nothing).
class LoadingTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto db = catalogue_.location().database;
    const std::string root =
        plimo::test::query_rows(db, "SELECT id FROM Folders WHERE collection IS NOT NULL").at(0);
    for (const std::string& sql : {
             "INSERT INTO Folders (id, name, parent) VALUES (50, 'trip', " + root +
                 "), (51, 'nested', " + root + "), (52, 'deep', 51), (53, 'void', " + root + ")",
             "INSERT INTO Files (filename, name, time, location_x, location_y, type, parent, "
             "res_x, res_y) VALUES ('b.jpg', 'b', 2000000000000000000, 48.85341, 2.3488, 0, " +
                 root + ", 4000, 3000), ('a.jpg', 'a', 1000000000000000000, NULL, NULL, 0, " +
                 root + ", NULL, NULL), ('t2.jpg', 't2', 5, 40.7128, -74.006, 0, 50, NULL, NULL)" +
                 ", ('t1.jpg', 't1', 5, NULL, NULL, 1, 50, NULL, NULL), ('d.jpg', 'd', 7, NULL, " +
                 "NULL, 0, 52, NULL, NULL)",
         }) {
      ASSERT_TRUE(plimo::test::query_rows(db, sql).empty()) << sql;
    }
  }

  // Runs `keys` on a browser over a catalogue loaded whole, and on one whose files are still
  // being read when the first key comes: every frame must be the same.
  void same_frames(const std::vector<KeyEvent>& keys) {
    auto whole = Database::open(catalogue_.location(), FileLoading::Every);
    auto later = Database::open(catalogue_.location(), FileLoading::Later);
    ASSERT_TRUE(whole && later);
    ASSERT_TRUE(later->files_pending());
    App loaded(*whole, previewer_, Clipboard(-1));
    loaded.start();
    App loading(*later, previewer_, Clipboard(-1));
    loading.load_files(*later);
    loading.start();
    ASSERT_TRUE(loading.loading());

    const auto frame = [](App& app, std::uint16_t width = 170) {
      term::Buffer buffer(term::Rect{0, 0, width, 20});
      std::string direct;
      term::Frame drawn{buffer, direct, std::nullopt};
      app.draw(drawn);
      return rows(buffer, buffer.area());
    };
    // The first frame: the same but for the counter at the end of the help line.
    std::vector<std::string> expected = frame(loaded);
    std::vector<std::string> first = frame(loading);
    EXPECT_NE(first.back().find("Loading files"), std::string::npos) << first.back();
    // Where the keys' help alone fills the line, the counter is still on show.
    const std::vector<std::string> narrow = frame(loading, 80);
    EXPECT_NE(narrow.back().find("Loading files"), std::string::npos) << narrow.back();
    EXPECT_TRUE(
        lines_are({first.begin(), first.end() - 1}, {expected.begin(), expected.end() - 1}));
    for (const KeyEvent& pressed : keys) {
      EXPECT_EQ(loading.on_key(pressed), loaded.on_key(pressed));
      EXPECT_FALSE(loading.loading());
      EXPECT_TRUE(lines_are(frame(loading), frame(loaded)));
    }
  }

  test::Catalogue catalogue_{{"one"}};
  Previewer previewer_ = test::no_pictures();
};

TEST_F(LoadingTest, FirstFrameShowsTheTopLevelAndKeysWaitForEveryFile) {
  // Into the folders: trip's two files, then the nested folder's own folder.
  same_frames({key(KeyCode::Right), key(KeyCode::Down), key(KeyCode::Down), key(KeyCode::Down),
               key(KeyCode::Right), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Down),
               key(KeyCode::Down)});
  // The search tab's list, from its first key: every file, then those of a city.
  same_frames({key(KeyCode::Right, kCtrl), key(KeyCode::Tab), key(KeyCode::Tab), key(KeyCode::Down),
               key(KeyCode::Tab), key(KeyCode::Tab), key(KeyCode::Down)});
  std::vector<KeyEvent> city = {key(KeyCode::Right, kCtrl), key(KeyCode::Tab)};
  for (int i = 0; i < 6; ++i) city.push_back(key(KeyCode::Down));
  for (const char32_t c : std::u32string(U"york")) city.push_back(ch(c));
  city.push_back(key(KeyCode::Tab));
  city.push_back(key(KeyCode::Down));
  same_frames(city);
}

TEST_F(LoadingTest, QuitDoesNotWaitAndACatalogueWithoutLaterFilesLoadsNothing) {
  auto later = Database::open(catalogue_.location(), FileLoading::Later);
  ASSERT_TRUE(later);
  App app(*later, previewer_, Clipboard(-1));
  app.load_files(*later);
  app.start();
  EXPECT_EQ(app.on_key(key(KeyCode::Esc)), App::Outcome::Quit);
  EXPECT_TRUE(app.loading());

  auto whole = Database::open(catalogue_.location(), FileLoading::Every);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->files_pending());
  App plain(*whole, previewer_, Clipboard(-1));
  plain.load_files(*whole);
  EXPECT_FALSE(plain.loading());
}

// Damaged rows among the files read after the first frame: the first frame shows, and then
// both the first key that needs the files and a quit end the browser with the very error a
// load that checks every row gives, the row earliest in time named.
TEST_F(LoadingTest, ADamagedLaterRowEndsTheBrowserWithTheErrorOfAWholeLoad) {
  const auto db = catalogue_.location().database;
  ASSERT_TRUE(plimo::test::query_rows(
                  db,
                  "INSERT INTO Files (filename, name, time, type, parent, duration) VALUES "
                  "('late.jpg', 'late', 9, 7, 52, NULL), ('early.jpg', 'early', 6, 0, 50, -1)")
                  .empty());
  auto whole = Database::open(catalogue_.location(), FileLoading::Every);
  ASSERT_FALSE(whole);
  const std::string expected = whole.error().to_debug_string();
  EXPECT_NE(expected.find("Invalid column duration: negative"), std::string::npos) << expected;

  for (const KeyEvent& pressed : {key(KeyCode::Down), key(KeyCode::Esc)}) {
    auto later = Database::open(catalogue_.location(), FileLoading::Later);
    ASSERT_TRUE(later) << later.error().to_debug_string();
    App app(*later, previewer_, Clipboard(-1));
    app.load_files(*later);
    app.start();
    term::Buffer buffer(term::Rect{0, 0, 170, 20});
    std::string direct;
    term::Frame frame{buffer, direct, std::nullopt};
    app.draw(frame);
    const std::vector<std::string> shown = rows(buffer, buffer.area());
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& line) {
      return line.find("trip") != std::string::npos;
    }));
    if (pressed.code == KeyCode::Esc) {
      EXPECT_EQ(app.on_key(pressed), App::Outcome::Quit);
      std::unique_ptr<FileLoad> load = app.take_load();
      ASSERT_NE(load, nullptr);
      const Status checked = load->check_rows();
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().to_debug_string(), expected);
    } else {
      EXPECT_EQ(app.on_key(pressed), App::Outcome::Failed);
      ASSERT_TRUE(app.failure());
      EXPECT_EQ(app.failure()->to_debug_string(), expected);
    }
  }
}

// A load that is told to stop (the browser quits while files are read) stops at the next row
// rather than reading the rest; left alone it reads every row.
TEST_F(LoadingTest, ReadingTheFilesStopsWhenTold) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped);
    auto later = Database::open(catalogue_.location(), FileLoading::Later);
    ASSERT_TRUE(later);
    ASSERT_GT(later->file_rows(), 1u);
    std::atomic<std::size_t> rows{0};
    const std::atomic<bool> stop{stopped};
    auto read = later->read_files(rows, stop);
    EXPECT_EQ(static_cast<bool>(read), !stopped);
    EXPECT_EQ(rows.load(), stopped ? 0 : later->file_rows());
  }
}

TEST(Osc52, EncodesTheTextInBase64) {
  EXPECT_EQ(osc52(""), "\x1b]52;c;\a");
  EXPECT_EQ(osc52("a"), "\x1b]52;c;YQ==\a");
  EXPECT_EQ(osc52("ab"), "\x1b]52;c;YWI=\a");
  EXPECT_EQ(osc52("/a/é\n"), "\x1b]52;c;L2Evw6kK\a");
}

}  // namespace
}  // namespace plimo::cli::tui
