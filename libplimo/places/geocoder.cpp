#include "places/geocoder.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "places/embedded.hpp"
#include "places/place_index_format.hpp"
#include "places/territory.hpp"

namespace plimo {
namespace {

namespace index = place_index;

// The index lies in memory where no C++ object was ever created, so its records are copied out
// byte by byte; compilers turn these copies into plain loads.
template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

index::Node node_at(const std::byte* nodes, std::size_t i) {
  return load<index::Node>(nodes + i * sizeof(index::Node));
}

// A place as a search meets it in a tree: its position among the nodes, its point, and the
// coordinate its node splits on in that tree.
struct TreePlace {
  std::size_t place;
  index::UnitPoint point;
  unsigned split_axis;
};

// The tree of all places: position i of a range is node i.
class AllPlaces {
 public:
  explicit AllPlaces(const std::byte* nodes) : nodes_(nodes) {}

  [[nodiscard]] TreePlace at(std::size_t i) const {
    const index::Node node = node_at(nodes_, i);
    return {i, node.point, node.split_axis};
  }

 private:
  const std::byte* nodes_;
};

// The trees of each country's places: position i of a range is country entry i, which names the
// place's node.
class CountryPlaces {
 public:
  CountryPlaces(const std::byte* nodes, const std::byte* entries, std::size_t place_count)
      : nodes_(nodes), entries_(entries), place_count_(place_count) {}

  [[nodiscard]] TreePlace at(std::size_t i) const {
    const auto entry = load<index::CountryEntry>(entries_ + i * sizeof(index::CountryEntry));
    const std::size_t place = entry.place();
    if (place >= place_count_) {
      throw std::out_of_range("place index: a country entry names no place");
    }
    return {place, node_at(nodes_, place).point, entry.split_axis()};
  }

 private:
  const std::byte* nodes_;
  const std::byte* entries_;
  std::size_t place_count_;
};

// A nearest-neighbour search over implicit trees of place_index_format.hpp. Each range of a tree
// is a box; the search carries, for each axis, how far the query lies outside the box on that
// axis, and skips a box whose distance from the query is no smaller than the best so far. The
// best place is kept from one searched range to the next, so that several trees can be searched
// as one.
template <class Tree>
class NearestSearch {
 public:
  NearestSearch(Tree tree, index::UnitPoint query) : tree_(tree), query_(query) {}

  void search(std::size_t low, std::size_t high) { visit(low, high, {0.0, 0.0, 0.0}); }

  // The nearest place of the ranges searched, as its position among the nodes.
  [[nodiscard]] std::size_t best() const { return best_; }

 private:
  // Per axis, a distance that no place of a box is closer than.
  struct Offsets {
    double x;
    double y;
    double z;
  };

  // Summed in the order of index::squared_distance: rounding is monotonic, so the result is no
  // greater than the distance computed for any place of the box.
  static double squared_length(const Offsets& o) { return o.x * o.x + o.y * o.y + o.z * o.z; }

  static double& on_axis(Offsets& o, unsigned axis) {
    return axis == 0 ? o.x : axis == 1 ? o.y : o.z;
  }

  void consider(const TreePlace& place) {
    const double distance = index::squared_distance(place.point, query_);
    if (distance < best_distance_) {
      best_distance_ = distance;
      best_ = place.place;
    }
  }

  void visit(std::size_t low, std::size_t high, Offsets offsets) {
    // A small subtree lies in a few consecutive cache lines: reading it whole costs less than
    // the branches that would prune it.
    if (high - low <= kScanSize) {
      for (std::size_t i = low; i < high; ++i) {
        consider(tree_.at(i));
      }
      return;
    }
    const std::size_t middle = low + (high - low) / 2;
    const TreePlace node = tree_.at(middle);
    consider(node);
    const unsigned axis = node.split_axis;
    const double offset = index::coordinate(query_, axis) - index::coordinate(node.point, axis);
    const bool query_below = offset < 0;
    // The near side first, so that the best distance shrinks before the far side is weighed.
    if (query_below) {
      visit(low, middle, offsets);
    } else {
      visit(middle + 1, high, offsets);
    }
    // Beyond the node's plane, every place is at least |offset| away on this axis.
    on_axis(offsets, axis) = offset;
    if (squared_length(offsets) < best_distance_) {
      if (query_below) {
        visit(middle + 1, high, offsets);
      } else {
        visit(low, middle, offsets);
      }
    }
  }

  static constexpr std::size_t kScanSize = 8;

