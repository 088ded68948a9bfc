// Walking and filtering a catalogue tree the size of a large photo library.
#include <benchmark/benchmark.h>

#include "model/filter.hpp"
#include "synthetic_library.hpp"

namespace plimo {
namespace {

// 100,000 files in 2,000 folders of 20 years; half have a position somewhere on land or sea.
const Folder& library() {
  static const Folder root = [] {
    Folder tree("/photos", 1);
    bench::fill_synthetic_library(tree);
    return tree;
  }();
  return root;
}

void BM_WalkAllFiles(benchmark::State& state) {
  const Folder& root = library();
  for (auto _ : state) {
    std::size_t count = 0;
    for (const File& file : root.iter()) count += file.name.empty() ? 0U : 1U;
    benchmark::DoNotOptimize(count);
  }
}

BENCHMARK(BM_WalkAllFiles)->Unit(benchmark::kMillisecond);

void BM_FilterByCity(benchmark::State& state) {
  const Folder& root = library();
  for (auto _ : state) {
    FileFilterOption option;
    option.with_city("san");
    FilteredFiles files = root.iter().filter_file(std::move(option));
    std::size_t count = 0;
    while (files.next() != nullptr) ++count;
    benchmark::DoNotOptimize(count);
  }
}

BENCHMARK(BM_FilterByCity)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plimo
