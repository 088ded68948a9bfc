/*
 * Checks the geocoder built on the embedded place index. Entries are numbered in one range: the
 * places come first, then one entry per country with no name or position, and `index_count()` is
 * the end of both. Nearest-place searches, with and without a set of allowed countries, are
 * compared with a plain scan that uses the same `unit_point` and `squared_distance`. The last test
 * damages copies of the index and expects the constructor to refuse them. Countries are identified
 * throughout by their position in `countries()`.
 */
#include "places/geocoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "places/embedded.hpp"
#include "places/place_index_format.hpp"

namespace plimo {
namespace {

namespace index = place_index;

// Bytes above 0x7F fail whether `char` is signed or not: they are either negative, below the
// space, or greater than '~'. Empty text passes, so a name needs its own check for emptiness while
// the divisions may be blank.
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
    // A NaN would fail here too, as any comparison with it is false.
    ASSERT_LE(std::abs(place.latitude), 90.0) << place.name;
    ASSERT_LE(std::abs(place.longitude), 180.0) << place.name;
  }
  // `size()` would not do as the bad index: it is the first country entry. `index_count()` is the
  // first number past everything.
  EXPECT_THROW((void)geocoder[geocoder.index_count()], std::out_of_range);
}

// Past the places, one entry per country stands for the country alone: no name, no divisions,
// no position.
TEST(GeocoderTest, EveryCountryHasAnEntryOfItsOwnPastThePlaces) {
  const Geocoder& geocoder = *GEOCODER;
  const std::span<const Country> table = countries();
  ASSERT_EQ(geocoder.index_count(), geocoder.size() + table.size());
  for (std::size_t country = 0; country < table.size(); ++country) {
    const std::uint32_t entry = geocoder.country_alone(country);
    ASSERT_GE(entry, geocoder.size());
    const Place place = geocoder[entry];
    EXPECT_EQ(place.country, &table[country]);
    EXPECT_EQ(place.name, "");
    EXPECT_EQ(place.admin1, "");
    EXPECT_EQ(place.admin2, "");
    // NaN marks the missing position. It has to be tested with `isnan`, because NaN does not equal
    // itself.
    EXPECT_TRUE(std::isnan(place.latitude) && std::isnan(place.longitude));
    EXPECT_EQ(geocoder.name_of(entry), "");
    const std::uint32_t division = geocoder.division_of(entry);
    // Asserted before use, since `division()` throws for a number out of range.
    ASSERT_LT(division, geocoder.division_count());
    EXPECT_EQ(geocoder.division(division).country, &table[country]);
    EXPECT_EQ(geocoder.division(division).admin1, "");
  }
  EXPECT_THROW((void)geocoder.name_of(geocoder.index_count()), std::out_of_range);
  EXPECT_THROW((void)geocoder.division_of(geocoder.index_count()), std::out_of_range);
  EXPECT_THROW((void)geocoder.division(static_cast<std::uint32_t>(geocoder.division_count())),
               std::out_of_range);
}

TEST(GeocoderTest, CountriesWithPlacesAreThoseOfThePlaces) {
  const Geocoder& geocoder = *GEOCODER;
  CountrySet of_places;
  for (std::size_t i = 0; i < geocoder.size(); ++i) {
    // Subtracting the start of the table from a row's address gives the row number, which is also
    // the country's bit in the set.
    of_places.set(static_cast<std::size_t>(geocoder[i].country - countries().data()));
  }
  EXPECT_EQ(geocoder.countries_with_places(), of_places);
  // Shows that the set compared above is not simply full: at least this country has no place.
  EXPECT_FALSE(of_places[static_cast<std::size_t>(find_country("AQ") - countries().data())]);
}