  Tree tree_;
  index::UnitPoint query_;
  std::size_t best_ = 0;
  double best_distance_ = std::numeric_limits<double>::infinity();
};

}  // namespace

Geocoder::Geocoder(std::span<const std::byte> data) {
  if (data.size() < sizeof(index::Header)) {
    throw std::invalid_argument("place index: too short");
  }
  const auto header = load<index::Header>(data.data());
  if (std::memcmp(header.magic, index::kMagic, sizeof(header.magic)) != 0) {
    throw std::invalid_argument("place index: bad magic");
  }
  const index::Sections at = index::sections_of(header);
  if (at.end != data.size() || header.place_count == 0) {
    throw std::invalid_argument("place index: size does not match its header");
  }
  nodes_ = data.data() + at.nodes;
  records_ = data.data() + at.records;
  country_starts_ = data.data() + at.country_starts;
  country_entries_ = data.data() + at.country_entries;
  divisions_ = data.data() + at.divisions;
  strings_ = data.subspan(at.strings, header.string_bytes);
  size_ = header.place_count;
  division_count_ = header.division_count;
  country_count_ = countries().size();
  if (country_start(0) != 0 || country_start(kCountryCapacity) != size_) {
    throw std::invalid_argument("place index: country trees do not cover the places");
  }
  for (std::size_t country = 0; country < kCountryCapacity; ++country) {
    const std::uint32_t start = country_start(country);
    const std::uint32_t end = country_start(country + 1);
    if (end < start || (end > start && country >= country_count_)) {
      throw std::invalid_argument("place index: malformed country trees");
    }
    countries_with_places_.set(country, end > start);
  }
}

std::uint32_t Geocoder::country_start(std::size_t country) const {
  return load<std::uint32_t>(country_starts_ + country * sizeof(std::uint32_t));
}

std::uint32_t Geocoder::place_index_at(double latitude, double longitude) const {
  return place_index_at(latitude, longitude, countries_at(latitude, longitude));
}

std::uint32_t Geocoder::place_index_at(double latitude, double longitude,
                                       const CountrySet& countries) const {
  if (countries.none()) {
    return nearest_index(latitude, longitude);
  }
  const CountrySet with_places = countries & countries_with_places_;
  if (with_places.none()) {
    std::size_t first = 0;
    while (!countries[first]) {
      ++first;
    }
    return country_alone(first);
  }
  NearestSearch search(CountryPlaces(nodes_, country_entries_, size_),
                       index::unit_point(latitude, longitude));
  for (std::size_t country = 0; country < country_count_; ++country) {
    if (with_places[country]) {
      search.search(country_start(country), country_start(country + 1));
    }
  }
  return static_cast<std::uint32_t>(search.best());
}

Place Geocoder::place_at(double latitude, double longitude) const {
  return (*this)[place_index_at(latitude, longitude)];
}

Place Geocoder::nearest(double latitude, double longitude) const {
  return (*this)[nearest_index(latitude, longitude)];
}

std::uint32_t Geocoder::nearest_index(double latitude, double longitude) const {
  NearestSearch search(AllPlaces(nodes_), index::unit_point(latitude, longitude));
  search.search(0, size_);
  return static_cast<std::uint32_t>(search.best());
}

Place Geocoder::operator[](std::size_t i) const {
  Place place = division(division_of(i));
  if (is_country_alone(i)) {
    place.latitude = std::numeric_limits<double>::quiet_NaN();
    place.longitude = std::numeric_limits<double>::quiet_NaN();
    return place;
  }
  const auto record = load<index::PlaceRecord>(records_ + i * sizeof(index::PlaceRecord));
  place.latitude = record.latitude / index::kCoordinateScale;
  place.longitude = record.longitude / index::kCoordinateScale;
  place.name = text_at(record.name);
  return place;
}

std::string_view Geocoder::name_of(std::size_t i) const {
  if (is_country_alone(i)) {
    return {};
  }
  if (i >= size_) {
    throw std::out_of_range("place index: no such place");
  }
  return text_at(load<index::PlaceRecord>(records_ + i * sizeof(index::PlaceRecord)).name);
}

std::uint32_t Geocoder::division_of(std::size_t i) const {
  if (is_country_alone(i)) {
    return static_cast<std::uint32_t>(division_count_ + (i - size_));
  }
  if (i >= size_) {
    throw std::out_of_range("place index: no such place");
  }
  const auto record = load<index::PlaceRecord>(records_ + i * sizeof(index::PlaceRecord));
  if (record.division >= division_count_) {
    throw std::out_of_range("place index: no such division");
  }
  return record.division;
}

Place Geocoder::division(std::uint32_t at) const {
  const std::span<const Country> table = countries();
  if (at >= division_count_ && at < division_count()) {
    return {.name = {}, .admin1 = {}, .admin2 = {}, .country = &table[at - division_count_]};
  }
  if (at >= division_count_) {
    throw std::out_of_range("place index: no such division");
  }
  const auto division =
      load<index::Division>(divisions_ + std::size_t{at} * sizeof(index::Division));
  if (division.country >= table.size()) {
    throw std::out_of_range("place index: no such country");
  }
  return {.name = {},
          .admin1 = text_at(division.admin1),
          .admin2 = text_at(division.admin2),
          .country = &table[division.country]};
}

std::string_view Geocoder::text_at(std::uint32_t offset) const {
  if (offset >= strings_.size()) {
    throw std::out_of_range("place index: text outside the string table");
  }
  const auto length = static_cast<std::size_t>(strings_[offset]);
  if (length >= strings_.size() - offset) {
    throw std::out_of_range("place index: text outside the string table");
  }
  return {reinterpret_cast<const char*>(strings_.data() + offset + 1), length};
}

Geocoder make_embedded_geocoder() { return Geocoder(embedded::place_index()); }

}  // namespace plimo
