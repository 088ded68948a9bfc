#pragma once

// Inside the codec module: each decoder reports a failure by throwing CodecError, which the
// table's entry points (module.cpp) turn into a failure value. Decoders of C libraries that
// unwind with longjmp keep it inside one function of their own, so it never crosses a C++ frame.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "media/pictures/codecs/module.hpp"

namespace plimo::codec {

class CodecError : public std::runtime_error {
 public:
  CodecError(ErrorKind kind, const std::string& cause) : std::runtime_error(cause), kind_(kind) {}

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

[[noreturn]] inline void fail_with(ErrorKind kind, const std::string& cause) {
  throw CodecError(kind, cause);
}

// Bytes of a file or of pixels as the C libraries take them: unsigned. core/bytes.hpp reads
// numbers from them through byte_view().
using ByteSpan = std::span<const std::uint8_t>;

// What the memory budget of one file (kDecodeCeiling) leaves beside the file's own bytes, which
// are held while it is decoded.
[[nodiscard]] std::uint64_t budget_left(ByteSpan file) noexcept;

// Fails with Image when everything a decoder will hold at once (the file's bytes,
// `bytes_per_pixel` for every pixel of a width x height picture, and `other_bytes`) passes the
// budget. Decoders call it with every buffer they and their library will make, before decoding.
void check_budget(ByteSpan file, std::uint64_t width, std::uint64_t height,
                  std::uint64_t bytes_per_pixel, std::uint64_t other_bytes = 0);

// Fails with Image when a picture of this size and layout alone passes the budget.
void check_ceiling(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                   std::uint64_t sample_size);

// An empty picture of this size and layout, after the ceiling check.
[[nodiscard]] Image allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);

[[nodiscard]] Decoded decode_jpeg(ByteSpan bytes, std::uint32_t thumbnail_box);
[[nodiscard]] Image decode_png(ByteSpan bytes);
[[nodiscard]] Image decode_gif(ByteSpan bytes);
[[nodiscard]] Image decode_webp(ByteSpan bytes);
[[nodiscard]] Image decode_tiff(ByteSpan bytes);
[[nodiscard]] Image decode_bmp(ByteSpan bytes);
[[nodiscard]] Image decode_ico(ByteSpan bytes);
[[nodiscard]] Image decode_jxl(ByteSpan bytes);
[[nodiscard]] Image decode_avif(ByteSpan bytes);
[[nodiscard]] Image decode_heif(ByteSpan bytes);

[[nodiscard]] std::vector<std::uint8_t> encode_avif(ByteSpan pixels, ImageSize size, int channels,
                                                    int quality, int speed);

// 8-bit RGB at the image's own size.
[[nodiscard]] RgbImage convert_to_rgb(const Image& image);

[[nodiscard]] RgbImage resize_own(const RgbImage& source, ImageSize destination);

// Scales any picture to 8-bit RGB with libswscale, converting a few rows at a time, so the only
// buffers beside the source are those rows and the result.
[[nodiscard]] RgbImage resize_converting(const Image& source, ImageSize destination);

[[nodiscard]] Image draw_lines(const Drawing& drawing);

// The largest centred part of a source with the destination's aspect ratio.
struct CropBox {
  double left, top, width, height;
};

[[nodiscard]] CropBox centred_crop(ImageSize source, ImageSize destination) noexcept;

}  // namespace plimo::codec
