#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "places/country.hpp"
#include "platform/lazy.hpp"

namespace plimo {

// One row of the place table, or a country alone. The texts are views into the embedded table and
// stay valid for the whole process. Every text is printable ASCII: the search filters rely on it.
struct Place {
  double latitude = 0.0;             // decimal degrees; not a number for a country alone
  double longitude = 0.0;            // decimal degrees; not a number for a country alone
  std::string_view name;             // empty for a country alone
  std::string_view admin1;           // first-level division (region, state); may be empty
  std::string_view admin2;           // second-level division (department, county); may be empty
  const Country* country = nullptr;  // never null for a place of the table
};

// The reverse geocoder: the place of a position, over the GeoNames places of more than 1000
// inhabitants. Places and queries become points of the unit sphere, and the nearest place is the
// one at the smallest straight-line distance, which is also the smallest great-circle distance;
// of several places at the same distance any one may be returned.
//
// The place of a position lies in the country that holds the position (countries_at of
// places/territory.hpp): it is the nearest place of that country, even where a town across the
// border is nearer. Where that country has no place (Antarctica), the place is the country alone,
// an entry of the index past the places, without a name or divisions. At sea it is the nearest
// place of any country.
//
// The search runs over a 3-d tree that the build lays out in read-only data, so a geocoder only
// holds pointers into it: making one costs a check of its header and of where each country's
// places start, and searches from any number of threads only read.
class Geocoder {
 public:
  // A geocoder over an index in the layout of place_index_format.hpp. Throws
  // std::invalid_argument when the index is malformed, which for the embedded index is a bug of
  // the build.
  explicit Geocoder(std::span<const std::byte> index);

  // The place of a position in decimal degrees, latitude first, as its position in the index,
  // which operator[] turns into the place: four bytes that a catalogue can keep per file where a
  // Place would take sixty. The first call of a process makes TZ_FINDER.
  [[nodiscard]] std::uint32_t place_index_at(double latitude, double longitude) const;

  // The same for a position that the countries of a set hold, as countries_at gives them: the
  // nearest place of those countries, the first of them alone when none has a place, the nearest
  // place of all when the set is empty.
  [[nodiscard]] std::uint32_t place_index_at(double latitude, double longitude,
                                             const CountrySet& countries) const;

  [[nodiscard]] Place place_at(double latitude, double longitude) const;

  // The place nearest to a position, of any country.
  [[nodiscard]] Place nearest(double latitude, double longitude) const;

  [[nodiscard]] std::uint32_t nearest_index(double latitude, double longitude) const;

  // The number of places, and each of them in the order of the index.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Every position that operator[] answers: the places, then one entry per country of
  // countries(), in its order, for the country alone. Tables per position of the index need
  // this many rows.
  [[nodiscard]] std::size_t index_count() const noexcept { return size_ + country_count_; }

  // The entry of a country alone, by its position in countries().
  [[nodiscard]] std::uint32_t country_alone(std::size_t country) const {
    return static_cast<std::uint32_t>(size_ + country);
  }

  // The countries that have at least one place.
  [[nodiscard]] const CountrySet& countries_with_places() const noexcept {
    return countries_with_places_;
  }

  [[nodiscard]] Place operator[](std::size_t index) const;

  // The parts of operator[]'s place, each on its own, for searches that compare one text of
  // many places: the name, and the position of the place's divisions and country among the
  // division_count() of the table, which many places share.
  [[nodiscard]] std::string_view name_of(std::size_t index) const;

  [[nodiscard]] std::uint32_t division_of(std::size_t index) const;

  // The divisions of the places, then one per country with empty divisions, those of the
  // countries alone.
  [[nodiscard]] std::size_t division_count() const noexcept {
    return division_count_ + country_count_;
  }

  // The divisions and the country of a division of the table: admin1, admin2 and country of
  // the places that share it.
  [[nodiscard]] Place division(std::uint32_t division) const;

 private:
  [[nodiscard]] std::string_view text_at(std::uint32_t offset) const;

  // Where the entries of a country's tree start; the next country's start is where they end.
  [[nodiscard]] std::uint32_t country_start(std::size_t country) const;

  [[nodiscard]] bool is_country_alone(std::size_t index) const noexcept {
    return index >= size_ && index < index_count();
  }

  const std::byte* nodes_ = nullptr;
  const std::byte* records_ = nullptr;
  const std::byte* country_starts_ = nullptr;
  const std::byte* country_entries_ = nullptr;
  const std::byte* divisions_ = nullptr;
  std::span<const std::byte> strings_;
  std::size_t size_ = 0;
  std::size_t division_count_ = 0;
  std::size_t country_count_ = 0;
  CountrySet countries_with_places_;
};

// The geocoder over the place table embedded in the library.
[[nodiscard]] Geocoder make_embedded_geocoder();

// The process-wide geocoder, made on first use.
inline constinit Lazy<Geocoder> GEOCODER{&make_embedded_geocoder};

}  // namespace plimo
