#include "media/pictures/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace plimo::pictures {
namespace {

// The grey picture is reduced to kGrid × kGrid cells, and the kBand × kBand lowest frequencies
// of its cosine transform, without the mean, give the bits.
constexpr std::size_t kGrid = 32;
constexpr std::size_t kBand = 8;

using Grid = std::array<double, kGrid * kGrid>;

// The weights by which source positions [0, length) fall into kGrid cells spread over
// [first, last): each cell the mean of the source it covers, partial pixels in part.
struct Spread {
  std::vector<std::size_t> begin;  // per cell, the first source index
  std::vector<std::vector<double>> weights;
};

Spread spread(std::size_t length, double first, double last) {
  Spread out;
  out.begin.resize(kGrid);
  out.weights.resize(kGrid);
  const double step = (last - first) / static_cast<double>(kGrid);
  for (std::size_t cell = 0; cell < kGrid; ++cell) {
    const double from = first + step * static_cast<double>(cell);
    const double to = from + step;
    const auto start = static_cast<std::size_t>(std::max(0.0, std::floor(from)));
    const auto end = std::min(length, static_cast<std::size_t>(std::max(0.0, std::ceil(to))));
    out.begin[cell] = start;
    double total = 0;
    for (std::size_t i = start; i < end; ++i) {
      const double covered =
          std::min(to, static_cast<double>(i + 1)) - std::max(from, static_cast<double>(i));
      out.weights[cell].push_back(std::max(0.0, covered));
      total += out.weights[cell].back();
    }
    if (total > 0) {
      for (double& weight : out.weights[cell]) weight /= total;
    }
  }
  return out;
}

// The mean grey level of each cell of the part [left, right) × [top, bottom) of the picture.
Grid reduce(const std::vector<double>& grey, std::size_t width, std::size_t height, double inset) {
  const Spread columns =
      spread(width, static_cast<double>(width) * inset, static_cast<double>(width) * (1 - inset));
  const Spread rows = spread(height, static_cast<double>(height) * inset,
                             static_cast<double>(height) * (1 - inset));
  // Across first, then down.
  std::vector<double> across(height * kGrid, 0.0);
  for (std::size_t y = 0; y < height; ++y) {
    const double* line = grey.data() + y * width;
    for (std::size_t cell = 0; cell < kGrid; ++cell) {
      double sum = 0;
      const std::vector<double>& weights = columns.weights[cell];
      for (std::size_t i = 0; i < weights.size(); ++i)
        sum += weights[i] * line[columns.begin[cell] + i];
      across[y * kGrid + cell] = sum;
    }
  }
  Grid grid{};
  for (std::size_t cell = 0; cell < kGrid; ++cell) {
    const std::vector<double>& weights = rows.weights[cell];
    for (std::size_t i = 0; i < weights.size(); ++i) {
      const double* line = across.data() + (rows.begin[cell] + i) * kGrid;
      for (std::size_t x = 0; x < kGrid; ++x) grid[cell * kGrid + x] += weights[i] * line[x];
    }
  }
  return grid;
}

// cos((2x + 1) u π / 2N) for the kBand lowest frequencies u.
const std::array<double, kBand * kGrid>& cosines() {
  static const std::array<double, kBand* kGrid> table = [] {
    std::array<double, kBand * kGrid> values{};
    for (std::size_t u = 0; u < kBand; ++u) {
      for (std::size_t x = 0; x < kGrid; ++x) {
        values[u * kGrid + x] =
            std::cos(static_cast<double>((2 * x + 1) * u) * std::numbers::pi / (2.0 * kGrid));
      }
    }
    return values;
  }();
  return table;
}

// The 63 lowest frequencies but the mean, each a bit: set when it lies above their median. A
// brighter or darker copy scales them all alike and moves the mean only, so its bits stay.
std::uint64_t hash_of(const Grid& levels) {
  // Each cell by its rank among the cells: a lighter, darker or more contrasted copy keeps the
  // order of its grey levels, and so its ranks, where it is not clipped.
  std::array<std::uint16_t, kGrid * kGrid> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint16_t left, std::uint16_t right) {
    return levels[left] < levels[right];
  });
  Grid grid{};
  for (std::size_t rank = 0; rank < order.size();) {
    // Equal levels share their mean rank.
    std::size_t end = rank + 1;
    while (end < order.size() && levels[order[end]] == levels[order[rank]]) ++end;
    const double shared = static_cast<double>(rank + end - 1) / 2.0;
    for (std::size_t i = rank; i < end; ++i) grid[order[i]] = shared;
    rank = end;
  }
  const auto& cos = cosines();
  std::array<double, kBand * kGrid> rows{};  // frequency v down, position x across
  for (std::size_t v = 0; v < kBand; ++v) {
    for (std::size_t x = 0; x < kGrid; ++x) {
      double sum = 0;
      for (std::size_t y = 0; y < kGrid; ++y) sum += cos[v * kGrid + y] * grid[y * kGrid + x];
      rows[v * kGrid + x] = sum;
    }
  }
  std::array<double, kBand * kBand - 1> coefficients{};
  std::size_t count = 0;
  for (std::size_t v = 0; v < kBand; ++v) {
    for (std::size_t u = 0; u < kBand; ++u) {
      if (u == 0 && v == 0) continue;
      double sum = 0;
      for (std::size_t x = 0; x < kGrid; ++x) sum += cos[u * kGrid + x] * rows[v * kGrid + x];
      coefficients[count++] = sum;
    }
  }
  std::array<double, kBand* kBand - 1> sorted = coefficients;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    if (coefficients[i] > median) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

}  // namespace

Fingerprint fingerprint_of(const RgbImage& image) {
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  if (width == 0 || height == 0 || image.pixels.size() < width * height * 3) return {};
  std::vector<double> grey(width * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* pixel = image.pixels.data() + i * 3;
    grey[i] = 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
  }
  return Fingerprint{hash_of(reduce(grey, width, height, 0.0)),
                     hash_of(reduce(grey, width, height, kInsetPerSide))};
}

Result<Fingerprint> fingerprint_of(const Image& image) {
  auto rgb = to_rgb(image);
  if (!rgb) return fail(std::move(rgb.error()));
  return fingerprint_of(*rgb);
}

Result<Fingerprint> fingerprint_file(const std::filesystem::path& path) {
  auto source = load_image_for_thumbnail(path, kFingerprintSource);
  if (!source) return fail(std::move(source.error()));
  return fingerprint_of(source->image);
}

}  // namespace plimo::pictures
