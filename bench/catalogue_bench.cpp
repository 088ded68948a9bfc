// Walking and filtering a catalogue tree the size of a large photo library, and loading one
// from disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "model/filter.hpp"
#include "store/database.hpp"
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

// Opening a catalogue that bench/make-synthetic-catalogue.py wrote in PLIMO_BENCH_CATALOGUE
// (skipped without it): keeping every file (what update and the other commands load), keeping
// none (list), and keeping the collections' own files with the others left for later (what
// the browser's first frame waits for).
void BM_OpenCatalogue(benchmark::State& state) {
  const char* home = std::getenv("PLIMO_BENCH_CATALOGUE");
  if (home == nullptr) {
    state.SkipWithError("PLIMO_BENCH_CATALOGUE names no catalogue");
    return;
  }
  const std::filesystem::path base(home);
  const CatalogueLocation location{base / "data/plimo/collections.db3",
                                   base / "cache/plimo/thumbnails"};
  const auto loading = static_cast<FileLoading>(state.range(0));
  for (auto _ : state) {
    auto database = Database::open(location, loading);
    if (!database) {
      state.SkipWithError(database.error().to_debug_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(database->file_rows());
  }
}

BENCHMARK(BM_OpenCatalogue)
    ->ArgName("every_none_later")
    ->Arg(static_cast<int>(FileLoading::Every))
    ->Arg(static_cast<int>(FileLoading::None))
    ->Arg(static_cast<int>(FileLoading::Later))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plimo
