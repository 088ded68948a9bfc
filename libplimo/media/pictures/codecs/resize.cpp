// Conversion to 8-bit RGB and Lanczos3 resampling, by our own separable kernel or by
// libswscale. bench/resize_bench.cpp compares the two on the same pictures: their outputs agree
// (the only difference is libswscale's crop box, rounded to whole pixels), and libswscale is
// about twice as fast, so it is the one the library uses.

#include <fmt/format.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "media/pictures/codecs/codecs.hpp"
#include "platform/handle.hpp"

namespace plimo::codec {
namespace {

// Rounds to nearest: half the divisor is added before the division. 129 gives (32895 + 32767) /
// 65535 = 1, while 128 still gives 0. The largest input, 65535, reaches 16744192, which fits 32
// bits, and gives 255.
std::uint8_t from16(std::uint16_t value) {
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}

// Takes 0 to 1 as the full range and cuts off what lies outside before rounding, so lround never
// sees NaN or infinity. 0.5 gives 127.5, which rounds away from zero to 128.
std::uint8_t from_float(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

// `out` must already hold three bytes per pixel: the loop writes by index and never grows it.
// Pixels are read packed, without padding between rows.
template <class Sample, class Convert>
void convert_samples(const Image& image, std::vector<std::uint8_t>& out, Convert convert) {
  const std::size_t channels = channels_of(image.layout);
  const std::size_t count = std::size_t{image.width} * image.height;
  const auto* in = reinterpret_cast<const Sample*>(image.pixels.data());
  for (std::size_t i = 0; i < count; ++i) {
    const Sample* pixel = in + i * channels;
    std::uint8_t* rgb = &out[i * 3];
    // One or two channels mean gray, so the first sample fills all three colours. A second or
    // fourth channel is alpha and is dropped, not blended.
    if (channels <= 2) {
      rgb[0] = rgb[1] = rgb[2] = convert(pixel[0]);
    } else {
      rgb[0] = convert(pixel[0]);
      rgb[1] = convert(pixel[1]);
      rgb[2] = convert(pixel[2]);
    }
  }
}

// ---- our own kernel

constexpr int kPrecision = 14;  // fixed-point bits of a filter weight
// The filter's reach on each side of its centre, in source pixels when enlarging. It is also the
// width of the window that multiplies the sinc.
constexpr double kSupport = 3;

double lanczos3(double x) {
  x = std::abs(x);
  // The formula below is 0 / 0 at the centre; its limit there is 1.
  if (x < 1e-12) return 1;
  if (x >= kSupport) return 0;
  const double pi_x = std::numbers::pi * x;
  return kSupport * std::sin(pi_x) * std::sin(pi_x / kSupport) / (pi_x * pi_x);
}

// For every destination index, the first source index and the fixed-point weights of the
// source samples it draws from.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `width` per destination index
  // The distance between the weights of neighbouring destination indexes, not the number in use:
  // `count` says how many of them to read, and the rest stay zero.
  std::uint32_t width = 0;
};

// Works on one axis, so the caller runs it once for columns and once for rows. Reducing 100 pixels
// to 50 gives scale 2, support 6 and room for 14 weights; destination index 10 then has its centre
// at 21 and draws from source samples 15 to 26.
Taps compute_taps(double crop_start, double crop_size, std::uint32_t source_size,
                  std::uint32_t destination_size) {
  const double scale = crop_size / destination_size;
  // When shrinking, the filter is stretched to cover every source pixel that falls into a
  // destination pixel. When enlarging it keeps its natural width, since a narrower one would miss
  // its neighbours.
  const double filter_scale = std::max(scale, 1.0);
  const double support = kSupport * filter_scale;
  Taps taps;
  // Rounding the window outwards to whole samples adds less than two to twice the support, hence
  // the extra 2.
  taps.width = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 2;
  taps.first.resize(destination_size);
  taps.count.resize(destination_size);
  taps.weights.assign(std::size_t{destination_size} * taps.width, 0);
  std::vector<double> weights(taps.width);
  for (std::uint32_t i = 0; i < destination_size; ++i) {
    // Pixel centres lie at half positions, in the source as in the destination. Without both
    // halves, here and in the weight's distance below, the picture would shift.
    const double centre = crop_start + (i + 0.5) * scale;
    const auto low = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    auto high =
        static_cast<std::int64_t>(std::min<double>(source_size, std::ceil(centre + support)));
    high = std::min<std::int64_t>(high, low + taps.width);
    double total = 0;
    const auto count = static_cast<std::uint32_t>(std::max<std::int64_t>(high - low, 1));
    for (std::uint32_t k = 0; k < count; ++k) {
      weights[k] = lanczos3((static_cast<double>(low + k) + 0.5 - centre) / filter_scale);
      total += weights[k];
    }
    // Avoids a division by zero in the normalisation below.
    if (total == 0) {
      weights[0] = total = 1;
    }
    taps.first[i] = static_cast<std::uint32_t>(std::min<std::int64_t>(low, source_size - 1));
    // Keeps `first + count` within the source, which the passes rely on as they read without
    // checking bounds.
    taps.count[i] = std::min<std::uint32_t>(count, source_size - taps.first[i]);
    std::int32_t* out = &taps.weights[std::size_t{i} * taps.width];
    for (std::uint32_t k = 0; k < taps.count[i]; ++k) {
      // Dividing by the total makes the weights sum to one, up to rounding, even where the window
      // is cut off at the picture's edge. Otherwise the borders would change in brightness.
      out[k] = static_cast<std::int32_t>(std::lround(weights[k] / total * (1 << kPrecision)));
    }
  }
  return taps;
}

// Adds half a unit before shifting out the fraction, so it rounds to nearest: 1638400 is 100 ×
// 16384 and gives 100. The clamp is needed because Lanczos has negative weights, which carry sums
// below 0 or above 255 beside sharp edges.
std::uint8_t clamp_fixed(std::int32_t value) {
  value = (value + (1 << (kPrecision - 1))) >> kPrecision;
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Fails unless the picture has pixels and its buffer holds exactly its size and layout.
void check_pixels(const Image& image) {
  const std::size_t expected = std::size_t{image.width} * image.height * channels_of(image.layout) *
                               sample_size_of(image.layout);
  // Tested before the buffer's size, because an empty picture with an empty buffer would pass that
  // test with 0 bytes expected.
  if (image.width == 0 || image.height == 0) {
    fail_with(ErrorKind::ConvertImageBuffer, "the picture has no pixels");
  }
  if (image.pixels.size() != expected) {
    fail_with(ErrorKind::ConvertImageBuffer,
              fmt::format("a {}x{} picture cannot hold {} bytes", image.width, image.height,
                          image.pixels.size()));
  }
}

}  // namespace

RgbImage convert_to_rgb(const Image& image) {
  check_pixels(image);
  RgbImage rgb{image.width, image.height, {}};
  // Already in the target layout, so the bytes are copied unchanged.
  if (image.layout == PixelLayout::Rgb8) {
    rgb.pixels = image.pixels;
    return rgb;
  }
  rgb.pixels.resize(std::size_t{image.width} * image.height * 3);
  switch (sample_size_of(image.layout)) {
    case 1:
      convert_samples<std::uint8_t>(image, rgb.pixels, [](std::uint8_t v) { return v; });
      break;
    case 2:
      convert_samples<std::uint16_t>(image, rgb.pixels, from16);
      break;
    default:
      convert_samples<float>(image, rgb.pixels, from_float);
      break;
  }
  return rgb;
}

// The filter is separable: each needed source row is first brought to the destination's width,
// then the rows are combined down to its height. Both passes use the weights of `compute_taps`,
// and the result between them is rounded to 8 bits.
RgbImage resize_own(const RgbImage& source, ImageSize destination) {
  const CropBox crop = centred_crop({source.width, source.height}, destination);
  const Taps columns = compute_taps(crop.left, crop.width, source.width, destination.width);
  const Taps rows = compute_taps(crop.top, crop.height, source.height, destination.height);

  // Horizontal pass over the source rows the vertical pass reads.
  const std::uint32_t first_row = rows.first.front();
  // One past the last row needed. Window positions never decrease with the destination index, so
  // the first and last entries bound them all.
  const std::uint32_t last_row = rows.first.back() + rows.count.back();
  const std::size_t row_size = std::size_t{destination.width} * 3;
  std::vector<std::uint8_t> between(row_size * (last_row - first_row));
  for (std::uint32_t y = first_row; y < last_row; ++y) {
    const std::uint8_t* in = &source.pixels[std::size_t{y} * source.width * 3];
    std::uint8_t* out = &between[(y - first_row) * row_size];
    for (std::uint32_t x = 0; x < destination.width; ++x) {
      const std::int32_t* weights = &columns.weights[std::size_t{x} * columns.width];
      const std::uint8_t* pixel = in + std::size_t{columns.first[x]} * 3;
      std::int32_t red = 0;
      std::int32_t green = 0;
      std::int32_t blue = 0;
      for (std::uint32_t k = 0; k < columns.count[x]; ++k, pixel += 3) {
        red += weights[k] * pixel[0];
        green += weights[k] * pixel[1];
        blue += weights[k] * pixel[2];
      }
      out[x * 3] = clamp_fixed(red);
      out[x * 3 + 1] = clamp_fixed(green);
      out[x * 3 + 2] = clamp_fixed(blue);
    }
  }

  // Vertical pass, a whole row at a time so the inner loop runs over contiguous samples.
  RgbImage result{destination.width, destination.height, {}};
  result.pixels.resize(row_size * destination.height);
  std::vector<std::int32_t> sums(row_size);
  for (std::uint32_t y = 0; y < destination.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::int32_t* weights = &rows.weights[std::size_t{y} * rows.width];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      // `between` starts at `first_row`, not at the top of the source, so that offset is taken
      // off.
      const std::uint8_t* in = &between[(rows.first[y] + k - first_row) * row_size];
      const std::int32_t weight = weights[k];
      for (std::size_t i = 0; i < row_size; ++i) sums[i] += weight * in[i];
    }
    std::uint8_t* out = &result.pixels[y * row_size];
    for (std::size_t i = 0; i < row_size; ++i) out[i] = clamp_fixed(sums[i]);
  }
  return result;
}

namespace {

using Scaler = Handle<SwsContext, sws_freeContext>;

// Bounds the room for gathered samples to 64 rows of the crop, however tall the picture is.
constexpr std::uint32_t kSliceRows = 64;

// Copies one colour of `rows` rows of the source's crop, as 8-bit samples, into `out`. Gray
// pictures give their one channel for every colour; alpha is left out.
template <class Sample, class Convert>
void gather(const Image& image, std::size_t colour, std::uint32_t left, std::uint32_t top,
            std::uint32_t width, std::uint32_t rows, std::uint8_t* out, Convert convert) {
  const std::size_t channels = channels_of(image.layout);
  const std::size_t index = channels <= 2 ? 0 : colour;
  const auto* samples = reinterpret_cast<const Sample*>(image.pixels.data());
  for (std::uint32_t row = 0; row < rows; ++row) {
    // The offset counts samples, not bytes. For green in a 100 pixel wide RGB picture with left 10
    // and top 5, it is (5 × 100 + 10) × 3 + 1 = 1531.
    const Sample* in = samples + ((std::size_t{top} + row) * image.width + left) * channels + index;
    std::uint8_t* line = out + std::size_t{row} * width;
    for (std::uint32_t x = 0; x < width; ++x) line[x] = convert(in[std::size_t{x} * channels]);
  }
}

// Picks the sample type by its size and uses the same conversions as `convert_to_rgb`, so a colour
// rounds alike on both paths.
void gather_any(const Image& image, std::size_t colour, std::uint32_t left, std::uint32_t top,
                std::uint32_t width, std::uint32_t rows, std::uint8_t* out) {
  switch (sample_size_of(image.layout)) {
    case 1:
      gather<std::uint8_t>(image, colour, left, top, width, rows, out,
                           [](std::uint8_t v) { return v; });
      break;
    case 2:
      gather<std::uint16_t>(image, colour, left, top, width, rows, out, from16);
      break;
    default:
      gather<float>(image, colour, left, top, width, rows, out, from_float);
      break;
  }
}

}  // namespace

RgbImage resize_converting(const Image& source, ImageSize destination) {
  // Must come first: the gathering below indexes the buffer by the picture's size and layout
  // without further checks.
  check_pixels(source);
  // libswscale converts packed RGB through YUV; scaling each colour as its own gray plane keeps
  // the colours exact, as our own kernel does. It takes each plane a slice of rows at a time.
  const CropBox crop = centred_crop({source.width, source.height}, destination);
  const auto left = static_cast<std::uint32_t>(std::lround(crop.left));
  const auto top = static_cast<std::uint32_t>(std::lround(crop.top));
  // libswscale crops whole pixels only: the box is rounded, which moves the picture by at most
  // half a source pixel.
  const auto width = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(crop.width)),
                                               1, source.width - left);
  const auto height = std::clamp<std::uint32_t>(
      static_cast<std::uint32_t>(std::lround(crop.height)), 1, source.height - top);
  // For Lanczos the first parameter is the width of the window; 3 matches `kSupport`.
  double parameters[2] = {3, SWS_PARAM_DEFAULT};
  const Scaler scaler(sws_getContext(static_cast<int>(width), static_cast<int>(height),
                                     AV_PIX_FMT_GRAY8, static_cast<int>(destination.width),
                                     static_cast<int>(destination.height), AV_PIX_FMT_GRAY8,
                                     SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, parameters));
  if (!scaler) fail_with(ErrorKind::ConvertImagePixelType, "libswscale refuses the sizes");
  std::vector<std::uint8_t> slice(std::size_t{width} * kSliceRows);
  // Holds one scaled colour at a time and is reused for all three.
  std::vector<std::uint8_t> scaled(std::size_t{destination.width} * destination.height);
  RgbImage result{destination.width, destination.height, {}};
  result.pixels.resize(scaled.size() * 3);
  for (std::size_t colour = 0; colour < 3; ++colour) {
    for (std::uint32_t first = 0; first < height; first += kSliceRows) {
      // The last slice may be shorter: a height of 150 is fed as 64, 64 and 22 rows.
      const std::uint32_t rows = std::min(kSliceRows, height - first);
      // `first` counts from the top of the crop, as `sws_scale` expects below, while gathering
      // needs a row of the whole source, hence `top + first`.
      gather_any(source, colour, left, top + first, width, rows, slice.data());
      const std::uint8_t* source_planes[4] = {slice.data(), nullptr, nullptr, nullptr};
      const int source_strides[4] = {static_cast<int>(width), 0, 0, 0};
      std::uint8_t* destination_planes[4] = {scaled.data(), nullptr, nullptr, nullptr};
      const int destination_strides[4] = {static_cast<int>(destination.width), 0, 0, 0};
      // The scaler keeps rows between calls, so the slices of a plane go in order from its top,
      // and the next colour starts again at row 0. The destination pointer stays at the start of
      // the plane, because libswscale tracks which output rows are due.
      if (sws_scale(scaler.get(), source_planes, source_strides, static_cast<int>(first),
                    static_cast<int>(rows), destination_planes, destination_strides) < 0) {
        fail_with(ErrorKind::ConvertImagePixelType, "libswscale failed");
      }
    }
    // Interleaves the finished plane before the next colour overwrites it: sample 2 of green goes
    // to byte 2 × 3 + 1 = 7.
    for (std::size_t i = 0; i < scaled.size(); ++i) result.pixels[i * 3 + colour] = scaled[i];
  }
  return result;
}

}  // namespace plimo::codec
