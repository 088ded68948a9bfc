/*
 * Makes a seeded scene, its tagged original and a fixed table of altered versions of it. Each
 * table entry pairs a file name with a function that starts from the same unaltered pixels,
 * transforms them in memory where needed and encodes them once, so no variant inherits the losses
 * of another.
 */
#include "support/picture_variants.hpp"

#include <algorithm>
#include <cmath>

#include "support/media_fixtures.hpp"

namespace plimo::test {
namespace {

namespace fs = std::filesystem;

// Both crops stay whole and even at this size: 0.04 takes 32 and 24 pixels a side and leaves
// 736x552, 0.02 leaves 768x576. `halved` therefore loses no row or column.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// The picture at half its size, each pixel the mean of four.
Pixels halved(const Pixels& source) {
  // Integer division drops the last column or row of an odd size: a width of 801 gives 400.
  Pixels out{source.width / 2, source.height / 2, {}};
  out.rgb.resize(static_cast<std::size_t>(out.width * out.height * 3));
  // The index uses the width of the picture it is given, as source and result have different row
  // lengths.
  const auto at = [](const Pixels& pixels, int x, int y, int c) {
    return static_cast<std::size_t>((y * pixels.width + x) * 3 + c);
  };
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int sum = source.rgb[at(source, 2 * x, 2 * y, c)] +
                        source.rgb[at(source, 2 * x + 1, 2 * y, c)] +
                        source.rgb[at(source, 2 * x, 2 * y + 1, c)] +
                        source.rgb[at(source, 2 * x + 1, 2 * y + 1, c)];
        // Adding 2 rounds to the nearest value, halves upwards: 10, 10, 11 and 11 sum to 42 and
        // give 11.
        out.rgb[at(out, x, y, c)] = static_cast<unsigned char>((sum + 2) / 4);
      }
    }
  }
  return out;
}

// The picture without `share` of its width and height on each side.
Pixels cropped(const Pixels& source, double share) {
  const int left = static_cast<int>(std::lround(source.width * share));
  const int top = static_cast<int>(std::lround(source.height * share));
  // `share` has to stay below one half, or nothing would be left between the two margins.
  Pixels out{source.width - 2 * left, source.height - 2 * top, {}};
  for (int y = top; y < top + out.height; ++y) {
    const auto start = source.rgb.begin() + (y * source.width + left) * 3;
    out.rgb.insert(out.rgb.end(), start, start + out.width * 3);
  }
  return out;
}

// Every sample times 1.15 plus 12, clipped.
Pixels brighter(const Pixels& source) {
  Pixels out = source;
  for (unsigned char& sample : out.rgb) {
    // The limit is applied before the cast: 200 becomes 242, while samples from 212 up all end at
    // 255.
    sample = static_cast<unsigned char>(std::min(255.0, sample * 1.15 + 12));
  }
  return out;
}

void write_jpeg(const fs::path& path, const Pixels& pixels, int quality = 90) {
  write_jpeg_pixels(path, pixels.width, pixels.height, pixels.rgb, JpegMode::Baseline, quality);
}

void write_png(const fs::path& path, const Pixels& pixels) {
  write_png_pixels(path, pixels.width, pixels.height, pixels.rgb);
}

// Only "copy.jpg" goes through `write_original` and so carries tags; "stripped.jpg" has the same
// pixels and quality without them.
const Variant kVariants[] = {
    {"copy.jpg", write_original},
    {"quality-60.jpg",
     [](const fs::path& path, const Pixels& pixels) { write_jpeg(path, pixels, 60); }},
    {"half.jpg",
     [](const fs::path& path, const Pixels& pixels) { write_jpeg(path, halved(pixels)); }},
    {"converted.png", [](const fs::path& path, const Pixels& pixels) { write_png(path, pixels); }},
    {"converted.webp",
     [](const fs::path& path, const Pixels& pixels) {
       write_webp_pixels(path, pixels.width, pixels.height, pixels.rgb, 75);
     }},
    {"stripped.jpg", [](const fs::path& path, const Pixels& pixels) { write_jpeg(path, pixels); }},
    {"cropped.jpg",
     [](const fs::path& path, const Pixels& pixels) { write_jpeg(path, cropped(pixels, 0.04)); }},
    {"cropped-less.jpg",
     [](const fs::path& path, const Pixels& pixels) { write_jpeg(path, cropped(pixels, 0.02)); }},
    {"brighter.jpg",
     [](const fs::path& path, const Pixels& pixels) { write_jpeg(path, brighter(pixels)); }},
    {"cropped-half.png",
     [](const fs::path& path, const Pixels& pixels) {
       // Cropped first, then halved, which gives 368x276.
       write_png(path, halved(cropped(pixels, 0.04)));
     }},
};

}  // namespace

Pixels scene(unsigned seed, double figure_at) {
  return Pixels{kWidth, kHeight, scene_pixels(kWidth, kHeight, seed, figure_at)};
}

void write_original(const fs::path& path, const Pixels& pixels) {
  write_jpeg(path, pixels);
  // Tagging opens the file written just above, so the order matters.
  tag_image(path, {"2021:07:04 10:00:00", ExifTags::Gps{48.85, 2.35, 35.0}, {}});
}

std::span<const Variant> picture_variants() { return kVariants; }

}  // namespace plimo::test
