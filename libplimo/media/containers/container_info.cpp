/*
 * Turns an ISO 6709 location string in signed decimal degrees into a point, latitude first, or
 * gives nothing when the text does not match in full.
 */
#include "media/containers/container_info.hpp"

#include <re2/re2.h>

#include <charconv>
#include <string>

namespace plimo::containers {

std::optional<Point> parse_iso6709(std::string_view text) {
  // The fixed two and three integer digits shut out degree-and-minute forms such as +4851.5; an
  // altitude is matched but dropped.
  static const re2::RE2 kPattern(
      R"(^([+-][0-9]{2}(?:\.[0-9]+)?)([+-][0-9]{3}(?:\.[0-9]+)?)(?:[+-][0-9]+(?:\.[0-9]+)?)?/?$)");
  std::string latitude;
  std::string longitude;
  if (!re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kPattern, &latitude,
                           &longitude)) {
    return std::nullopt;
  }
  const auto number = [](std::string_view digits) -> std::optional<double> {
    // from_chars takes a minus sign but rejects a leading plus.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [end, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const auto x = number(latitude);
  const auto y = number(longitude);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

}  // namespace plimo::containers
