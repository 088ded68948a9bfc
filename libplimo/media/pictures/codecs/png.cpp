// PNG through libpng. libpng reports errors by longjmp, so everything between its setjmp and
// the end of decoding stays inside `read_png`, whose state lives on the heap behind a pointer
// that is set before the setjmp and never changed after it.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

#include "media/pictures/codecs/codecs.hpp"

namespace plimo::codec {
namespace {

// The most libpng may allocate for one chunk's data.
constexpr png_alloc_size_t kChunkLimit = png_alloc_size_t{4} << 20;

struct PngState {
  ByteSpan bytes;
  std::size_t offset = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Image image;
  std::vector<png_bytep> rows;
  std::string error;
  bool too_large = false;

  ~PngState() { png_destroy_read_struct(&png, &info, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (length > state->bytes.size() - state->offset) png_error(png, "the PNG file is truncated");
  std::memcpy(out, state->bytes.data() + state->offset, length);
  state->offset += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  state->error = message != nullptr ? message : "libpng failed";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

PixelLayout layout_of(int channels, int bit_depth) {
  const bool deep = bit_depth == 16;
  switch (channels) {
    case 1:
      return deep ? PixelLayout::Luma16 : PixelLayout::Luma8;
    case 2:
      return deep ? PixelLayout::LumaAlpha16 : PixelLayout::LumaAlpha8;
    case 3:
      return deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    default:
      return deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

// Returns false with state.error set when libpng gave up. No C++ object with a destructor is
// created between the setjmp and the return; allocation failures throw before libpng runs
// again, which unwinds through no C frame.
bool read_png(PngState* const state) {
  if (setjmp(png_jmpbuf(state->png)) != 0) return false;
  png_set_read_fn(state->png, state, read_bytes);
  png_read_info(state->png, state->info);
  const png_uint_32 width = png_get_image_width(state->png, state->info);
  const png_uint_32 height = png_get_image_height(state->png, state->info);
  const int color_type = png_get_color_type(state->png, state->info);
  const int bit_depth = png_get_bit_depth(state->png, state->info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state->png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(state->png);
  }
  if (png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(state->png);
  }
  if (bit_depth == 16) png_set_swap(state->png);  // samples in the machine's byte order
  png_set_interlace_handling(state->png);
  png_read_update_info(state->png, state->info);
  const int channels = png_get_channels(state->png, state->info);
  const int depth = png_get_bit_depth(state->png, state->info);
  const PixelLayout layout = layout_of(channels, depth);
  const std::size_t row_size = std::size_t{width} * channels_of(layout) * sample_size_of(layout);
  try {
    // libpng keeps two rows of its own, and we keep a pointer per row.
    check_budget(state->bytes, width, height, channels_of(layout) * sample_size_of(layout),
                 std::uint64_t{row_size} * 2 + std::uint64_t{height} * sizeof(png_bytep) + 65536);
  } catch (const CodecError& error) {
    state->error = error.what();
    state->too_large = true;
    return false;
  }
  state->image.width = width;
  state->image.height = height;
  state->image.layout = layout;
  state->image.pixels.resize(row_size * height);
  state->rows.resize(height);
  for (std::size_t y = 0; y < height; ++y) state->rows[y] = &state->image.pixels[y * row_size];
  png_read_image(state->png, state->rows.data());
  png_read_end(state->png, nullptr);
  return true;
}

}  // namespace

Image decode_png(ByteSpan bytes) {
  const auto state = std::make_unique<PngState>();
  state->bytes = bytes;
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
  if (state->png == nullptr) fail_with(ErrorKind::Image, "libpng cannot start a reader");
  state->info = png_create_info_struct(state->png);
  if (state->info == nullptr) fail_with(ErrorKind::Image, "libpng cannot start a reader");
  // Text, profiles and metadata chunks are never needed for pixels: they are skipped unread, so
  // a compressed chunk cannot inflate to hundreds of megabytes. Whatever else libpng keeps of a
  // chunk is bounded too.
  static const png_byte kSkipped[] = {'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0',
                                      't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                      'e', 'X', 'I', 'f', '\0', 's', 'P', 'L', 'T', '\0'};
  png_set_keep_unknown_chunks(state->png, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                              static_cast<int>(sizeof kSkipped / 5));
  png_set_keep_unknown_chunks(state->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_chunk_malloc_max(state->png, kChunkLimit);
  png_set_chunk_cache_max(state->png, 1000);
  if (!read_png(state.get())) fail_with(ErrorKind::Image, "PNG: " + state->error);
  return std::move(state->image);
}

}  // namespace plimo::codec
