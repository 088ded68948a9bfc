#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace plimo {

// One entry of the ISO 3166-1 country table, which also holds Kosovo (XK, XKX, 383). Names are
// English, ASCII letters only, every word capitalised ("The Netherlands").
struct Country {
  std::string_view numeric;  // three digits with leading zeros, "004"
  std::uint16_t code;        // the numeric code as a number, 4
  std::string_view alpha2;   // "AF"
  std::string_view alpha3;   // "AFG"
  std::string_view name;     // "Afghanistan"
};

// Room for every country of the table: the place index and the sets of countries are laid out
// for this many, and the build fails when the table outgrows it.
inline constexpr std::size_t kCountryCapacity = 256;

// A set of countries, by their position in countries().
using CountrySet = std::bitset<kCountryCapacity>;

// Every country, sorted by alpha-2 code. The table is compiled in; it lives for the whole process.
[[nodiscard]] std::span<const Country> countries() noexcept;

// The country of an alpha-2 code, compared without regard to case; null for an unknown code.
[[nodiscard]] const Country* find_country(std::string_view alpha2) noexcept;

}  // namespace plimo
