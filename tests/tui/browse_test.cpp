#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <tuple>

#include "catalogue.hpp"
#include "tui/app.hpp"

namespace term {

// The protocol by its name in the tests' messages.
void PrintTo(GraphicsProtocol protocol, std::ostream* out);

}  // namespace term

namespace plimo::cli::tui {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kFiles = 100;
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kQuit = "\x11";  // Ctrl+Q

std::string file_name(std::size_t index) { return fmt::format("f{:03}", index); }

// Each file's picture is a flat colour of its own.
std::array<std::uint8_t, 3> colour_of(std::size_t index) {
  return {static_cast<std::uint8_t>(index * 2), static_cast<std::uint8_t>(250 - index * 2), 90};
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Where each picture sent in pixels starts in the bytes written: kitty's transmission with its
// placement, or a sixel image's DCS introducer.
std::vector<std::size_t> picture_starts(std::string_view bytes, term::GraphicsProtocol protocol) {
  std::vector<std::size_t> starts;
  const std::string_view start = protocol == term::GraphicsProtocol::Kitty ? "a=T" : "\x1bP";
  for (std::size_t at = bytes.find(start); at != std::string_view::npos;
       at = bytes.find(start, at + 1)) {
    if (protocol == term::GraphicsProtocol::Sixel) {
      // A sixel DCS is ESC P, numeric parameters, then 'q'.
      const std::size_t q = bytes.find_first_not_of("0123456789;", at + 2);
      if (q == std::string_view::npos || bytes[q] != 'q') continue;
    }
    starts.push_back(at);
  }
  return starts;
}

// Three pixels of a colour in kitty's base64 payload (RGBA, so 12 bytes: 16 characters with no
// padding, which a flat picture repeats).
std::string kitty_pixels(std::array<std::uint8_t, 3> colour) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), {colour[0], colour[1], colour[2], 255});
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::uint32_t group =
        std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kDigits[(group >> shift) & 63];
  }
  return text;
}

// How the Down keys come once the first file's picture is drawn: all at once, or as a held key
// repeats, the next one as soon as the loop has read the last (its clock has then moved 10 ms
// at most, never the 30 ms a picture waits for).
struct Keys {
  std::size_t downs;
  enum class Coming : std::uint8_t { AtOnce, Held } coming;
};

std::string_view protocol_name(term::GraphicsProtocol protocol) {
  constexpr std::string_view kNames[] = {"Symbols", "Kitty", "Iterm2", "Sixel"};
  return kNames[static_cast<int>(protocol)];
}

void PrintTo(const Keys& keys, std::ostream* out) {
  *out << keys.downs << (keys.coming == Keys::Coming::AtOnce ? " at once" : " held");
}

using Case = std::tuple<term::GraphicsProtocol, Keys>;

