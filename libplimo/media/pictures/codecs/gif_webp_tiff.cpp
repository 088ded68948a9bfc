// GIF (first frame, through giflib), WebP (libwebp; the first frame of an animation) and TIFF
// (libtiff, every layout read as 8-bit RGBA).

#include <fmt/format.h>
#include <gif_lib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "media/pictures/codecs/codecs.hpp"
#include "platform/handle.hpp"

namespace plimo::codec {
namespace {

// ---- GIF

struct Reader {
  // The whole file in memory, with `offset` as the place of the next read. read_gif moves it
  // forward and keeps it at or below the size of `bytes`, so the subtraction there cannot wrap.
  ByteSpan bytes;
  std::size_t offset = 0;
};

// giflib's input callback, which finds its Reader through UserData. Near the end of the file it
// hands over fewer bytes than asked: with 3 bytes left and 10 wanted it copies 3 and returns 3,
// which giflib takes for a failed read. A negative length counts as zero.
int read_gif(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t available = reader->bytes.size() - reader->offset;
  const std::size_t count = std::min(available, static_cast<std::size_t>(std::max(length, 0)));
  std::memcpy(out, reader->bytes.data() + reader->offset, count);
  reader->offset += count;
  return static_cast<int>(count);
}

// DGifCloseFile wants a place for an error code, which a plain deleter cannot offer, so this
// wrapper supplies one and drops the result. By then the picture is either complete or already
// given up.
void close_gif(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}

using Gif = Handle<GifFileType, close_gif>;

// GifErrorString returns null for a code it does not know, hence the fallback text.
[[noreturn]] void fail_gif(int code) {
  const char* text = GifErrorString(code);
  fail_with(ErrorKind::Image, fmt::format("GIF: {}", text != nullptr ? text : "cannot decode"));
}

}  // namespace

// Reads records up to the first frame only, so an animation of a thousand frames costs no more
// than its first.
Image decode_gif(ByteSpan bytes) {
  // The reader is declared before the handle, so it outlives it: giflib keeps its address in
  // UserData for every read.
  Reader reader{bytes};
  int error = 0;
  const Gif gif(DGifOpen(&reader, read_gif, &error));
  if (!gif) fail_gif(error);
  const auto canvas_width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto canvas_height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  // The canvas size comes from the file's header, so an oversized one is refused before any record
  // is read.
  check_ceiling(canvas_width, canvas_height, 4, 1);
  // This value equals no colour index, so without a graphics control extension no pixel counts as
  // transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  // Walks the records until the first image descriptor, the only way out of the loop without an
  // error. Extensions on the way are read in full, since one of them may carry the frame's
  // transparent colour.
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) fail_gif(gif->Error);
    if (record == TERMINATE_RECORD_TYPE)
      fail_with(ErrorKind::Image, "GIF: the file holds no frame");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif.get(), &code, &extension) != GIF_OK) fail_gif(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && extension != nullptr) {
        GraphicsControlBlock control{};
        // The first byte of a giflib extension block is its length and the data follows it. A
        // block that is not a valid graphics control is ignored and leaves the earlier value of
        // `transparent` in place.
        if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      // An extension is a chain of sub-blocks, and giflib sets the pointer to null at its end.
      // Every sub-block has to be consumed, or the next record type would be read from the middle
      // of the extension.
      while (extension != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &extension) != GIF_OK) fail_gif(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) fail_gif(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  // The frame's own colour table takes precedence over the one shared by the whole file.
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) fail_with(ErrorKind::Image, "GIF: the frame has no colour table");
  if (frame.Width <= 0 || frame.Height <= 0) fail_with(ErrorKind::Image, "GIF: empty frame");
  // The first frame is painted on a transparent canvas of the screen's size; its colour
  // indices are kept beside it until then.
  check_budget(bytes, canvas_width, canvas_height, 4,
               static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height));
  Image image = allocate_image(canvas_width, canvas_height, PixelLayout::Rgba8);
  std::vector<GifPixelType> indices(static_cast<std::size_t>(frame.Width) *
                                    static_cast<std::size_t>(frame.Height));
  // Decodes the next row of the stream into its final place in `indices`. The stream has no random
  // access, so calls must follow the order in which rows are stored, whatever row number each one
  // has.
  const auto read_row = [&](int row) {
    if (DGifGetLine(gif.get(),
                    &indices[static_cast<std::size_t>(row) * static_cast<std::size_t>(frame.Width)],
                    frame.Width) != GIF_OK) {
      fail_gif(gif->Error);
    }
  };
  if (frame.Interlace) {
    // Rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every
    // 2nd from 1.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    // A frame of 10 rows arrives as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. As each lands at
    // its own row, the painting below need not know about interlacing.
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) read_row(row);
    }
  } else {
    for (int row = 0; row < frame.Height; ++row) read_row(row);
  }

  for (long y = 0; y < frame.Height; ++y) {
    // A frame may reach beyond the canvas, so each row and column is checked by itself. With Left
    // 90, a width of 20 and a canvas 100 wide, columns 0 to 9 are painted and 10 to 19 are
    // dropped.
    const long canvas_y = frame.Top + y;
    if (canvas_y < 0 || canvas_y >= static_cast<long>(image.height)) continue;
    for (long x = 0; x < frame.Width; ++x) {
      const long canvas_x = frame.Left + x;
      if (canvas_x < 0 || canvas_x >= static_cast<long>(image.width)) continue;
      const int index = indices[static_cast<std::size_t>(y * frame.Width + x)];
      // A transparent index, or one past the end of the colour table, leaves the canvas pixel as
      // it was.
      if (index == transparent || index >= colours->ColorCount) continue;
      const GifColorType colour = colours->Colors[index];
      std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(canvas_y) * image.width +
                                           static_cast<std::size_t>(canvas_x)) *
                                          4];
      pixel[0] = colour.Red;
      pixel[1] = colour.Green;
      pixel[2] = colour.Blue;
      pixel[3] = 255;
    }
  }
  return image;
}

