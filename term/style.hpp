#pragma once

#include <cstdint>
#include <optional>

namespace term {

// A terminal colour: the terminal's default, one of the sixteen ANSI colours, an entry of the
// 256-colour palette, or a 24-bit colour.
struct Color {
  enum class Kind : std::uint8_t { Reset, Ansi, Indexed, Rgb };

  Kind kind = Kind::Reset;
  std::uint8_t index = 0;  // Ansi: 0 to 15, bright colours from 8; Indexed: 0 to 255
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  [[nodiscard]] static constexpr Color ansi(std::uint8_t value) {
    return Color{Kind::Ansi, value, 0, 0, 0};
  }

  [[nodiscard]] static constexpr Color indexed(std::uint8_t value) {
    return Color{Kind::Indexed, value, 0, 0, 0};
  }

  [[nodiscard]] static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{Kind::Rgb, 0, r, g, b};
  }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

namespace colors {
inline constexpr Color kReset{};
inline constexpr Color kBlack = Color::ansi(0);
inline constexpr Color kRed = Color::ansi(1);
inline constexpr Color kGreen = Color::ansi(2);
inline constexpr Color kYellow = Color::ansi(3);
inline constexpr Color kBlue = Color::ansi(4);
inline constexpr Color kMagenta = Color::ansi(5);
inline constexpr Color kCyan = Color::ansi(6);
inline constexpr Color kGray = Color::ansi(7);
inline constexpr Color kDarkGray = Color::ansi(8);
inline constexpr Color kLightRed = Color::ansi(9);
inline constexpr Color kLightGreen = Color::ansi(10);
inline constexpr Color kLightYellow = Color::ansi(11);
inline constexpr Color kLightBlue = Color::ansi(12);
inline constexpr Color kLightMagenta = Color::ansi(13);
inline constexpr Color kLightCyan = Color::ansi(14);
inline constexpr Color kWhite = Color::ansi(15);
}  // namespace colors

// Text attributes, as a set of bits.
enum class Modifier : std::uint8_t {
  None = 0,
  Bold = 1,
  Dim = 2,
  Italic = 4,
  Underlined = 8,
  Reversed = 16,
  CrossedOut = 32,
};

[[nodiscard]] constexpr Modifier operator|(Modifier left, Modifier right) {
  return static_cast<Modifier>(static_cast<std::uint8_t>(left) | static_cast<std::uint8_t>(right));
}

[[nodiscard]] constexpr Modifier operator&(Modifier left, Modifier right) {
  return static_cast<Modifier>(static_cast<std::uint8_t>(left) & static_cast<std::uint8_t>(right));
}

[[nodiscard]] constexpr Modifier operator~(Modifier value) {
  return static_cast<Modifier>(~static_cast<std::uint8_t>(value));
}

[[nodiscard]] constexpr bool has(Modifier set, Modifier bit) { return (set & bit) == bit; }

// A change of style: colours that are set replace the cell's, modifiers are added or removed.
// Styles patch one another, so a widget's base style and a highlight combine.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifier add = Modifier::None;
  Modifier remove = Modifier::None;

  [[nodiscard]] constexpr Style foreground(Color color) const {
    Style style = *this;
    style.fg = color;
    return style;
  }

  [[nodiscard]] constexpr Style background(Color color) const {
    Style style = *this;
    style.bg = color;
    return style;
  }

  [[nodiscard]] constexpr Style with(Modifier modifier) const {
    Style style = *this;
    style.add = style.add | modifier;
    style.remove = style.remove & ~modifier;
    return style;
  }

  // This style with `other` laid over it.
  [[nodiscard]] constexpr Style patch(const Style& other) const {
    Style style = *this;
    if (other.fg) style.fg = other.fg;
    if (other.bg) style.bg = other.bg;
    style.add = (style.add & ~other.remove) | other.add;
    style.remove = (style.remove & ~other.add) | other.remove;
    return style;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace term
