#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace term {

enum class KeyCode : std::uint8_t {
  Char,
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,
  Delete,
  Insert,
  Function,
  Esc,
  Other,  // a key that has no name here (a modifier alone, a keypad or media key...)
};

enum class KeyModifiers : std::uint8_t {
  None = 0,
  Shift = 1,
  Alt = 2,
  Control = 4,
  Super = 8,
  Hyper = 16,
  Meta = 32,
};

[[nodiscard]] constexpr KeyModifiers operator|(KeyModifiers left, KeyModifiers right) {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(left) |
                                   static_cast<std::uint8_t>(right));
}

[[nodiscard]] constexpr bool has(KeyModifiers set, KeyModifiers bit) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(bit)) != 0;
}

enum class KeyEventKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Other;
  char32_t character = 0;     // for KeyCode::Char
  std::uint8_t function = 0;  // for KeyCode::Function: 1 for F1...
  KeyModifiers modifiers = KeyModifiers::None;
  KeyEventKind kind = KeyEventKind::Press;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct ResizeEvent {
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct FocusEvent {
  bool gained = false;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

struct MouseEvent {
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The terminal's answer to the keyboard-protocol query: the flags in force.
struct KeyboardFlagsEvent {
  unsigned flags = 0;
  friend bool operator==(const KeyboardFlagsEvent&, const KeyboardFlagsEvent&) = default;
};

// The terminal's answer to the primary device attributes request.
struct DeviceAttributesEvent {
  friend bool operator==(const DeviceAttributesEvent&, const DeviceAttributesEvent&) = default;
};

using Event = std::variant<KeyEvent, ResizeEvent, PasteEvent, FocusEvent, MouseEvent,
                           KeyboardFlagsEvent, DeviceAttributesEvent>;

std::ostream& operator<<(std::ostream& out, const KeyEvent& key);
std::ostream& operator<<(std::ostream& out, const Event& event);

// The most text one paste event carries: a longer paste comes in pieces of at most this size.
inline constexpr std::size_t kMaxPaste = std::size_t{1} << 20;

// Turns the bytes a terminal sends into events: UTF-8 text, control characters, legacy escape
// sequences with xterm's modifier parameter, the kitty keyboard protocol (press, repeat and
// release reports), bracketed paste, focus and mouse reports. The terminal's answers to
// questions (device attributes, keyboard flags, sizes, kitty's graphics answers) are no keys,
// even when they come late. The same bytes give the same events however they are split.
// A sequence that has not fully arrived waits for more bytes; a lone ESC is only known to be the
// Esc key when no more bytes follow within the time-out, which the reader measures and reports
// through flush(). A paste waits for its end marker until the reader finds the input silent for
// longer and reports it through end_paste().
class InputDecoder {
 public:
  // Decodes every complete event of the bytes received so far.
  void feed(std::string_view bytes, std::vector<Event>& out);

  // Whether bytes wait for the rest of their sequence.
  [[nodiscard]] bool pending() const noexcept { return !buffer_.empty(); }

  // Whether what waits is an unfinished paste, which the escape time-out does not end.
  [[nodiscard]] bool in_paste() const noexcept;

  // The time-out passed: what waits is taken as typed. A lone ESC is the Esc key; ESC with "[",
  // "O" or "_" is Alt with that character; anything else unfinished is dropped. An unfinished
  // paste stays.
  void flush(std::vector<Event>& out);

  // The input was silent in the middle of a paste: what came of it is the paste. Without this a
  // start marker that no end follows would take every later key as pasted text.
  void end_paste(std::vector<Event>& out);

 private:
  std::string buffer_;
  // How much of the text of the paste at the front of the buffer was searched for its end
  // marker, so that each read's bytes are searched once.
  std::size_t paste_searched_ = 0;

  // Decodes the paste that starts at `at`: the bytes it used, or none while its end is awaited.
  std::optional<std::size_t> paste(std::size_t at, std::vector<Event>& out);
};

}  // namespace term