// The browser's loop over one collection of files with thumbnails, drawing on a 120 x 30 screen
// into a memory file, its keys from a pipe, its clock advancing 10 ms each time it is read.
// Asking for a picture is what moves the test on: the first file's picture starts the keys, and
// any other file's sends the quit key, so the loop ends once it drew a second picture.
class BrowseTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(keys_, O_CLOEXEC), 0);
    output_ = memfd_create("screen", MFD_CLOEXEC);
    ASSERT_GE(output_, 0);
    Folder& root = catalogue_.root(0);
    root.files_mut().reserve(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
      test::add_file(root,
                     {.name = file_name(i) + ".jpg", .thumbnail = "/t/" + file_name(i) + ".avif"});
    }
    static const auto kitty = term::ImagePrinter::with_protocol(term::GraphicsProtocol::Kitty);
    static const auto sixel = term::ImagePrinter::with_protocol(term::GraphicsProtocol::Sixel);
    static const auto symbols = term::ImagePrinter::with_protocol(term::GraphicsProtocol::Symbols);
    const term::GraphicsProtocol protocol = std::get<0>(GetParam());
    const auto& made = protocol == term::GraphicsProtocol::Kitty   ? kitty
                       : protocol == term::GraphicsProtocol::Sixel ? sixel
                                                                   : symbols;
    ASSERT_TRUE(made);
    printer_ = &*made;
  }

  void TearDown() override {
    for (const int fd : {keys_[0], keys_[1], output_}) {
      if (fd >= 0) close(fd);
    }
  }

  void send(std::string_view bytes) const {
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Runs the loop until it quits; the keys start once the first file's picture is asked for.
  void browse_with(Keys keys) {
    std::string burst;
    if (keys.coming == Keys::Coming::AtOnce) {
      for (std::size_t i = 0; i < keys.downs; ++i) burst += kDown;
    }
    std::size_t held = keys.coming == Keys::Coming::Held ? keys.downs : 0;
    // The first held key comes with the picture, for the loop waits for input alone then.
    const auto hold = [this, &held] {
      int unread = 0;
      if (held == 0 || ioctl(keys_[0], FIONREAD, &unread) != 0 || unread > 0) return;
      send(kDown);
      --held;
    };
    Previewer previewer{
        [this, burst, hold](const Utf8Path& path, std::optional<PixelSize>) -> PictureResult {
          loads_.push_back(path.native());
          send(loads_.size() == 1 ? std::string_view(burst) : kQuit);
          if (loads_.size() == 1) hold();
          const std::string name = std::filesystem::path(path.native()).stem().native();
          const auto colour = colour_of(std::stoul(name.substr(1)));
          Picture picture{40, 30, {}};
          for (int i = 0; i < 40 * 30; ++i) {
            picture.rgba.insert(picture.rgba.end(), {colour[0], colour[1], colour[2], 255});
          }
          return picture;
        },
        [this]() -> term::Result<const term::ImagePrinter*> { return printer_; },
        [] {
          return term::CellSize{10, 20};
        },
        // The loop asks for these once a frame.
        [this] {
          ++frames_;
          return printer_->cleanup();
        }};
    previewer.still = milliseconds(30);
    previewer.clock = [this, hold] {
      now_ += milliseconds(10);
      if (!loads_.empty()) hold();
      // A loop that never asks for a second picture still ends, and the test fails on what it
      // drew.
      if (++clock_reads_ == 1000) send(kQuit);
      return PictureWait::Clock::time_point{} + now_;
    };
    App app(catalogue_.database(), previewer, Clipboard(-1));
    app.start();
    term::Screen screen(output_, term::Rect{0, 0, 120, 30});
    term::EventReader reader(keys_[0]);
    const RunResult result = browse(app, screen, reader, previewer);
    ASSERT_TRUE(result) << result.error();
    screen_ = screen.last_frame();
    const off_t size = lseek(output_, 0, SEEK_END);
    bytes_.resize(static_cast<std::size_t>(size));
    ASSERT_EQ(pread(output_, bytes_.data(), bytes_.size(), 0), size);
  }

  // The cells inside the preview's box left to a picture sent in pixels, and those in the colour
  // of a file's picture.
  std::size_t cells_in_preview(const std::function<bool(const term::Cell&)>& counted) const {
    std::size_t cells = 0;
    for (std::uint16_t y = 1; y < 16; ++y) {
      for (std::uint16_t x = 37; x < 119; ++x) {
        if (counted(screen_.at(x, y))) ++cells;
      }
    }
    return cells;
  }

  std::size_t skipped_cells() const {
    return cells_in_preview([](const term::Cell& cell) { return cell.skip; });
  }

  std::size_t cells_of(std::size_t index) const {
    const auto [red, green, blue] = colour_of(index);
    const term::Color colour = term::Color::rgb(red, green, blue);
    return cells_in_preview(
        [colour](const term::Cell& cell) { return cell.fg == colour || cell.bg == colour; });
  }

  test::Catalogue catalogue_{{"one"}};
  int keys_[2] = {-1, -1};
  int output_ = -1;
  const term::ImagePrinter* printer_ = nullptr;
  std::vector<std::string> loads_;
  milliseconds now_{0};
  int clock_reads_ = 0;
  std::size_t frames_ = 0;
  term::Buffer screen_;
  std::string bytes_;
};

