#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "probe.hpp"
#include "rect.hpp"
#include "screen.hpp"
#include "terminal.hpp"

namespace term {

// How pictures reach the terminal: as pixels through one of the graphics protocols, or as
// coloured half-block characters in the cells.
enum class GraphicsProtocol : std::uint8_t { Symbols, Kitty, Iterm2, Sixel };

// 8-bit RGBA pixels, rows without padding. The pixels stay the caller's.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

// The size of one character cell in pixels.
struct CellSize {
  std::uint16_t width = 10;
  std::uint16_t height = 22;
  friend bool operator==(const CellSize&, const CellSize&) = default;
};

// The cell size of a terminal: its window's pixel size divided by its cell counts; where the
// window gives no pixels, or a cell size out of belief (see believable_cell()), the cell size the
// terminal answered when asked (`answered`); else 10 by 22 pixels.
[[nodiscard]] CellSize cell_size(const Result<WindowSize>& size,
                                 std::optional<PixelArea> answered = std::nullopt);

// The protocol a name stands for ("kitty", "iterm", "sixel" or "symbols"), as the environment
// variable PLIMO_GRAPHICS forces one; none for any other name.
[[nodiscard]] std::optional<GraphicsProtocol> protocol_named(std::string_view name);

// The protocol for a terminal seen directly (not through tmux), from what it answered and what
// its environment tells (chafa's reading of TERM and the like). kitty's graphics only when the
// terminal said "OK" to kitty's query, or, when it did not answer at all, when the environment
// says so; iTerm2's protocol, which has no question, from the environment; sixels when the
// device attributes or the environment name them.
[[nodiscard]] GraphicsProtocol choose_protocol(const TerminalAnswer& answer,
                                               GraphicsProtocol from_environment);

// Which side of the picture is given in cells; the printer finds the other.
enum class FitAxis : std::uint8_t { Width, Height };

struct PrintSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const PrintSize&, const PrintSize&) = default;
};

// The cells a picture covers when one side is given, keeping its shape (at least one cell).
[[nodiscard]] PrintSize fit_cells(std::uint32_t pixel_width, std::uint32_t pixel_height,
                                  FitAxis axis, std::uint16_t cells, CellSize cell);

// What one print did: the cells it covered, and whether it wrote them straight to the terminal
// (a graphics protocol) rather than into the frame's cells.
struct Printed {
  PrintSize size;
  bool direct = false;
};

// Prints pictures through chafa, which is opened on first use so that runs that show no
// picture never load it.
class ImagePrinter {
 public:
  // A printer for the terminal that gave `answer` when asked. PLIMO_GRAPHICS, when it names a
  // protocol, decides (wrapped in tmux's passthrough inside tmux). Else, outside tmux,
  // choose_protocol() does; inside tmux the environment describes tmux and the answer came from
  // tmux, so the terminal outside is told by the client's terminal name, and its pixels are
  // wrapped in tmux's passthrough when tmux allows it, or fall back to symbols when it does not.
  [[nodiscard]] static Result<ImagePrinter> for_terminal(const TerminalAnswer& answer);

  // A printer with a chosen protocol (tests, benchmarks); chafa is still opened.
  [[nodiscard]] static Result<ImagePrinter> with_protocol(GraphicsProtocol protocol,
                                                          bool tmux_passthrough = false);

  [[nodiscard]] GraphicsProtocol protocol() const noexcept { return protocol_; }

  // Prints a picture with its top-left corner at `at`, `cells` wide or high as `axis` says,
  // into the frame: half blocks into its cells, or pixels into its direct output. A `cell` out of
  // belief is taken as 10 by 22 pixels.
  [[nodiscard]] Result<Printed> print(const RgbaPicture& picture, Position at, FitAxis axis,
                                      std::uint16_t cells, CellSize cell, Frame& frame) const;

  // Bytes that remove printed pictures from the screen, for protocols whose pictures outlive
  // the text written over them.
  [[nodiscard]] std::string cleanup() const;

 private:
  ImagePrinter(GraphicsProtocol protocol, bool tmux_passthrough)
      : protocol_(protocol), tmux_passthrough_(tmux_passthrough) {}

  GraphicsProtocol protocol_;
  bool tmux_passthrough_;
};

}  // namespace term
