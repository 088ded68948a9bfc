#include "places/timezone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "places/zone_rules.hpp"

namespace plimo {
namespace {

TEST(TimeZoneFinderTest, ZonesOnBothSidesOfBordersAndOnSmallIslands) {
  struct Case {
    double latitude;
    double longitude;
    std::string_view zone;
    std::string_view where;
  };

  constexpr Case kCases[] = {
      {48.8584, 2.2945, "Europe/Paris", "Eiffel Tower"},
      {65.85, 24.15, "Europe/Helsinki", "Tornio, one kilometre from Sweden"},
      {65.8355, 24.1368, "Europe/Stockholm", "Haparanda, across the river"},
      {32.5149, -117.0382, "America/Tijuana", "Tijuana"},
      {32.7157, -117.1611, "America/Los_Angeles", "San Diego"},
      {31.7619, -106.4850, "America/Denver", "El Paso"},
      {31.6904, -106.4245, "America/Ciudad_Juarez", "Ciudad Juarez"},
      {-31.5553, 159.0821, "Australia/Lord_Howe", "Lord Howe Island"},
      {40.7128, -74.0060, "America/New_York", "New York"},
      {35.6895, 139.6917, "Asia/Tokyo", "Tokyo"},
      {0.0, -140.0, "Etc/GMT+9", "mid-Pacific"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TZ_FINDER->zone_at(c.longitude, c.latitude), c.zone) << c.where;
  }
}

TEST(TimeZoneFinderTest, NoZoneOutsideTheCoordinateRanges) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  const struct {
    double longitude;
    double latitude;
  } kOutside[] = {{180.001, 0}, {-180.001, 0}, {0, 90.001}, {0, -90.001}, {kNaN, 0}, {0, kNaN}};

  for (const auto& p : kOutside) {
    EXPECT_EQ(TZ_FINDER->zone_at(p.longitude, p.latitude), std::nullopt)
        << p.longitude << ", " << p.latitude;
  }
  for (const double longitude : {-180.0, 180.0}) {
    for (const double latitude : {-90.0, 90.0}) {
      EXPECT_TRUE(TZ_FINDER->zone_at(longitude, latitude).has_value());
    }
  }
}

// The program turns a zone name into an offset with the system's zone files, so every name of
// the table must be one whose file it reads.
TEST(TimeZoneFinderTest, EveryZoneOfTheTableIsInTheSystemDatabase) {
  const auto zones = TZ_FINDER->zones();
  ASSERT_GT(zones.size(), 400U);
  for (const std::string_view zone : zones) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone))
        << zone;
    EXPECT_TRUE(ZoneRules::load(zone)) << zone;
  }
}

// A small table: two top cells side by side, the west one a leaf, the east one split once.
class SmallTable {
 public:
  SmallTable() {
    for (const char c : {'T', 'Z', 'Q', '1'}) {
      bytes_.push_back(static_cast<std::byte>(c));
    }
    u16(5);  // zones
    u16(2);  // grid width
    u16(1);  // grid height
    u16(0);
    u32(1);  // nodes
    for (const char* zone : {"A", "B", "C", "D", "E"}) {
      bytes_.push_back(std::byte{1});
      bytes_.push_back(static_cast<std::byte>(zone[0]));
    }
    u32(kLeaf | 0);                                // west cell: A
    u32(0);                                        // east cell: node 0
    for (std::uint32_t zone : {1U, 2U, 3U, 4U}) {  // north-west B ... south-east E
      u32(kLeaf | zone);
    }
  }

  [[nodiscard]] std::vector<std::byte> bytes() const { return bytes_; }

  // The table with children of the one node replaced.
  [[nodiscard]] std::vector<std::byte> with_children(std::initializer_list<int> children,
                                                     std::uint32_t ref) const {
    std::vector<std::byte> copy = bytes_;
    for (const int child : children) {
      const std::size_t at = copy.size() - 16 + 4 * static_cast<std::size_t>(child);
      for (std::size_t i = 0; i < 4; ++i) {
        copy[at + i] = static_cast<std::byte>(ref >> (8 * i));
      }
    }
    return copy;
  }

 private:
  static constexpr std::uint32_t kLeaf = 0x80000000U;

  void u16(std::uint32_t v) {
    bytes_.push_back(static_cast<std::byte>(v & 0xFFU));
    bytes_.push_back(static_cast<std::byte>(v >> 8));
  }

  void u32(std::uint32_t v) {
    u16(v & 0xFFFFU);
    u16(v >> 16);
  }

  std::vector<std::byte> bytes_;
};