// Down keys, a burst of them all read before the next frame (60 in one read; 2,000 over several
// reads, one escape sequence cut between two) or a held key's, one a frame: the frames show the
// file each key led to, and the last one shows the last file, whose picture alone is decoded
// and sent, once. The first file's picture is taken away by the first frame after the keys, and
// nothing is drawn over the last one.
TEST_P(BrowseTest, KeysThatPassOverFilesDrawThePictureOfTheLastOnly) {
  const auto [protocol, keys] = GetParam();
  browse_with(keys);
  const std::size_t last = std::min(keys.downs, kFiles - 1);

  EXPECT_EQ(loads_, (std::vector<std::string>{"/t/f000.avif", "/t/" + file_name(last) + ".avif"}));
  const std::string shown = fmt::format("{}", fmt::join(test::rows(screen_, screen_.area()), "\n"));
  EXPECT_NE(shown.find("┌File - " + file_name(last) + "─"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/one/" + file_name(last) + ".jpg "), std::string::npos) << shown;
  if (keys.coming == Keys::Coming::AtOnce) {
    EXPECT_LT(frames_, 10u) << "the keys read together make one frame, not one each";
  } else {
    EXPECT_GT(frames_, keys.downs) << "a key read alone makes a frame";
  }

  if (protocol == term::GraphicsProtocol::Symbols) {
    EXPECT_GT(cells_of(last), 0u);
    EXPECT_EQ(cells_of(0), 0u);
    EXPECT_EQ(bytes_.find("\x1b_G"), std::string::npos);
    EXPECT_TRUE(picture_starts(bytes_, term::GraphicsProtocol::Sixel).empty());
    return;
  }
  EXPECT_GT(skipped_cells(), 0u);
  const std::vector<std::size_t> starts = picture_starts(bytes_, protocol);
  ASSERT_EQ(starts.size(), 2u) << "one picture for the first file, one for the last";
  const std::string_view between =
      std::string_view(bytes_).substr(starts[0], starts[1] - starts[0]);
  const std::string_view final_picture = std::string_view(bytes_).substr(starts[1]);
  if (protocol == term::GraphicsProtocol::Kitty) {
    // Once by the frame after the first key, which leaves no cells to a picture, and once
    // before the last picture is sent.
    EXPECT_EQ(count(between, "\x1b_Ga=d,d=a\x1b\\"), 2u);
    EXPECT_EQ(count(final_picture, "a=d"), 0u) << "the last picture stays";
    EXPECT_NE(final_picture.find(kitty_pixels(colour_of(last))), std::string::npos);
    EXPECT_EQ(final_picture.find(kitty_pixels(colour_of(0))), std::string::npos);
  }
}

std::string case_name(const testing::TestParamInfo<Case>& tested) {
  const auto& [protocol, keys] = tested.param;
  return fmt::format("{}{}{}", protocol_name(protocol), keys.downs,
                     keys.coming == Keys::Coming::AtOnce ? "AtOnce" : "Held");
}

INSTANTIATE_TEST_SUITE_P(Protocols, BrowseTest,
                         testing::Combine(testing::Values(term::GraphicsProtocol::Kitty,
                                                          term::GraphicsProtocol::Sixel,
                                                          term::GraphicsProtocol::Symbols),
                                          testing::Values(Keys{60, Keys::Coming::AtOnce},
                                                          Keys{2000, Keys::Coming::AtOnce},
                                                          Keys{40, Keys::Coming::Held})),
                         case_name);

}  // namespace
}  // namespace plimo::cli::tui

namespace term {

void PrintTo(GraphicsProtocol protocol, std::ostream* out) {
  *out << plimo::cli::tui::protocol_name(protocol);
}

}  // namespace term
