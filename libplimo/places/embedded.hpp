#pragma once

// The data sets that the build embeds in the library with the assembler's .incbin (see
// cmake/EmbedData.cmake). The linker places them in read-only memory; nothing reads a file.

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
extern const unsigned char plimo_place_index[];
extern const std::uint64_t plimo_place_index_size;
extern const unsigned char plimo_time_zone_table[];
extern const std::uint64_t plimo_time_zone_table_size;
}

namespace plimo::embedded {

// The place index of place_index_format.hpp, written at build time from data/places.csv.
[[nodiscard]] inline std::span<const std::byte> place_index() noexcept {
  return std::as_bytes(std::span(plimo_place_index, plimo_place_index_size));
}

// The time-zone table data/timezones.tzq, unchanged.
[[nodiscard]] inline std::span<const std::byte> time_zone_table() noexcept {
  return std::as_bytes(std::span(plimo_time_zone_table, plimo_time_zone_table_size));
}

}  // namespace plimo::embedded
