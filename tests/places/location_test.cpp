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
      // A country without places: the country alone, every other field empty.
      {-77.85, 166.67, "", "", "", "AQ", " -  -  - Antarctica"},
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

// The country is the one whose territory holds the position, and the city the nearest place of
// that country, even where a town across a border or a strait is nearer.
TEST(LocationTest, CountryHoldsThePositionAndTheCityIsItsNearestPlace) {
  struct Case {
    double latitude;
    double longitude;
    std::string_view alpha2;
    std::string_view city;
    std::string_view where;
  };

  constexpr Case kCases[] = {
      {50.4089, 12.9266, "CZ", "Jachymov", "Bozi Dar, 3 km from Kurort Oberwiesenthal"},
      {50.42, 12.97, "DE", "Kurort Oberwiesenthal", "Kurort Oberwiesenthal"},
      {47.6967, 8.6906, "DE", "Busingen", "Busingen, a German enclave in Switzerland"},
      {51.4386, 4.9290, "BE", "Baarle-Hertog", "Baarle-Hertog, a Belgian enclave"},
      {51.45, 4.93, "NL", "Baarle-Nassau", "Baarle-Nassau, around the enclave"},
      {55.99324, 12.670736, "SE", "Helsingborg", "the Oresund, in Swedish waters by Helsingor"},
      {1.4448, 103.7535, "SG", "Marsiling", "the coast of Singapore, facing Johor Bahru"},
      {70.48, -21.97, "GL", "Tasiilaq", "Ittoqqortoormiit, east Greenland"},
      {21.0285, 105.8542, "VN", "Hoan Kiem", "Hanoi, in the zone of Bangkok"},
      {42.6629, 21.1655, "XK", "Pristina", "Pristina, in the zone of Belgrade"},
      {-77.85, 166.67, "AQ", "", "McMurdo Station"},
      {-64.825, -62.858, "AQ", "", "the Antarctic Peninsula, in the zone of Ushuaia"},
      {0.0, -30.0, "BR", "Fernando de Noronha (Distrito Estadual)", "the Atlantic"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.where));
    const Location location(c.latitude, c.longitude);
    ASSERT_NE(location.country, nullptr);
    EXPECT_EQ(location.country->alpha2, c.alpha2);
    EXPECT_EQ(location.city, c.city);
  }
}

// The position of a listed place gives a place of its country, but for the few places that lie
// on a border that the time-zone table draws a little aside.
TEST(LocationTest, ListedPlacesKeepTheirCountry) {
  const Geocoder& geocoder = *GEOCODER;
  std::size_t moved = 0;
  for (std::size_t i = 0; i < geocoder.size(); ++i) {
    const Place place = geocoder[i];
    if (geocoder.place_at(place.latitude, place.longitude).country != place.country) ++moved;
  }
  EXPECT_LT(moved, geocoder.size() / 1000);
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
