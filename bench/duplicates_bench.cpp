// The search for pictures that look the same among N fingerprints (random ones, with a pair in
// a hundred planted within the threshold): the index's look-ups and comparisons, at the sizes of
// a few hundred pictures and of a million.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "media/pictures/fingerprint.hpp"
#include "media/pictures/similar_pairs.hpp"

namespace {

using plimo::pictures::Fingerprint;

std::vector<Fingerprint> fingerprints(std::size_t count) {
  std::mt19937_64 random(7);
  std::vector<Fingerprint> made;
  made.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 100 == 1) {
      std::uint64_t near = made.back().whole;
      for (int bit = 0; bit < 3; ++bit) near ^= std::uint64_t{1} << (random() % 64);
      made.push_back(Fingerprint{near, random()});
    } else {
      made.push_back(Fingerprint{random(), random()});
    }
  }
  return made;
}

void SimilarPairs(benchmark::State& state) {
  const auto looks = fingerprints(static_cast<std::size_t>(state.range(0)));
  const int threshold = static_cast<int>(state.range(1));
  std::size_t pairs = 0;
  for (auto _ : state) {
    const auto found = plimo::pictures::similar_pairs(looks, threshold);
    pairs = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}

BENCHMARK(SimilarPairs)
    ->ArgsProduct({{500, 100'000, 1'000'000}, {4, 5, 6, 8, plimo::pictures::kSimilarDistance}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
