#pragma once

// The layout of the place index that the build writes from the place table and the library
// reads in place from read-only data. The tool that writes it and the geocoder that reads it
// both include this header, so the two cannot drift apart.
//
// The index is a sequence of sections, each starting at a multiple of 8 bytes:
//   Header
//   UnitPoint  points[place_count]      the places ordered as a balanced 3-d tree (see below)
//   uint8      split_axes[place_count]  0, 1 or 2: the coordinate the node splits on
//   PlaceRecord records[place_count]    in the same order as points
//   Division   divisions[division_count]
//   char       strings[string_bytes]    each string is one length byte and that many characters
//
// The tree is implicit: the places of a range [low, high) have their node at the middle,
// middle = low + (high - low) / 2; the places of [low, middle) have a split coordinate no greater
// than the node's, those of [middle + 1, high) no less.
//
// Numbers are stored in the byte order of the machine that builds, which must be little-endian.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace plimo::place_index {

static_assert(std::endian::native == std::endian::little,
              "the place index is written and read as little-endian data");

inline constexpr char kMagic[4] = {'P', 'L', 'X', '1'};

// Coordinates are stored as whole hundred-thousandths of a degree, the precision of the place
// table, so that converting them back gives the double that the table's text denotes.
inline constexpr double kCoordinateScale = 100000.0;

struct Header {
  char magic[4];
  std::uint32_t place_count;
  std::uint32_t division_count;
  std::uint32_t string_bytes;
};

// A position on the unit sphere.
struct UnitPoint {
  double x;
  double y;
  double z;
};

struct PlaceRecord {
  std::int32_t latitude;   // hundred-thousandths of a degree
  std::int32_t longitude;  // hundred-thousandths of a degree
  std::uint32_t name;      // offset into the strings
  std::uint32_t division;  // index into the divisions
};

// The two administrative divisions and the country, shared by the places that have them.
struct Division {
  std::uint32_t admin1;   // offset into the strings
  std::uint32_t admin2;   // offset into the strings
  std::uint16_t country;  // index into the country table, which is sorted by alpha-2 code
  std::uint16_t reserved;
};

static_assert(sizeof(Header) == 16 && sizeof(UnitPoint) == 24 && sizeof(PlaceRecord) == 16 &&
              sizeof(Division) == 12);

[[nodiscard]] constexpr std::size_t align8(std::size_t size) { return (size + 7) / 8 * 8; }

// Where each section starts, from the counts of the header.
struct Sections {
  std::size_t points;
  std::size_t split_axes;
  std::size_t records;
  std::size_t divisions;
  std::size_t strings;
  std::size_t end;
};

[[nodiscard]] constexpr Sections sections_of(const Header& header) {
  Sections s{};
  s.points = align8(sizeof(Header));
  s.split_axes = s.points + std::size_t{header.place_count} * sizeof(UnitPoint);
  s.records = align8(s.split_axes + header.place_count);
  s.divisions = s.records + std::size_t{header.place_count} * sizeof(PlaceRecord);
  s.strings = align8(s.divisions + std::size_t{header.division_count} * sizeof(Division));
  s.end = s.strings + header.string_bytes;
  return s;
}

// The point of the unit sphere at a latitude and a longitude in degrees. The index and every
// query go through this one function, so equal positions give equal points.
[[nodiscard]] inline UnitPoint unit_point(double latitude, double longitude) {
  const double phi = latitude * (std::numbers::pi / 180.0);
  const double lambda = longitude * (std::numbers::pi / 180.0);
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

// The squared straight-line distance between two points, which orders places as their
// great-circle distance does.
[[nodiscard]] inline double squared_distance(const UnitPoint& a, const UnitPoint& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

[[nodiscard]] inline double coordinate(const UnitPoint& point, unsigned axis) {
  return axis == 0 ? point.x : axis == 1 ? point.y : point.z;
}

}  // namespace plimo::place_index
