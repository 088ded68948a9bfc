/*
 * Draws frames by difference: the caller renders into a blank buffer, which is compared with the
 * frame before it, and escape sequences are built for the changed cells alone. The bytes go out in
 * a fixed order: clearing after a size change, picture cleanup, direct output, cells, then the
 * cursor. The two buffers swap roles after each frame, so the stored one must match what the
 * terminal shows. Whoever calls prepare directly therefore has to write its bytes in full and in
 * order.
 */
#include "screen.hpp"

#include <fmt/format.h>

#include "terminal.hpp"

namespace term {
namespace {

// Each code starts with a semicolon because it continues the sequence append_style opened.
void append_color(std::string& out, const Color& color, bool background) {
  switch (color.kind) {
    case Color::Kind::Reset:
      out += background ? ";49" : ";39";
      break;
    case Color::Kind::Ansi: {
      // Bright colours have their own range: index 9 gives 90 + 1 = 91 as foreground and 101 as
      // background.
      const int base = color.index < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      fmt::format_to(std::back_inserter(out), ";{}", base + color.index % 8);
      break;
    }
    case Color::Kind::Indexed:
      fmt::format_to(std::back_inserter(out), ";{};5;{}", background ? 48 : 38, color.index);
      break;
    case Color::Kind::Rgb:
      fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", background ? 48 : 38, color.red,
                     color.green, color.blue);
      break;
  }
}

void append_style(std::string& out, const Cell& cell) {
  // Starting from 0 clears the earlier style, so nothing has to be switched off one by one. Bold
  // on ANSI red gives 0;1;31.
  out += "\x1b[0";
  static constexpr std::pair<Modifier, std::string_view> kCodes[] = {
      {Modifier::Bold, ";1"},       {Modifier::Dim, ";2"},      {Modifier::Italic, ";3"},
      {Modifier::Underlined, ";4"}, {Modifier::Reversed, ";7"}, {Modifier::CrossedOut, ";9"}};
  for (const auto& [bit, code] : kCodes) {
    if (has(cell.modifier, bit)) out += code;
  }
  if (cell.fg != colors::kReset) append_color(out, cell.fg, false);
  if (cell.bg != colors::kReset) append_color(out, cell.bg, true);
  out += 'm';
}

bool same_style(const Cell& left, const Cell& right) {
  return left.fg == right.fg && left.bg == right.bg && left.modifier == right.modifier;
}

bool has_skipped(const Buffer& buffer) {
  for (const Cell& cell : buffer.cells()) {
    if (cell.skip) return true;
  }
  return false;
}

// Both buffers must have the same size, since the left one's count bounds the loop; prepare
// resizes them together.
bool same_skipped(const Buffer& left, const Buffer& right) {
  const auto& a = left.cells();
  const auto& b = right.cells();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].skip != b[i].skip) return false;
  }
  return true;
}

}  // namespace

void encode_updates(const Buffer& next, const Buffer& previous, std::string& out) {
  const std::vector<CellUpdate> updates = next.diff(previous);
  if (updates.empty()) return;
  std::optional<Position> at;
  const Cell* style = nullptr;
  for (const CellUpdate& update : updates) {
    // The cursor advances as text is written, so a move is needed only where the next change does
    // not follow directly. Terminal positions count from 1: x 4, y 2 becomes row 3, column 5.
    if (!at || at->x != update.x || at->y != update.y) {
      fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", update.y + 1, update.x + 1);
    }
    if (style == nullptr || !same_style(*style, *update.cell)) append_style(out, *update.cell);
    style = update.cell;
    out += update.cell->symbol;
    // A one-byte symbol takes one column without measuring. A two-column symbol at x 10 puts the
    // expected cursor at 12.
    const auto width = static_cast<std::uint16_t>(
        update.cell->symbol.size() == 1 ? 1 : text_width(update.cell->symbol));
    at = Position{static_cast<std::uint16_t>(update.x + (width == 0 ? 1 : width)), update.y};
  }
  out += "\x1b[0m";
}

Screen::Screen(int output_fd, std::optional<Rect> fixed_area)
    : fd_(output_fd), fixed_area_(fixed_area) {}

// Asked anew for every frame, so a resize is noticed even when no event told of it.
Result<Rect> Screen::current_area() const {
  if (fixed_area_) return *fixed_area_;
  auto size = window_size(fd_);
  if (!size) return tl::unexpected(size.error());
  return Rect{0, 0, size->columns, size->rows};
}

Result<std::string> Screen::prepare(const Render& render) {
  auto area = current_area();
  if (!area) return tl::unexpected(area.error());
  std::string out;
  if (first_ || *area != previous_.area()) {
    // A new size: the terminal has reflowed or cleared what it showed, so start from a blank
    // screen, which is what the previous frame now is.
    out += "\x1b[0m\x1b[H\x1b[2J";
    previous_.resize(*area);
    current_.resize(*area);
    // Clearing moved the cursor home, so its remembered place no longer holds.
    cursor_.reset();
    first_ = false;
  } else {
    current_.reset();
  }
  std::string direct;
  Frame frame{current_, direct, std::nullopt, &previous_};
  render(frame);
  // Needed only if the last frame had skipped cells and this one prints directly or skips
  // different cells. It precedes the direct output so that it cannot remove the new picture.
  if (!picture_cleanup_.empty() && has_skipped(previous_) &&
      (!direct.empty() || !same_skipped(previous_, current_))) {
    out += picture_cleanup_;
  }
  out += direct;
  const std::size_t before_cells = out.size();
  encode_updates(current_, previous_, out);
  const bool cells_written = out.size() != before_cells || !direct.empty();

  if (frame.cursor) {
    // Writing cells or direct output moves the cursor, so it is placed again even when its
    // position is unchanged.
    if (cells_written || cursor_ != frame.cursor || cursor_shown_ != true) {
      fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", frame.cursor->y + 1,
                     frame.cursor->x + 1);
    }
    if (cursor_shown_ != true) out += "\x1b[?25h";
    cursor_shown_ = true;
  } else if (cursor_shown_ != false) {
    out += "\x1b[?25l";
    cursor_shown_ = false;
  }
  cursor_ = frame.cursor;
  std::swap(previous_, current_);
  return out;
}

Status Screen::draw(const Render& render) {
  auto bytes = prepare(render);
  if (!bytes) return tl::unexpected(bytes.error());
  return write_fully(fd_, *bytes);
}

}  // namespace term
