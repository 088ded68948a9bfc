#include "places/place_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "places/geocoder.hpp"

namespace plimo {

std::uint32_t PlaceCache::at(Point point) {
  const Key key{std::bit_cast<std::uint64_t>(point.x), std::bit_cast<std::uint64_t>(point.y)};
  auto found = places_.find(key);
  if (found == places_.end()) {
    found = places_.emplace(key, GEOCODER->nearest_index(point.x, point.y)).first;
  }
  return found->second;
}

PlaceSieve::PlaceSieve(const std::function<bool(std::uint32_t)>& place_matches) {
  const Geocoder& geocoder = *GEOCODER;
  std::unordered_map<const Country*, std::size_t> box_of;
  for (std::size_t i = 0; i < geocoder.size(); ++i) {
    if (!place_matches(static_cast<std::uint32_t>(i))) continue;
    const Place place = geocoder[i];
    const auto [at, added] = box_of.emplace(place.country, boxes_.size());
    if (added) boxes_.emplace_back();
    boxes_[at->second].extend(place_index::unit_point(place.latitude, place.longitude));
  }
}

bool PlaceSieve::rules_out(Point point) {
  const double latitude = point.x;
  const double longitude = point.y;
  if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0)) {
    return false;
  }
  if (cells_.empty()) cells_.resize(kRows * kColumns);
  const auto row = std::min<std::size_t>(kRows - 1, static_cast<std::size_t>(latitude + 90.0));
  const auto column =
      std::min<std::size_t>(kColumns - 1, static_cast<std::size_t>(longitude + 180.0));
  Cell& cell = cells_[row * kColumns + column];
  if (cell.state == Cell::State::Unknown) settle(cell, row, column);
  if (cell.state == Cell::State::Out) return true;
  const place_index::UnitPoint unit = place_index::unit_point(latitude, longitude);
  const double to_anchor = std::sqrt(place_index::squared_distance(unit, cell.anchor));
  return distance_to_boxes(unit) > to_anchor + kMargin;
}

void PlaceSieve::settle(Cell& cell, std::size_t row, std::size_t column) const {
  const double latitude = static_cast<double>(row) - 90.0 + 0.5;
  const double longitude = static_cast<double>(column) - 180.0 + 0.5;
  const place_index::UnitPoint centre = place_index::unit_point(latitude, longitude);
  const Place anchor = GEOCODER->nearest(latitude, longitude);
  cell.anchor = place_index::unit_point(anchor.latitude, anchor.longitude);
  const double centre_to_anchor = std::sqrt(place_index::squared_distance(centre, cell.anchor));
  // Every point of the cell lies within the radius of the centre: nearer than the anchor's
  // bound to no box means nearer to no box for the whole cell.
  const bool out =
      distance_to_boxes(centre) - kCellRadius > centre_to_anchor + kCellRadius + kMargin;
  cell.state = out ? Cell::State::Out : Cell::State::Check;
}

}  // namespace plimo
