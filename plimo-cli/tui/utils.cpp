/*
 * Turns times, durations, ratings and file facts into text and tables for the browser, parses what
 * is typed into filter fields, and draws the preview picture. The parsers return an empty optional
 * for text they reject, and parses_as asks them so that create_cell can colour a bad value. For
 * pictures, terminal_previewer bundles the loader, the printer and the cell size into a Previewer,
 * and PreviewWidget::render takes a picture through waiting, loading, placing and printing. What
 * must survive from one frame to the next, the wait and the last printed picture, sits behind
 * shared pointers in the Previewer, so copies of it work on the same state.
 */
#include "tui/utils.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "model/type.hpp"
#include "terminal.hpp"

namespace plimo::cli::tui {

using term::Style;
namespace colors = term::colors;

// Floors twice, to seconds and then to days, and takes the difference as the time of day. Flooring
// rather than truncating keeps that difference non-negative before the epoch: one second before it
// gives the previous day at 23:59:59. No time zone is applied.
std::string time_text(DateTime time) {
  static constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
  // Whole seconds first: the day that holds the earliest time starts before the range of
  // nanoseconds, so the time of day is counted in seconds.
  const auto second = std::chrono::floor<std::chrono::seconds>(time);
  const auto day = std::chrono::floor<std::chrono::days>(second);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{second - day};
  const std::chrono::weekday weekday{day};
  // c_encoding counts from Sunday as 0, so the order of kWeekdays must stay as it is.
  return fmt::format("{} {:02}/{:02}/{:04} {:02}:{:02}:{:02}", kWeekdays[weekday.c_encoding()],
                     static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

// Splits the magnitude from the largest unit down, each step working on the remainder of the one
// before. For 40 days, 3,456,000 seconds, one month leaves 825,984 seconds, then 9 days leave
// 48,384, which gives "1month 9days 13h 26m 24s".
std::string duration_text(Duration duration) {
  std::int64_t count = duration.count();
  if (count == 0) return "0s";
  std::string text;
  // The most negative count has no positive twin; it is written one nanosecond short.
  std::uint64_t left = 0;
  if (count < 0) {
    text = "-";
    // Negating the minimum would overflow a signed integer, which is undefined, so it is caught
    // before the negation.
    left = count == std::numeric_limits<std::int64_t>::min()
               ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               : static_cast<std::uint64_t>(-count);
  } else {
    left = static_cast<std::uint64_t>(count);
  }
  std::uint64_t seconds = left / 1'000'000'000;
  const std::uint64_t nanos = left % 1'000'000'000;

  struct Unit {
    std::uint64_t value;
    std::string_view name;
    bool plural;
  };

  // A year counts as 365.25 days and a month as 30.44 days, so these are average lengths, not
  // calendar ones. Twelve such months are slightly longer than the year, so the month count stops
  // at 11.
  const std::uint64_t years = seconds / 31'557'600;
  seconds %= 31'557'600;
  const std::uint64_t months = seconds / 2'630'016;
  seconds %= 2'630'016;
  const std::uint64_t days = seconds / 86'400;
  seconds %= 86'400;
  const Unit units[] = {
      {years, "year", true},
      {months, "month", true},
      {days, "day", true},
      {seconds / 3600, "h", false},
      {seconds / 60 % 60, "m", false},
      {seconds % 60, "s", false},
      {nanos / 1'000'000, "ms", false},
      {nanos / 1000 % 1000, "us", false},
      {nanos % 1000, "ns", false},
  };
  bool first = true;
  for (const Unit& unit : units) {
    if (unit.value == 0) continue;
    // The space goes before a part, not after it, so there is no trailing space and the minus sign
    // stays attached to the first part, as in "-1m 30s".
    if (!first) text += ' ';
    first = false;
    fmt::format_to(std::back_inserter(text), "{}{}{}", unit.value, unit.name,
                   unit.plural && unit.value > 1 ? "s" : "");
  }
  return text;
}

namespace {

// Needed because from_chars succeeds on a numeric prefix: it would read "12x" as 12. Checking the
// characters first makes the whole text count.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the digits without their sign, which the callers have already removed. For int32,
// "2147483648" with negative set becomes -2147483648 and is accepted; without it the same digits
// are out of range and give none.
template <class T>
std::optional<T> parse_integer(std::string_view digits, bool negative) {
  if (!all_digits(digits)) return std::nullopt;
  // Parsed wide, so that the most negative value, whose magnitude does not fit, works too.
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // This coarse limit keeps the conversion to a signed 64-bit value and the multiplication by the
  // sign from overflowing. The exact range of T is checked afterwards: 4294967296 passes here but
  // fails there for uint32.
  if (result.ec != std::errc() || magnitude > (std::uint64_t{1} << 32)) return std::nullopt;
  const std::int64_t wide = static_cast<std::int64_t>(magnitude) * (negative ? -1 : 1);
  if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(wide);
}

// Folds only the ASCII letters of text, whatever the locale, so word must be given in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

}  // namespace

// Removes one sign at most; a second one, as in "+-5", stays in the text and fails the digit
// check.
std::optional<std::int32_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return parse_integer<std::int32_t>(text, negative);
}

// A minus sign is left in place and so fails the digit check, which rejects "-0" as well as "-5".
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_integer<std::uint32_t>(text, false);
}

// Removes the sign, tries the named values, then walks the notation by hand before from_chars
// converts it. The walk is what rejects trailing characters, since from_chars would stop at them
// and still report success.
std::optional<float> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const float sign = negative ? -1.0F : 1.0F;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // digits [. digits] [e [sign] digits], with a digit before or after the point.
  std::size_t at = 0;
  // Advances the shared position past a run of digits and returns its length, so a zero tells the
  // caller that a required digit is absent.
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  std::size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  // Accepts "5." and ".5" but not ".", which has no digit on either side.
  if (mantissa == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large is infinite and too small is zero, as the notation still is a number.
    const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                      text.find('-', text.find_first_of("eE")) != std::string_view::npos;
    return sign * (tiny ? 0.0F : std::numeric_limits<float>::infinity());
  }
  if (result.ec != std::errc()) return std::nullopt;
  return sign * value;
}

