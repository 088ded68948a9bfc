#include "places/geocoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "places/embedded.hpp"
#include "places/place_index_format.hpp"

namespace plimo {
namespace {

namespace index = place_index;

bool is_printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < ' ' || c > '~') {
      return false;
    }
  }
  return true;
}

TEST(GeocoderTest, EveryPlaceHasAnAsciiNameAndACountry) {
  const Geocoder& geocoder = *GEOCODER;
  ASSERT_GT(geocoder.size(), 100000U);
  for (std::size_t i = 0; i < geocoder.size(); ++i) {
    const Place place = geocoder[i];
    ASSERT_FALSE(place.name.empty()) << i;
    ASSERT_TRUE(is_printable_ascii(place.name)) << place.name;
    ASSERT_TRUE(is_printable_ascii(place.admin1)) << place.admin1;
    ASSERT_TRUE(is_printable_ascii(place.admin2)) << place.admin2;
    ASSERT_NE(place.country, nullptr) << place.name;
    ASSERT_LE(std::abs(place.latitude), 90.0) << place.name;
    ASSERT_LE(std::abs(place.longitude), 180.0) << place.name;
  }
  EXPECT_THROW((void)geocoder[geocoder.size()], std::out_of_range);
}

// The tree must give the nearest place that a scan of the whole table gives, over random
// positions on the sphere and positions close to places, where neighbours are dense.
TEST(GeocoderTest, TreeSearchAgreesWithAScanOfEveryPlace) {
  const Geocoder& geocoder = *GEOCODER;
  std::vector<index::UnitPoint> points;
  points.reserve(geocoder.size());
  for (std::size_t i = 0; i < geocoder.size(); ++i) {
    points.push_back(index::unit_point(geocoder[i].latitude, geocoder[i].longitude));
  }
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_int_distribution<std::size_t> any_place(0, geocoder.size() - 1);
  for (int i = 0; i < 2000; ++i) {
    double latitude = 0;
    double longitude = 0;
    if (i % 2 == 0) {
      latitude = std::asin(2 * unit(random) - 1) * 180 / std::numbers::pi;
      longitude = 360 * unit(random) - 180;
    } else {
      const Place near = geocoder[any_place(random)];
      latitude = std::clamp(near.latitude + jitter(random), -90.0, 90.0);
      longitude = std::clamp(near.longitude + jitter(random), -180.0, 180.0);
    }
    const index::UnitPoint query = index::unit_point(latitude, longitude);
    double scan_best = INFINITY;
    for (const index::UnitPoint& p : points) {
      scan_best = std::min(scan_best, index::squared_distance(p, query));
    }
    const Place found = geocoder.nearest(latitude, longitude);
    const double found_distance =
        index::squared_distance(index::unit_point(found.latitude, found.longitude), query);
    ASSERT_DOUBLE_EQ(found_distance, scan_best)
        << "at (" << latitude << ", " << longitude << ") found " << found.name;
  }
}

TEST(GeocoderTest, RejectsAMalformedIndex) {
  const std::span<const std::byte> good = embedded::place_index();
  EXPECT_THROW(Geocoder(good.first(8)), std::invalid_argument);
  EXPECT_THROW(Geocoder(good.first(good.size() - 1)), std::invalid_argument);
  std::vector<std::byte> bad_magic(good.begin(), good.end());
  bad_magic[0] = std::byte{'X'};
  EXPECT_THROW(Geocoder{bad_magic}, std::invalid_argument);
  EXPECT_NO_THROW(Geocoder{good});
}

}  // namespace
}  // namespace plimo
