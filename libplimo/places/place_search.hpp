#pragma once

// Searches of the place table for many positions at once, as a search of the catalogue makes
// them: each distinct position searched once, and most positions ruled out without a search.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "places/country.hpp"
#include "places/place_index_format.hpp"
#include "places/point.hpp"

namespace plimo {

// The place of each distinct position, as its position in GEOCODER's table, searched once.
class PlaceCache {
 public:
  [[nodiscard]] std::uint32_t at(Point point);

 private:
  struct Key {
    std::uint64_t x;
    std::uint64_t y;
    friend bool operator==(const Key&, const Key&) = default;
  };

  struct Hash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<std::uint64_t>{}(key.x * 0x9E3779B97F4A7C15ULL ^ key.y);
    }
  };

  std::unordered_map<Key, std::uint32_t, Hash> places_;
};

// Tells of most positions, without searching the place tree, that their place cannot meet the
// place criteria, so that a search for a few places does not geocode every position.
//
// The places that meet the criteria are gathered into one box per country on the unit sphere.
// The sphere is cut into cells of a degree by a degree. A position's place is the nearest place
// among the countries that hold it (see Geocoder), and a cell may hold positions of several sets
// of countries (countries_within): the first position in a cell costs one search per set, for
// the place of the cell's centre among the set's countries, the set's anchor. A position's place
// is no farther than the anchor of its set, so when every box of the set's countries lies
// farther still, no place of the criteria can be its place; a position is ruled out when that
// holds for every set of its cell. A set whose countries have no place gives every position the
// same country alone, whose answer is known. All distances are straight lines through the
// sphere, the measure of the geocoder.
class PlaceSieve {
 public:
  // `place_matches` tells of a place, by its position in GEOCODER's table (a country alone
  // included), whether it meets the criteria.
  explicit PlaceSieve(const std::function<bool(std::uint32_t)>& place_matches);

  // No place of the table meets the criteria: no position can.
  [[nodiscard]] bool rules_out_everything() const noexcept {
    return boxes_.empty() && alone_matches_.none();
  }

  // Whether the place of a position surely fails the criteria.
  [[nodiscard]] bool rules_out(Point point);

 private:
  static constexpr std::size_t kRows = 180;
  static constexpr std::size_t kColumns = 360;
  // No point of a cell lies farther from its centre than half a degree along the meridian and
  // then half a degree along the parallel: one degree of arc, longer than its chord.
  static constexpr double kCellRadius = std::numbers::pi / 180.0;
  // Far above the rounding of these sums, far below any distance between two places.
  static constexpr double kMargin = 1e-9;

  struct Box {
    std::size_t country = 0;  // its position in countries()
    place_index::UnitPoint low{1, 1, 1};
    place_index::UnitPoint high{-1, -1, -1};

    void extend(const place_index::UnitPoint& point) {
      low = {std::min(low.x, point.x), std::min(low.y, point.y), std::min(low.z, point.z)};
      high = {std::max(high.x, point.x), std::max(high.y, point.y), std::max(high.z, point.z)};
    }

    [[nodiscard]] double squared_distance(const place_index::UnitPoint& point) const {
      const auto gap = [](double value, double lowest, double highest) {
        return value < lowest ? lowest - value : (value > highest ? value - highest : 0.0);
      };
      const double dx = gap(point.x, low.x, high.x);
      const double dy = gap(point.y, low.y, high.y);
      const double dz = gap(point.z, low.z, high.z);
      return dx * dx + dy * dy + dz * dz;
    }
  };

  // A set of countries of a cell with places, and the place of the cell's centre among them:
  // the positions of the set have places no farther than it.
  struct Anchor {
    CountrySet countries;  // empty at sea: every country
    place_index::UnitPoint point{};
  };

  struct Cell {
    // Out: every position of the cell is ruled out. Check: a position is ruled out when every
    // anchor rules it out. Open: none is, as the cell holds a country alone that meets the
    // criteria.
    enum class State : std::uint8_t { Unknown, Out, Check, Open };
    State state = State::Unknown;
    std::vector<Anchor> anchors;  // while Check
  };

  // The distance to the nearest box of the countries of a set, of every country when it is empty.
  [[nodiscard]] double distance_to_boxes(const place_index::UnitPoint& point,
                                         const CountrySet& countries) const {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Box& box : boxes_) {
      if (countries.none() || countries[box.country]) {
        nearest = std::min(nearest, box.squared_distance(point));
      }
    }
    return std::sqrt(nearest);
  }

  void settle(Cell& cell, std::size_t row, std::size_t column) const;

  std::vector<Box> boxes_;
  // The countries alone that meet the criteria.
  CountrySet alone_matches_;
  std::vector<Cell> cells_;
};

}  // namespace plimo