bool parses_as(std::string_view text, ValueKind kind) {
  switch (kind) {
    case ValueKind::Type:
      return parse_type(text).has_value();
    case ValueKind::Signed:
      return parse_signed(text).has_value();
    case ValueKind::Unsigned:
      return parse_unsigned(text).has_value();
    case ValueKind::Float:
      return parse_float(text).has_value();
    case ValueKind::Likeness: {
      std::string lower(text);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The texts that ask for no criterion are accepted here because parse_likeness returns none
      // for them, just as it does for nonsense. Without this, an empty Duplicates field would be
      // shown as an error.
      return lower.empty() || lower == "n" || lower == "none" || parse_likeness(text).has_value();
    }
  }
  return false;
}

// None means either that no criterion was asked for or that the text is not understood; parses_as
// tells the two apart.
std::optional<Likeness> parse_likeness(std::string_view text) {
  std::string lower(text);
  // The cast matters: passing a negative char, as bytes beyond ASCII can be, to tolower is
  // undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "e" || lower == "exact") return Likeness::Exact;
  if (lower == "s" || lower == "similar") return Likeness::Similar;
  return std::nullopt;
}

// The text is kept as typed and only its style changes. An empty text turns red for the numeric
// kinds but not for Likeness.
term::TableCell create_cell(std::string_view text, ValueKind kind) {
  return term::TableCell(std::string(text),
                         parses_as(text, kind) ? Style{} : Style{}.foreground(colors::kRed));
}