// A search among some countries gives the nearest place of those countries that a scan of the
// whole table gives, for sets of one to three countries, near and far from their places; a set
// whose countries have no place gives the first of them alone, and an empty set the nearest
// place of all.
TEST(GeocoderTest, SearchAmongCountriesAgreesWithAScanOfTheirPlaces) {
  const Geocoder& geocoder = *GEOCODER;
  std::vector<index::UnitPoint> points;
  std::vector<std::size_t> country_of;
  points.reserve(geocoder.size());
  for (std::size_t i = 0; i < geocoder.size(); ++i) {
    const Place place = geocoder[i];
    // Points are computed once, because each query below scans more than 100000 of them.
    points.push_back(index::unit_point(place.latitude, place.longitude));
    country_of.push_back(static_cast<std::size_t>(place.country - countries().data()));
  }
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 random(20251218);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> jitter(-2.0, 2.0);
  std::uniform_int_distribution<std::size_t> any_place(0, geocoder.size() - 1);
  std::uniform_int_distribution<std::size_t> any_country(0, countries().size() - 1);
  for (int i = 0; i < 600; ++i) {
    // Countries of places picked at random, so that big countries come up most; now and then
    // one of any country, which may have no place.
    CountrySet allowed;
    // Makes one to three draws, and repeats may leave fewer countries in the set. With i = 5 all
    // three come from places; with i = 8 the third may be any country.
    for (int n = 0; n <= i % 3; ++n) {
      allowed.set(n == 2 && i % 2 == 0 ? any_country(random) : country_of[any_place(random)]);
    }
    double latitude = 0;
    double longitude = 0;
    if (i % 2 == 0) {
      // Drawing the sine of the latitude evenly spreads points evenly over the sphere; drawing
      // degrees evenly would crowd them at the poles. A draw of 0.75 gives asin(0.5), or 30
      // degrees, and a quarter of the sphere does lie north of that.
      latitude = std::asin(2 * unit(random) - 1) * 180 / std::numbers::pi;
      longitude = 360 * unit(random) - 180;
    } else {
      const Place near = geocoder[any_place(random)];
      // The jitter can carry a place near a pole or the 180th meridian out of range, so both
      // coordinates are clamped back.
      latitude = std::clamp(near.latitude + jitter(random), -90.0, 90.0);
      longitude = std::clamp(near.longitude + jitter(random), -180.0, 180.0);
    }
    const index::UnitPoint query = index::unit_point(latitude, longitude);
    double scan_best = INFINITY;
    for (std::size_t p = 0; p < points.size(); ++p) {
      if (allowed[country_of[p]]) {
        scan_best = std::min(scan_best, index::squared_distance(points[p], query));
      }
    }
    const std::uint32_t found = geocoder.place_index_at(latitude, longitude, allowed);
    if (scan_best == INFINITY) {
      std::size_t first = 0;
      while (!allowed[first]) ++first;
      EXPECT_EQ(found, geocoder.country_alone(first));
      continue;
    }
    // Must hold before `found` is used below: the two vectors cover places only, not the country
    // entries that follow them.
    ASSERT_LT(found, geocoder.size());
    EXPECT_TRUE(allowed[country_of[found]]) << found;
    // Distances are compared rather than indexes, so either of two equally near places is a right
    // answer.
    ASSERT_DOUBLE_EQ(index::squared_distance(points[found], query), scan_best)
        << "at (" << latitude << ", " << longitude << ") found " << geocoder.name_of(found);
  }
  // An empty set means no restriction, not that nothing is allowed.
  EXPECT_EQ(geocoder.place_index_at(10.0, -140.0, CountrySet{}),
            geocoder.nearest_index(10.0, -140.0));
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
    // Even rounds query anywhere on the sphere, often far from any place. Odd rounds stay within
    // 0.3 degrees of a place in each coordinate, where many candidates lie close together.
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
    // `nearest` returns the place and not its index, so the distance is worked out again from its
    // coordinates, by the same functions as the scan.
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
  // The embedded bytes are read-only, so the damage is done to a copy.
  std::vector<std::byte> bad_magic(good.begin(), good.end());
  bad_magic[0] = std::byte{'X'};
  // Braces are needed: `Geocoder(bad_magic)` as a statement would declare a variable called
  // `bad_magic` instead of building a geocoder from it.
  EXPECT_THROW(Geocoder{bad_magic}, std::invalid_argument);
  // The untouched index is accepted, so the refusals around it come from the damage alone.
  EXPECT_NO_THROW(Geocoder{good});

  // Country trees whose ranges run backwards, or do not end with the places.
  index::Header header{};
  // Copied out rather than read through a cast pointer, which could break alignment and aliasing
  // rules.
  std::memcpy(&header, good.data(), sizeof(header));
  const std::size_t starts = index::sections_of(header).country_starts;
  // Overwrites one entry of the country starts, four bytes apiece, so country 1 is at `starts +
  // 4`. Each call begins from the good index, so only one entry is wrong at a time.
  const auto with_start = [&](std::size_t country, std::uint32_t value) {
    std::vector<std::byte> copy(good.begin(), good.end());
    std::memcpy(copy.data() + starts + country * sizeof(std::uint32_t), &value, sizeof(value));
    return copy;
  };
  // The entry at `kCountryCapacity` closes the last range. One less than the place count leaves
  // the final place outside every range.
  EXPECT_THROW(Geocoder{with_start(kCountryCapacity, header.place_count - 1)},
               std::invalid_argument);
  EXPECT_THROW(Geocoder{with_start(1, header.place_count)}, std::invalid_argument);
  // A first start of 1 would leave place 0 in no country's range.
  EXPECT_THROW(Geocoder{with_start(0, 1)}, std::invalid_argument);
}

}  // namespace
}  // namespace plimo
