// Prints the country that the library gives each position of a table, so that the lookup
// itself can be scored against country borders, as the border check set of bench/border-check
// scores the rules its scripts model.
//
// usage: place_countries < POSITIONS.csv > COUNTRIES.csv
//
// POSITIONS.csv has a header line, then rows that start with a latitude and a longitude in
// decimal degrees ("lat,lon,cc,kind" in the border check set). COUNTRIES.csv has the header
// "lat,lon,cc,city" and, per row, the position as read, the alpha-2 code of the country of its
// place and the place's name, empty for a country alone, quoted when it holds a comma.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "places/geocoder.hpp"

namespace {

// A field of a CSV row: as it is, or quoted with its quotes doubled.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + '"';
}

}  // namespace

int main() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(stderr, "place_countries: no header line\n");
    return 1;
  }
  std::cout << "lat,lon,cc,city\n";
  const plimo::Geocoder& geocoder = *plimo::GEOCODER;
  for (std::size_t number = 2; std::getline(std::cin, line); ++number) {
    const std::size_t first = line.find(',');
    const std::size_t second = line.find(',', first == std::string::npos ? first : first + 1);
    char* end = nullptr;
    const std::string latitude = line.substr(0, first);
    const std::string longitude =
        first == std::string::npos ? std::string() : line.substr(first + 1, second - first - 1);
    const double lat = std::strtod(latitude.c_str(), &end);
    const bool lat_read = !latitude.empty() && *end == '\0';
    const double lon = std::strtod(longitude.c_str(), &end);
    if (!lat_read || longitude.empty() || *end != '\0') {
      std::fprintf(stderr, "place_countries: line %zu: no latitude and longitude\n", number);
      return 1;
    }
    const plimo::Place place = geocoder.place_at(lat, lon);
    std::cout << latitude << ',' << longitude << ',' << place.country->alpha2 << ','
              << csv_field(place.name) << '\n';
  }
  return 0;
}
