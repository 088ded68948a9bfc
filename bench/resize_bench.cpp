// Lanczos3 resampling to a 500-pixel thumbnail: our own separable kernel beside libswscale, on
// the source sizes the thumbnail renderer meets (a full-size decode, and the 1/4 and 1/8 DCT
// scales of a 24 MP JPEG). The "psnr" counter compares the two outputs of the same case.

#include <benchmark/benchmark.h>

#include <cmath>

#include "media/pictures/codec_module.hpp"

namespace plimo {
namespace {

// The generator starts from a fixed seed, so a given size yields the same pixels on each call, and
// both kernels are timed on the same picture.
pictures::Image noisy_picture(std::uint32_t width, std::uint32_t height) {
  pictures::Image image{width, height, pictures::PixelLayout::Rgb8, {}};
  image.pixels.resize(std::size_t{width} * height * 3);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps modulo 2^32, which keeps this sequence well defined.
      state = state * 1664525u + 1013904223u;
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      // Widening y first makes the index arithmetic run in std::size_t rather than in 32 bits.
      const std::size_t at = (std::size_t{y} * width + x) * 3;
      // The top four bits give 0 to 15, so the noise runs from -8 to 7 and is shared by the three
      // channels of a pixel.
      const int noise = static_cast<int>(state >> 28) - 8;
      image.pixels[at] = static_cast<std::uint8_t>(
          std::clamp(120 + 80 * std::sin(u * 31) * std::cos(v * 17) + noise, 0.0, 255.0));
      image.pixels[at + 1] =
          static_cast<std::uint8_t>(std::clamp(90 + 100 * v + noise, 0.0, 255.0));
      // A checkerboard of 64-pixel squares gives hard edges: x=64, y=0 sums to 1 and takes 220,
      // while x=64, y=64 sums to 2 and takes 40.
      image.pixels[at + 2] = static_cast<std::uint8_t>(
          std::clamp((x / 64 + y / 64) % 2 == 0 ? 40.0 + noise : 220.0 + noise, 0.0, 255.0));
    }
  }
  return image;
}

// Both pictures must have the same dimensions, since left's length bounds the reads of right.
double psnr(const pictures::RgbImage& left, const pictures::RgbImage& right) {
  double squares = 0;
  for (std::size_t i = 0; i < left.pixels.size(); ++i) {
    const double difference = static_cast<double>(left.pixels[i]) - right.pixels[i];
    squares += difference * difference;
  }
  const double mean = squares / static_cast<double>(left.pixels.size());
  // Identical pictures would divide by zero, so they score 99; a difference of 1 in every byte
  // gives a mean of 1 and about 48.1 dB.
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

void resize(benchmark::State& state, codec::Resampler resampler) {
  const auto module = pictures::codec_module(ErrorKind::Image);
  if (!module) {
    state.SkipWithError("the codec module cannot be loaded");
    return;
  }
  const auto width = static_cast<std::uint32_t>(state.range(0));
  // Sources are 3:2, so 6000 gives 4000 rows and 750 gives 500.
  const auto height = width * 2 / 3;
  const pictures::Image source = noisy_picture(width, height);
  const pictures::ImageSize destination = pictures::resized_size({width, height}, {500, 500});
  for (auto _ : state) {
    auto resized = (*module)->resize(source, destination, resampler);
    benchmark::DoNotOptimize(resized);
  }
  // Both kernels run once more outside the timed loop, whichever was measured; if either fails,
  // the counter is left out.
  const auto own = (*module)->resize(source, destination, codec::Resampler::Own);
  const auto swscale = (*module)->resize(source, destination, codec::Resampler::Swscale);
  if (own && swscale) state.counters["psnr"] = psnr(*own, *swscale);
}

void own_kernel(benchmark::State& state) { resize(state, codec::Resampler::Own); }

void swscale(benchmark::State& state) { resize(state, codec::Resampler::Swscale); }

// The widths are a 6000x4000 picture's own, then 6000/4 and 6000/8.
BENCHMARK(own_kernel)->Arg(6000)->Arg(1500)->Arg(750)->Unit(benchmark::kMillisecond);
BENCHMARK(swscale)->Arg(6000)->Arg(1500)->Arg(750)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plimo
