#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image.hpp"
#include "model/collection.hpp"
#include "model/file.hpp"
#include "model/folder.hpp"
#include "probe.hpp"
#include "screen.hpp"
#include "store/duplicates.hpp"
#include "tui/picture.hpp"
#include "widgets/block.hpp"
#include "widgets/list.hpp"
#include "widgets/table.hpp"

namespace plimo::cli::tui {

// The browser's colours, chosen to read on dark and light terminals alike: text and borders
// are drawn in the terminal's own foreground, and every coloured background comes with a
// foreground of its own.
namespace palette {

// Black that stays black in bold: terminals that brighten bold text (xterm does by default) turn
// the ANSI black into grey, which reads badly on light green.
inline constexpr term::Color kBoldBlack = term::Color::indexed(16);

// The selected row of a list, a tree or a table: black on light green, in bold.
inline constexpr term::Style kSelected = term::Style{}
                                             .foreground(kBoldBlack)
                                             .background(term::colors::kLightGreen)
                                             .with(term::Modifier::Bold);

// A marked file: bright white on red.
inline constexpr term::Style kMarked =
    term::Style{}.foreground(term::colors::kWhite).background(term::colors::kRed);

// An entry of the help line: bright white on blue.
inline constexpr term::Style kHelpEntry =
    term::Style{}.foreground(term::colors::kWhite).background(term::colors::kBlue);

// Headings (the current tab, the details' header, the count of files being read): yellow on a
// dark background; on a light one, where yellow fades into white, dark amber (#af5f00), which
// the 256-colour palettes keep fixed.
[[nodiscard]] constexpr term::Color heading(term::Shade shade) {
  return shade == term::Shade::Light ? term::Color::indexed(130) : term::colors::kYellow;
}

}  // namespace palette

// "%A %d/%m/%Y %T": "Sunday 04/07/2021 10:00:00".
[[nodiscard]] std::string time_text(DateTime time);

// The largest units first, every part that is not zero: "1m 30s 500ms", "2days 1h", "0s".
[[nodiscard]] std::string duration_text(Duration duration);

// The kinds of value a filter field takes.
enum class ValueKind : std::uint8_t { Type, Signed, Unsigned, Float, Likeness };

// The whole text as a value of a kind; leading or trailing spaces and the empty text do not
// parse.
[[nodiscard]] std::optional<std::int32_t> parse_signed(std::string_view text);
[[nodiscard]] std::optional<std::uint32_t> parse_unsigned(std::string_view text);
[[nodiscard]] std::optional<float> parse_float(std::string_view text);
// The Duplicates criterion: "exact" or "similar" (or "e", "s"), in any case; "none", "n" and the
// empty text ask for none, as does a text that does not parse.
[[nodiscard]] std::optional<Likeness> parse_likeness(std::string_view text);
[[nodiscard]] bool parses_as(std::string_view text, ValueKind kind);

// A cell showing the text, in red when it does not parse as a value of the kind.
[[nodiscard]] term::TableCell create_cell(std::string_view text, ValueKind kind);

// The details table of a folder or of a file, its header in the heading colour of `shade`.
[[nodiscard]] term::Table create_panel(const Folder& folder, term::Shade shade);
// A file's details; with `tags`, its rating as stars (★★★☆☆, or "rejected"), its colour labels
// and its keywords, in rows after the others; then `more` facts, each a name and a text.
[[nodiscard]] term::Table create_panel(
    const File& file, term::Shade shade, const TagIndex* tags = nullptr,
    const std::vector<std::pair<std::string, std::string>>& more = {});

// The rows of the details area for a table of facts: nine for up to six facts, as many more as
// it has beyond them.
[[nodiscard]] std::uint16_t details_height(const term::Table& panel);

// A rating as stars, ★★★☆☆ for 3; "rejected" for -1.
[[nodiscard]] std::string rating_text(std::int8_t rating);

// The collections by name, the selected one in the selected style after ">> ".
[[nodiscard]] term::List create_collection_list(std::span<const Collection> collections,
                                                term::Block block);

// The last picture printed straight to the terminal: which, and where.
struct PrintedPicture {
  std::string key;
  term::Rect covered;
};

// When the preview may draw the picture it asks for: once it has asked for the same one (the
// same file, in the same place) for a moment. Keys that pass over files then draw none of their
// pictures, only the last file's. Shared by the frames of one browser.
struct PictureWait {
  using Clock = std::chrono::steady_clock;

  // The picture asked for last, and since when.
  std::string wanted;
  Clock::time_point since;
  // When the picture left out of the frame being drawn may be drawn; none when none was left out.
  std::optional<Clock::time_point> due;
};

// What the preview needs from outside: the pictures, the printer and the cell size, and the
// shade of the background the views draw on. The browser makes one; tests give their own.
struct Previewer {
  PictureLoader load;
  std::function<term::Result<const term::ImagePrinter*>()> printer;
  std::function<term::CellSize()> cell_size;
  // What removes printed pictures from the screen; empty until a picture was printed.
  std::function<std::string()> cleanup = [] { return std::string(); };
  // A picture that is still on the screen, unchanged, is not sent again.
  std::shared_ptr<PrintedPicture> last_printed = std::make_shared<PrintedPicture>();
  // The shade of the terminal's background, which the colours drawn on it must read on.
  term::Shade shade = term::Shade::Dark;
  // How long a picture must stay asked for before it is drawn, by `clock`. Zero draws it in the
  // first frame that asks, as a single frame (a test, a benchmark) wants.
  std::chrono::milliseconds still{0};
  std::function<PictureWait::Clock::time_point()> clock = PictureWait::Clock::now;
  std::shared_ptr<PictureWait> wait = std::make_shared<PictureWait>();
};

// The browser waits this long after the last key that changed the picture on show before it
// draws it: a held key repeats faster, and a few keys sent together (a paste, a macro) come
// much closer together than that.
inline constexpr std::chrono::milliseconds kStillBeforePicture{30};

// A previewer over the real terminal of `fd`, which gave `answer` when asked.
[[nodiscard]] Previewer terminal_previewer(int fd, const term::TerminalAnswer& answer);

// The picture of one file in a box titled "Preview": its thumbnail, or with the full-resolution
// flag the image itself at the size of the box. Until the same picture has been asked for
// `previewer.still`, the box stays empty and `previewer.wait` says when to draw again. Built for
// one frame.
struct PreviewWidget {
  const File& file;
  bool full_resolution = false;

  void render(term::Rect area, term::Frame& frame, const Previewer& previewer) const;
};

// Where a picture goes in the area inside the preview's box: one side in cells (the other is
// the printer's to find) and its top-left cell. Wider pictures span the width and sit at the
// top; the others span the height and are centred.
struct Placement {
  term::FitAxis axis;
  std::uint16_t cells;
  term::Position at;
  friend bool operator==(const Placement&, const Placement&) = default;
};

[[nodiscard]] Placement place_picture(std::uint32_t picture_width, std::uint32_t picture_height,
                                      term::Rect inner, term::CellSize cell);

}  // namespace plimo::cli::tui
