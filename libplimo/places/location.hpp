#pragma once

// Placeholder until the geocoder lands: same interface, no place data.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "places/point.hpp"

namespace plimo {

struct Country {
  std::string_view numeric;
  std::uint16_t code = 0;
  std::string_view alpha2;
  std::string_view alpha3;
  std::string_view name;
};

struct Location {
  Point point;
  std::string_view city;
  std::string_view admin1;
  std::string_view admin2;
  const Country* country = nullptr;

  Location(double latitude, double longitude) : point{latitude, longitude} {}
  [[nodiscard]] std::string to_string() const { return std::string(city); }
};

inline std::ostream& operator<<(std::ostream& stream, const Location& location) {
  return stream << location.to_string();
}

}  // namespace plimo
