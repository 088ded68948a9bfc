// Measures, once, what the first use of the place helpers costs a fresh process: the first and
// second time-zone lookups (the first makes TZ_FINDER), then the first Location (which makes
// GEOCODER; it also looks up the zone of its position) and a second one. Prints one line of
// microseconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "places/location.hpp"
#include "places/timezone.hpp"

namespace {

template <class F>
double microseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main() {
  const double first_zone = microseconds([] {
    if (!plimo::TZ_FINDER->zone_at(2.2945, 48.8584)) {
      std::abort();
    }
  });
  const double second_zone = microseconds([] {
    if (!plimo::TZ_FINDER->zone_at(151.2093, -33.8688)) {
      std::abort();
    }
  });
  const double first_location = microseconds([] {
    const plimo::Location location(48.85341, 2.3488);
    if (location.city.empty()) {
      std::abort();
    }
  });
  const double second_location = microseconds([] {
    const plimo::Location location(-33.8688, 151.2093);
    if (location.city.empty()) {
      std::abort();
    }
  });
  std::printf(
      "first Location %.1f us, second Location %.1f us, first zone_at %.1f us, second zone_at "
      "%.1f us\n",
      first_location, second_location, first_zone, second_zone);
  return 0;
}
