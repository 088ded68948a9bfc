/*
 * Draws progress bars below the log output and keeps both from overwriting each other. A bar
 * parses its style once into pieces, counts under its own lock and tells its display of changes;
 * the display redraws by erasing the lines it drew last and rendering the bars that are not
 * finished. Where both locks are held, the display's is taken before the bar's, and new code must
 * keep that order.
 */
#include "cli/progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "terminal.hpp"

namespace plimo::cli {
namespace {

// The last entry is blank and is left out of the rotation in render(), which takes the tick count
// modulo 8.
constexpr std::array<std::string_view, 9> kSpinner = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈", " "};
constexpr std::string_view kFilled = "█";
constexpr std::string_view kEmpty = "░";
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

// Columns taken by a UTF-8 text: every code point counts one.
std::size_t columns(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of "█" count as
  // one column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string hms(std::chrono::seconds span) {
  // Negative spans show as zero. Hours are not wrapped at a day: 3725 s gives 01:02:05, and 100
  // hours simply take three digits.
  const auto total = span.count() < 0 ? 0 : span.count();
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

std::string pad(std::string text, std::size_t width, bool right) {
  const std::size_t used = columns(text);
  // A text that is too wide is returned whole, so a width is a minimum and never cuts a value.
  if (used >= width) return text;
  const std::string fill(width - used, ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

// Splits the style into literal pieces and fields: "at {pos:>5}" gives the literal "at " and the
// key pos, width 5, aligned right. A malformed style ends the program, so styles must be fixed
// text of the program and not user input.
ProgressBar::ProgressBar(std::optional<std::uint64_t> length, std::string_view style)
    : length_(length) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "spinner", "elapsed_precise", "pos", "len", "wide_bar", "eta_precise", "per_sec"};
  std::size_t i = 0;
  while (i < style.size()) {
    const std::size_t open = style.find('{', i);
    if (open == std::string_view::npos) {
      pieces_.push_back({std::string(style.substr(i)), "", 0, false});
      break;
    }
    if (open > i) pieces_.push_back({std::string(style.substr(i, open - i)), "", 0, false});
    const std::size_t close = style.find('}', open);
    if (close == std::string_view::npos) std::abort();
    std::string_view field = style.substr(open + 1, close - open - 1);
    Piece piece;
    if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
      std::string_view format = field.substr(colon + 1);
      field = field.substr(0, colon);
      // ">" puts the fill before the value; "<" is accepted but is already the default.
      if (format.starts_with('>')) {
        piece.right = true;
        format.remove_prefix(1);
      } else if (format.starts_with('<')) {
        format.remove_prefix(1);
      }
      for (const char c : format) {
        if (c < '0' || c > '9') std::abort();
        // Digits accumulate from the left: "12" gives 1, then 1 * 10 + 2. No digits leave the
        // width at 0, which means no padding.
        piece.width = piece.width * 10 + static_cast<std::size_t>(c - '0');
      }
    }
    if (std::find(kKeys.begin(), kKeys.end(), field) == kKeys.end()) std::abort();
    piece.key = std::string(field);
    pieces_.push_back(std::move(piece));
    i = close + 1;
  }
}

void ProgressBar::inc(std::uint64_t delta) {
  std::shared_ptr<ProgressDisplay> display;
  {
    const std::lock_guard lock(mutex_);
    position_ += delta;
    ++ticks_;
    // The bar holds its display weakly, so this gives null when the bar was never added, was
    // removed, or the display is gone.
    display = display_.lock();
  }
  // Called after the bar's lock is released: drawing takes that lock again through finished() and
  // render().
  if (display) display->changed(false);
}

void ProgressBar::finish_and_clear() {
  std::shared_ptr<ProgressDisplay> display;
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    display = display_.lock();
  }
  // Forced, because a change dropped by the redraw interval could leave the finished bar on the
  // screen.
  if (display) display->changed(true);
}

std::uint64_t ProgressBar::position() const {
  const std::lock_guard lock(mutex_);
  return position_;
}

bool ProgressBar::finished() const {
  const std::lock_guard lock(mutex_);
  return finished_;
}

std::string ProgressBar::render(int width, Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  const auto elapsed = std::chrono::duration<double>(now - started_).count();
  const double per_second = elapsed > 0 ? static_cast<double>(position_) / elapsed : 0.0;
  const std::uint64_t length = length_.value_or(0);

  auto value = [&](const Piece& piece) -> std::string {
    const std::string& key = piece.key;
    // The spinner moves one step for each inc() call, not with time, so it stands still while no
    // work is reported.
    if (key == "spinner") return std::string(kSpinner[ticks_ % (kSpinner.size() - 1)]);
    if (key == "elapsed_precise") {
      return hms(std::chrono::seconds(static_cast<std::int64_t>(elapsed)));
    }
    if (key == "pos") return std::to_string(position_);
    if (key == "len") return std::to_string(length);
    if (key == "eta_precise") {
      // Avoids a division by zero at the start and an unsigned wrap past the end. An unknown
      // length counts as 0 and so also shows 00:00:00.
      if (position_ == 0 || position_ >= length) return hms(std::chrono::seconds(0));
      // Assumes the average speed so far: 25 of 100 after 10 s leaves 10 / 25 * 75 = 30 s.
      const double remaining =
          elapsed / static_cast<double>(position_) * static_cast<double>(length - position_);
      return hms(std::chrono::seconds(static_cast<std::int64_t>(remaining)));
    }
    if (key == "per_sec") return fmt::format("{:.2f}/s", per_second);
    return {};
  };

  // Everything but the wide bar first, to know how much room the bar gets.
  std::vector<std::string> texts;
  std::size_t used = 0;
  std::size_t wide_bars = 0;
  for (const Piece& piece : pieces_) {
    if (piece.key.empty()) {
      texts.push_back(piece.literal);
    } else if (piece.key == "wide_bar") {
      // An empty placeholder keeps `texts` at the same indexes as `pieces_`, which the second loop
      // relies on.
      texts.emplace_back();
      ++wide_bars;
    } else {
      texts.push_back(pad(value(piece), piece.width, piece.right));
    }
    used += columns(texts.back());
  }
  // With 80 columns and 30 used, the wide bars share 50; when the text already fills the width
  // they get none.
  const std::size_t room = static_cast<std::size_t>(std::max(width, 1)) > used
                               ? static_cast<std::size_t>(width) - used
                               : 0;
  std::string line;
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    if (pieces_[k].key == "wide_bar") {
      const std::size_t bar = wide_bars > 0 ? room / wide_bars : 0;
      // A bar of 50 cells at 30 of 120 fills 12. The position is capped at the length, so
      // overshooting cannot overfill it, and a bar of unknown length stays empty until it is
      // finished.
      const std::size_t filled =
          length == 0 ? (finished_ ? bar : 0)
                      : static_cast<std::size_t>(static_cast<double>(bar) *
                                                 static_cast<double>(std::min(position_, length)) /
                                                 static_cast<double>(length));
      for (std::size_t c = 0; c < bar; ++c) line += c < filled ? kFilled : kEmpty;
    } else {
      line += texts[k];
    }
  }
  return line;
}

