// JPEG through TurboJPEG, whose DCT scaling decodes a large photo straight at a fraction of its
// size when only a thumbnail is wanted.

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on
#include <turbojpeg.h>

#include <csetjmp>
#include <memory>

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

// ---- progressive JPEGs at 1/8 of their size

// At 1/8 of its size a JPEG's luma pixels are its blocks' DC coefficients and its chroma needs
// only the lowest AC coefficients, which a progressive file holds in its first scans; the later
// scans, most of the file and most of the decoding time, add nothing. libjpeg's buffered-image
// mode stops after those first scans.
struct EarlyScans {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  bool created = false;
  Image image;

  ~EarlyScans() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
  std::longjmp(static_cast<EarlyScans*>(info->client_data)->jump, 1);
}

// libjpeg's warnings concern one file; they never go to the terminal.
void on_jpeg_output(j_common_ptr) {}

// Whether the scans read so far hold what a scaled inverse DCT mostly draws on: the DC
// coefficient for a component decoded at one pixel per block (luma), and the low 2x2 block for
// one decoded at two (the chroma of 4:2:0 and 4:2:2 pictures; libjpeg's 2x2 transform also reads
// a few higher odd coefficients, whose weight is small). The last zigzag index a size needs, and
// all before it, must have arrived at some precision.
bool scans_complete(const jpeg_decompress_struct& info) {
  if (info.coef_bits == nullptr) return false;
  for (int component = 0; component < info.num_components; ++component) {
    const int size = info.comp_info[component].DCT_scaled_size;
    const int last = size <= 1 ? 0 : size == 2 ? 4 : size <= 4 ? 24 : 63;
    for (int index = 0; index <= last; ++index) {
      if (info.coef_bits[component][index] < 0) return false;
    }
  }
  return true;
}

// Decodes from the first scans that complete what the scaled inverse DCT needs. Returns false when
// the file is not progressive, has other colours than gray or YCbCr, is too large, or libjpeg
// gives up: the caller then decodes the whole file. All state lives behind `state`, set before
// the setjmp and never changed after it; an allocation failure throws, unwinding through no C
// frame.
bool decode_from_first_scans(EarlyScans* const state, Bytes bytes) {
  jpeg_decompress_struct& info = state->info;
  info.err = jpeg_std_error(&state->errors);
  state->errors.error_exit = on_jpeg_error;
  state->errors.output_message = on_jpeg_output;
  info.client_data = state;
  if (setjmp(state->jump) != 0) return false;
  jpeg_create_decompress(&info);
  state->created = true;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  const bool gray = info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
  if (!info.progressive_mode || (!gray && info.jpeg_color_space != JCS_YCbCr)) return false;
  info.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = 8;
  info.buffered_image = TRUE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  while (true) {
    const int status = jpeg_consume_input(&info);
    if (status == JPEG_SUSPENDED || status == JPEG_REACHED_EOI) return false;
    if (status == JPEG_SCAN_COMPLETED && scans_complete(info)) break;
  }
  jpeg_start_output(&info, info.input_scan_number);
  const std::size_t channels = gray ? 1 : 3;
  if (info.output_components != static_cast<int>(channels) ||
      std::uint64_t{info.output_width} * info.output_height * channels > kDecodeCeiling) {
    return false;
  }
  Image& image = state->image;
  image.width = info.output_width;
  image.height = info.output_height;
  image.layout = gray ? PixelLayout::Luma8 : PixelLayout::Rgb8;
  image.pixels.resize(std::size_t{image.width} * image.height * channels);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &image.pixels[std::size_t{info.output_scanline} * image.width * channels];
    jpeg_read_scanlines(&info, &row, 1);
  }
  return true;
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

  const ImageSize full_size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (scale.num == 1 && scale.denom == 8) {
    const auto state = std::make_unique<EarlyScans>();
    if (decode_from_first_scans(state.get(), bytes) && state->image.width == scaled_width &&
        state->image.height == scaled_height) {
      return Decoded{std::move(state->image), full_size};
    }
  }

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
  decoded.full_size = full_size;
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
