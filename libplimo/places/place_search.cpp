/*
 * Answers place questions for many positions with few tree searches. The cache keeps the index
 * found for each position; the sieve boxes the matching places when it is constructed, then
 * settles a cell the first time a position falls in it and reuses that verdict. Both fill their
 * state while answering and take no lock, so threads that share an instance must synchronise.
 */
#include "places/place_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "places/geocoder.hpp"
#include "places/territory.hpp"

namespace plimo {

std::uint32_t PlaceCache::at(Point point) {
  // Keys compare bit patterns, so a NaN finds its own entry again, while 0.0 and -0.0 get one
  // entry each.
  const Key key{std::bit_cast<std::uint64_t>(point.x), std::bit_cast<std::uint64_t>(point.y)};
  auto found = places_.find(key);
  if (found == places_.end()) {
    found = places_.emplace(key, GEOCODER->place_index_at(point.x, point.y)).first;
  }
  return found->second;
}

PlaceSieve::PlaceSieve(const std::function<bool(std::uint32_t)>& place_matches) {
  const Geocoder& geocoder = *GEOCODER;
  const Country* const first_country = countries().data();
  std::unordered_map<std::size_t, std::size_t> box_of;
  for (std::size_t i = 0; i < geocoder.index_count(); ++i) {
    if (!place_matches(static_cast<std::uint32_t>(i))) continue;
    const Place place = geocoder[i];
    const auto country = static_cast<std::size_t>(place.country - first_country);
    // A country alone has NaN coordinates and so no point to box; it is kept as a flag instead.
    if (i >= geocoder.size()) {
      alone_matches_.set(country);
      continue;
    }
    const auto [at, added] = box_of.emplace(country, boxes_.size());
    if (added) boxes_.push_back(Box{.country = country});
    boxes_[at->second].extend(place_index::unit_point(place.latitude, place.longitude));
  }
}

bool PlaceSieve::rules_out(Point point) {
  const double latitude = point.x;
  const double longitude = point.y;
  // Negated so that a NaN fails the test too; such positions are left to the full lookup.
  if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0)) {
    return false;
  }
  if (cells_.empty()) cells_.resize(kRows * kColumns);
  // Latitude 48.85 gives row 138 and longitude 2.35 column 182. Latitude 90 would give row 180,
  // one past the end, so it joins row 179.
  const auto row = std::min<std::size_t>(kRows - 1, static_cast<std::size_t>(latitude + 90.0));
  const auto column =
      std::min<std::size_t>(kColumns - 1, static_cast<std::size_t>(longitude + 180.0));
  Cell& cell = cells_[row * kColumns + column];
  if (cell.state == Cell::State::Unknown) settle(cell, row, column);
  if (cell.state == Cell::State::Out) return true;
  if (cell.state == Cell::State::Open) return false;
  const place_index::UnitPoint unit = place_index::unit_point(latitude, longitude);
  return std::all_of(cell.anchors.begin(), cell.anchors.end(), [&](const Anchor& anchor) {
    const double to_anchor = std::sqrt(place_index::squared_distance(unit, anchor.point));
    return distance_to_boxes(unit, anchor.countries) > to_anchor + kMargin;
  });
}

void PlaceSieve::settle(Cell& cell, std::size_t row, std::size_t column) const {
  const Geocoder& geocoder = *GEOCODER;
  const double south = static_cast<double>(row) - 90.0;
  const double west = static_cast<double>(column) - 180.0;
  const double latitude = south + 0.5;
  const double longitude = west + 0.5;
  const place_index::UnitPoint centre = place_index::unit_point(latitude, longitude);
  bool out = true;
  for (const CountrySet& held : countries_within(south, west, south + 1.0, west + 1.0)) {
    // The centre may lie outside these countries; passing the set still yields one of their own
    // places, which bounds the distance for every position they hold.
    const std::uint32_t index = geocoder.place_index_at(latitude, longitude, held);
    if (index >= geocoder.size()) {
      // A country alone: the same for every position of the set.
      const auto country = static_cast<std::size_t>(geocoder[index].country - countries().data());
      if (alone_matches_[country]) {
        cell.state = Cell::State::Open;
        cell.anchors.clear();
        return;
      }
      continue;
    }
    const Place anchor = geocoder[index];
    const Anchor& added = cell.anchors.emplace_back(
        Anchor{held, place_index::unit_point(anchor.latitude, anchor.longitude)});
    // The radius counts twice, as a position may be that much nearer a box and that much farther
    // from the anchor. With a radius of 0.0175 and a box at 0.10, an anchor at 0.05 passes (0.0825
    // > 0.0675), one at 0.07 does not.
    const double centre_to_anchor = std::sqrt(place_index::squared_distance(centre, added.point));
    // Every point of the cell lies within the radius of the centre: nearer than the anchor's
    // bound to no box means nearer to no box for the whole cell.
    out = out &&
          distance_to_boxes(centre, held) - kCellRadius > centre_to_anchor + kCellRadius + kMargin;
  }
  cell.state = out ? Cell::State::Out : Cell::State::Check;
  if (out) cell.anchors.clear();
}

}  // namespace plimo
