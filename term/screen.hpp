#pragma once

#include <functional>
#include <optional>
#include <string>

#include "buffer.hpp"
#include "error.hpp"
#include "rect.hpp"

namespace term {

// One frame being drawn: the cell buffer of the whole screen, where the cursor goes (hidden
// when nobody places it), and bytes that must reach the terminal before the cells, such as a
// picture printed at an absolute position.
struct Frame {
  Buffer& buffer;
  std::string& direct_output;
  std::optional<Position> cursor;
  // What the terminal shows now, when known: a picture still on screen need not be sent again.
  const Buffer* previous = nullptr;

  [[nodiscard]] Rect area() const { return buffer.area(); }

  void set_cursor(std::uint16_t x, std::uint16_t y) { cursor = Position{x, y}; }
};

// The full-screen drawing surface. It keeps the last frame and writes only the cells that
// changed since, so redrawing a screen that did not change writes nothing at all.
class Screen {
 public:
  // Draws on the terminal of `output_fd`, at the size it reports before each frame, or at a
  // fixed size when one is given (tests, benchmarks).
  explicit Screen(int output_fd, std::optional<Rect> fixed_area = std::nullopt);

  using Render = std::function<void(Frame&)>;

  // Renders a frame and writes what changed.
  [[nodiscard]] Status draw(const Render& render);

  // Renders a frame and gives the bytes that would bring the terminal up to date.
  [[nodiscard]] Result<std::string> prepare(const Render& render);

  // Bytes written before a frame that changes what pictures cover or prints a new one (a
  // graphics protocol whose pictures outlive the text over them needs them).
  void set_picture_cleanup(std::string bytes) { picture_cleanup_ = std::move(bytes); }

  // The last frame, as the terminal shows it.
  [[nodiscard]] const Buffer& last_frame() const noexcept { return previous_; }

 private:
  [[nodiscard]] Result<Rect> current_area() const;

  int fd_;
  std::optional<Rect> fixed_area_;
  Buffer previous_;
  Buffer current_;
  bool first_ = true;
  std::optional<bool> cursor_shown_;
  std::optional<Position> cursor_;
  std::string picture_cleanup_;
};

// The escape sequences that bring the terminal from `previous` to `next`: cursor moves, the
// style of each run of cells, and the cells' texts.
void encode_updates(const Buffer& next, const Buffer& previous, std::string& out);

}  // namespace term
