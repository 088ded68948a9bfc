#pragma once

// The interface between the library and its codec module, a shared object of our own that
// links the image codecs, libavif, Cairo and libswscale. The library opens it with dlopen on the
// first picture, so runs that touch no picture never load those libraries. Both sides are built
// from one tree with one compiler, so the table passes C++ types; every entry point catches
// whatever its codec throws and reports a failure value instead.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/error.hpp"
#include "media/pictures/image.hpp"

namespace plimo::codec {

// The pictures the library and the module hand each other are those of the pictures room.
using pictures::channels_of;
using pictures::Image;
using pictures::ImageSize;
using pictures::kDecodeCeiling;
using pictures::PixelLayout;
using pictures::resized_size;
using pictures::RgbImage;
using pictures::sample_size_of;

// A failure inside the module: the kind of our error and the codec's own words.
struct Failure {
  ErrorKind kind;
  std::string cause;
};

template <class T>
using Outcome = tl::expected<T, Failure>;

struct Decoded {
  Image image;
  ImageSize full_size;
  bool partial = false;  // some rows could not be decoded
};

// The bytes of a file and the format the sniffer gave them. When a thumbnail box is given, a
// decoder that can scale while it decodes (JPEG) may give any size that still covers the
// thumbnail `resized_size` computes from the full size for that box; zero asks for the full size.
struct DecodeRequest {
  std::span<const std::uint8_t> bytes;
  std::string_view mime;
  std::uint32_t thumbnail_box = 0;
};

enum class Resampler : std::uint8_t { Own, Swscale };

// A line from one point to another, in drawing units.
struct Line {
  double x0, y0, x1, y1;
};

// What a track picture is: lines drawn with a width of `stroke` units, the view box, and the
// canvas it is scaled into.
struct Drawing {
  std::vector<Line> lines;
  double stroke = 2;
  float min_x = 0, min_y = 0, width = 0, height = 0;
  float scale = 1;  // canvas pixels per drawing unit
  ImageSize canvas;
};

inline constexpr std::uint32_t kAbiVersion = 2;

struct Api {
  std::uint32_t abi_version;
  Outcome<Decoded> (*decode)(const DecodeRequest& request) noexcept;
  Outcome<RgbImage> (*resize)(const Image& image, ImageSize destination,
                              Resampler resampler) noexcept;
  Outcome<std::vector<std::uint8_t>> (*encode_avif)(std::span<const std::uint8_t> pixels,
                                                    ImageSize size, int channels, int quality,
                                                    int speed) noexcept;
  // An 8-bit RGB canvas of the drawing's canvas size: the lines over black.
  Outcome<Image> (*draw)(const Drawing& drawing) noexcept;
};

}  // namespace plimo::codec

extern "C" const plimo::codec::Api* plimo_media_api();
