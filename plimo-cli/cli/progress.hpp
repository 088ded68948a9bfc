#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::cli {

class ProgressDisplay;

// One progress bar, drawn from a template such as
// "{spinner} Elapsed {elapsed_precise:10} Files found {pos:10}". Keys: spinner, elapsed_precise,
// pos, len, wide_bar, eta_precise, per_sec; ":N" is a minimum width, ":>N" aligns right.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  // Aborts on a template it cannot read: templates are constants of the program.
  ProgressBar(std::optional<std::uint64_t> length, std::string_view style);

  void inc(std::uint64_t delta = 1);
  // Marks the bar done and takes its line off the screen.
  void finish_and_clear();

  [[nodiscard]] std::uint64_t position() const;
  [[nodiscard]] bool finished() const;

  // The bar's line for a terminal of the given width, as it is at `now`.
  [[nodiscard]] std::string render(int width, Clock::time_point now) const;

 private:
  friend class ProgressDisplay;

  struct Piece {
    std::string literal;  // used when key is empty
    std::string key;
    std::size_t width = 0;
    bool right = false;
  };

  mutable std::mutex mutex_;
  std::vector<Piece> pieces_;
  std::optional<std::uint64_t> length_;
  std::uint64_t position_ = 0;
  std::size_t ticks_ = 0;
  bool finished_ = false;
  Clock::time_point started_ = Clock::now();
  std::weak_ptr<ProgressDisplay> display_;
};

// The run's group of bars, drawn below the log lines on standard error. When the stream is not
// a terminal, nothing is drawn at all.
class ProgressDisplay : public std::enable_shared_from_this<ProgressDisplay> {
 public:
  [[nodiscard]] static std::shared_ptr<ProgressDisplay> create(int fd, bool draw);

  std::shared_ptr<ProgressBar> add(std::shared_ptr<ProgressBar> bar);
  void remove(const std::shared_ptr<ProgressBar>& bar);

  // Runs `write` with the bars cleared from the screen and draws them again afterwards, so a log
  // line never shares a line with a bar.
  void suspend(const std::function<void()>& write);

  // Called by a bar that changed; redraws at most every 50 ms unless forced.
  void changed(bool force);

  [[nodiscard]] bool drawing() const noexcept { return draw_; }

 private:
  ProgressDisplay(int fd, bool draw) : fd_(fd), draw_(draw) {}

  void clear_locked();
  void draw_locked();

  int fd_;
  bool draw_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ProgressBar>> bars_;
  int lines_drawn_ = 0;
  ProgressBar::Clock::time_point last_draw_{};
};

}  // namespace plimo::cli
