// HEIF and HEIC through libheif (with libde265 for HEVC): the primary image, 8-bit RGB or RGBA.

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "media/pictures/codecs/codecs.hpp"
#include "platform/handle.hpp"

namespace plimo::codec {
namespace {

void release_handle(heif_image_handle* handle) { heif_image_handle_release(handle); }

void release_image(heif_image* image) { heif_image_release(image); }

using Context = Handle<heif_context, heif_context_free>;
using ImageHandle = Handle<heif_image_handle, release_handle>;
using HeifImage = Handle<heif_image, release_image>;
using Options = Handle<heif_decoding_options, heif_decoding_options_free>;

// Turns libheif's error value into an exception. The message is copied into a string, so it does
// not depend on the library's memory afterwards.
void check(const heif_error& error) {
  if (error.code != heif_error_Ok) {
    fail_with(ErrorKind::Image,
              std::string("libheif: ") + (error.message != nullptr ? error.message : "failure"));
  }
}

}  // namespace

Image decode_heif(ByteSpan bytes) {
  const Context context(heif_context_alloc());
  if (!context) throw std::bad_alloc();
  // The context refers to the caller's bytes instead of copying them, so they must stay in place
  // until it is released at the end of this function.
  check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                   nullptr));
  heif_image_handle* raw_handle = nullptr;
  check(heif_context_get_primary_image_handle(context.get(), &raw_handle));
  // Wrapped only after the check has passed; from here on the handle is released on every way out,
  // exceptions included.
  const ImageHandle handle(raw_handle);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) fail_with(ErrorKind::Image, "the picture has no pixels");
  // libheif's decoded planes (up to 16 bits a sample), its interleaved picture and our copy.
  const std::uint64_t channels = alpha ? 4 : 3;
  // Samples of more than 8 bits take two bytes in the decoded planes. A 10-bit picture with alpha
  // is counted at 4 * 2 + 4 * 2 = 16 bytes a pixel, an 8-bit one without alpha at 3 + 6 = 9.
  const std::uint64_t plane_bytes =
      heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ? 2 : 1;
  check_budget(bytes, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
               channels * plane_bytes + channels * 2);

  // The picture as coded, like every other format: no rotation or mirroring from the container.
  const Options options(heif_decoding_options_alloc());
  if (!options) throw std::bad_alloc();
  options->ignore_transformations = 1;
  heif_image* raw_image = nullptr;
  // Asking for interleaved RGB or RGBA leaves the colour conversion and the reduction to 8 bits to
  // libheif.
  check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get()));
  const HeifImage decoded(raw_image);
  // The result takes its size from the decoded plane, not from the handle, so the copy below
  // matches the memory libheif really gave.
  const int plane_width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int plane_height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || plane_width <= 0 || plane_height <= 0) {
    fail_with(ErrorKind::Image, "libheif gave no pixels");
  }
  const auto row = static_cast<std::size_t>(plane_width) * channels;
  // A stride shorter than a row would make the copy read beyond the plane.
  if (static_cast<std::size_t>(stride) < row)
    fail_with(ErrorKind::Image, "libheif gave short rows");
  Image image = allocate_image(static_cast<std::uint32_t>(plane_width),
                               static_cast<std::uint32_t>(plane_height),
                               alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  for (int y = 0; y < plane_height; ++y) {
    // Copied row by row because libheif may pad its rows while ours are packed: 5 RGB pixels fill
    // 15 bytes, and with a stride of 16 the last byte is skipped.
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * row,
                plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
  }
  return image;
}

}  // namespace plimo::codec
