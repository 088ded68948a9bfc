#include "tui/app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "cli/report.hpp"
#include "layout.hpp"
#include "platform/log.hpp"
#include "probe.hpp"
#include "reader.hpp"
#include "screen.hpp"
#include "terminal.hpp"
#include "widgets/paragraph.hpp"
#include "widgets/tabs.hpp"

namespace plimo::cli::tui {

using term::Constraint;
using term::KeyCode;
using term::KeyModifiers;
using term::Style;
namespace colors = term::colors;

std::vector<HelpEntry> app_help() {
  return {{"^q", "Quit"},   {"^c", "Copy"},       {"^o", "Open"}, {"^h", "Change resolution"},
          {"^s", "Select"}, {"^←→", "Change tab"}};
}

App::App(const Database& database, const Previewer& previewer, Clipboard clipboard)
    : tree_(database, previewer),
      search_(database, previewer),
      database_(database),
      shade_(previewer.shade),
      clipboard_(std::move(clipboard)) {}

FileLoad::FileLoad(Database& database) : database_(database) {
  thread_ = std::thread([this] {
    read_.emplace(database_.read_files(rows_read_, stop_, &check_only_));
    ready_.store(true, std::memory_order_release);
  });
}

// A load that is let go of stops at the next row.
FileLoad::~FileLoad() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

Status FileLoad::check_rows() {
  check_only_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
  if (!*read_) return fail(read_->error());
  return {};
}

Status FileLoad::finish() {
  if (thread_.joinable()) thread_.join();
  if (!*read_) return fail(read_->error());
  database_.attach_files(std::move(**read_));
  return {};
}

void App::start() {
  tree_.generate_tree();
  // The search tab makes its index and its list when first on show.
  search_.forget_files();
}

void App::load_files(Database& database) {
  if (database.files_pending()) load_ = std::make_unique<FileLoad>(database);
}

Status App::settle_files(Wait wait) {
  if (!load_ || (wait == Wait::No && !load_->ready())) return {};
  const Status finished = load_->finish();
  load_.reset();
  if (!finished) return finished;
  // The tree gets the items of the folders opened meanwhile; the search tab makes its list over
  // every file when next on show.
  tree_.generate_tree();
  search_.forget_files();
  return {};
}

View& App::view() {
  if (current_tab_ == 0) return tree_;
  return search();
}

void App::draw(term::Frame& frame) {
  const auto bands =
      term::split(frame.area(), term::Direction::Vertical,
                  {Constraint::min(0), Constraint::length(3), Constraint::length(1)});

  term::Tabs tabs;
  tabs.titles = {"Navigator", "Search"};
  tabs.selected = current_tab_;
  tabs.block = term::Block::bordered("Tabs");
  // The terminal's own foreground, which reads on its background, light or dark.
  tabs.style = Style{}.foreground(colors::kReset);
  tabs.highlight_style = Style{}.foreground(palette::heading(shade_));
  tabs.render(bands[1], frame.buffer);

  std::vector<term::Span> spans;
  // The counter comes first: the help line is cut at the right edge, and on a terminal of 80 or
  // 120 columns the keys' help alone fills it.
  if (load_) {
    spans.emplace_back(fmt::format("Loading files {}/{}", load_->rows_read(), load_->rows()),
                       Style{}.foreground(palette::heading(shade_)));
  }
  const Style entry_style = palette::kHelpEntry;
  std::vector<HelpEntry> entries = app_help();
  const std::vector<HelpEntry> own = view().help();
  entries.insert(entries.end(), own.begin(), own.end());
  for (const auto& [label, description] : entries) {
    if (!spans.empty()) spans.emplace_back(" ");
    spans.emplace_back(std::string(label) + " [" + std::string(description) + "]", entry_style);
  }
  term::Paragraph help;
  help.lines = {term::Line(std::move(spans))};
  help.render(bands[2], frame.buffer);

  view().draw(frame, bands[0]);
}

void App::on_copy() {
  const std::optional<std::string> text = view().on_copy();
  if (!text) return;
  if (auto copied = clipboard_.set_text(*text); !copied) {
    log::get("plimo_cli").warn("Cannot copy to the clipboard: {}", log::escaped(copied.error()));
  }
}

namespace {

bool quits(const term::KeyEvent& key) {
  return key.code == KeyCode::Esc || (key.modifiers == KeyModifiers::Control &&
                                      key.code == KeyCode::Char && key.character == U'q');
}

}  // namespace

App::Outcome App::on_key(const term::KeyEvent& key) {
  if (key.kind != term::KeyEventKind::Press) return Outcome::Continue;
  if (loading() && !quits(key)) {
    if (auto settled = settle_files(Wait::Yes); !settled) {
      failure_ = settled.error();
      return Outcome::Failed;
    }
  }
  using Direction = View::Direction;
  if (key.modifiers == KeyModifiers::Control) {
    switch (key.code) {
      case KeyCode::Left:
      case KeyCode::Right:
        current_tab_ = current_tab_ == 0 ? 1 : 0;
        break;
      case KeyCode::Char:
        switch (key.character) {
          case U'c':
            on_copy();
            break;
          case U'h':
            view().on_toggle_res();
            break;
          case U'o':
            view().on_open();
            break;
          case U'q':
            return Outcome::Quit;
          case U's':
            view().on_toggle_select();
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
    return Outcome::Continue;
  }
  View& tab = view();
  switch (key.code) {
    case KeyCode::Backspace:
      tab.on_delete(Direction::Backward);
      break;
    case KeyCode::Enter:
      tab.on_enter();
      break;
    case KeyCode::Left:
      tab.on_left();
      break;
    case KeyCode::Right:
      tab.on_right();
      break;
    case KeyCode::Up:
      tab.on_up();
      break;
    case KeyCode::Down:
      tab.on_down();
      break;
    case KeyCode::Home:
      tab.on_begin();
      break;
    case KeyCode::End:
      tab.on_end();
      break;
    case KeyCode::PageUp:
      tab.on_page_up();
      break;
    case KeyCode::PageDown:
      tab.on_page_down();
      break;
    case KeyCode::Tab:
      tab.on_tab(Direction::Forward);
      break;
    case KeyCode::BackTab:
      tab.on_tab(Direction::Backward);
      break;
    case KeyCode::Delete:
      tab.on_delete(Direction::Forward);
      break;
    case KeyCode::Char:
      tab.on_char(key.character);
      break;
    case KeyCode::Esc:
      return Outcome::Quit;
    default:
      break;
  }
  return Outcome::Continue;
}

namespace {

RunResult failed(const term::Error& error) { return tl::unexpected(error.message); }

// A failure of the catalogue, as the program reports it after "Error: ".
RunResult failed(const Failure& failure) {
  std::string text = format_report(failure);
  constexpr std::string_view kPrefix = "Error: ";
  if (std::string_view(text).starts_with(kPrefix)) text.erase(0, kPrefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return tl::unexpected(std::move(text));
}

// How long the loop may wait for input before it draws again: until the picture the last frame
// left out is due, or until the count of the files being read is drawn again; none when only
// input changes the screen.
std::optional<std::chrono::milliseconds> redraw_within(const App& app, const Previewer& previewer) {
  // While files are read, the counter on the help line is redrawn this often.
  constexpr std::chrono::milliseconds kLoadingRedraw{100};
  std::optional<std::chrono::milliseconds> limit;
  if (app.loading()) limit = kLoadingRedraw;
  if (const auto& due = previewer.wait->due) {
    const auto left =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - previewer.clock()),
                 std::chrono::milliseconds(0));
    limit = limit ? std::min(*limit, left) : left;
  }
  return limit;
}

}  // namespace

// Every event already read, or readable without waiting, is applied before the next frame: the
// keys of a held key or of a burst cost one frame together, and the frame shows where they led.
// A picture is drawn only once the file it shows has stayed selected for a moment (see
// PictureWait), never for a file the keys passed over.
//
// The picture is decoded and printed on this thread, once the keys have stopped, rather than on
// a thread of its own while keys go on. Measured with bench/held-key.sh (optimised build, 2 busy
// cores, a 96 x 25-cell preview of 500-pixel thumbnails), the build that drew every picture took
// 550 ms for 60 of them in half blocks, 2.8 s in sixels and 4.5 s in kitty's protocol: about 9,
// 47 and 75 ms a picture. Now only the last file's picture is drawn and the screen settles 48,
// 77 and 183 ms after the keys. A key that comes while that one picture is drawn waits for it
// and is then applied with the others, and the frame after it takes the picture away; a thread
// would spare that one wait at the price of handing pictures and frames between threads. The
// full-resolution view, which decodes whole photos, is where a thread would pay off.
RunResult browse(App& app, term::Screen& screen, term::EventReader& reader,
                 const Previewer& previewer) {
  const auto draw = [&app, &previewer](term::Frame& frame) {
    previewer.wait->due.reset();
    app.draw(frame);
  };
  while (true) {
    if (auto drawn = screen.draw(draw); !drawn) return failed(drawn.error());
    screen.set_picture_cleanup(previewer.cleanup());
    std::optional<term::Event> event;
    if (const auto limit = redraw_within(app, previewer)) {
      auto waited = reader.read_within(*limit);
      if (!waited) return failed(waited.error());
      event = std::move(*waited);
    } else {
      auto read = reader.read();
      if (!read) return failed(read.error());
      event = std::move(*read);
    }
    if (!event) {
      if (auto settled = app.settle_files(App::Wait::No); !settled) {
        return failed(Failure::from(settled.error()));
      }
      continue;
    }
    while (event) {
      if (const auto* key = std::get_if<term::KeyEvent>(&*event)) {
        const App::Outcome outcome = app.on_key(*key);
        if (outcome == App::Outcome::Quit) return {};
        if (outcome == App::Outcome::Failed) return failed(Failure::from(*app.failure()));
      }
      auto next = reader.read_within(std::chrono::milliseconds(0));
      if (!next) return failed(next.error());
      event = std::move(*next);
    }
  }
}

RunResult run(Database database) {
  // The terminal is asked what it draws and how large its cells are before the screen is ours.
  const term::TerminalAnswer answer = term::probe_terminal(STDIN_FILENO, STDOUT_FILENO);
  auto guard = term::TerminalGuard::enter(
      STDIN_FILENO, STDOUT_FILENO, term::keyboard_protocol(answer), term::StandardError::Hold);
  if (!guard) {
    // Rows not checked yet decide first: a damaged catalogue fails as it does before the
    // browser needs a terminal.
    if (database.files_pending()) {
      std::atomic<std::size_t> rows_read{0};
      const std::atomic<bool> stop{false};
      const std::atomic<bool> check_only{true};
      if (auto read = database.read_files(rows_read, stop, &check_only); !read) {
        return failed(Failure::from(read.error()));
      }
    }
    return failed(guard.error());
  }
  RunResult result;
  std::unique_ptr<FileLoad> unfinished;
  {
    term::Screen screen(STDOUT_FILENO);
    term::EventReader reader(STDIN_FILENO);
    const Previewer previewer = terminal_previewer(STDOUT_FILENO, answer);
    App app(database, previewer, Clipboard(STDOUT_FILENO));
    app.load_files(database);
    app.start();
    result = browse(app, screen, reader, previewer);
    unfinished = app.take_load();
  }
  // The terminal is given back on the error paths too; a failure to give it back is the
  // result when nothing failed before.
  auto restored = (*guard)->restore();
  // A quit while the files were read: the rest of the rows are checked, not kept, and a damaged
  // row among them ends the browser with its error.
  if (unfinished && result) {
    if (auto checked = unfinished->check_rows(); !checked) {
      result = failed(Failure::from(checked.error()));
    }
  }
  if (result && !restored) return failed(restored.error());
  return result;
}

}  // namespace plimo::cli::tui
