#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tl/expected.hpp>

#include "input.hpp"
#include "reader.hpp"
#include "screen.hpp"
#include "store/database.hpp"
#include "tui/clipboard.hpp"
#include "tui/search.hpp"
#include "tui/treeview.hpp"
#include "tui/utils.hpp"

namespace plimo::cli::tui {

// The browser's own help entries, before the tab's.
[[nodiscard]] std::vector<HelpEntry> app_help();

// The files of a catalogue opened with FileLoading::Later, read on a thread of their own while
// the browser shows its first frames.
class FileLoad {
 public:
  explicit FileLoad(Database& database);
  FileLoad(const FileLoad&) = delete;
  FileLoad& operator=(const FileLoad&) = delete;
  ~FileLoad();

  // Whether the reading thread has finished, and the rows it read so far of all of them.
  [[nodiscard]] bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

  [[nodiscard]] std::size_t rows_read() const noexcept {
    return rows_read_.load(std::memory_order_relaxed);
  }

  [[nodiscard]] std::size_t rows() const noexcept { return database_.file_rows(); }

  // Waits for the reading thread and puts the files in their folders.
  [[nodiscard]] Status finish();

  // Has the reading thread check the rows left without keeping their files, and waits for it:
  // the error of a damaged row, if there is one. The files are then not put in place.
  [[nodiscard]] Status check_rows();

 private:
  Database& database_;
  std::atomic<std::size_t> rows_read_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> check_only_{false};
  std::optional<Result<PendingFiles>> read_;
  std::thread thread_;
};

// The browser state: the two tabs over one catalogue, the tab on show and the clipboard.
class App {
 public:
  App(const Database& database, const Previewer& previewer, Clipboard clipboard);

  // Builds the first tree. The search tab builds its result list when first on show, over
  // every file: a key that shows it waits for a load under way.
  void start();

  // Reads the files the catalogue left for later on another thread; until they are in place
  // the help line counts them, and every key but the ones that quit waits for them first, so a
  // key never acts on a part of the files.
  void load_files(Database& database);

  // Whether files are still being read.
  [[nodiscard]] bool loading() const noexcept { return load_ != nullptr; }

  // Puts the files in place once the reading thread is done (or, with Wait::Yes, waits for it);
  // the error of the read if it failed.
  enum class Wait : std::uint8_t { No, Yes };

  [[nodiscard]] Status settle_files(Wait wait);

  // Hands over a load still under way. A key that quits does not wait for the files, but the
  // check of their rows still decides how the browser ends, once it gave the terminal back.
  [[nodiscard]] std::unique_ptr<FileLoad> take_load() noexcept { return std::move(load_); }

  // Draws one whole screen.
  void draw(term::Frame& frame);

  enum class Outcome : std::uint8_t { Continue, Quit, Failed };

  // Why the last key failed (Outcome::Failed): the files could not be read.
  [[nodiscard]] const std::optional<Error>& failure() const noexcept { return failure_; }

  // Dispatches one key event by the browser's key tables.
  Outcome on_key(const term::KeyEvent& key);

  // Puts the current tab's copy text, if it has one, on the clipboard.
  void on_copy();

  [[nodiscard]] std::uint8_t current_tab() const noexcept { return current_tab_; }

  [[nodiscard]] TreeView& tree() noexcept { return tree_; }

  [[nodiscard]] SearchView& search() {
    search_.prepare();
    return search_;
  }

 private:
  [[nodiscard]] View& view();

  TreeView tree_;
  SearchView search_;
  const Database& database_;
  term::Shade shade_;
  std::uint8_t current_tab_ = 0;
  Clipboard clipboard_;
  std::unique_ptr<FileLoad> load_;
  std::optional<Error> failure_;
};

using RunResult = tl::expected<void, std::string>;

// Draws the browser on `screen` and applies the events of `reader` until a key quits or
// something fails. The keys that came together are applied before the next frame, and a frame
// that left a picture out (see PictureWait) is followed by one when the picture is due.
[[nodiscard]] RunResult browse(App& app, term::Screen& screen, term::EventReader& reader,
                               const Previewer& previewer);

// Runs the browser on the terminal of standard input and output until the user quits. The
// terminal is given back on every path, an error included. The catalogue must hold at least
// one collection.
[[nodiscard]] RunResult run(Database database);

}  // namespace plimo::cli::tui
