// Walking and filtering a catalogue tree the size of a large photo library.
#include <benchmark/benchmark.h>

#include <random>

#include "model/filter.hpp"

namespace plimo {
namespace {

// 100,000 files in 2,000 folders of 20 years; half have a position somewhere on land or sea.
const Folder& library() {
  static const Folder root = [] {
    Folder tree("/photos", 1);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(-60, 70);
    std::uniform_real_distribution<double> longitude(-180, 180);
    std::int64_t id = 2;
    for (int f = 0; f < 2000; ++f) {
      Folder& folder = tree.add_folder({"event-" + std::to_string(f), id++});
      for (int i = 0; i < 50; ++i) {
        file::Datas datas;
        datas.id = id++;
        datas.filename = "IMG_" + std::to_string(i) + ".jpg";
        datas.name = "IMG_" + std::to_string(i);
        datas.time = clamp_date_time(1'000'000'000 + f * 86'400 + i);
        if (i % 2 == 0) datas.position = Point{latitude(random), longitude(random)};
        datas.resolution = Resolution{4000, 3000};
        folder.add_file(std::move(datas), std::nullopt);
      }
    }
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
