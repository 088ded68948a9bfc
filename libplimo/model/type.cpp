/*
 * Converts media types to and from text and stored codes, and describes a frame size by its ratio
 * and megapixels. Parsing and decoding give nullopt for input they don't know, while to_string
 * builds on ratio and megapixels.
 */
#include "model/type.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <numeric>
#include <ostream>

namespace plimo {

std::string_view display_text(Type type) noexcept {
  switch (type) {
    case Type::Image:
      return "Image";
    case Type::Video:
      return "Video";
    case Type::PanoramicImage:
      return "Panoramic";
    case Type::Gpx:
      return "Gpx";
  }
  // Reached only by a value that is none of the enumerators.
  return "Image";
}

std::string_view debug_name(Type type) noexcept {
  return type == Type::PanoramicImage ? "PanoramicImage" : display_text(type);
}

// Accepts what display_text gives, but not the "PanoramicImage" of debug_name. Spaces are not
// trimmed.
std::optional<Type> parse_type(std::string_view text) noexcept {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "i" || lower == "image") return Type::Image;
  if (lower == "v" || lower == "video") return Type::Video;
  if (lower == "p" || lower == "panoramic") return Type::PanoramicImage;
  if (lower == "g" || lower == "gpx") return Type::Gpx;
  return std::nullopt;
}

std::optional<Type> type_from_code(std::int64_t code) noexcept {
  // The check must come before the cast, which would cut a larger code down to eight bits: 256
  // would become 0, an Image.
  if (code < 0 || code > 3) return std::nullopt;
  return static_cast<Type>(code);
}

std::ostream& operator<<(std::ostream& stream, Type type) { return stream << debug_name(type); }

Resolution::Ratio Resolution::ratio() const noexcept {
  // A zero height has no ratio; it reads as 0/1 like a zero width.
  if (y == 0 || x == 0) return {0, 1};
  if (x == y) return {1, 1};
  // In 64 bits, negating the lowest 32-bit value cannot overflow.
  std::int64_t numerator = x;
  std::int64_t denominator = y;
  const std::int64_t divisor = std::gcd(numerator, denominator);
  numerator /= divisor;
  denominator /= divisor;
  // Moves the sign to the numerator, so that equal ratios compare equal.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const auto value =
      static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator));

  struct Common {
    Ratio ratio;
    float value;
  };

  static constexpr std::array<Common, 7> kCommon = {{
      {{1, 1}, 1.0F},
      {{1, 2}, 0.5F},
      {{2, 1}, 2.0F},
      {{2, 3}, 0.6666667F},
      {{3, 2}, 1.5F},
      {{16, 9}, 1.7777778F},
      {{9, 16}, 0.5625F},
  }};
  // The common values lie more than 0.02 apart, so at most one can match and their order is free.
  // 1366×768 reduces to 683/384, about 1.7786, and becomes 16/9; 4000×3000 matches none and stays
  // 4/3.
  for (const Common& common : kCommon) {
    if (std::fabs(value - common.value) < 0.01F) return common.ratio;
  }
  return {static_cast<std::int32_t>(numerator), static_cast<std::int32_t>(denominator)};
}

float Resolution::megapixels() const noexcept {
  // The product is taken in 64 bits because 50000×50000 already exceeds a 32-bit integer.
  const std::int64_t pixels = static_cast<std::int64_t>(x) * static_cast<std::int64_t>(y);
  return static_cast<float>(pixels) / 1'000'000.0F;
}

std::string Resolution::to_string() const {
  const Ratio r = ratio();
  // A whole ratio is written without its denominator: 2000×1000 gives "2".
  const std::string ratio_text = r.denominator == 1
                                     ? std::to_string(r.numerator)
                                     : fmt::format("{}/{}", r.numerator, r.denominator);
  // fmt prints the exact binary value rounded to one decimal, ties to even.
  return fmt::format("{}×{} ({:.1f}MP) with ratio {}", x, y, megapixels(), ratio_text);
}

std::ostream& operator<<(std::ostream& stream, const Resolution& resolution) {
  return stream << resolution.to_string();
}

}  // namespace plimo
