// JPEG through libjpeg(-turbo), whose DCT scaling decodes a large photo straight at a fraction of
// its size when only a thumbnail is wanted. Everything libjpeg will allocate is counted against
// the file's budget before decoding, and libjpeg's own memory limit holds it there: a progressive
// file declaring 20000x20000 pixels fails before its coefficient buffers exist.
//
// libjpeg reports errors by longjmp, so everything between a setjmp and the end of decoding
// stays inside one function, whose state lives on the heap behind a pointer that is set before
// the setjmp and never changed after it.

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#include <fmt/format.h>

#include <csetjmp>
#include <memory>

#include "media/pictures/codecs/codecs.hpp"

namespace plimo::codec {
namespace {

// libjpeg's scaled sizes: M/8 of a side, rounded up.
std::uint32_t scaled(std::uint32_t side, unsigned eighths) {
  return static_cast<std::uint32_t>((std::uint64_t{side} * eighths + 7) / 8);
}

// The smallest scale, in eighths, whose result still covers, on both sides, the thumbnail that
// the full size gives for the box; the full size when no box is given.
unsigned choose_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (box == 0) return 8;
  const ImageSize at_least = resized_size({width, height}, {box, box});
  for (unsigned eighths = 1; eighths < 8; ++eighths) {
    if (scaled(width, eighths) >= at_least.width && scaled(height, eighths) >= at_least.height) {
      return eighths;
    }
  }
  return 8;
}

// Adobe writes CMYK JPEGs inverted; libjpeg hands the samples over as stored.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, std::vector<std::uint8_t>& rgb) {
  for (std::size_t in = 0, out = 0; in + 3 < cmyk.size(); in += 4, out += 3) {
    const unsigned k = cmyk[in + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      rgb[out + c] = static_cast<std::uint8_t>((cmyk[in + c] * k + 127) / 255);
    }
  }
}

