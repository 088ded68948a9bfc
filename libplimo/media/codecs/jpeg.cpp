// JPEG through TurboJPEG, whose DCT scaling decodes a large photo straight at a fraction of its
// size when only a thumbnail is wanted.

#include <turbojpeg.h>

#include "media/codecs/codecs.hpp"
#include "platform/handle.hpp"

namespace plimo::codec {
namespace {

using Decompressor = Handle<void, tjDestroy>;

[[noreturn]] void fail_turbojpeg(tjhandle handle, const char* what) {
  fail_with(ErrorKind::Image, std::string(what) + ": " + tjGetErrorStr2(handle));
}

// The smallest scale whose result still covers, on both sides, the thumbnail that the full size
// gives for the box; the full size when no box is given.
tjscalingfactor choose_scale(int width, int height, std::uint32_t box) {
  tjscalingfactor best{1, 1};
  if (box == 0) return best;
  const ImageSize at_least = resized_size(
      {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, {box, box});
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor factor = factors[i];
    if (factor.num > factor.denom) continue;  // never enlarge
    const auto scaled_width = static_cast<std::uint32_t>(TJSCALED(width, factor));
    const auto scaled_height = static_cast<std::uint32_t>(TJSCALED(height, factor));
    if (scaled_width < at_least.width || scaled_height < at_least.height) continue;
    if (factor.num * best.denom < best.num * factor.denom) best = factor;
  }
  return best;
}

// Adobe writes CMYK JPEGs inverted; TurboJPEG hands the samples over as stored.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, std::vector<std::uint8_t>& rgb) {
  for (std::size_t in = 0, out = 0; in + 3 < cmyk.size(); in += 4, out += 3) {
    const unsigned k = cmyk[in + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      rgb[out + c] = static_cast<std::uint8_t>((cmyk[in + c] * k + 127) / 255);
    }
  }
}

}  // namespace

Decoded decode_jpeg(Bytes bytes, std::uint32_t thumbnail_box) {
  const Decompressor owner(tjInitDecompress());
  tjhandle handle = owner.get();
  if (handle == nullptr) fail_with(ErrorKind::Image, "TurboJPEG cannot start a decompressor");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    fail_turbojpeg(handle, "cannot read the JPEG header");
  }
  if (width <= 0 || height <= 0) fail_with(ErrorKind::Image, "the JPEG has no pixels");
  const tjscalingfactor scale = choose_scale(width, height, thumbnail_box);
  const auto scaled_width = static_cast<std::uint32_t>(TJSCALED(width, scale));
  const auto scaled_height = static_cast<std::uint32_t>(TJSCALED(height, scale));

  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int pixel_format = gray ? TJPF_GRAY : (cmyk ? TJPF_CMYK : TJPF_RGB);
  const int pixel_size = tjPixelSize[pixel_format];
  check_ceiling(scaled_width, scaled_height, static_cast<std::uint64_t>(pixel_size), 1);
  std::vector<std::uint8_t> samples(std::size_t{scaled_width} * scaled_height *
                                    static_cast<std::size_t>(pixel_size));
  if (tjDecompress2(handle, bytes.data(), bytes.size(), samples.data(),
                    static_cast<int>(scaled_width), 0, static_cast<int>(scaled_height),
                    pixel_format, 0) != 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING) {
    // A warning (a truncated or slightly damaged file) still leaves a usable picture.
    fail_turbojpeg(handle, "cannot decode the JPEG");
  }

  Decoded decoded;
  decoded.full_size =
      ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  decoded.image.width = scaled_width;
  decoded.image.height = scaled_height;
  if (cmyk) {
    decoded.image.layout = PixelLayout::Rgb8;
    decoded.image.pixels.resize(std::size_t{scaled_width} * scaled_height * 3);
    cmyk_to_rgb(samples, decoded.image.pixels);
  } else {
    decoded.image.layout = gray ? PixelLayout::Luma8 : PixelLayout::Rgb8;
    decoded.image.pixels = std::move(samples);
  }
  return decoded;
}

}  // namespace plimo::codec
