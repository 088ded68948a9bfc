// JPEG XL through libjxl, and AVIF in both directions through libavif: dav1d decodes, aom
// encodes.

#include <avif/avif.h>
#include <fmt/format.h>
#include <jxl/decode.h>

#include <algorithm>
#include <cstring>

#include "media/pictures/codecs/codecs.hpp"
#include "platform/handle.hpp"

namespace plimo::codec {
namespace {

using JxlDecoderHandle = Handle<JxlDecoder, JxlDecoderDestroy>;
using AvifDecoder = Handle<avifDecoder, avifDecoderDestroy>;
using AvifEncoder = Handle<avifEncoder, avifEncoderDestroy>;
using AvifImage = Handle<avifImage, avifImageDestroy>;

// Marked noreturn, so a switch case that ends in this call needs no break and cannot fall through.
[[noreturn]] void fail_jxl(const std::string& what) { fail_with(ErrorKind::ReadJxl, what); }

// The layout a JPEG XL picture decodes into: its channels, and 8-bit, 16-bit or float samples
// by its bit depth. Float gray has no layout of its own and decodes as 16-bit gray.
struct JxlLayout {
  // Both fields must describe the same samples: the pixel buffer is sized from the layout, while
  // libjxl writes by the format.
  PixelLayout layout;
  JxlPixelFormat format;
};

// Picks layout and format together. A 10-bit colour picture with alpha, for example, gets 4
// channels, JXL_TYPE_UINT16 and Rgba16.
JxlLayout jxl_layout(const JxlBasicInfo& info) {
  const bool alpha = info.alpha_bits > 0;
  const bool color = info.num_color_channels >= 3;
  const bool floating = info.exponent_bits_per_sample > 0;
  const std::uint32_t channels = (color ? 3u : 1u) + (alpha ? 1u : 0u);
  // The final 0 is the row alignment: rows are packed without padding, which the size check in
  // decode_jxl relies on. The 8-bit type stands unless a branch below replaces it.
  JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  PixelLayout layout{};
  // Tested before the bit depth, because float samples are usually deeper than 8 bits and would
  // otherwise be taken for 16-bit integers.
  if (floating && color) {
    format.data_type = JXL_TYPE_FLOAT;
    layout = alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  } else if (floating || info.bits_per_sample > 8) {
    format.data_type = JXL_TYPE_UINT16;
    layout = color ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                   : (alpha ? PixelLayout::LumaAlpha16 : PixelLayout::Luma16);
  } else {
    layout = color ? (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8)
                   : (alpha ? PixelLayout::LumaAlpha8 : PixelLayout::Luma8);
  }
  return {layout, format};
}

// Returns a string of its own, since the diagnostics live inside the decoder or encoder, which is
// destroyed while the failure unwinds.
std::string avif_failure(avifResult result, const avifDiagnostics& diagnostics) {
  if (diagnostics.error[0] != '\0') {
    return fmt::format("{}: {}", avifResultToString(result), diagnostics.error);
  }
  return avifResultToString(result);
}

}  // namespace

// Driven by libjxl's events: the basic information fixes the format and allocates the image, the
// request for a buffer hands that image over, and the full-image event returns it.
Image decode_jxl(ByteSpan bytes) {
  const JxlDecoderHandle decoder(JxlDecoderCreate(nullptr));
  if (!decoder) fail_jxl("libjxl cannot start a decoder");
  JxlDecoder* handle = decoder.get();
  if (JxlDecoderSubscribeEvents(handle, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
      JXL_DEC_SUCCESS) {
    fail_jxl("libjxl refuses the decoding events");
  }
  // Pixels come out as stored, like every other format: no orientation is applied.
  JxlDecoderSetKeepOrientation(handle, JXL_TRUE);
  // libjxl reads straight from these bytes without copying them, so they must stay alive until
  // decoding ends.
  if (JxlDecoderSetInput(handle, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    fail_jxl("libjxl refuses the input");
  }
  // Tells libjxl that no more input will follow, so it can tell a finished file from one that is
  // still arriving.
  JxlDecoderCloseInput(handle);
  Image image;
  JxlPixelFormat format{};
  while (true) {
    switch (JxlDecoderProcessInput(handle)) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(handle, &info) != JXL_DEC_SUCCESS) {
          fail_jxl("cannot read the basic information");
        }
        const JxlLayout chosen = jxl_layout(info);
        format = chosen.format;
        // libjxl holds the frame it decodes as float samples of its own.
        check_budget(bytes, info.xsize, info.ysize,
                     channels_of(chosen.layout) * (sample_size_of(chosen.layout) + 4));
        // Allocated only after the budget check. An Rgb8 picture was counted there at 3 * (1 + 4)
        // = 15 bytes a pixel, of which this buffer takes 3.
        image = allocate_image(info.xsize, info.ysize, chosen.layout);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        // libjxl's size, computed from the format, must equal the one allocated from the layout; a
        // mismatch would let it write outside the buffer.
        if (JxlDecoderImageOutBufferSize(handle, &format, &size) != JXL_DEC_SUCCESS ||
            size != image.pixels.size()) {
          fail_jxl("unexpected output buffer size");
        }
        // libjxl keeps this pointer and writes through it during later calls, so the pixels must
        // not be resized before the full image arrives.
        if (JxlDecoderSetImageOutBuffer(handle, &format, image.pixels.data(), size) !=
            JXL_DEC_SUCCESS) {
          fail_jxl("libjxl refuses the output buffer");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // The first frame is the picture.
        if (image.pixels.empty()) fail_jxl("no picture before the first frame");
        return image;
      // Reached only when no full image came first, because that event returns.
      case JXL_DEC_SUCCESS:
        fail_jxl("the file ends before its first frame");
      case JXL_DEC_NEED_MORE_INPUT:
        fail_jxl("the file is truncated");
      case JXL_DEC_ERROR:
        fail_jxl("the file is not valid JPEG XL");
      default:
        break;
    }
  }
}

// Parsing yields the dimensions and depth without decoding pixels, so the budget is checked
// between the parse and the first frame.
Image decode_avif(ByteSpan bytes) {
  const AvifDecoder decoder(avifDecoderCreate());
  if (!decoder) fail_with(ErrorKind::Avif, "libavif cannot start a decoder");
  decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
  decoder->maxThreads = 1;  // the thumbnail batch already keeps every core busy
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  // The limit counts pixels, and the RGBA result takes 4 bytes for each, hence the division. The
  // minimum keeps libavif's own limit when that is lower.
  decoder->imageSizeLimit = std::min<std::uint32_t>(decoder->imageSizeLimit, kDecodeCeiling / 4);
  // The memory reader does not copy the bytes; they must outlive the decoder.
  if (const avifResult set = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size());
      set != AVIF_RESULT_OK) {
    fail_with(ErrorKind::Avif, avif_failure(set, decoder->diag));
  }
  if (const avifResult parsed = avifDecoderParse(decoder.get()); parsed != AVIF_RESULT_OK) {
    fail_with(ErrorKind::Avif, avif_failure(parsed, decoder->diag));
  }
  // The decoded planes (colour and alpha, 8 or 16 bits a sample) and the RGBA picture.
  const avifImage* header = decoder->image;
  // Gives 4 * 1 + 4 = 8 bytes a pixel at 8 bits, and 4 * 2 + 4 = 12 at 10 or 12 bits.
  const std::uint64_t plane_bytes = header->depth > 8 ? 2 : 1;
  // The budget check fails with the Image kind; catching it here reports it as an Avif failure
  // with the same text.
  try {
    check_budget(bytes, header->width, header->height, 4 * plane_bytes + 4);
  } catch (const CodecError& error) {
    fail_with(ErrorKind::Avif, error.what());
  }
  if (const avifResult next = avifDecoderNextImage(decoder.get()); next != AVIF_RESULT_OK) {
    fail_with(ErrorKind::Avif, avif_failure(next, decoder->diag));
  }
  // This image belongs to the decoder, so its pixels are converted into a buffer of our own before
  // the decoder goes.
  const avifImage* decoded = decoder->image;
  Image image = allocate_image(decoded->width, decoded->height, PixelLayout::Rgba8);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, decoded);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  // The defaults take the depth of the source. Without this line a 10-bit picture would be written
  // with two bytes a sample, twice what the rows hold.
  rgb.depth = 8;
  rgb.pixels = image.pixels.data();
  rgb.rowBytes = image.width * 4;
  const avifResult converted = avifImageYUVToRGB(decoded, &rgb);
  if (converted != AVIF_RESULT_OK) fail_with(ErrorKind::Avif, avifResultToString(converted));
  return image;
}