TEST(TimeZoneFinderTest, QuadtreeCellsEdgesAndChildOrder) {
  const std::vector<std::byte> table = SmallTable().bytes();
  const TimeZoneFinder finder(table);

  struct Case {
    double longitude;
    double latitude;
    std::string_view zone;
  };

  constexpr Case kCases[] = {
      {-90, 0, "A"},
      {45, 45, "B"},
      {135, 45, "C"},
      {45, -45, "D"},
      {135, -45, "E"},
      {-180, 90, "A"},
      {180, 90, "C"},
      {180, -90, "E"},
      // On an edge the cell to the west or to the north wins.
      {0, 0, "A"},
      {90, 0, "B"},
      {90, -10, "D"},
      {179.999, 0, "C"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(finder.zone_at(c.longitude, c.latitude), c.zone) << c.longitude << ", " << c.latitude;
  }
  EXPECT_EQ(finder.zones().size(), 5U);
}

// The small table's zones: A covers the west half of the world; the east half is cut into B
// (north-west), C (north-east), D (south-west) and E (south-east) at longitude 90 and the equator.
TEST(TimeZoneFinderTest, ZonesInABoxAreThoseOfEveryCellItMeets) {
  const std::vector<std::byte> table = SmallTable().bytes();
  const TimeZoneFinder finder(table);
  using Zones = std::vector<std::string_view>;

  struct Case {
    double west;
    double south;
    double east;
    double north;
    Zones zones;
  };

  const Case kCases[] = {
      {-100, -10, -80, 10, {"A"}},
      {100, 10, 120, 20, {"C"}},
      {-180, -90, 180, 90, {"A", "B", "C", "D", "E"}},
      // Edges count: a box that touches a line between cells has the zones on both sides.
      {90, 30, 90, 30, {"B", "C"}},
      {0, 0, 0, 0, {"A", "B", "D"}},
      {-10, 5, 0, 10, {"A", "B"}},
      {45, -45, 135, -45, {"D", "E"}},
      // Cut to the coordinate ranges.
      {170, -200, 400, -80, {"E"}},
      // An empty box.
      {20, 0, 10, 10, {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(finder.zones_in(c.west, c.south, c.east, c.north), c.zones)
        << c.west << ", " << c.south << " to " << c.east << ", " << c.north;
  }
}

// Over the embedded table, every zone that zone_at gives at a position of a box is among the
// zones of the box: in boxes of a degree along borders, coasts and at sea, at their corners,
// edges and inside.
TEST(TimeZoneFinderTest, ZonesInABoxHoldTheZoneOfEachOfItsPositions) {
  const TimeZoneFinder& finder = *TZ_FINDER;

  struct Box {
    double west;
    double south;
    std::string_view where;
  };

  constexpr Box kBoxes[] = {
      {12.0, 50.0, "the Ore Mountains, Germany and Czechia"},
      {4.0, 51.0, "Baarle, Belgium and the Netherlands"},
      {8.0, 47.0, "Busingen and Schaffhausen"},
      {-107.0, 31.0, "El Paso and Ciudad Juarez"},
      {-22.0, 70.0, "east Greenland"},
      {166.0, -78.0, "McMurdo Sound"},
      {-31.0, 0.0, "the Atlantic"},
      {179.0, -17.0, "Fiji, at the antimeridian"},
      {-180.0, 89.0, "the north pole"},
  };
  constexpr int kSteps = 40;
  for (const Box& box : kBoxes) {
    SCOPED_TRACE(box.where);
    const double east = std::min(box.west + 1.0, 180.0);
    const std::vector<std::string_view> zones =
        finder.zones_in(box.west, box.south, east, box.south + 1.0);
    ASSERT_FALSE(zones.empty());
    for (int i = 0; i <= kSteps; ++i) {
      for (int j = 0; j <= kSteps; ++j) {
        const double longitude = box.west + (east - box.west) * i / kSteps;
        const double latitude = box.south + 1.0 * j / kSteps;
        const auto zone = finder.zone_at(longitude, latitude);
        ASSERT_TRUE(zone.has_value());
        ASSERT_NE(std::find(zones.begin(), zones.end(), *zone), zones.end())
            << *zone << " at " << latitude << ", " << longitude;
      }
    }
  }
}

TEST(TimeZoneFinderTest, MalformedTables) {
  const SmallTable small;
  const std::vector<std::byte> good = small.bytes();
  std::vector<std::byte> bad_magic = good;
  bad_magic[3] = std::byte{'2'};
  EXPECT_THROW(TimeZoneFinder{bad_magic}, std::invalid_argument);
  EXPECT_THROW(TimeZoneFinder(std::span(good).first(12)), std::invalid_argument);
  EXPECT_THROW(TimeZoneFinder(std::span(good).first(20)), std::invalid_argument);  // in the names
  EXPECT_THROW(TimeZoneFinder(std::span(good).first(good.size() - 1)), std::invalid_argument);
  std::vector<std::byte> longer = good;
  longer.push_back(std::byte{0});
  EXPECT_THROW(TimeZoneFinder{longer}, std::invalid_argument);

  // References that point outside the table give no zone rather than reading past it.
  const std::vector<std::byte> zone_out_of_range = small.with_children({3}, 0x80000000U | 9);
  EXPECT_EQ(TimeZoneFinder(zone_out_of_range).zone_at(135, -45), std::nullopt);
  const std::vector<std::byte> node_out_of_range = small.with_children({3}, 7);
  EXPECT_EQ(TimeZoneFinder(node_out_of_range).zone_at(135, -45), std::nullopt);
  // A node that is its own child everywhere would be walked for ever without the depth limit.
  const std::vector<std::byte> cycle = small.with_children({0, 1, 2, 3}, 0);
  EXPECT_EQ(TimeZoneFinder(cycle).zone_at(135, -45), std::nullopt);
  EXPECT_EQ(TimeZoneFinder(cycle).zone_at(-90, 0), "A");

  // Where zone_at finds no zone, zones_in names an empty one; a cycle ends the walk at once and
  // gives every zone, which over-states but misses none.
  using Zones = std::vector<std::string_view>;
  EXPECT_EQ(TimeZoneFinder(zone_out_of_range).zones_in(80, -50, 170, -10), (Zones{"D", ""}));
  EXPECT_EQ(TimeZoneFinder(node_out_of_range).zones_in(80, -50, 170, -10), (Zones{"D", ""}));
  EXPECT_EQ(TimeZoneFinder(cycle).zones_in(80, -50, 170, -10),
            (Zones{"A", "B", "C", "D", "E", ""}));
  EXPECT_EQ(TimeZoneFinder(cycle).zones_in(-100, -10, -80, 10), (Zones{"A"}));
}

}  // namespace
}  // namespace plimo
