// One keystroke in a filter field of the browser's search tab over a collection of 100,000 and
// of 1,000,000 files: the filter walk, the redraw of the whole screen and the bytes of its flush.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "screen.hpp"
#include "store/database.hpp"
#include "synthetic_library.hpp"
#include "terminal.hpp"
#include "tui/app.hpp"

namespace plimo::cli::tui {
namespace {

namespace fs = std::filesystem;

// A catalogue in a temporary folder with one collection of 50 files per folder, half of them
// with a position; the tree is built in memory.
struct Library {
  fs::path dir;
  std::optional<Database> database;

  explicit Library(int folders) {
    dir = fs::temp_directory_path() /
          ("plimo-browser-bench-" + std::to_string(getpid()) + "-" + std::to_string(folders));
    const CatalogueLocation location{dir / "data/collections.db3", dir / "cache/thumbnails"};
    fs::create_directories(dir / "photos");
    (void)create_dirs(location);
    database.emplace(std::move(*Database::create(location, "Bench")));
    (void)database->add_collection("Photos", dir / "photos");
    Folder& root = database->collections_mut()[0].folder;
    bench::fill_synthetic_library(root, folders);
  }

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  ~Library() { fs::remove_all(dir); }
};

// 100,000 files in 2,000 folders.
Library& library() {
  static Library made(2000);
  return made;
}

// 1,000,000 files in 20,000 folders, made on first use.
Library& large_library() {
  static Library made(20000);
  return made;
}

Previewer quiet_previewer() {
  return Previewer{[](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
                     return tl::unexpected(std::string("none"));
                   },
                   []() -> term::Result<const term::ImagePrinter*> {
                     return tl::unexpected(term::Error{"none"});
                   },
                   [] { return term::CellSize{}; }};
}

// The search tab on show, its City field selected; each keystroke types or erases one letter.
// The first argument is the number of files, in thousands. With a second argument of 0 the
// filter alternates between "s" (many matches) and "" (every file); with 1 it goes "s", "sa",
// "san", "sa", "s", "" and again, so that most keystrokes bring a city text not compared before.
void BM_FilterKeystroke(benchmark::State& state) {
  const Previewer previewer = quiet_previewer();
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Library& files = state.range(0) >= 1000 ? large_library() : library();
  App app(*files.database, previewer, Clipboard(null));
  app.start();
  term::KeyEvent key;
  key.code = term::KeyCode::Right;
  key.modifiers = term::KeyModifiers::Control;
  app.on_key(key);
  key.modifiers = term::KeyModifiers::None;
  key.code = term::KeyCode::Tab;
  app.on_key(key);
  key.code = term::KeyCode::Down;
  for (int i = 0; i < 6; ++i) app.on_key(key);
  term::Screen screen(null, term::Rect{0, 0, 200, 60});
  const auto draw = [&app](term::Frame& frame) { app.draw(frame); };
  (void)screen.draw(draw);

  term::KeyEvent type;
  type.code = term::KeyCode::Char;
  type.character = U's';
  term::KeyEvent erase;
  erase.code = term::KeyCode::Backspace;
  // The first letter finds the place of every position, once per file; the keystrokes timed
  // are the ones after it.
  app.on_key(type);
  app.on_key(erase);
  const std::u32string_view word = state.range(1) == 0 ? U"s" : U"san";
  std::size_t step = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t at = step % (2 * word.size());
    if (at < word.size()) {
      type.character = word[at];
      app.on_key(type);
    } else {
      app.on_key(erase);
    }
    ++step;
    auto written = screen.prepare(draw);
    bytes += written ? written->size() : 0;
    benchmark::DoNotOptimize(written);
  }
  state.counters["bytes per frame"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["results"] = static_cast<double>(app.search().results().size());
  close(null);
}

BENCHMARK(BM_FilterKeystroke)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// A redraw of a screen that did not change: the whole frame is rendered and compared, and
// nothing is written.
void BM_IdleRedraw(benchmark::State& state) {
  const Previewer previewer = quiet_previewer();
  App app(*library().database, previewer, Clipboard(-1));
  app.start();
  term::Screen screen(-1, term::Rect{0, 0, 200, 60});
  const auto draw = [&app](term::Frame& frame) { app.draw(frame); };
  (void)screen.prepare(draw);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto written = screen.prepare(draw);
    bytes += written ? written->size() : 0;
  }
  state.counters["bytes written"] = static_cast<double>(bytes);
}

BENCHMARK(BM_IdleRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plimo::cli::tui

namespace plimo::cli::tui {
namespace {

// What the browser does between loading the catalogue and its first frame: the first tree,
// the first result list and the first full frame.
void BM_StartAndFirstFrame(benchmark::State& state) {
  const Previewer previewer = quiet_previewer();
  for (auto _ : state) {
    App app(*library().database, previewer, Clipboard(-1));
    app.start();
    term::Screen screen(-1, term::Rect{0, 0, 200, 60});
    auto written = screen.prepare([&app](term::Frame& frame) { app.draw(frame); });
    benchmark::DoNotOptimize(written);
  }
}

BENCHMARK(BM_StartAndFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plimo::cli::tui
