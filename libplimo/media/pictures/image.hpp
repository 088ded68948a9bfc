#pragma once

// pictures/: decoding, scaling and thumbnails (the codecs in the plimo_media.so module of their
// own); uses core/, model/, platform/, media/sniffer.hpp, tags/ (previews, tracks) and containers/
// (box walks).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace plimo::pictures {

// How the samples of a decoded image are laid out. 16-bit and float samples are stored in the
// machine's own byte order.
enum class PixelLayout : std::uint8_t {
  Luma8,
  LumaAlpha8,
  Rgb8,
  Rgba8,
  Luma16,
  LumaAlpha16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

// Samples per pixel: 1 to 4.
[[nodiscard]] constexpr std::size_t channels_of(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::Luma8:
    case PixelLayout::Luma16:
      return 1;
    case PixelLayout::LumaAlpha8:
    case PixelLayout::LumaAlpha16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 4;
}

// Bytes per sample: 1, 2 or 4.
[[nodiscard]] constexpr std::size_t sample_size_of(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::Luma8:
    case PixelLayout::LumaAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return 1;
    case PixelLayout::Luma16:
    case PixelLayout::LumaAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 4;
}

// A decoded picture: rows top first, each row right after the previous one.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> pixels;
};

// An 8-bit RGB picture of exactly width × height × 3 bytes.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The memory budget of one file: everything its decoding holds at once (the file's bytes, the
// decoder's own buffers, the decoded picture) stays under it, and the scaling that follows adds
// only a few rows. A picture that would need more fails with Image before any pixel is decoded.
inline constexpr std::size_t kDecodeCeiling = std::size_t{512} << 20;

// Decodes an image file, whatever its extension says: the format comes from its bytes. Fails
// with Io when it cannot be read, NoThumbnail when its bytes are no known format, ReadJxl or Avif
// for those two formats and Image for every other failure or format. The codecs are loaded on
// the first call (a failure to load them is an Image error).
[[nodiscard]] Result<Image> load_image(const std::filesystem::path& path);

// The size `resize_image` gives: a landscape source takes the requested width, a portrait or
// square one the requested height, and the other side follows the aspect ratio (computed in
// 32-bit arithmetic, so the other requested side is not a bound). A side that would come out as
// zero is one pixel.
[[nodiscard]] constexpr ImageSize resized_size(ImageSize source, ImageSize request) noexcept {
  ImageSize size;
  // The products wrap in 32 bits, like the rule they follow; only absurd sources get there.
  if (source.width > source.height) {
    size.width = request.width;
    size.height = source.width == 0 ? 0 : source.height * request.width / source.width;
  } else {
    size.height = request.height;
    size.width = source.height == 0 ? 0 : source.width * request.height / source.height;
  }
  if (size.width == 0) size.width = 1;
  if (size.height == 0) size.height = 1;
  return size;
}

// Scales an image to `resized_size`, with Lanczos3 over the largest centred part of the source
// that has the destination's aspect ratio, into 8-bit RGB (alpha is dropped, gray expanded, deep
// samples scaled down). Fails with ConvertImageBuffer when the image is empty or its buffer
// does not match its size.
[[nodiscard]] Result<RgbImage> resize_image(const Image& image, std::uint32_t width,
                                            std::uint32_t height);

// The same scaling to an exact destination size.
[[nodiscard]] Result<RgbImage> resize_image_to(const Image& image, ImageSize destination);

// The image as 8-bit RGB at its own size.
[[nodiscard]] Result<RgbImage> to_rgb(const Image& image);

// A picture decoded for a thumbnail that fits `box` pixels a side, with the size of the file's
// full picture. A JPEG may decode at a reduced scale, never below the thumbnail that
// `resized_size` gives for its full size. `partial` tells a picture of which only some rows
// could be decoded (a file cut short); one of which no row could be decoded is an Image failure.
struct ThumbnailSource {
  Image image;
  ImageSize full_size;
  bool partial = false;
};

[[nodiscard]] Result<ThumbnailSource> load_image_for_thumbnail(const std::filesystem::path& path,
                                                               std::uint32_t box);

// Encodes 8-bit RGB (3 channels) or RGBA (4 channels, alpha dropped) pixels as an AVIF picture
// in YUV 4:4:4 with the aom encoder. Fails with Avif.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_avif(const std::vector<std::uint8_t>& pixels,
                                                            ImageSize size, int quality, int speed);

}  // namespace plimo::pictures
