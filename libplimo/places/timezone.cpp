#include "places/timezone.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/bytes.hpp"
#include "places/embedded.hpp"

namespace plimo {
namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::uint32_t kLeaf = 0x80000000U;
// A lookup halves the cell at each level; below this depth a double has no bits left.
constexpr int kMaxDepth = 64;

// The little-endian numbers of the table at `at`; the caller checks the bounds.
std::uint32_t u16_at(const std::byte* at) {
  return static_cast<std::uint32_t>(little_endian({reinterpret_cast<const char*>(at), 2}, 0, 2));
}

std::uint32_t u32_at(const std::byte* at) {
  return static_cast<std::uint32_t>(little_endian({reinterpret_cast<const char*>(at), 4}, 0, 4));
}

// Entry i of the grid or of the node array.
std::uint32_t ref_at(const std::byte* base, std::size_t i) { return u32_at(base + 4 * i); }

}  // namespace

TimeZoneFinder::TimeZoneFinder(std::span<const std::byte> table) {
  if (table.size() < kHeaderSize || std::memcmp(table.data(), "TZQ1", 4) != 0) {
    throw std::invalid_argument("time-zone table: bad magic");
  }
  const std::uint32_t zone_count = u16_at(table.data() + 4);
  width_ = u16_at(table.data() + 6);
  height_ = u16_at(table.data() + 8);
  node_count_ = u32_at(table.data() + 12);
  if (zone_count == 0 || width_ == 0 || height_ == 0) {
    throw std::invalid_argument("time-zone table: empty");
  }
  std::size_t offset = kHeaderSize;
  zones_.reserve(zone_count);
  for (std::uint32_t i = 0; i < zone_count; ++i) {
    if (offset >= table.size()) {
      throw std::invalid_argument("time-zone table: zone names cut short");
    }
    const auto length = std::to_integer<std::size_t>(table[offset]);
    if (length > table.size() - offset - 1) {
      throw std::invalid_argument("time-zone table: zone names cut short");
    }
    zones_.emplace_back(reinterpret_cast<const char*>(table.data() + offset + 1), length);
    offset += 1 + length;
  }
  const std::size_t grid_bytes = std::size_t{4} * width_ * height_;
  if (table.size() - offset != grid_bytes + std::size_t{16} * node_count_) {
    throw std::invalid_argument("time-zone table: size does not match its header");
  }
  grid_ = table.data() + offset;
  nodes_ = grid_ + grid_bytes;
}

std::optional<std::string_view> TimeZoneFinder::zone_at(double longitude, double latitude) const {
  if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0)) {
    return std::nullopt;
  }
  // The divisors lie one step above 360 and 180, so that longitude 180 and latitude -90 stay in
  // the last cell and a position on a cell edge falls into the cell to its west or north, as
  // the table was sampled.
  double x = width_ * (180.0 + longitude) / 360.00000000000006;
  double y = height_ * (90.0 - latitude) / 180.00000000000003;
  const unsigned column = std::min(width_ - 1, static_cast<unsigned>(x));
  const unsigned row = std::min(height_ - 1, static_cast<unsigned>(y));
  x -= column;
  y -= row;
  std::uint32_t ref = ref_at(grid_, std::size_t{row} * width_ + column);
  for (int depth = 0; (ref & kLeaf) == 0; ++depth) {
    if (ref >= node_count_ || depth == kMaxDepth) {
      return std::nullopt;
    }
    x *= 2;
    y *= 2;
    const unsigned east = x >= 1 ? 1 : 0;
    const unsigned south = y >= 1 ? 1 : 0;
    x -= east;
    y -= south;
    ref = ref_at(nodes_, std::size_t{4} * ref + std::size_t{2} * south + east);
  }
  const std::uint32_t zone = ref & 0xFFFFU;
  if (zone >= zones_.size()) {
    return std::nullopt;
  }
  return zones_[zone];
}

namespace {

// The box of a zones_in() query in grid cells (x east from longitude -180, y south from latitude
// 90), edges included.
struct GridBox {
  double west;
  double north;
  double east;
  double south;