struct JpegState {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  std::jmp_buf jump{};
  bool created = false;
  ByteSpan bytes;
  // Where the data ran out, when it did: the scan and the row of blocks being read, and the
  // rows already given out.
  bool ran_out = false;
  int scan_at_end = 0;
  JDIMENSION block_row_at_end = 0;
  JDIMENSION rows_at_end = 0;
  std::string error;
  Image image;
  bool partial = false;
  bool nothing = false;  // no row could be decoded

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

JpegState* state_of(j_decompress_ptr info) { return static_cast<JpegState*>(info->client_data); }

[[noreturn]] void on_error(j_common_ptr info) {
  auto* state = static_cast<JpegState*>(info->client_data);
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  state->error = text;
  std::longjmp(state->jump, 1);
}

// libjpeg's warnings concern one file; they never go to the terminal.
void on_output(j_common_ptr) {}

void init_source(j_decompress_ptr) {}

// All the bytes are there from the start: a request for more means the file was cut short.
// Like libjpeg's own memory source, an end-of-image marker is handed over instead, so libjpeg
// ends the picture with what it has.
boolean fill_input(j_decompress_ptr info) {
  static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
  JpegState* state = state_of(info);
  if (!state->ran_out) {
    state->ran_out = true;
    state->scan_at_end = info->input_scan_number;
    state->block_row_at_end = info->input_iMCU_row;
    state->rows_at_end = info->output_scanline;
  }
  info->src->next_input_byte = kEnd;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}

void skip_input(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = info->src;
  while (static_cast<std::size_t>(count) > source->bytes_in_buffer) {
    count -= static_cast<long>(source->bytes_in_buffer);
    fill_input(info);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void term_source(j_decompress_ptr) {}

// The bytes libjpeg will hold for a picture: whole-picture coefficient buffers when it must
// keep every scan (progressive files, and the buffered mode), and the rows of samples it works
// on, which grow with the width.
std::uint64_t library_bytes(const jpeg_decompress_struct& info, bool whole_coefficients) {
  std::uint64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const std::uint64_t blocks = std::uint64_t{component.width_in_blocks} + 1;
    if (whole_coefficients) {
      bytes += blocks * (std::uint64_t{component.height_in_blocks} + 1) * sizeof(JBLOCK);
    }
    // A few rows of blocks, and their samples, for the inverse DCT, upsampling and colour.
    bytes += blocks * static_cast<std::uint64_t>(component.v_samp_factor) * 4 * sizeof(JBLOCK);
  }
  return bytes + (std::uint64_t{info.image_width} + 16) * 16 * 4;
}

// Sets up the source and reads the header.
bool start(JpegState* const state) {
  jpeg_decompress_struct& info = state->info;
  info.err = jpeg_std_error(&state->errors);
  state->errors.error_exit = on_error;
  state->errors.output_message = on_output;
  info.client_data = state;
  jpeg_create_decompress(&info);
  state->created = true;
  state->source.init_source = init_source;
  state->source.fill_input_buffer = fill_input;
  state->source.skip_input_data = skip_input;
  state->source.resync_to_restart = jpeg_resync_to_restart;
  state->source.term_source = term_source;
  state->source.next_input_byte = state->bytes.data();
  state->source.bytes_in_buffer = state->bytes.size();
  info.src = &state->source;
  return jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
}

// Reads the header only; same rules for the setjmp as below.
bool read_header(JpegState* const state) {
  if (setjmp(state->jump) != 0) return false;
  if (start(state)) return true;
  state->error = "the header is incomplete";
  return false;
}

// ---- progressive JPEGs at 1/8 of their size

// At 1/8 of its size a JPEG's luma pixels are its blocks' DC coefficients and its chroma needs
// only the lowest AC coefficients, which a progressive file holds in its first scans; the later
// scans, most of the file and most of the decoding time, add nothing. libjpeg's buffered-image
// mode stops after those first scans.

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
// the file is not progressive, has other colours than gray or YCbCr, does not fit the budget, is
// cut short, or libjpeg gives up: the caller then decodes the whole file. No C++ object with a
// destructor is created between the setjmp and the return; an allocation failure throws,
// unwinding through no C frame.
bool decode_from_first_scans(JpegState* const state) {
  jpeg_decompress_struct& info = state->info;
  if (setjmp(state->jump) != 0) return false;
  if (!start(state)) return false;
  const bool gray = info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
  if (!info.progressive_mode || (!gray && info.jpeg_color_space != JCS_YCbCr)) return false;
  info.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = 8;
  info.buffered_image = TRUE;
  info.do_block_smoothing = FALSE;
  jpeg_calc_output_dimensions(&info);
  const std::size_t channels = gray ? 1 : 3;
  const std::uint64_t library = library_bytes(info, true);
  const std::uint64_t output = std::uint64_t{info.output_width} * info.output_height * channels;
  if (library + output > budget_left(state->bytes)) return false;
  info.mem->max_memory_to_use = static_cast<long>(budget_left(state->bytes) - output);
  jpeg_start_decompress(&info);
  while (true) {
    const int status = jpeg_consume_input(&info);
    if (state->ran_out || status == JPEG_SUSPENDED || status == JPEG_REACHED_EOI) return false;
    if (status == JPEG_SCAN_COMPLETED && scans_complete(info)) break;
  }
  jpeg_start_output(&info, info.input_scan_number);
  if (info.output_components != static_cast<int>(channels)) return false;
  Image& image = state->image;
  image.width = info.output_width;
  image.height = info.output_height;
  image.layout = gray ? PixelLayout::Luma8 : PixelLayout::Rgb8;
  image.pixels.resize(output);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &image.pixels[std::size_t{info.output_scanline} * image.width * channels];
    jpeg_read_scanlines(&info, &row, 1);
  }
  return true;
}

// ---- every other case

// Decodes at `eighths` of the full size, in the picture's own colours (gray, RGB or CMYK).
// Returns false with state->error set when libjpeg gives up or the picture does not fit the
// budget; same rules for the setjmp as above.
bool decode_whole(JpegState* const state, unsigned eighths) {
  jpeg_decompress_struct& info = state->info;
  if (setjmp(state->jump) != 0) return false;
  if (!start(state)) {
    state->error = "the JPEG header is incomplete";
    return false;
  }
  const bool gray = info.num_components == 1;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  info.scale_num = eighths;
  info.scale_denom = 8;
  jpeg_calc_output_dimensions(&info);
  const std::uint64_t channels = gray ? 1 : cmyk ? 4 : 3;
  // CMYK samples are turned into RGB in a second buffer.
  const std::uint64_t output_per_pixel = cmyk ? channels + 3 : channels;
  const std::uint64_t library = library_bytes(info, info.progressive_mode != 0);
  try {
    check_budget(state->bytes, info.output_width, info.output_height, output_per_pixel, library);
  } catch (const CodecError& error) {
    state->error = error.what();
    return false;
  }
  const std::uint64_t output =
      std::uint64_t{info.output_width} * info.output_height * output_per_pixel;
  info.mem->max_memory_to_use = static_cast<long>(budget_left(state->bytes) - output);
  jpeg_start_decompress(&info);
  if (info.output_components != static_cast<int>(channels)) {
    state->error = "unexpected colour components";
    return false;
  }
  Image& image = state->image;
  image.width = info.output_width;
  image.height = info.output_height;
  image.layout = gray ? PixelLayout::Luma8 : cmyk ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  image.pixels.resize(std::size_t{image.width} * image.height * channels);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &image.pixels[std::size_t{info.output_scanline} * image.width * channels];
    jpeg_read_scanlines(&info, &row, 1);
  }
  // A file cut short: the rows decoded before its end are the picture, the others grey. In a
  // progressive file every row has something once the first scan has passed its first row of
  // blocks.
  if (state->ran_out) {
    state->nothing = info.progressive_mode ? state->scan_at_end <= 1 && state->block_row_at_end == 0
                                           : state->rows_at_end == 0;
    state->partial = true;
  }
  return true;
}

}  // namespace

