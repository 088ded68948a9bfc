// Small readers of our own for Windows bitmaps and icons. Bitmaps: 1, 4 and 8 bits with a
// palette, 16, 24 and 32 bits, plain or with bit-field masks; run-length compressed bitmaps are
// refused. Icons: the largest entry, whether it holds a PNG or a bitmap with its mask.

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "core/bytes.hpp"
#include "media/pictures/codecs/codecs.hpp"

namespace plimo::codec {
namespace {

constexpr std::uint32_t kPlain = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

[[noreturn]] void fail_bmp(const std::string& what) { fail_with(ErrorKind::Image, "BMP: " + what); }

// The little-endian number of `size` bytes at `at`; a file that ends before it is truncated.
std::uint32_t unsigned_at(ByteSpan bytes, std::size_t at, std::size_t size) {
  if (at + size > bytes.size()) fail_bmp("the file is truncated");
  return static_cast<std::uint32_t>(little_endian(byte_view(bytes), at, size));
}

std::uint32_t u16(ByteSpan bytes, std::size_t at) { return unsigned_at(bytes, at, 2); }

std::uint32_t u32(ByteSpan bytes, std::size_t at) { return unsigned_at(bytes, at, 4); }

// One channel of a bit-field mask: where it starts and how many bits its value spans, from the
// lowest set bit to the highest, so that a mask of any width from 1 to 32 bits, or one with gaps,
// reads as a value between 0 and its largest. An empty mask is an absent channel.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t top = 0;  // the value of every bit of the mask set

  explicit Channel(std::uint32_t value = 0) : mask(value) {
    if (value == 0) return;
    shift = std::countr_zero(value);
    const int bits = static_cast<int>(std::bit_width(value)) - shift;
    top = (std::uint64_t{1} << bits) - 1;
  }