namespace {

term::Table details_table(std::string title, std::vector<term::Row> rows, term::Shade shade) {
  term::Table table;
  table.rows = std::move(rows);
  table.header = term::Row{{"Description", "Value"}, Style{}.foreground(palette::heading(shade))};
  table.widths = {term::Constraint::length(20), term::Constraint::percentage(100)};
  table.column_spacing = 1;
  table.block = term::Block::bordered(term::Line(std::move(title)));
  return table;
}

term::Row fact(const char* name, std::string value) {
  return term::Row{{term::TableCell(name), term::TableCell(std::move(value))}, {}};
}

}  // namespace

term::Table create_panel(const Folder& folder, term::Shade shade) {
  return details_table(fmt::format("Folder - {}", folder.name()),
                       {fact("Path", folder.path().native())}, shade);
}

// A rating of 0 gives a row of hollow stars. The stars take several bytes each in UTF-8, so the
// length of the string is not its width on screen.
std::string rating_text(std::int8_t rating) {
  if (rating == kRejected) return "rejected";
  std::string stars;
  for (std::int8_t i = 0; i < kMostStars; ++i) stars += i < rating ? "★" : "☆";
  return stars;
}

// A file with all of location, resolution and duration has six facts and fits in nine rows;
// rating, labels and keywords on top make nine facts and twelve rows.
std::uint16_t details_height(const term::Table& panel) {
  constexpr std::size_t kFrame = 3;  // the two borders and the header
  return static_cast<std::uint16_t>(std::max<std::size_t>(9, panel.rows.size() + kFrame));
}

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& each : texts) {
    if (!text.empty()) text += ", ";
    text += each;
  }
  return text;
}

}  // namespace

// Path, time and type are present for any file; a fact the file lacks gets no row instead of a
// blank one, so the row count varies and details_height has to be asked for the table actually
// built. A null tags pointer leaves out the three tag rows.
term::Table create_panel(const File& file, term::Shade shade, const TagIndex* tags,
                         const std::vector<std::pair<std::string, std::string>>& more) {
  std::vector<term::Row> rows;
  rows.push_back(fact("Path", file.filename.native()));
  rows.push_back(fact("Time", time_text(file.time)));
  rows.push_back(fact("Type", std::string(display_text(file.typ))));
  if (const auto location = file.location()) {
    rows.push_back(fact("Location", location->to_string()));
  }
  if (file.resolution) rows.push_back(fact("Resolution", file.resolution->to_string()));
  if (file.duration) rows.push_back(fact("Duration", duration_text(*file.duration)));
  if (tags != nullptr) {
    const FileTags said = tags->tags_of(file.id);
    if (said.rating) rows.push_back(fact("Rating", rating_text(*said.rating)));
    if (!said.labels.empty()) rows.push_back(fact("Labels", joined(said.labels)));
    if (!said.keywords.empty()) rows.push_back(fact("Keywords", joined(said.keywords)));
  }
  for (const auto& [name, value] : more) rows.push_back(fact(name.c_str(), value));
  return details_table(fmt::format("File - {}", file.name), std::move(rows), shade);
}

// Items keep the order of the span, so a list index is also the position of the collection. The
// list does not know which item is selected; it only carries the style and symbol for it.
term::List create_collection_list(std::span<const Collection> collections, term::Block block) {
  std::vector<term::ListItem> items;
  items.reserve(collections.size());
  for (const Collection& collection : collections) items.push_back({collection.name, {}});
  term::List list(std::move(items));
  list.block = std::move(block);
  list.highlight_style = palette::kSelected;
  list.highlight_symbol = ">> ";
  return list;
}