Decoded decode_jpeg(ByteSpan bytes, std::uint32_t thumbnail_box) {
  // The header alone, for the full size and the scale.
  ImageSize full_size;
  {
    const auto header = std::make_unique<JpegState>();
    header->bytes = bytes;
    if (!read_header(header.get())) {
      fail_with(ErrorKind::Image, "cannot read the JPEG header: " + header->error);
    }
    full_size = {header->info.image_width, header->info.image_height};
  }
  if (full_size.width == 0 || full_size.height == 0) {
    fail_with(ErrorKind::Image, "the JPEG has no pixels");
  }
  const unsigned eighths = choose_eighths(full_size.width, full_size.height, thumbnail_box);

  if (eighths == 1) {
    const auto early = std::make_unique<JpegState>();
    early->bytes = bytes;
    if (decode_from_first_scans(early.get()) && early->image.width == scaled(full_size.width, 1) &&
        early->image.height == scaled(full_size.height, 1)) {
      return Decoded{std::move(early->image), full_size, false};
    }
  }

  const auto state = std::make_unique<JpegState>();
  state->bytes = bytes;
  if (!decode_whole(state.get(), eighths)) {
    fail_with(ErrorKind::Image, "cannot decode the JPEG: " + state->error);
  }
  if (state->nothing) {
    fail_with(ErrorKind::Image, "the JPEG ends before its first row of pixels");
  }
  Decoded decoded{std::move(state->image), full_size, state->partial};
  if (decoded.image.layout == PixelLayout::Rgba8) {
    // CMYK samples, stored as four channels until here.
    std::vector<std::uint8_t> rgb(std::size_t{decoded.image.width} * decoded.image.height * 3);
    cmyk_to_rgb(decoded.image.pixels, rgb);
    decoded.image.pixels = std::move(rgb);
    decoded.image.layout = PixelLayout::Rgb8;
  }
  return decoded;
}

}  // namespace plimo::codec
