// What a first update costs beside gexiv2 alone reading the same tags of the same files.
// The photos come from the folder named by PLIMO_BENCH_PHOTOS (for example a corpus made by a
// corpus generator); both sides run on one thread. Also what reading one video clip costs, by
// container, over the folders of clips that bench/camcorder-vs-mp4.sh keeps in
// PLIMO_BENCH_CLIPS.
#include <benchmark/benchmark.h>
#include <gexiv2/gexiv2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "media/file_info.hpp"
#include "media/tags/exiv2.hpp"
#include "platform/parallel.hpp"
#include "store/database.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

fs::path photos() {
  const char* dir = std::getenv("PLIMO_BENCH_PHOTOS");
  return dir ? fs::path(dir) : fs::path();
}

const std::vector<fs::path>& jpegs() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> found;
    if (photos().empty()) return found;
    for (const auto& entry : fs::recursive_directory_iterator(photos())) {
      std::string extension = entry.path().extension().native();
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }();
  return files;
}

void BM_Gexiv2Alone(benchmark::State& state) {
  if (jpegs().empty()) return state.SkipWithError("set PLIMO_BENCH_PHOTOS to a photo folder");
  gexiv2_initialize();
  for (auto _ : state) {
    for (const fs::path& path : jpegs()) {
      GExiv2Metadata* metadata = gexiv2_metadata_new();
      if (gexiv2_metadata_open_path(metadata, path.c_str(), nullptr)) {
        gdouble longitude = 0, latitude = 0, altitude = 0;
        benchmark::DoNotOptimize(
            gexiv2_metadata_try_get_gps_info(metadata, &longitude, &latitude, &altitude, nullptr));
        g_free(
            gexiv2_metadata_try_get_tag_string(metadata, "Exif.Photo.DateTimeOriginal", nullptr));
        benchmark::DoNotOptimize(
            gexiv2_metadata_try_get_tag_long(metadata, "Xmp.GPano.UsePanoramaViewer", nullptr));
        benchmark::DoNotOptimize(gexiv2_metadata_get_pixel_width(metadata));
        benchmark::DoNotOptimize(gexiv2_metadata_get_pixel_height(metadata));
      }
      g_object_unref(metadata);
    }
  }
  state.counters["files"] = static_cast<double>(jpegs().size());
}

BENCHMARK(BM_Gexiv2Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole first update: walk, sniff, inspect, places, folder and file rows, commit.
void BM_FirstUpdate(benchmark::State& state) {
  if (jpegs().empty()) return state.SkipWithError("set PLIMO_BENCH_PHOTOS to a photo folder");
  const ParallelismLimit threads(static_cast<std::size_t>(state.range(0)));
  const fs::path scratch = fs::temp_directory_path() / "plimo-inspection-bench";
  (void)tags::start_gexiv2();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(scratch);
    const CatalogueLocation location{scratch / "collections.db3", scratch / "thumbnails"};
    (void)create_dirs(location);
    auto database = Database::create(location, "Bench");
    (void)database->add_collection("Photos", photos());
    state.ResumeTiming();
    if (!database->update(0, std::nullopt, [](const ProgressEvent&) {})) {
      state.SkipWithError("update failed");
    }
  }
  fs::remove_all(scratch);
  state.counters["files"] = static_cast<double>(jpegs().size());
}

BENCHMARK(BM_FirstUpdate)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The clips of one format's folder, in the order of their names.
std::vector<fs::path> clips(const std::string& format) {
  const char* dir = std::getenv("PLIMO_BENCH_CLIPS");
  std::vector<fs::path> found;
  if (dir == nullptr || !fs::is_directory(fs::path(dir) / format)) return found;
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / format)) {
    if (entry.is_regular_file()) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Sniffing and reading each clip of a folder, as an update does, without the catalogue.
void BM_ClipInfo(benchmark::State& state, const std::string& format) {
  const std::vector<fs::path> files = clips(format);
  if (files.empty()) return state.SkipWithError("set PLIMO_BENCH_CLIPS to the clips' folder");
  for (auto _ : state) {
    for (const fs::path& path : files) {
      auto datas = get_files_info(path);
      if (!datas || !datas->duration || !datas->resolution) {
        return state.SkipWithError(("cannot read " + path.native()).c_str());
      }
      benchmark::DoNotOptimize(datas);
    }
  }
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(files.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_ClipInfo, mp4, std::string("mp4"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ClipInfo, mts, std::string("mts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ClipInfo, ts, std::string("ts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ClipInfo, mpg, std::string("mpg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ClipInfo, flv, std::string("flv"))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plimo
