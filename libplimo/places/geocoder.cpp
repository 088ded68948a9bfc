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

index::UnitPoint point_at(const std::byte* points, std::size_t i) {
  return load<index::UnitPoint>(points + i * sizeof(index::UnitPoint));
}

// A nearest-neighbour search over the implicit tree of place_index_format.hpp.
class NearestSearch {
 public:
  NearestSearch(const std::byte* points, const std::byte* split_axes, index::UnitPoint query)
      : points_(points), split_axes_(split_axes), query_(query) {}

  std::size_t run(std::size_t size) {
    visit(0, size);
    return best_;
  }

 private:
  void visit(std::size_t low, std::size_t high) {
    if (low >= high) {
      return;
    }
    const std::size_t middle = low + (high - low) / 2;
    const index::UnitPoint node = point_at(points_, middle);
    const double distance = index::squared_distance(node, query_);
    if (distance < best_distance_) {
      best_distance_ = distance;
      best_ = middle;
    }
    if (high - low == 1) {
      return;
    }
    const auto axis = static_cast<unsigned>(split_axes_[middle]);
    const double offset = index::coordinate(query_, axis) - index::coordinate(node, axis);
    // The query lies on one side of the node's plane; the other side holds nothing nearer
    // than the plane itself. Rounding keeps that bound: every place beyond the plane has a
    // squared distance of at least offset * offset as computed here.
    if (offset < 0) {
      visit(low, middle);
      if (offset * offset < best_distance_) {
        visit(middle + 1, high);
      }
    } else {
      visit(middle + 1, high);
      if (offset * offset < best_distance_) {
        visit(low, middle);
      }
    }
  }

  const std::byte* points_;
  const std::byte* split_axes_;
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
  points_ = data.data() + at.points;
  split_axes_ = data.data() + at.split_axes;
  records_ = data.data() + at.records;
  divisions_ = data.data() + at.divisions;
  strings_ = data.subspan(at.strings, header.string_bytes);
  size_ = header.place_count;
  division_count_ = header.division_count;
}

Place Geocoder::nearest(double latitude, double longitude) const {
  NearestSearch search(points_, split_axes_, index::unit_point(latitude, longitude));
  return (*this)[search.run(size_)];
}

Place Geocoder::operator[](std::size_t i) const {
  if (i >= size_) {
    throw std::out_of_range("place index: no such place");
  }
  const auto record = load<index::PlaceRecord>(records_ + i * sizeof(index::PlaceRecord));
  if (record.division >= division_count_) {
    throw std::out_of_range("place index: no such division");
  }
  const auto division =
      load<index::Division>(divisions_ + std::size_t{record.division} * sizeof(index::Division));
  const std::span<const Country> table = countries();
  if (division.country >= table.size()) {
    throw std::out_of_range("place index: no such country");
  }
  return {.latitude = record.latitude / index::kCoordinateScale,
          .longitude = record.longitude / index::kCoordinateScale,
          .name = text_at(record.name),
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