Previewer terminal_previewer(int fd, const term::TerminalAnswer& answer) {
  // chafa is opened at the first picture, not before.
  struct Printer {
    std::optional<term::Result<term::ImagePrinter>> made;
  };

  // Shared by the printer and cleanup functions below, so that cleanup sees a printer made later
  // by the other. It also keeps the printer alive for the pointers handed out.
  auto printer = std::make_shared<Printer>();
  Previewer previewer{
      remembering(default_picture_loader()),
      [printer, answer]() -> term::Result<const term::ImagePrinter*> {
        // The optional says whether making a printer was tried, the result inside whether it
        // worked. A failure is stored too, so later pictures report the same error without another
        // attempt.
        if (!printer->made) printer->made = term::ImagePrinter::for_terminal(answer);
        if (!*printer->made) return tl::unexpected(printer->made->error());
        return &**printer->made;
      },
      [fd, cell = answer.cell] { return term::cell_size(term::window_size(fd), cell); },
      [printer] {
        return printer->made && *printer->made ? (*printer->made)->cleanup() : std::string();
      },
  };
  previewer.still = kStillBeforePicture;
  previewer.shade = term::background_shade(answer, std::getenv("COLORFGBG"));
  return previewer;
}

// Compares the shape of the picture with that of the area in pixels, as cells are not square. With
// 80x20 cells of 10x20 pixels the area is 800x400, ratio 2. A 3000x1000 picture, ratio 3, spans
// the 80 columns; a 1600x900 one spans the 20 rows, needs 71 columns and starts 4 cells in. The
// picture and the area must not be empty, which render checks first.
Placement place_picture(std::uint32_t picture_width, std::uint32_t picture_height, term::Rect inner,
                        term::CellSize cell) {
  const double target_width = static_cast<double>(inner.width) * cell.width;
  const double target_height = static_cast<double>(inner.height) * cell.height;
  const double ratio = static_cast<double>(picture_width) / picture_height;
  if (ratio > target_width / target_height) {
    return Placement{term::FitAxis::Width, inner.width, term::Position{inner.x, inner.y}};
  }
  const double expected = static_cast<double>(inner.height) * ratio * cell.height / cell.width;
  // The clamp comes before the cast because converting a double outside the range of the integer
  // type is undefined.
  const auto columns = static_cast<std::uint32_t>(std::clamp(expected, 0.0, 4'294'967'295.0));
  // A picture narrower than the area is centred; one that would be wider starts at its left.
  const std::uint32_t free = columns < inner.width ? inner.width - columns : 0;
  return Placement{term::FitAxis::Height, inner.height,
                   term::Position{static_cast<std::uint16_t>(inner.x + free / 2), inner.y}};
}

namespace {

// Whether every cell of an area was left to a picture in a frame.
bool still_covered(const term::Buffer& frame, term::Rect area) {
  // An area reaching outside the frame counts as not covered, which also keeps the loop below
  // within the buffer.
  if (area.intersection(frame.area()) != area) return false;
  for (std::uint16_t y = area.top(); y < area.bottom(); ++y) {
    for (std::uint16_t x = area.left(); x < area.right(); ++x) {
      if (!frame.at(x, y).skip) return false;
    }
  }
  return true;
}

// Whether the picture `wanted` has been asked for long enough to be drawn; if not, the wait
// notes when it will have been.
bool still_long_enough(const Previewer& previewer, const std::string& wanted) {
  PictureWait& wait = *previewer.wait;
  const PictureWait::Clock::time_point now = previewer.clock();
  if (wait.wanted != wanted) {
    wait.wanted = wanted;
    wait.since = now;
  }
  if (now - wait.since >= previewer.still) return true;
  wait.due = wait.since + previewer.still;
  return false;
}

void write_message(term::Buffer& buffer, term::Rect inner, std::string_view text) {
  buffer.set_string(inner.x, inner.y, text, {}, inner.width);
}

}  // namespace

// The cheap checks come first, then the wait, and only then the loading, so files that the cursor
// merely passes over cost no picture decoding. A file without a thumbnail gets the message even in
// full resolution.
void PreviewWidget::render(term::Rect area, term::Frame& frame, const Previewer& previewer) const {
  term::Buffer& buffer = frame.buffer;
  const term::Block block = term::Block::bordered("Preview");
  block.render(area, buffer);
  // Cells of this rectangle are later accessed directly, so it must not reach outside the buffer.
  const term::Rect inner = block.inner(area).intersection(buffer.area());
  const std::optional<Utf8Path> thumbnail = file.thumbnail();
  if (!thumbnail) {
    write_message(buffer, inner, "No thumbnail");
    return;
  }
  if (inner.empty()) return;
  const term::CellSize cell = previewer.cell_size();
  const PixelSize target{static_cast<std::uint32_t>(inner.width) * cell.width,
                         static_cast<std::uint32_t>(inner.height) * cell.height};
  // Videos and Gpx files show their thumbnail even in full resolution.
  const bool own_image = full_resolution && file.typ != Type::Video && file.typ != Type::Gpx;
  // The key holds the place and the cell size as well as the file, so moving or resizing the
  // preview restarts the wait too.
  if (!still_long_enough(
          previewer, fmt::format("{}|{}|{},{},{},{}|{}x{}", own_image ? file.filename.native() : "",
                                 thumbnail->native(), inner.x, inner.y, inner.width, inner.height,
                                 cell.width, cell.height))) {
    return;
  }
  const PictureResult picture =
      own_image ? previewer.load(file.filename.path(), target) : previewer.load(*thumbnail, {});
  const auto fail = [&](std::string_view message) {
    write_message(buffer, inner, fmt::format("Cannot create preview: {}", message));
  };
  if (!picture) return fail(picture.error());
  if (picture->width == 0 || picture->height == 0) return fail("The picture is empty");
  const auto printer = previewer.printer();
  if (!printer) return fail(printer.error().message);

  const Placement placement = place_picture(picture->width, picture->height, inner, cell);
  // The cells a printed picture covers are left to it; the rest of the area is cleared.
  const auto protect = [&](term::Rect covered) {
    for (std::uint16_t y = inner.top(); y < inner.bottom(); ++y) {
      for (std::uint16_t x = inner.left(); x < inner.right(); ++x) {
        term::Cell& target_cell = buffer.at(x, y);
        target_cell.reset();
        target_cell.skip = x >= covered.left() && x < covered.right() && y >= covered.top() &&
                           y < covered.bottom();
      }
    }
  };
  PrintedPicture& last = *previewer.last_printed;
  // Unlike the key of the wait, this one includes the dimensions of the loaded picture, which are
  // known only now.
  const std::string key =
      fmt::format("{}|{}|{}x{}|{},{},{},{}|{}x{}", own_image ? file.filename.native() : "",
                  thumbnail->native(), picture->width, picture->height, inner.x, inner.y,
                  inner.width, inner.height, cell.width, cell.height);
  // Sending the picture again is avoided only if the previous frame had the same size and still
  // left the covered cells to it. If something else was drawn there meanwhile, the flags are gone
  // and the picture is printed anew, even though the key matches.
  if (frame.previous != nullptr && last.key == key && !last.covered.empty() &&
      frame.previous->area() == buffer.area() && still_covered(*frame.previous, last.covered)) {
    return protect(last.covered);
  }
  const auto printed =
      (*printer)->print(term::RgbaPicture{picture->width, picture->height, picture->rgba.data()},
                        placement.at, placement.axis, placement.cells, cell, frame);
  if (!printed) return fail(printed.error().message);
  if (!printed->direct) {
    // Forgetting the last picture here makes later frames print again, since nothing was sent
    // straight to the terminal that could still be on screen.
    last = PrintedPicture{};
    return;
  }
  // Uses the size the printer reports, because the placement fixed one side and left the other to
  // the printer.
  const term::Rect covered{placement.at.x, placement.at.y, printed->size.columns,
                           printed->size.rows};
  last = PrintedPicture{key, covered};
  protect(covered);
}

}  // namespace plimo::cli::tui