// ---- WebP

namespace {

using AnimationDecoder = Handle<WebPAnimDecoder, WebPAnimDecoderDelete>;

// Takes only the first frame, already composed by libwebp on the full canvas, so its size is that
// of the picture in `features`.
Image decode_animated_webp(ByteSpan bytes, const WebPBitstreamFeatures& features) {
  WebPAnimDecoderOptions options;
  if (WebPAnimDecoderOptionsInit(&options) == 0) fail_with(ErrorKind::Image, "WebP: bad version");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The animation decoder keeps two canvases of its own, and a lossless frame its own pixels.
  check_budget(bytes, static_cast<std::uint32_t>(features.width),
               static_cast<std::uint32_t>(features.height), 4 * 3 + 4);
  Image image = allocate_image(static_cast<std::uint32_t>(features.width),
                               static_cast<std::uint32_t>(features.height), PixelLayout::Rgba8);
  const WebPData data{bytes.data(), bytes.size()};
  const AnimationDecoder decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) fail_with(ErrorKind::Image, "WebP: cannot read the animation");
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // `frame` points into a buffer owned by the decoder, so it must be copied out before the decoder
  // is released.
  if (WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) == 0 || frame == nullptr) {
    fail_with(ErrorKind::Image, "WebP: cannot decode the first frame");
  }
  std::memcpy(image.pixels.data(), frame, image.pixels.size());
  return image;
}

}  // namespace

Image decode_webp(ByteSpan bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    fail_with(ErrorKind::Image, "WebP: cannot read the header");
  }
  if (features.width <= 0 || features.height <= 0) fail_with(ErrorKind::Image, "WebP: no pixels");
  // The simple decoding calls below do not handle animations, so these files go through the
  // demuxer's animation decoder.
  if (features.has_animation != 0) return decode_animated_webp(bytes, features);
  const bool alpha = features.has_alpha != 0;
  // A lossless picture is decoded into libwebp's own pixels first.
  check_budget(bytes, static_cast<std::uint32_t>(features.width),
               static_cast<std::uint32_t>(features.height),
               (alpha ? 4u : 3u) + (features.format == 1 ? 0u : 4u));
  Image image = allocate_image(static_cast<std::uint32_t>(features.width),
                               static_cast<std::uint32_t>(features.height),
                               alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  // Rows are packed without padding, as the image buffer expects. libwebp is given the buffer's
  // size too and returns null if the rows would not fit.
  const int stride = features.width * (alpha ? 4 : 3);
  const std::uint8_t* decoded =
      alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(),
                                 image.pixels.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(),
                                image.pixels.size(), stride);
  if (decoded == nullptr) fail_with(ErrorKind::Image, "WebP: cannot decode the picture");
  return image;
}

// ---- TIFF

