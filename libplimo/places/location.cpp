/*
 * Looks a position up once in the shared geocoder and keeps only views and a pointer from the
 * result, so the printed text is built anew on each call and streaming goes through that same
 * text.
 */
#include "places/location.hpp"

#include <algorithm>
#include <iterator>
#include <ostream>

#include "places/geocoder.hpp"

namespace plimo {

Location::Location(double latitude, double longitude)
    : Location(Point{latitude, longitude}, GEOCODER->place_at(latitude, longitude)) {}

Location::Location(Point position, const Place& place)
    : point(position),
      city(place.name),
      admin1(place.admin1),
      admin2(place.admin2),
      country(place.country) {}

std::string Location::to_string() const {
  constexpr std::string_view kSeparator = " - ";
  std::string text;
  // The country name is counted with its spaces, which are dropped below, so the reservation is an
  // upper bound and the appends do not reallocate.
  text.reserve(city.size() + admin2.size() + admin1.size() + country->name.size() +
               3 * kSeparator.size());
  text.append(city).append(kSeparator).append(admin2).append(kSeparator);
  text.append(admin1).append(kSeparator);
  std::copy_if(country->name.begin(), country->name.end(), std::back_inserter(text),
               [](char c) { return c != ' '; });
  return text;
}

std::ostream& operator<<(std::ostream& out, const Location& location) {
  return out << location.to_string();
}

}  // namespace plimo