  [[nodiscard]] bool meets(double cell_west, double cell_north, double size) const {
    return cell_west <= east && cell_west + size >= west && cell_north <= south &&
           cell_north + size >= north;
  }
};

// The walk of zones_in() down the quadtrees of the cells that meet a box.
class ZoneWalk {
 public:
  ZoneWalk(const std::byte* nodes, std::uint32_t node_count, const GridBox& box,
           std::vector<bool>& seen)
      : nodes_(nodes), node_count_(node_count), box_(box), seen_(seen) {}

  // Marks the zone of each leaf under `ref` whose cell meets the box; the last flag of `seen`
  // stands for "no zone".
  void collect(std::uint32_t ref, double west, double north, double size, int depth) {
    if ((ref & kLeaf) != 0) {
      const std::uint32_t zone = ref & 0xFFFFU;
      seen_[std::min<std::size_t>(zone, seen_.size() - 1)] = true;
      return;
    }
    if (ref >= node_count_ || depth == kMaxDepth) {
      seen_.back() = true;
      return;
    }
    // A tree reaches each of its nodes once. A table whose walk takes longer has nodes reached
    // from several parents, or a cycle, which the depth limit alone would let run for 4^64
    // steps: every zone is then taken to be in the box, which over-states and never misses.
    if (++visits_ > node_count_) {
      seen_.assign(seen_.size(), true);
      return;
    }
    const double half = size / 2;
    for (unsigned south = 0; south < 2; ++south) {
      for (unsigned east = 0; east < 2; ++east) {
        const double child_west = west + east * half;
        const double child_north = north + south * half;
        if (box_.meets(child_west, child_north, half)) {
          collect(ref_at(nodes_, std::size_t{4} * ref + std::size_t{2} * south + east), child_west,
                  child_north, half, depth + 1);
        }
      }
    }
  }

 private:
  const std::byte* nodes_;
  std::uint32_t node_count_;
  GridBox box_;
  std::vector<bool>& seen_;
  std::size_t visits_ = 0;
};

}  // namespace

std::vector<std::string_view> TimeZoneFinder::zones_in(double west, double south, double east,
                                                       double north) const {
  west = std::max(west, -180.0);
  east = std::min(east, 180.0);
  south = std::max(south, -90.0);
  north = std::min(north, 90.0);
  if (!(west <= east && south <= north)) {
    return {};
  }
  // zone_at divides by a little more than 360 and 180; a slack far above that difference and far
  // below a cell of the deepest level keeps every cell that a position of the box can fall into.
  constexpr double kSlack = 1e-7;
  const GridBox box{
      width_ * (180.0 + west) / 360.0 - kSlack, height_ * (90.0 - north) / 180.0 - kSlack,
      width_ * (180.0 + east) / 360.0 + kSlack, height_ * (90.0 - south) / 180.0 + kSlack};
  const auto first_cell = [](double low) { return static_cast<unsigned>(std::max(0.0, low)); };
  const auto last_cell = [](double high, unsigned count) {
    return std::min(count - 1, static_cast<unsigned>(high));
  };
  std::vector<bool> seen(zones_.size() + 1, false);
  ZoneWalk walk(nodes_, node_count_, box, seen);
  for (unsigned row = first_cell(box.north); row <= last_cell(box.south, height_); ++row) {
    for (unsigned column = first_cell(box.west); column <= last_cell(box.east, width_); ++column) {
      walk.collect(ref_at(grid_, std::size_t{row} * width_ + column), column, row, 1.0, 0);
    }
  }
  std::vector<std::string_view> found;
  for (std::size_t zone = 0; zone < zones_.size(); ++zone) {
    if (seen[zone]) {
      found.push_back(zones_[zone]);
    }
  }
  if (seen.back()) {
    found.emplace_back();
  }
  return found;
}

TimeZoneFinder make_embedded_time_zone_finder() {
  return TimeZoneFinder(embedded::time_zone_table());
}

}  // namespace plimo
