#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real program in a tmux pane: a shell on its own tmux server, in a throwaway home with a
// catalogue of three photos, two of them with a position.
class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::has_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    const char* program = std::getenv("PLIMO_CLI");
    ASSERT_NE(program, nullptr) << "PLIMO_CLI names the program under test";
    program_ = program;
    fs::create_directories(home_ / "photos/trip");
    test::write_jpeg(home_ / "photos/trip/paris.jpg", 32, 24);
    test::tag_image(home_ / "photos/trip/paris.jpg",
                    {"2021:07:04 10:00:00", test::ExifTags::Gps{48.8566, 2.3522, {}}, {}});
    test::write_jpeg(home_ / "photos/lyon.jpg", 32, 24);
    test::tag_image(home_ / "photos/lyon.jpg",
                    {"2021:07:05 10:00:00", test::ExifTags::Gps{45.7640, 4.8357, {}}, {}});
    test::write_jpeg(home_ / "photos/plain.jpg", 24, 32);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-n", "Test"},
          {"add", "-n", "Holidays", "-p", (home_ / "photos").native()},
          {"update", "-n", "Holidays"}}) {
      std::vector<std::string> argv{program_};
      argv.insert(argv.end(), args.begin(), args.end());
      ASSERT_EQ(test::run_process(argv, environment()).status, 0) << args[0];
    }
    socket_ = "plimo-e2e-" + std::to_string(getpid());
    ASSERT_EQ(
        tmux({"new-session", "-d", "-x", "110", "-y", "32", "-e", "HOME=" + home_.path().native(),
              "-e", "XDG_DATA_HOME=" + (home_ / "data").native(), "-e",
              "XDG_CACHE_HOME=" + (home_ / "cache").native(), "-e", "PLIMO_BACKTRACE=1", "env",
              "PS1=$ ", "bash", "--norc", "--noprofile"})
            .status,
        0);
    started_ = true;
    send_text("echo before-the-browser");
    send_keys({"Enter"});
    ASSERT_TRUE(wait_for("before-the-browser\n$"));
  }

  void TearDown() override {
    if (started_) (void)tmux({"kill-server"});
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", home_.path().native()},
            {"XDG_DATA_HOME", (home_ / "data").native()},
            {"XDG_CACHE_HOME", (home_ / "cache").native()},
            {"PLIMO_BACKTRACE", "1"}};
  }

  test::ProcessResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return test::run_process(args);
  }

  void send_keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_EQ(tmux(args).status, 0);
  }

  void send_text(const std::string& text) const {
    ASSERT_EQ(tmux({"send-keys", "-t", "0", "-l", text}).status, 0);
  }

  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "0"}).out; }

  // Polls the pane until it shows the text, for a few seconds at most.
  ::testing::AssertionResult wait_for(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
      shown = screen();
      if (shown.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\":\n" << shown;
  }

  void start_browser() {
    send_text(program_ + " open");
    send_keys({"Enter"});
    ASSERT_TRUE(wait_for("┌Tree"));
  }

  // After the browser: the shell's screen is back, with the text from before, and the
  // terminal echoes typed lines again.
  void expect_shell_restored() {
    ASSERT_TRUE(wait_for("before-the-browser"));
    EXPECT_EQ(screen().find("┌Tabs"), std::string::npos);
    send_text("echo cooked-$((20+22))");
    send_keys({"Enter"});
    EXPECT_TRUE(wait_for("echo cooked-$((20+22))\ncooked-42"));
  }

  test::TempDir home_;
  std::string program_;
  std::string socket_;
  bool started_ = false;
};

TEST_F(BrowserTest, WalksTheTreeFiltersByCityAndQuitsWithEsc) {
  start_browser();
  EXPECT_TRUE(wait_for("│>> ▶ trip"));
  send_keys({"Right", "Down"});
  EXPECT_TRUE(wait_for("│>>     paris"));
  EXPECT_TRUE(wait_for("┌File - paris"));

  send_keys({"C-Right"});
  ASSERT_TRUE(wait_for("┌Filters"));
  EXPECT_TRUE(wait_for("0 / 3"));
  send_keys({"Tab"});
  for (int i = 0; i < 6; ++i) send_keys({"Down"});
  send_text("Lyon");
  EXPECT_TRUE(wait_for("0 / 1"));
  EXPECT_TRUE(wait_for("│>>City         Lyon"));
  send_keys({"Tab", "Down"});
  EXPECT_TRUE(wait_for("1 / 1"));
  EXPECT_TRUE(wait_for("┌File - lyon"));

  send_keys({"Escape"});
  expect_shell_restored();
}

TEST_F(BrowserTest, RedrawsOnResizeAndIgnoresPastedText) {
  start_browser();
  send_keys({"C-Right"});
  ASSERT_TRUE(wait_for("┌Filters"));
  ASSERT_EQ(tmux({"set-buffer", "-b", "typed", "Paris\x11"}).status, 0);
  ASSERT_EQ(tmux({"paste-buffer", "-p", "-b", "typed", "-t", "0"}).status, 0);
  send_keys({"Tab"});
  send_text("7");  // typed after the paste: the paste is all in before it
  EXPECT_TRUE(wait_for("│>>Year         7 "));
  EXPECT_TRUE(wait_for("0 / 0"));

  ASSERT_EQ(tmux({"resize-window", "-t", "0", "-x", "80", "-y", "24"}).status, 0);
  std::string border = "└";
  for (int i = 0; i < 78; ++i) border += "─";
  EXPECT_TRUE(wait_for(border + "┘\n^q [Quit]"));
  send_keys({"Escape"});
  expect_shell_restored();
}