// Expects tightly packed rows of 8-bit samples, `channels` of them to a pixel, covering the whole
// size.
std::vector<std::uint8_t> encode_avif(ByteSpan pixels, ImageSize size, int channels, int quality,
                                      int speed) {
  if (channels != 3 && channels != 4) fail_with(ErrorKind::Avif, "pixels of unexpected layout");
  // 4:4:4 keeps chroma at full resolution, so colour edges in small pictures are not blurred by
  // subsampling.
  const AvifImage image(avifImageCreate(size.width, size.height, 8, AVIF_PIXEL_FORMAT_YUV444));
  if (!image) throw std::bad_alloc();
  avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = channels == 3 ? AVIF_RGB_FORMAT_RGB : AVIF_RGB_FORMAT_RGBA;
  rgb.ignoreAlpha = AVIF_TRUE;  // thumbnails are opaque
  rgb.depth = 8;
  rgb.pixels = const_cast<std::uint8_t*>(pixels.data());  // only read
  rgb.rowBytes = size.width * static_cast<std::uint32_t>(channels);
  if (const avifResult converted = avifImageRGBToYUV(image.get(), &rgb);
      converted != AVIF_RESULT_OK) {
    fail_with(ErrorKind::Avif, avifResultToString(converted));
  }

  const AvifEncoder encoder(avifEncoderCreate());
  if (!encoder) fail_with(ErrorKind::Avif, "libavif cannot start an encoder");
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->maxThreads = 1;
  encoder->speed = speed;
  // libavif 0.11 has no quality setting; this is how later versions map quality onto
  // quantizers.
  const int quantizer = ((100 - std::clamp(quality, 0, 100)) * 63 + 50) / 100;
  // Equal bounds pin the quantizer. Quality 80 gives (20 * 63 + 50) / 100 = 13, quality 100 gives
  // 0 and quality 0 gives 63.
  encoder->minQuantizer = quantizer;
  encoder->maxQuantizer = quantizer;
  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult written = avifEncoderWrite(encoder.get(), image.get(), &output);
  if (written != AVIF_RESULT_OK) {
    // Freed by hand before fail_with throws, as avifRWData has no destructor.
    avifRWDataFree(&output);
    fail_with(ErrorKind::Avif, avif_failure(written, encoder->diag));
  }
  std::vector<std::uint8_t> bytes;
  // The copy can run out of memory, and libavif's buffer must be released on that path too.
  try {
    bytes.assign(output.data, output.data + output.size);
  } catch (...) {
    avifRWDataFree(&output);
    throw;
  }
  avifRWDataFree(&output);
  return bytes;
}

}  // namespace plimo::codec
