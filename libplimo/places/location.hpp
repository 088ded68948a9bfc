#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "places/country.hpp"
#include "places/point.hpp"

namespace plimo {

struct Place;

// The place of a position: the nearest populated place of the embedded table in the country
// that holds the position (see Geocoder), its two administrative divisions and the country. The
// texts and the country are views into data embedded in the library, valid for the whole process,
// and are printable ASCII.
struct Location {
  Point point;               // the position as given: x the latitude, y the longitude
  std::string_view city;     // the place; empty where the country has no place (Antarctica)
  std::string_view admin1;   // its first-level division (region, state); may be empty
  std::string_view admin2;   // its second-level division (department, county); may be empty
  const Country* country{};  // never null

  // The place of a position in decimal degrees, latitude first. The first call of a process
  // makes GEOCODER.
  Location(double latitude, double longitude);

  // A position and the place already found for it.
  Location(Point position, const Place& place);

  // "city - admin2 - admin1 - country", the country as its name without spaces:
  // "Paris - Paris - Ile-de-France - France", "New York City -  - New York -
  // TheUnitedStatesOfAmerica", " -  -  - Antarctica".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Location&, const Location&) = default;
};

std::ostream& operator<<(std::ostream& out, const Location& location);

}  // namespace plimo
