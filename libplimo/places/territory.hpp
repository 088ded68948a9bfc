#pragma once

// The countries whose territory holds a position, as the time-zone map draws it: the zones of
// the map follow national borders, and the zone country table (data/zone_countries.csv, built
// into the library) names the countries of each zone.

#include <string_view>
#include <vector>

#include "places/country.hpp"

namespace plimo {

// The countries of a zone of the time-zone table: its own, and any other whose land its
// boundaries hold (Kosovo in Europe/Belgrade). Empty for a sea zone (Etc/...) and for a name the
// table does not know.
[[nodiscard]] CountrySet zone_countries(std::string_view zone) noexcept;

// The countries whose territory holds a position in decimal degrees, latitude first. South of 60
// degrees south that is Antarctica, which the zone boundaries share out among the zones of their
// neighbours (Africa/Johannesburg reaches the pole); elsewhere the countries of the zone in force
// there (TZ_FINDER). Empty at sea: in a sea zone, or where there is no zone (outside the
// coordinate ranges).
[[nodiscard]] CountrySet countries_at(double latitude, double longitude);

// Every set that countries_at gives at some position of a box in decimal degrees, its edges
// included, each once. A set that only a position just outside the box gives may come out too,
// never the other way round.
[[nodiscard]] std::vector<CountrySet> countries_within(double south, double west, double north,
                                                       double east);

}  // namespace plimo
