#include "places/location.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "places/geocoder.hpp"

namespace plimo {
namespace {

double kilometres_between(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadians = std::numbers::pi / 180;
  const double a = std::pow(std::sin((lat2 - lat1) * kRadians / 2), 2) +
                   std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) *
                       std::pow(std::sin((lon2 - lon1) * kRadians / 2), 2);
  return 2 * 6371.0 * std::asin(std::sqrt(a));
}

TEST(LocationTest, KnownPlacesWithTheirDivisionsAndDisplay) {
  struct Case {
    double latitude;
    double longitude;
    std::string_view city;
    std::string_view admin1;
    std::string_view admin2;
    std::string_view alpha2;
    std::string_view display;
  };

  constexpr Case kCases[] = {
      {48.85341, 2.3488, "Paris", "Ile-de-France", "Paris", "FR",
       "Paris - Paris - Ile-de-France - France"},
      // No second-level division: the display keeps its empty field.
      {40.7128, -74.0060, "New York City", "New York", "", "US",
       "New York City -  - New York - TheUnitedStatesOfAmerica"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.city));
    const Location location(c.latitude, c.longitude);
    EXPECT_EQ(location.point, (Point{c.latitude, c.longitude}));
    EXPECT_EQ(location.city, c.city);
    EXPECT_EQ(location.admin1, c.admin1);
    EXPECT_EQ(location.admin2, c.admin2);
    ASSERT_NE(location.country, nullptr);
    EXPECT_EQ(location.country->alpha2, c.alpha2);
    EXPECT_EQ(location.to_string(), c.display);
    std::ostringstream out;
    out << location;
    EXPECT_EQ(out.str(), c.display);
  }
}

TEST(LocationTest, CountryNameKeepsItsSpacesButTheDisplayDropsThem) {
  const Location amsterdam(52.37403, 4.88969);
  ASSERT_EQ(amsterdam.country->alpha2, "NL");
  EXPECT_EQ(amsterdam.country->name, "The Netherlands");
  EXPECT_TRUE(amsterdam.to_string().ends_with(" - TheNetherlands")) << amsterdam;
}

TEST(LocationTest, PristinaIsInKosovo) {
  const Location pristina(42.6629, 21.1655);
  EXPECT_EQ(pristina.country->alpha2, "XK");
  EXPECT_EQ(pristina.country->name, "Kosovo");
}

TEST(LocationTest, OpenSeaGivesTheNearestPlaceHoweverFar) {
  // Point Nemo, the spot of the South Pacific farthest from any land.
  const double latitude = -48.8767;
  const double longitude = -123.3933;
  const Location location(latitude, longitude);
  EXPECT_FALSE(location.city.empty());
  const Place place = GEOCODER->nearest(latitude, longitude);
  EXPECT_EQ(location.city, place.name);
  EXPECT_GT(kilometres_between(latitude, longitude, place.latitude, place.longitude), 2000.0);
}

TEST(LocationTest, SwappedLatitudeAndLongitudeGiveAnotherPlace) {
  const Location paris(48.85341, 2.3488);
  const Location swapped(2.3488, 48.85341);
  EXPECT_NE(swapped.city, paris.city);
  EXPECT_NE(swapped.country, paris.country);
}

TEST(LocationTest, PositionOfAListedPlaceGivesThatPlace) {
  const Geocoder& geocoder = *GEOCODER;
  for (std::size_t i = 0; i < geocoder.size(); i += 997) {
    const Place place = geocoder[i];
    const Location location(place.latitude, place.longitude);
    const Place found = geocoder.nearest(place.latitude, place.longitude);
    // Another place at the very same point may be returned instead.
    EXPECT_EQ(found.latitude, place.latitude) << place.name;
    EXPECT_EQ(found.longitude, place.longitude) << place.name;
    EXPECT_EQ(location.city, found.name);
    EXPECT_EQ(location.country, found.country);
  }
}

}  // namespace
}  // namespace plimo
