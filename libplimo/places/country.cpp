/*
 * Holds the compiled-in country table and looks up a country by its two-letter code with a binary
 * search, whose sorted order is checked at compile time.
 */
#include "places/country.hpp"

#include <algorithm>
#include <array>

namespace plimo {
namespace {

// The rows come from data/countries.csv, turned into C++ by the build.
constexpr auto kCountries = std::to_array<Country>({
#include "countries.inc"
});

constexpr bool sorted_by_alpha2() {
  return std::is_sorted(kCountries.begin(), kCountries.end(),
                        [](const Country& a, const Country& b) { return a.alpha2 < b.alpha2; });
}

static_assert(sorted_by_alpha2(), "find_country searches the table by halving");
static_assert(kCountries.size() <= kCountryCapacity, "a CountrySet holds every country");

// Changes only ASCII letters, whatever the locale.
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::span<const Country> countries() noexcept { return kCountries; }

const Country* find_country(std::string_view alpha2) noexcept {
  // The size must be checked before the two characters are read.
  if (alpha2.size() != 2) {
    return nullptr;
  }
  const std::array<char, 2> key = {to_upper(alpha2[0]), to_upper(alpha2[1])};
  const std::string_view wanted(key.data(), key.size());
  const auto* const found = std::lower_bound(
      kCountries.begin(), kCountries.end(), wanted,
      [](const Country& country, std::string_view code) { return country.alpha2 < code; });
  // lower_bound gives the first code not below the wanted one, so an unknown code may land on its
  // neighbour or the end.
  return found != kCountries.end() && found->alpha2 == wanted ? found : nullptr;
}

}  // namespace plimo
