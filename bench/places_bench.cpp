#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "places/geocoder.hpp"
#include "places/location.hpp"
#include "places/timezone.hpp"

namespace {

struct Position {
  double latitude;
  double longitude;
};

// Positions spread evenly over the sphere, the same for every run; most lie at sea, far from
// any place, where a search has the most to rule out.
const std::vector<Position>& positions() {
  static const std::vector<Position> all = [] {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Position> result(4096);
    for (Position& p : result) {
      p.latitude = std::asin(2 * unit(random) - 1) * 180 / std::numbers::pi;
      p.longitude = 360 * unit(random) - 180;
    }
    return result;
  }();
  return all;
}

// Positions within a few tens of kilometres of a listed place, as photos mostly are.
const std::vector<Position>& positions_near_places() {
  static const std::vector<Position> all = [] {
    const plimo::Geocoder& geocoder = *plimo::GEOCODER;
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::size_t> any_place(0, geocoder.size() - 1);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<Position> result(4096);
    for (Position& p : result) {
      const plimo::Place place = geocoder[any_place(random)];
      p.latitude = std::clamp(place.latitude + jitter(random), -90.0, 90.0);
      p.longitude = std::clamp(place.longitude + jitter(random), -180.0, 180.0);
    }
    return result;
  }();
  return all;
}

void nearest_over(benchmark::State& state, const std::vector<Position>& all) {
  const plimo::Geocoder& geocoder = *plimo::GEOCODER;
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = all[i++ % all.size()];
    benchmark::DoNotOptimize(geocoder.nearest(p.latitude, p.longitude));
  }
}

void BM_GeocoderNearest(benchmark::State& state) { nearest_over(state, positions()); }

BENCHMARK(BM_GeocoderNearest);

void BM_GeocoderNearestNearPlaces(benchmark::State& state) {
  nearest_over(state, positions_near_places());
}

BENCHMARK(BM_GeocoderNearestNearPlaces);

// The place of a position: the time-zone lookup for its countries, then the nearest place among
// them, or the nearest of all at sea.
void place_over(benchmark::State& state, const std::vector<Position>& all) {
  const plimo::Geocoder& geocoder = *plimo::GEOCODER;
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = all[i++ % all.size()];
    benchmark::DoNotOptimize(geocoder.place_index_at(p.latitude, p.longitude));
  }
}

void BM_GeocoderPlaceAt(benchmark::State& state) { place_over(state, positions()); }

BENCHMARK(BM_GeocoderPlaceAt);

void BM_GeocoderPlaceAtNearPlaces(benchmark::State& state) {
  place_over(state, positions_near_places());
}

BENCHMARK(BM_GeocoderPlaceAtNearPlaces);

void BM_Location(benchmark::State& state) {
  const std::vector<Position>& all = positions();
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = all[i++ % all.size()];
    benchmark::DoNotOptimize(plimo::Location(p.latitude, p.longitude));
  }
}

BENCHMARK(BM_Location);

void BM_LocationToString(benchmark::State& state) {
  const plimo::Location location(48.85341, 2.3488);
  for (auto _ : state) {
    benchmark::DoNotOptimize(location.to_string());
  }
}

BENCHMARK(BM_LocationToString);

void BM_TimeZoneAt(benchmark::State& state) {
  const plimo::TimeZoneFinder& finder = *plimo::TZ_FINDER;
  const std::vector<Position>& all = positions();
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = all[i++ % all.size()];
    benchmark::DoNotOptimize(finder.zone_at(p.longitude, p.latitude));
  }
}

BENCHMARK(BM_TimeZoneAt);

}  // namespace
