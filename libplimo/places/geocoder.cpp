#include "places/geocoder.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "places/embedded.hpp"
#include "places/place_index_format.hpp"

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

// A nearest-neighbour search over the implicit tree of place_index_format.hpp. Each range of the
// tree is a box; the search carries, for each axis, how far the query lies outside the box on
// that axis, and skips a box whose distance from the query is no smaller than the best so far.
class NearestSearch {
 public:
  NearestSearch(const std::byte* nodes, index::UnitPoint query) : nodes_(nodes), query_(query) {}

  std::size_t run(std::size_t size) {
    visit(0, size, {0.0, 0.0, 0.0});
    return best_;
  }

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

  void consider(std::size_t i) {
    const double distance = index::squared_distance(node_at(nodes_, i).point, query_);
    if (distance < best_distance_) {
      best_distance_ = distance;
      best_ = i;
    }
  }

  void visit(std::size_t low, std::size_t high, Offsets offsets) {
    // A small subtree lies in a few consecutive cache lines: reading it whole costs less than
    // the branches that would prune it.
    if (high - low <= kScanSize) {
      for (std::size_t i = low; i < high; ++i) {
        consider(i);
      }
      return;
    }
    const std::size_t middle = low + (high - low) / 2;
    consider(middle);
    const index::Node node = node_at(nodes_, middle);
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

  const std::byte* nodes_;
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
  divisions_ = data.data() + at.divisions;
  strings_ = data.subspan(at.strings, header.string_bytes);
  size_ = header.place_count;
  division_count_ = header.division_count;
}

Place Geocoder::nearest(double latitude, double longitude) const {
  return (*this)[nearest_index(latitude, longitude)];
}

std::uint32_t Geocoder::nearest_index(double latitude, double longitude) const {
  NearestSearch search(nodes_, index::unit_point(latitude, longitude));
  return static_cast<std::uint32_t>(search.run(size_));
}

Place Geocoder::operator[](std::size_t i) const {
  Place place = division(division_of(i));
  const auto record = load<index::PlaceRecord>(records_ + i * sizeof(index::PlaceRecord));
  place.latitude = record.latitude / index::kCoordinateScale;
  place.longitude = record.longitude / index::kCoordinateScale;
  place.name = text_at(record.name);
  return place;
}

std::string_view Geocoder::name_of(std::size_t i) const {
  if (i >= size_) {
    throw std::out_of_range("place index: no such place");
  }
  return text_at(load<index::PlaceRecord>(records_ + i * sizeof(index::PlaceRecord)).name);
}

std::uint32_t Geocoder::division_of(std::size_t i) const {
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
  if (at >= division_count_) {
    throw std::out_of_range("place index: no such division");
  }
  const auto division =
      load<index::Division>(divisions_ + std::size_t{at} * sizeof(index::Division));
  const std::span<const Country> table = countries();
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