std::shared_ptr<ProgressDisplay> ProgressDisplay::create(int fd, bool draw) {
  // The display must be owned by a shared_ptr, or weak_from_this() in add() would give the bars an
  // empty pointer.
  return std::shared_ptr<ProgressDisplay>(new ProgressDisplay(fd, draw));
}

std::shared_ptr<ProgressBar> ProgressDisplay::add(std::shared_ptr<ProgressBar> bar) {
  {
    // This lock is released before the display's is taken, so the two are never acquired in the
    // reverse order.
    const std::lock_guard bar_lock(bar->mutex_);
    bar->display_ = weak_from_this();
  }
  const std::lock_guard lock(mutex_);
  bars_.push_back(bar);
  if (draw_) {
    clear_locked();
    draw_locked();
  }
  return bar;
}

void ProgressDisplay::remove(const std::shared_ptr<ProgressBar>& bar) {
  const std::lock_guard lock(mutex_);
  if (draw_) clear_locked();
  std::erase(bars_, bar);
  {
    const std::lock_guard bar_lock(bar->mutex_);
    bar->display_.reset();
  }
  if (draw_) draw_locked();
}

// The lock is held from erasing to redrawing, so no bar update from another thread can land in the
// middle of what `write` prints.
void ProgressDisplay::suspend(const std::function<void()>& write) {
  const std::lock_guard lock(mutex_);
  if (draw_) clear_locked();
  write();
  if (draw_) draw_locked();
}

void ProgressDisplay::changed(bool force) {
  if (!draw_) return;
  const std::lock_guard lock(mutex_);
  const auto now = ProgressBar::Clock::now();
  // Skipping a redraw loses nothing: the bar has already stored its new position, and the next
  // draw shows it.
  if (!force && now - last_draw_ < kRedrawInterval) return;
  clear_locked();
  draw_locked();
}

void ProgressDisplay::clear_locked() {
  std::string text;
  // Each drawn line ended in a newline, so the cursor stands below the last one. Every round moves
  // up one line, returns to its start and erases it, ending where the first bar was.
  for (int i = 0; i < lines_drawn_; ++i) text += "\x1b[1A\r\x1b[2K";
  // Reset at once, so that a second clear without a draw between them does not erase log lines
  // above.
  lines_drawn_ = 0;
  term::write_all(fd_, text);
}

void ProgressDisplay::draw_locked() {
  const int width = term::width(fd_);
  const auto now = ProgressBar::Clock::now();
  std::string text;
  for (const auto& bar : bars_) {
    if (bar->finished()) continue;
    // One column is left free so that a full line does not wrap: clear_locked() counts one
    // terminal row per bar.
    text += bar->render(width - 1, now);
    text += "\n";
    // Counts only the bars really written, since clear_locked() moves up by exactly this number.
    ++lines_drawn_;
  }
  last_draw_ = now;
  term::write_all(fd_, text);
}

}  // namespace plimo::cli