  [[nodiscard]] std::uint8_t read(std::uint32_t word, std::uint8_t absent) const {
    if (mask == 0) return absent;
    const std::uint64_t value = (word & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
  }
};

struct Header {
  std::size_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // of the colour picture; negative rows run top down
  std::uint32_t bits = 0;
  std::uint32_t compression = kPlain;
  std::uint32_t palette_size = 0;
  std::array<Channel, 4> channels;  // red, green, blue, alpha
  bool core = false;                // the old 12-byte header with 3-byte palette entries
};

Header read_header(ByteSpan dib, bool icon) {
  Header header;
  header.header_size = u32(dib, 0);
  if (header.header_size == 12) {
    header.core = true;
    header.width = u16(dib, 4);
    header.height = u16(dib, 6);
    header.bits = u16(dib, 10);
  } else if (header.header_size >= 40) {
    header.width = static_cast<std::int32_t>(u32(dib, 4));
    header.height = static_cast<std::int32_t>(u32(dib, 8));
    header.bits = u16(dib, 14);
    header.compression = u32(dib, 16);
    header.palette_size = u32(dib, 32);
  } else {
    fail_bmp(fmt::format("unknown header of {} bytes", header.header_size));
  }
  if (icon) header.height /= 2;  // an icon's bitmap counts its mask's rows too
  if (header.compression == kBitFields || header.compression == kAlphaBitFields) {
    // The masks follow a 40-byte header, or lie inside a longer one.
    header.channels[0] = Channel(u32(dib, 40));
    header.channels[1] = Channel(u32(dib, 44));
    header.channels[2] = Channel(u32(dib, 48));
    if (header.compression == kAlphaBitFields || header.header_size >= 56) {
      header.channels[3] = Channel(u32(dib, 52));
    }
  } else if (header.compression == kPlain && header.bits == 16) {
    header.channels = {Channel(0x7C00), Channel(0x03E0), Channel(0x001F), Channel(0)};
  } else if (header.compression == kPlain && header.bits == 32) {
    // Plain 32-bit pixels leave the top byte unused, except in icons, where it is alpha.
    header.channels = {Channel(0x00FF0000), Channel(0x0000FF00), Channel(0x000000FF),
                       Channel(icon ? 0xFF000000 : 0)};
  } else if (header.compression != kPlain) {
    fail_bmp(fmt::format("compression {} is not supported", header.compression));
  }
  if (header.bits != 1 && header.bits != 4 && header.bits != 8 && header.bits != 16 &&
      header.bits != 24 && header.bits != 32) {
    fail_bmp(fmt::format("{} bits per pixel are not supported", header.bits));
  }
  if ((header.bits == 16 || header.bits == 32) == false && header.compression != kPlain) {
    fail_bmp("bit fields need 16 or 32 bits per pixel");
  }
  return header;
}

// Decodes a device-independent bitmap: its header, palette and rows start at `dib`; `pixels`
// is where the rows start (for a file, from its header; for an icon, right after the palette).
Image decode_dib(ByteSpan dib, std::optional<std::size_t> pixels_at, bool icon) {
  const Header header = read_header(dib, icon);
  const bool top_down = header.height < 0;
  const std::int64_t height = top_down ? -header.height : header.height;
  if (header.width <= 0 || height <= 0 || header.width > 0xFFFFFF || height > 0xFFFFFF) {
    fail_bmp("invalid size");
  }
  const auto width = static_cast<std::uint32_t>(header.width);
  const auto rows = static_cast<std::uint32_t>(height);

  std::size_t palette_at = header.header_size;
  if (!header.core && header.header_size == 40 &&
      (header.compression == kBitFields || header.compression == kAlphaBitFields)) {
    palette_at += header.compression == kAlphaBitFields ? 16 : 12;
  }
  const std::size_t entry_size = header.core ? 3 : 4;
  std::size_t palette_count = 0;
  if (header.bits <= 8) {
    palette_count = header.palette_size != 0 ? header.palette_size : (1u << header.bits);
    if (palette_count > 256) fail_bmp("the palette is too long");
  }
  const std::size_t rows_at = pixels_at.value_or(palette_at + palette_count * entry_size);
  const std::size_t stride = ((std::size_t{width} * header.bits + 31) / 32) * 4;
  if (rows_at > dib.size() || stride * rows > dib.size() - rows_at) {
    fail_bmp("the pixel rows are truncated");
  }
  const bool has_alpha = header.channels[3].mask != 0;
  const bool mask = icon && !has_alpha;
  Image image =
      allocate_image(width, rows, has_alpha || mask ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const std::size_t out_channels = channels_of(image.layout);
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  for (std::size_t i = 0; i < palette_count; ++i) {
    const std::size_t at = palette_at + i * entry_size;
    if (at + 3 > dib.size()) fail_bmp("the palette is truncated");
    palette[i] = {dib[at + 2], dib[at + 1], dib[at]};
  }

  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint32_t y = top_down ? row : rows - 1 - row;
    const std::uint8_t* in = dib.data() + rows_at + std::size_t{row} * stride;
    std::uint8_t* out = &image.pixels[std::size_t{y} * width * out_channels];
    for (std::uint32_t x = 0; x < width; ++x, out += out_channels) {
      if (header.bits <= 8) {
        const std::size_t bit = std::size_t{x} * header.bits;
        const unsigned byte = in[bit / 8];
        const unsigned index = (byte >> (8 - header.bits - bit % 8)) & ((1u << header.bits) - 1);
        if (index >= palette_count) fail_bmp("a pixel lies outside the palette");
        std::memcpy(out, palette[index].data(), 3);
        if (out_channels == 4) out[3] = 255;
      } else if (header.bits == 24) {
        const std::uint8_t* pixel = in + std::size_t{x} * 3;
        out[0] = pixel[2];
        out[1] = pixel[1];
        out[2] = pixel[0];
        if (out_channels == 4) out[3] = 255;
      } else {
        const std::uint32_t word =
            header.bits == 16 ? u16(dib, rows_at + std::size_t{row} * stride + std::size_t{x} * 2)
                              : u32(dib, rows_at + std::size_t{row} * stride + std::size_t{x} * 4);
        for (std::size_t c = 0; c < 3; ++c) out[c] = header.channels[c].read(word, 0);
        if (out_channels == 4) out[3] = header.channels[3].read(word, 255);
      }
    }
  }
  if (mask) {
    // The 1-bit mask follows the colour rows: a set bit is a transparent pixel.
    const std::size_t mask_at = rows_at + stride * rows;
    const std::size_t mask_stride = ((std::size_t{width} + 31) / 32) * 4;
    if (mask_at + mask_stride * rows <= dib.size()) {
      for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint32_t y = top_down ? row : rows - 1 - row;
        const std::uint8_t* in = dib.data() + mask_at + std::size_t{row} * mask_stride;
        for (std::uint32_t x = 0; x < width; ++x) {
          if (((in[x / 8] >> (7 - x % 8)) & 1) != 0) {
            image.pixels[(std::size_t{y} * width + x) * 4 + 3] = 0;
          }
        }
      }
    }
  }
  return image;
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

Image decode_bmp(ByteSpan bytes) {
  if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') fail_bmp("not a bitmap file");
  const std::size_t pixels_at = u32(bytes, 10);
  if (pixels_at < 14) fail_bmp("the pixel rows start inside the file header");
  return decode_dib(bytes.subspan(14), pixels_at - 14, false);
}

Image decode_ico(ByteSpan bytes) {
  if (u16(bytes, 0) != 0 || u16(bytes, 2) != 1) fail_with(ErrorKind::Image, "ICO: not an icon");
  const std::uint32_t count = u16(bytes, 4);
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + std::size_t{i} * 16;
    const std::uint32_t width =
        bytes.size() > entry ? (bytes[entry] == 0 ? 256u : bytes[entry]) : 0;
    const std::uint32_t height =
        bytes.size() > entry + 1 ? (bytes[entry + 1] == 0 ? 256u : bytes[entry + 1]) : 0;
    const std::uint32_t bits = u16(bytes, entry + 6);
    const std::uint64_t score = (std::uint64_t{width} * height << 8) | (bits & 0xFF);
    if (i == 0 || score > best_score) {
      best = entry;
      best_score = score;
    }
  }
  if (count == 0) fail_with(ErrorKind::Image, "ICO: the icon has no entry");
  const std::size_t size = u32(bytes, best + 8);
  const std::size_t offset = u32(bytes, best + 12);
  if (offset > bytes.size() || size > bytes.size() - offset) {
    fail_with(ErrorKind::Image, "ICO: the entry lies outside the file");
  }
  const ByteSpan entry = bytes.subspan(offset, size);
  if (entry.size() >= kPngSignature.size() &&
      std::memcmp(entry.data(), kPngSignature.data(), kPngSignature.size()) == 0) {
    return decode_png(entry);
  }
  return decode_dib(entry, std::nullopt, true);
}

}  // namespace plimo::codec
