#pragma once

// The layout of the place index that the build writes from the place table and the library
// reads in place from read-only data. The tool that writes it and the geocoder that reads it
// both include this header, so the two cannot drift apart.
//
// The index is a sequence of sections, each starting at a multiple of 64 bytes:
//   Header
//   Node        nodes[place_count]      the places ordered as a balanced 3-d tree (see below)
//   PlaceRecord records[place_count]    in the same order as the nodes
//   uint32      country_starts[kCountryCapacity + 1]
//   uint32      country_entries[place_count]
//   Division    divisions[division_count]
//   char        strings[string_bytes]   each string is one length byte and that many characters
//
// A node holds all the search reads of a place, in 32 bytes, so a visit touches one cache line.
// The tree is implicit: the places of a range [low, high) have their node at the middle,
// middle = low + (high - low) / 2; the places of [low, middle) have a split coordinate no greater
// than the node's, those of [middle + 1, high) no less.
//
// Each country's places also form a tree of their own, for searches among a few countries: the
// entries [country_starts[c], country_starts[c + 1]) of country c of the country table, laid out
// as the tree above. An entry is a place's position among the nodes, with the coordinate that it
// splits on in this tree in its top two bits (see CountryEntry). A country without places has an
// empty range.
//
// Numbers are stored in the byte order of the machine that builds, which must be little-endian.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "places/country.hpp"

namespace plimo::place_index {

static_assert(std::endian::native == std::endian::little,
              "the place index is written and read as little-endian data");

inline constexpr char kMagic[4] = {'P', 'L', 'X', '3'};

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

// A place in the tree: its point and the coordinate (0, 1 or 2 for x, y, z) its node splits on.
struct Node {
  UnitPoint point;
  std::uint32_t split_axis;
  std::uint32_t reserved;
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

static_assert(sizeof(Header) == 16 && sizeof(Node) == 32 && sizeof(PlaceRecord) == 16 &&
              sizeof(Division) == 12);

// An entry of a country's tree.
struct CountryEntry {
  static constexpr std::uint32_t kPlaceBits = 30;
  static constexpr std::uint32_t kPlaceMask = (std::uint32_t{1} << kPlaceBits) - 1;

  std::uint32_t bits;

  [[nodiscard]] static constexpr CountryEntry of(std::uint32_t place, unsigned split_axis) {
    return {split_axis << kPlaceBits | place};
  }

  [[nodiscard]] constexpr std::uint32_t place() const { return bits & kPlaceMask; }

  [[nodiscard]] constexpr unsigned split_axis() const { return bits >> kPlaceBits; }
};

static_assert(sizeof(CountryEntry) == 4);

[[nodiscard]] constexpr std::size_t align64(std::size_t size) { return (size + 63) / 64 * 64; }

// Where each section starts, from the counts of the header.
struct Sections {
  std::size_t nodes;
  std::size_t records;
  std::size_t country_starts;
  std::size_t country_entries;
  std::size_t divisions;
  std::size_t strings;
  std::size_t end;
};

[[nodiscard]] constexpr Sections sections_of(const Header& header) {
  Sections s{};
  s.nodes = align64(sizeof(Header));
  s.records = align64(s.nodes + std::size_t{header.place_count} * sizeof(Node));
  s.country_starts = align64(s.records + std::size_t{header.place_count} * sizeof(PlaceRecord));
  s.country_entries = align64(s.country_starts + (kCountryCapacity + 1) * sizeof(std::uint32_t));
  s.divisions = align64(s.country_entries + std::size_t{header.place_count} * sizeof(CountryEntry));
  s.strings = align64(s.divisions + std::size_t{header.division_count} * sizeof(Division));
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