// A damaged row among the files the browser reads after its first frame ends the browser, on
// the shell's screen given back, with the error and the exit status `list` gives.
TEST_F(BrowserTest, ADamagedRowEndsTheBrowserWithTheErrorEveryCommandGives) {
  ASSERT_TRUE(test::query_rows(home_ / "data/plimo/collections.db3",
                               "UPDATE Files SET duration = -1 WHERE filename = 'paris.jpg'")
                  .empty());
  const auto list = test::run_process({program_, "list"}, environment());
  ASSERT_EQ(list.status, 1);
  ASSERT_NE(list.err.find("Invalid column duration: negative"), std::string::npos) << list.err;
  send_text(program_ + " open; echo status=$?");
  send_keys({"Enter"});
  ASSERT_TRUE(wait_for("status=1"));
  const std::string shown = screen();
  std::size_t start = 0;
  while (start < list.err.size()) {
    const std::size_t end = std::min(list.err.find('\n', start), list.err.size());
    std::string line = list.err.substr(start, end - start);
    // A log line starts with the time of day, which may have moved on by the time the browser
    // runs.
    if (line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ') line.erase(0, 9);
    if (!line.empty()) {
      EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
    start = end + 1;
  }
  expect_shell_restored();
}

// Keys sent together, as a held key sends them, over a collection of photos with thumbnails:
// the browser ends on the last file, with its details and its picture (half blocks in tmux).
TEST_F(BrowserTest, ABurstOfKeysEndsOnTheLastFileWithItsPicture) {
  constexpr int kPhotos = 30;
  for (int i = 0; i < kPhotos; ++i) {
    test::write_jpeg_pixels(home_ / "burst" / fmt::format("shot-{:02}.jpg", i), 64, 48,
                            test::photo_pixels(64, 48, static_cast<unsigned>(i)));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "-n", "Burst", "-p", (home_ / "burst").native()},
        {"update", "-n", "Burst"},
        {"thumbnails", "-n", "Burst"}}) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(test::run_process(argv, environment()).status, 0) << args[0];
  }
  start_browser();
  send_keys({"PageDown"});
  ASSERT_TRUE(wait_for("┌File - shot-00"));
  std::vector<std::string> keys(kPhotos - 5, "Down");
  send_keys(keys);
  EXPECT_TRUE(wait_for("│>>   shot-25"));
  EXPECT_TRUE(wait_for("┌File - shot-25"));
  // The picture: half blocks in the preview's box, which starts on the second row.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string pane;
  bool drawn = false;
  while (!drawn && std::chrono::steady_clock::now() < deadline) {
    pane = tmux({"capture-pane", "-p", "-t", "0"}).out;
    const std::size_t second_row = pane.find('\n') + 1;
    const std::string row = pane.substr(second_row, pane.find('\n', second_row) - second_row);
    drawn = row.find("▀") != std::string::npos || row.find("▄") != std::string::npos;
    if (!drawn) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(drawn) << pane;
  EXPECT_NE(pane.find("┌File - shot-25"), std::string::npos) << pane;
  send_keys({"Escape"});
  expect_shell_restored();
}

TEST_F(BrowserTest, QuitsWithCtrlQ) {
  start_browser();
  send_keys({"C-q"});
  expect_shell_restored();
}

}  // namespace
}  // namespace plimo

namespace plimo {
namespace {

// chafa (and the GLib under it) and libavif are opened at the first picture; commands that
// show none never load them.
TEST(BrowserStartUp, HelpAndListDoNotLoadThePictureLibraries) {
  const char* program = std::getenv("PLIMO_CLI");
  ASSERT_NE(program, nullptr);
  test::TempDir home;
  const std::map<std::string, std::string> environment{
      {"HOME", home.path().native()},
      {"XDG_DATA_HOME", (home / "data").native()},
      {"XDG_CACHE_HOME", (home / "cache").native()},
      {"LD_DEBUG", "libs"}};
  ASSERT_EQ(test::run_process({program, "init", "-n", "Test"}, environment).status, 0);
  for (const char* command : {"--help", "list"}) {
    const auto result = test::run_process({program, command}, environment);
    EXPECT_NE(result.err.find("calling init"), std::string::npos) << "LD_DEBUG had no effect";
    EXPECT_EQ(result.err.find("libchafa"), std::string::npos) << command;
    EXPECT_EQ(result.err.find("libavif"), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace plimo

namespace plimo {
namespace {

// Without a terminal the browser cannot start; that is a failure with the system's words,
// not a silent success.
TEST(BrowserStartUp, OpenWithoutATerminalFails) {
  const char* program = std::getenv("PLIMO_CLI");
  ASSERT_NE(program, nullptr);
  test::TempDir home;
  fs::create_directories(home / "photos");
  const std::map<std::string, std::string> environment{
      {"HOME", home.path().native()},
      {"XDG_DATA_HOME", (home / "data").native()},
      {"XDG_CACHE_HOME", (home / "cache").native()}};
  ASSERT_EQ(test::run_process({program, "init", "-n", "Test"}, environment).status, 0);
  ASSERT_EQ(
      test::run_process({program, "add", "-n", "A", "-p", (home / "photos").native()}, environment)
          .status,
      0);
  const auto result = test::run_process({program, "open"}, environment);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: Cannot read the terminal mode: "), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace plimo
