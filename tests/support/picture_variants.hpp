#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace plimo::test {

// 8-bit RGB pixels with their size.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// An 800x600 landscape drawn from `seed` (see scene_pixels).
Pixels scene(unsigned seed, double figure_at = 0.3);

// The original of a picture as a camera writes it: a JPEG at quality 90 with its EXIF tags.
void write_original(const std::filesystem::path& path, const Pixels& pixels);

// A copy of a picture made by a user or a program: a name to write it under, and how.
struct Variant {
  std::string_view name;
  std::function<void(const std::filesystem::path&, const Pixels&)> write;
};

// Every kind of copy that must look like its original: the same file, saved again at quality
// 60, at half size, converted to PNG and WebP, without tags, cropped by 4 % and 2 % a side,
// made brighter, and halved after a crop.
std::span<const Variant> picture_variants();

}  // namespace plimo::test
