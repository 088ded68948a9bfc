// The codec module's table of entry points. Each entry point is the one place where whatever a
// codec throws (our CodecError, a standard exception, running out of memory, anything else)
// becomes a failure value; nothing unwinds past it into the library.

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "media/pictures/codecs/codecs.hpp"

namespace plimo::codec {
namespace {

// Runs the body and wraps its result. Being noexcept, it must catch everything itself: an
// exception that escaped would end the process. The order of the handlers matters, as
// std::bad_alloc is itself a std::exception.
template <class Body>
auto guarded(ErrorKind kind, Body&& body) noexcept -> Outcome<decltype(body())> {
  using Value = decltype(body());
  try {
    return Outcome<Value>(body());
  } catch (const CodecError& error) {
    // The error's own kind wins over the entry point's. A JPEG XL picture over the budget is thus
    // reported as Image, not ReadJxl.
    return tl::unexpected<Failure>(Failure{error.kind(), error.what()});
  } catch (const std::bad_alloc&) {
    return tl::unexpected<Failure>(Failure{kind, "out of memory"});
  } catch (const std::exception& error) {
    return tl::unexpected<Failure>(Failure{kind, error.what()});
  } catch (...) {
    return tl::unexpected<Failure>(Failure{kind, "unknown failure inside a codec"});
  }
}

// For decoders that give the full size. The size is read before the image is moved from.
Decoded whole(Image image) {
  const ImageSize size{image.width, image.height};
  return Decoded{std::move(image), size};
}

// The names are compared exactly, and only JPEG receives the thumbnail box; other formats ignore
// it.
Decoded decode_by_format(const DecodeRequest& request) {
  const ByteSpan bytes = request.bytes;
  const std::string_view mime = request.mime;
  if (mime == "image/jxl") return whole(decode_jxl(bytes));
  if (mime == "image/avif") return whole(decode_avif(bytes));
  if (mime == "image/heic" || mime == "image/heif" || mime == "image/heic-sequence") {
    return whole(decode_heif(bytes));
  }
  if (mime == "image/jpeg") return decode_jpeg(bytes, request.thumbnail_box);
  if (mime == "image/png") return whole(decode_png(bytes));
  if (mime == "image/gif") return whole(decode_gif(bytes));
  if (mime == "image/webp") return whole(decode_webp(bytes));
  if (mime == "image/tiff") return whole(decode_tiff(bytes));
  if (mime == "image/bmp") return whole(decode_bmp(bytes));
  if (mime == "image/vnd.microsoft.icon") return whole(decode_ico(bytes));
  fail_with(ErrorKind::Image, fmt::format("unsupported image format {}", mime));
}

// Supplies the kind for exceptions that carry none, such as running out of memory.
ErrorKind decode_error_kind(std::string_view mime) {
  if (mime == "image/jxl") return ErrorKind::ReadJxl;
  if (mime == "image/avif") return ErrorKind::Avif;
  return ErrorKind::Image;
}

Outcome<Decoded> decode(const DecodeRequest& request) noexcept {
  return guarded(decode_error_kind(request.mime), [&] { return decode_by_format(request); });
}

Outcome<RgbImage> resize(const Image& image, ImageSize destination, Resampler resampler) noexcept {
  return guarded(ErrorKind::ConvertImageBuffer, [&] {
    // An equal size needs no resampling, only the conversion to RGB. Otherwise Swscale gets the
    // image unconverted, while our own resampler works on RGB and needs the conversion first.
    if (destination == ImageSize{image.width, image.height}) return convert_to_rgb(image);
    if (resampler == Resampler::Swscale) return resize_converting(image, destination);
    return resize_own(convert_to_rgb(image), destination);
  });
}

Outcome<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> pixels, ImageSize size,
                                          int channels, int quality, int speed) noexcept {
  return guarded(ErrorKind::Avif,
                 [&] { return encode_avif(pixels, size, channels, quality, speed); });
}

Outcome<Image> draw(const Drawing& drawing) noexcept {
  return guarded(ErrorKind::Svg, [&] { return draw_lines(drawing); });
}

// Filled by position, so the order must follow the fields of Api.
constexpr Api kApi{kAbiVersion, decode, resize, encode, draw};

}  // namespace

// The file's bytes count against the ceiling as well. The minimum stops the subtraction from
// wrapping: a file larger than the ceiling leaves 0.
std::uint64_t budget_left(ByteSpan file) noexcept {
  return kDecodeCeiling - std::min<std::uint64_t>(file.size(), kDecodeCeiling);
}

// Takes the other bytes off first, then fits the pixels into the rest. Returns normally only when
// everything fits, and throws CodecError otherwise.
void check_budget(ByteSpan file, std::uint64_t width, std::uint64_t height,
                  std::uint64_t bytes_per_pixel, std::uint64_t other_bytes) {
  if (width == 0 || height == 0) fail_with(ErrorKind::Image, "the picture has no pixels");
  const auto too_large = [&] {
    fail_with(ErrorKind::Image,
              fmt::format("a {}x{} picture needs more memory than the limit of {} MiB", width,
                          height, kDecodeCeiling >> 20));
  };
  std::uint64_t left = budget_left(file);
  if (other_bytes > left) too_large();
  left -= other_bytes;
  // Sides are below 2^32 and a pixel takes a few dozen bytes at most; the product is checked
  // step by step, so nothing wraps.
  if (width > (std::uint64_t{1} << 32) || bytes_per_pixel > 1024) too_large();
  // At least 1, so that the division below never divides by zero.
  const std::uint64_t row = width * std::max<std::uint64_t>(bytes_per_pixel, 1);
  // Dividing avoids forming the full product. With 1000 bytes left and rows of 30, 1000 / 30 = 33,
  // so 33 rows pass and 34 fail.
  if (row > left || height > left / row) too_large();
}

void check_ceiling(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                   std::uint64_t sample_size) {
  check_budget({}, width, height, channels * sample_size);
}

// Checks against the whole ceiling, without any file size; decoders that know their file call
// check_budget beforehand.
Image allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  check_ceiling(width, height, channels_of(layout), sample_size_of(layout));
  Image image{width, height, layout, {}};
  // Widening the width first makes the whole product std::size_t instead of 32-bit. The new bytes
  // start at zero.
  image.pixels.resize(std::size_t{width} * height * channels_of(layout) * sample_size_of(layout));
  return image;
}

// The largest centred part of the source with the destination's shape. For 4000x3000 into 100x100
// the full width would need a height of 4000, so the height becomes 3000, the width 3000, and the
// box starts at (500, 0).
CropBox centred_crop(ImageSize source, ImageSize destination) noexcept {
  const double source_width = source.width;
  const double source_height = source.height;
  const double ratio = static_cast<double>(destination.width) / destination.height;
  double width = source_width;
  double height = source_width / ratio;
  if (height > source_height) {
    height = source_height;
    width = source_height * ratio;
  }
  return CropBox{(source_width - width) / 2, (source_height - height) / 2, width, height};
}

}  // namespace plimo::codec

// C linkage gives the symbol a plain name to look up after dlopen, and default visibility exports
// it. The table is static: callers do not free it, and it is valid while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const plimo::codec::Api* plimo_media_api() {
  return &plimo::codec::kApi;
}
