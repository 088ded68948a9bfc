#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "style.hpp"
#include "terminal.hpp"

namespace term {

// A size in pixels.
struct PixelArea {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// Whether a character cell of this size is one a real terminal has: 4 to 64 pixels wide and 8 to
// 128 high. A terminal that answers more, or a window that says it has 65535 pixels, would have
// every picture drawn on a canvas of gigabytes.
[[nodiscard]] bool believable_cell(PixelArea cell) noexcept;

// What a terminal said of itself when asked. Terminals answer in the order they were asked, and
// every terminal answers the device attributes request, which is asked last: once its answer is
// in, whatever else was not answered never will be.
struct TerminalAnswer {
  bool device_attributes = false;  // the device attributes came: the answer is complete
  bool kitty_graphics = false;     // the kitty graphics query was answered "OK"
  bool sixel = false;              // the device attributes name sixel graphics (attribute 4)
  // The kitty keyboard protocol's flags, when the terminal speaks it.
  std::optional<unsigned> keyboard_flags = std::nullopt;
  std::optional<PixelArea> cell = std::nullopt;       // XTWINOPS: the size of a character cell
  std::optional<PixelArea> text_area = std::nullopt;  // XTWINOPS: the size of the text area
  std::optional<Color> background = std::nullopt;     // OSC 11: the background colour

  friend bool operator==(const TerminalAnswer&, const TerminalAnswer&) = default;
};

// Whether to ask for the cell size (XTWINOPS), which is needed only where the window size
// gives no pixels.
enum class AskCellSize : std::uint8_t { No, Yes };

// The questions, in their order: kitty's graphics query, kitty's keyboard query, the background
// colour, the cell and text area size when asked for, and the primary device attributes last.
[[nodiscard]] std::string terminal_query(AskCellSize ask);

// Reads a terminal's answers out of the bytes it sent. Bytes that belong to no answer (keys
// typed meanwhile) and answers cut short are passed over; numbers out of reason are not taken.
[[nodiscard]] TerminalAnswer parse_terminal_answer(std::string_view bytes);

// The keyboard protocol a terminal's answer tells: ask again when it did not answer in time.
[[nodiscard]] KeyboardProtocol keyboard_protocol(const TerminalAnswer& answer);

// Whether the terminal's background is dark or light, for the colours that must read on it.
enum class Shade : std::uint8_t { Dark, Light };

// The shade of the background the terminal answered, else the one `colorfgbg` (the COLORFGBG
// variable some terminals set: "foreground;background" as ANSI colour numbers) tells, else dark.
[[nodiscard]] Shade background_shade(const TerminalAnswer& answer, const char* colorfgbg);

// Asks the terminal of `input_fd` and `output_fd` and waits at most `budget` for the answers.
// Nothing is written unless both are terminals (and not a dumb one); the terminal's mode is
// switched for the time of the question only. A cell size not answered directly, or answered out
// of belief, is worked out from the text area and the window's cells.
[[nodiscard]] TerminalAnswer probe_terminal(
    int input_fd, int output_fd,
    std::chrono::milliseconds budget = std::chrono::milliseconds(100)) noexcept;

}  // namespace term