namespace {

// What the libtiff callbacks share: the file in memory, the read position, and the first error
// message, which decode_tiff puts into its own failure.
struct TiffSource {
  ByteSpan bytes;
  toff_t offset = 0;
  std::string error;
};

// Returns what is left when less than `length` remains, and 0 at or beyond the end. The position
// may lie past the end after a seek, so it is compared before the subtraction.
tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length <= 0 || source->offset >= source->bytes.size()) return 0;
  const std::size_t count =
      std::min(static_cast<std::size_t>(length),
               static_cast<std::size_t>(source->bytes.size() - source->offset));
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  if (whence == SEEK_END) base = source->bytes.size();
  // toff_t is unsigned, so a backward seek arrives as a wrapped number and the addition wraps it
  // back: from 100, an offset of -10 gives 90.
  source->offset = base + offset;
  return source->offset;
}

int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

// Returning 0 says the file cannot be mapped, so libtiff fetches its data through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }

void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff's messages belong to the one file being read, not to the terminal.
int tiff_message(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  // Only the first message is kept, as later ones tend to follow from it; one longer than the
  // buffer is cut. Returning 1 marks the message as handled, so libtiff does not pass it to its
  // global handler.
  auto* source = static_cast<TiffSource*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (source->error.empty()) source->error = fmt::format("{}: {}", module ? module : "TIFF", text);
  return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

using TiffOptions = Handle<TIFFOpenOptions, TIFFOpenOptionsFree>;
using Tiff = Handle<TIFF, TIFFClose>;

}  // namespace

Image decode_tiff(ByteSpan bytes) {
  // Declared before the libtiff handle so that it is still alive when the file is closed, as the
  // callbacks hold its address.
  TiffSource source{bytes, 0, {}};
  const TiffOptions options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_message, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(budget_left(bytes)));
  const Tiff tiff(TIFFClientOpenExt("memory", "rm", &source, tiff_read, tiff_write, tiff_seek,
                                    tiff_close, tiff_size, tiff_map, tiff_unmap, options.get()));
  if (!tiff) fail_with(ErrorKind::Image, "TIFF: " + source.error);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  // Raw photos built on TIFF store their sensor data in compressions of their own; libtiff
  // would go on past every strip it cannot decode and hand back an empty picture.
  std::uint16_t compression = COMPRESSION_NONE;
  // The defaulted getter fills in the standard value when the file has no compression tag.
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  if (TIFFIsCODECConfigured(compression) == 0) {
    fail_with(ErrorKind::Image, fmt::format("TIFF: compression {} is not supported", compression));
  }
  // libtiff reads a strip or a tile at a time, with a few more of them for separate planes.
  const std::uint64_t piece = std::max<std::uint64_t>(
      TIFFIsTiled(tiff.get()) != 0 ? TIFFTileSize64(tiff.get()) : TIFFStripSize64(tiff.get()),
      TIFFScanlineSize64(tiff.get()));
  // For 1000 x 1000 pixels in RGB tiles of 256 x 256, a piece is 196,608 bytes, so 4,000,000 +
  // 786,432 bytes are counted beside the file.
  check_budget(bytes, width, height, 4, piece * 4);
  Image image = allocate_image(width, height, PixelLayout::Rgba8);
  // Packed ABGR words in the machine's order are R, G, B, A bytes on a little-endian machine;
  // they are unpacked one by one so the order holds on any machine.
  auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  // Decodes straight into the image's own buffer, with the top row first. The final 0 asks libtiff
  // to carry on after a damaged strip or tile instead of stopping.
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT, 0) == 0) {
    fail_with(ErrorKind::Image, "TIFF: " + (source.error.empty() ? "cannot decode" : source.error));
  }
  // Works in place: word i covers the same four bytes as pixel i and is read whole before they are
  // overwritten. The word 0xFF102030 becomes R 0x30, G 0x20, B 0x10, A 0xFF.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const std::uint32_t word = raster[i];
    std::uint8_t* pixel = &image.pixels[i * 4];
    pixel[0] = static_cast<std::uint8_t>(TIFFGetR(word));
    pixel[1] = static_cast<std::uint8_t>(TIFFGetG(word));
    pixel[2] = static_cast<std::uint8_t>(TIFFGetB(word));
    pixel[3] = static_cast<std::uint8_t>(TIFFGetA(word));
  }
  return image;
}

}  // namespace plimo::codec
