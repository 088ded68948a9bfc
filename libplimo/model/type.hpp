#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace plimo {

// The kind of a media file. The values are the codes of the `type` column.
enum class Type : std::uint8_t {
  Image = 0,
  Video = 1,
  PanoramicImage = 2,
  Gpx = 3,
};

// "Image", "Video", "Panoramic", "Gpx".
[[nodiscard]] std::string_view display_text(Type type) noexcept;

// The value's name: "Image", "Video", "PanoramicImage", "Gpx".
[[nodiscard]] std::string_view debug_name(Type type) noexcept;

// "i"/"image", "v"/"video", "p"/"panoramic", "g"/"gpx", ASCII letters in any case.
[[nodiscard]] std::optional<Type> parse_type(std::string_view text) noexcept;

// The kind of a stored code, none for a code outside 0..3.
[[nodiscard]] std::optional<Type> type_from_code(std::int64_t code) noexcept;

std::ostream& operator<<(std::ostream& stream, Type type);

// The pixel size of an image or video frame.
struct Resolution {
  std::int32_t x = 0;  // width
  std::int32_t y = 0;  // height

  struct Ratio {
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;
    friend bool operator==(const Ratio&, const Ratio&) = default;
  };

  // Width to height, reduced, snapped to a common ratio (1/1, 1/2, 2/1, 2/3, 3/2, 16/9, 9/16)
  // when within 0.01 of it. A height of 0 gives 0/1.
  [[nodiscard]] Ratio ratio() const noexcept;

  // Width × height divided by a million.
  [[nodiscard]] float megapixels() const noexcept;

  // "1920×1080 (2.1MP) with ratio 16/9".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

std::ostream& operator<<(std::ostream& stream, const Resolution& resolution);

}  // namespace plimo
