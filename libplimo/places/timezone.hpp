#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/lazy.hpp"

namespace plimo {

// The time-zone finder: the IANA zone name in force at a position, from a quadtree of zone
// names sampled from the timezone-boundary-builder polygons. Over the sea near a coast it
// gives the zone of the land; far out at sea an "Etc/GMT" zone of the nautical band.
//
// The table (format "TZQ1", laid out in tools/make_timezones.js) is read in place: a finder
// holds views into it and a list of its zone names.
class TimeZoneFinder {
 public:
  // A finder over a TZQ1 table. Throws std::invalid_argument when the table is malformed, which
  // for the embedded table is a bug of the build.
  explicit TimeZoneFinder(std::span<const std::byte> table);

  // The zone at a position in decimal degrees, longitude first; nothing for a position outside
  // [-180, 180] x [-90, 90] or not a number. The name is a view into the table.
  [[nodiscard]] std::optional<std::string_view> zone_at(double longitude, double latitude) const;

  // Every zone in force somewhere in a box of positions in decimal degrees, its edges included:
  // each zone once, in the order of zones(), and an empty name when zone_at finds no zone in some
  // part of it. The box is cut to the coordinate ranges. A zone that only touches the box from
  // outside may come out too, never the other way round.
  [[nodiscard]] std::vector<std::string_view> zones_in(double west, double south, double east,
                                                       double north) const;

  // Every zone name of the table, sorted.
  [[nodiscard]] std::span<const std::string_view> zones() const noexcept { return zones_; }

 private:
  std::vector<std::string_view> zones_;
  const std::byte* grid_ = nullptr;
  const std::byte* nodes_ = nullptr;
  std::uint32_t node_count_ = 0;
  unsigned width_ = 0;
  unsigned height_ = 0;
};

// The finder over the table embedded in the library.
[[nodiscard]] TimeZoneFinder make_embedded_time_zone_finder();

// The process-wide finder, made on first use.
inline constinit Lazy<TimeZoneFinder> TZ_FINDER{&make_embedded_time_zone_finder};

}  // namespace plimo
