#include "places/territory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "places/timezone.hpp"

namespace plimo {
namespace {

using Codes = std::vector<std::string_view>;

// The alpha-2 codes of a set, in the order of the country table.
Codes codes_of(const CountrySet& set) {
  Codes codes;
  const std::span<const Country> table = countries();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (set[i]) codes.push_back(table[i].alpha2);
  }
  return codes;
}

TEST(TerritoryTest, CountriesOfZones) {
  struct Case {
    std::string_view zone;
    Codes codes;
  };

  const Case kCases[] = {
      {"Europe/Paris", {"FR"}},
      {"Europe/Busingen", {"DE"}},
      {"America/Scoresbysund", {"GL"}},
      {"Antarctica/McMurdo", {"AQ"}},
      // Zones whose boundaries also hold the land of another country.
      {"Asia/Bangkok", {"TH", "VN"}},
      {"Europe/Belgrade", {"RS", "XK"}},
      // The sea belongs to no country, and an unknown name has none.
      {"Etc/GMT+2", {}},
      {"Etc/UTC", {}},
      {"Nowhere/Atlantis", {}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(codes_of(zone_countries(c.zone)), c.codes) << c.zone;
  }
}

// A zone of the boundary data without a country would put its land at sea.
TEST(TerritoryTest, EveryLandZoneOfTheTableHasACountry) {
  for (const std::string_view zone : TZ_FINDER->zones()) {
    EXPECT_EQ(zone_countries(zone).none(), zone.starts_with("Etc/")) << zone;
  }
}

TEST(TerritoryTest, CountriesAtPositions) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    double latitude;
    double longitude;
    Codes codes;
    std::string_view where;
  };

  const Case kCases[] = {
      {50.4089, 12.9266, {"CZ"}, "Bozi Dar, 3 km from Germany"},
      {50.42, 12.97, {"DE"}, "Kurort Oberwiesenthal"},
      {47.6967, 8.6906, {"DE"}, "Busingen, inside Switzerland"},
      {21.0285, 105.8542, {"TH", "VN"}, "Hanoi, in Bangkok's zone"},
      {-77.85, 166.67, {"AQ"}, "McMurdo Station"},
      // South of 60 degrees south, whatever zone the boundaries draw.
      {-84.0, 0.0, {"AQ"}, "inland Antarctica, in Africa/Johannesburg"},
      {-64.825, -62.858, {"AQ"}, "the Antarctic Peninsula, in America/Argentina/Ushuaia"},
      {-90.0, 180.0, {"AQ"}, "the south pole"},
      {0.0, -30.0, {}, "the Atlantic"},
      {91.0, 0.0, {}, "beyond the north pole"},
      {-91.0, 0.0, {}, "beyond the south pole"},
      {-70.0, 181.0, {}, "beyond the antimeridian"},
      {kNaN, 0.0, {}, "not a number"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(codes_of(countries_at(c.latitude, c.longitude)), c.codes) << c.where;
  }
}

// Every set of countries that a position of a box has is among the sets of the box: in boxes of
// a degree along borders, on coasts, at sea and across the edge of Antarctica.
TEST(TerritoryTest, CountriesWithinABoxHoldThoseOfEachOfItsPositions) {
  struct Box {
    double south;
    double west;
    std::size_t at_least;  // sets, where the box surely meets several
    std::string_view where;
  };

  constexpr Box kBoxes[] = {
      {50.0, 12.0, 2, "the Ore Mountains, Germany and Czechia"},
      {51.0, 4.0, 2, "Baarle, Belgium and the Netherlands"},
      {47.0, 8.0, 2, "Busingen, Schaffhausen and the Rhine"},
      {70.0, -22.0, 1, "east Greenland"},
      {-61.0, -56.0, 2, "the edge of Antarctica"},
      {-78.0, 166.0, 1, "McMurdo Sound"},
      {0.0, -31.0, 1, "the Atlantic"},
      {89.0, 179.0, 1, "the north pole"},
      {-90.0, -180.0, 1, "the south pole"},
  };
  constexpr int kSteps = 40;
  for (const Box& box : kBoxes) {
    SCOPED_TRACE(box.where);
    const std::vector<CountrySet> sets =
        countries_within(box.south, box.west, box.south + 1.0, box.west + 1.0);
    EXPECT_GE(sets.size(), box.at_least);
    for (int i = 0; i <= kSteps; ++i) {
      for (int j = 0; j <= kSteps; ++j) {
        const double latitude = box.south + 1.0 * i / kSteps;
        const double longitude = box.west + 1.0 * j / kSteps;
        const CountrySet held = countries_at(latitude, longitude);
        ASSERT_NE(std::find(sets.begin(), sets.end(), held), sets.end())
            << testing::PrintToString(codes_of(held)) << " at " << latitude << ", " << longitude;
      }
    }
  }
}

}  // namespace
}  // namespace plimo
