/*
 * Maps a position or a box to country sets by asking TZ_FINDER for zone names and looking each one
 * up in a table sorted by zone. Latitudes below -60 bypass the finder and give one fixed set, and
 * both position queries split at that same latitude so that their answers agree.
 */
#include "places/territory.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "places/timezone.hpp"

namespace plimo {
namespace {

// One country of a zone, as its position in the country table.
struct ZoneCountry {
  std::string_view zone;
  std::uint16_t country;
};

// The rows of data/zone_countries.csv that name a country, turned into C++ by the build.
constexpr auto kZoneCountries = std::to_array<ZoneCountry>({
#include "zone_countries.inc"
});

constexpr bool sorted_by_zone() {
  return std::is_sorted(kZoneCountries.begin(), kZoneCountries.end(),
                        [](const ZoneCountry& a, const ZoneCountry& b) { return a.zone < b.zone; });
}

static_assert(sorted_by_zone(), "zone_countries searches the table by halving");

// The Antarctic Treaty area, ISO 3166's Antarctica.
constexpr double kAntarcticLatitude = -60.0;

CountrySet antarctica() {
  static const CountrySet set = [] {
    CountrySet made;
    // The bit is the entry's distance from the start of the country table, the numbering that
    // ZoneCountry::country uses too.
    made.set(static_cast<std::size_t>(find_country("AQ") - countries().data()));
    return made;
  }();
  return set;
}

bool in_antarctica(double latitude, double longitude) {
  // Exactly -60 is left to the zones; NaN fails the comparisons.
  return latitude >= -90.0 && latitude < kAntarcticLatitude && longitude >= -180.0 &&
         longitude <= 180.0;
}

}  // namespace

CountrySet zone_countries(std::string_view zone) noexcept {
  // The 0 is filler, since only zone names are compared. A zone with several countries has
  // adjacent rows; an unknown name gives an empty range.
  const auto [first, last] =
      std::equal_range(kZoneCountries.begin(), kZoneCountries.end(), ZoneCountry{zone, 0},
                       [](const ZoneCountry& a, const ZoneCountry& b) { return a.zone < b.zone; });
  CountrySet set;
  for (auto row = first; row != last; ++row) {
    set.set(row->country);
  }
  return set;
}

CountrySet countries_at(double latitude, double longitude) {
  if (in_antarctica(latitude, longitude)) {
    return antarctica();
  }
  const auto zone = TZ_FINDER->zone_at(longitude, latitude);
  return zone ? zone_countries(*zone) : CountrySet{};
}

std::vector<CountrySet> countries_within(double south, double west, double north, double east) {
  std::vector<CountrySet> sets;
  const auto add = [&sets](const CountrySet& set) {
    // Different zones can have equal sets, so sets are compared rather than names.
    if (std::find(sets.begin(), sets.end(), set) == sets.end()) {
      sets.push_back(set);
    }
  };
  if (in_antarctica(south, west) || in_antarctica(south, east)) {
    add(antarctica());
  }
  if (north >= kAntarcticLatitude) {
    // For latitudes -70 to -50, only -60 to -50 is searched; otherwise zones reaching the pole
    // would add their countries.
    for (const std::string_view zone :
         TZ_FINDER->zones_in(west, std::max(south, kAntarcticLatitude), east, north)) {
      add(zone_countries(zone));
    }
  }
  return sets;
}

}  // namespace plimo
