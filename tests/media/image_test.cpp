/*
 * Checks picture decoding, resizing and encoding from end to end: a test writes a picture into a
 * temporary directory, decodes it with load_image and compares size, pixel layout and colour with
 * what went in. The pictures come from ffmpeg, heif-enc, the test support writers or bytes
 * assembled here by hand, the last for headers and damage that such tools would not produce.
 * colour_at brings the layouts down to three 8-bit numbers, so one set of expected colours serves
 * them all. The resize tests build an Image in memory instead, whose buffer must hold width x
 * height x channels x sample size bytes. Failures are compared by their ErrorKind.
 */
#include "media/pictures/image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "media/pictures/codec_module.hpp"
#include "model/file.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using pictures::channels_of;
using pictures::codec_module;
using pictures::encode_avif;
using pictures::Image;
using pictures::ImageSize;
using pictures::load_image;
using pictures::PixelLayout;
using pictures::resize_image;
using pictures::resized_size;
using pictures::sample_size_of;

// The fixtures' colour: (200, 120, 40), "C87828".
constexpr std::uint8_t kRed = 200;
constexpr std::uint8_t kGreen = 120;
constexpr std::uint8_t kBlue = 40;

// Writes a 64x48 picture of the fixtures' colour with ffmpeg, in the format its name says.
void ffmpeg_picture(const fs::path& path, const std::string& pixel_format,
                    const std::vector<std::string>& options = {},
                    const std::string& colour = "0xC87828") {
  // ffmpeg applies options to the next file named on its command line, so the caller's options
  // must stand after the lavfi input and before the output path, which comes last.
  std::vector<std::string> argv{"ffmpeg",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=" + colour + ":s=64x48",
                                "-frames:v",
                                "1",
                                "-pix_fmt",
                                pixel_format};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path.native());
  const auto result = test::run_process(argv);
  // A fatal assertion returns from this helper alone; the calling test goes on and then fails at
  // its own load_image check.
  ASSERT_EQ(result.status, 0) << result.err;
}

// The colour of one pixel, whatever the layout, scaled to 8 bits.
std::array<int, 3> colour_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t channels = channels_of(image.layout);
  const std::size_t sample = sample_size_of(image.layout);
  // Rows are packed without padding, so the offset is a plain product. Pixel (32, 24) of a 64-wide
  // Rgb8 picture starts at byte (24 * 64 + 32) * 3 = 4704; in Luma16 it starts at 1568 * 2 = 3136.
  const std::size_t at = (std::size_t{y} * image.width + x) * channels * sample;
  const auto read = [&](std::size_t channel) -> int {
    const std::uint8_t* p = &image.pixels[at + channel * sample];
    if (sample == 1) return *p;
    if (sample == 2) {
      // Copied out with memcpy because a sample inside a byte buffer need not be aligned for its
      // type. 65535 / 255 is 257, so dividing by it maps full scale to 255 and 51400 to 200.
      std::uint16_t value = 0;
      std::memcpy(&value, p, 2);
      return static_cast<int>(std::lround(value / 257.0));
    }
    // What remains is a 4-byte float sample, where 1.0 stands for 255. Nothing is clamped, so a
    // value above 1.0 shows up as more than 255.
    float value = 0;
    std::memcpy(&value, p, 4);
    return static_cast<int>(std::lround(value * 255));
  };
  // Layouts of one or two channels hold gray first, which is repeated for the three colours. Alpha
  // is left out here as it is in the four-channel case, so the tests that care about alpha look at
  // the pixel bytes themselves.
  if (channels <= 2) return {read(0), read(0), read(0)};
  return {read(0), read(1), read(2)};
}

// One row of the format table: how to make the file and what load_image must return for it. When
// pixel_format is empty, the options are not used and the file's extension picks the writer.
struct DecodeCase {
  const char* name;
  const char* file;
  const char* pixel_format;  // for ffmpeg; empty: written by a codec library in the test
  std::vector<std::string> options;
  PixelLayout layout;
  int tolerance;  // per channel, for lossy formats and gray
  bool gray = false;
  // ffmpeg's colour source passes through YUV, and its palettes are 3-3-2 bits.
  std::array<int, 3> colour{kRed, 119, kBlue};
};

// The fixtures' colour on the coarse levels of ffmpeg's palette: 216 is 6 * 36 and 108 is 3 * 36
// on the three-bit scales, and blue falls to 0. The still palette cases compare with tolerance 0,
// so a decoder that looks up the wrong entry or swaps channels fails.
constexpr std::array<int, 3> kPalette{216, 108, 0};

// Holds no state of its own; it only carries the DecodeCase parameter, so the cases run as
// separate tests, each with its own directory, and several can use the name a.png.
class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Makes the file one of two ways, decodes it, then checks the header facts before the colour,
// since colour_at trusts width and layout when it computes where to read.
TEST_P(DecodeTest, DecodesSizeLayoutAndColour) {
  const DecodeCase& c = GetParam();
  test::TempDir dir;
  const fs::path path = dir / c.file;
  if (std::string_view(c.pixel_format).empty()) {
    if (path.extension() == ".jpg") test::write_jpeg(path, 64, 48);
    if (path.extension() == ".png") test::write_png(path, 64, 48);
  } else {
    ffmpeg_picture(path, c.pixel_format, c.options);
  }
  const auto image = load_image(path);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  EXPECT_EQ(image->layout, c.layout);
  // The exact length shows that no row padding is left in: an Rgb16 picture must hold 64 * 48 * 3
  // * 2 = 18432 bytes. The colour lookup below relies on this.
  EXPECT_EQ(image->pixels.size(),
            64u * 48u * channels_of(image->layout) * sample_size_of(image->layout));
  // The middle of the picture, (32, 24) of 64x48, away from the edges.
  const auto colour = colour_at(*image, 32, 24);
  // Gray cases have no expected colour to compare with, so colour and tolerance are ignored. The
  // one-bit bitmap arrives as Rgb8, where red and green must then be equal.
  if (c.gray) {
    EXPECT_NEAR(colour[0], colour[1], 0);
  } else {
    EXPECT_NEAR(colour[0], c.colour[0], c.tolerance);
    EXPECT_NEAR(colour[1], c.colour[1], c.tolerance);
    EXPECT_NEAR(colour[2], c.colour[2], c.tolerance);
  }
}

// The expected layout is the decoder's output and not a mirror of the source's: the TIFF is
// written from rgb24 and expected as Rgba8, while the 32-bit bitmap is written from bgra and
// expected as Rgb8. The lambda turns the case name into the test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeTest,
    testing::Values(
        DecodeCase{"Jpeg", "a.jpg", "", {}, PixelLayout::Rgb8, 4, false, {kRed, kGreen, kBlue}},
        DecodeCase{"Png", "a.png", "", {}, PixelLayout::Rgb8, 0, false, {kRed, kGreen, kBlue}},
        DecodeCase{"PngAlpha", "a.png", "rgba", {}, PixelLayout::Rgba8, 0},
        DecodeCase{"PngGray16", "a.png", "gray16be", {}, PixelLayout::Luma16, 0, true},
        DecodeCase{"PngRgb16", "a.png", "rgb48be", {}, PixelLayout::Rgb16, 2},
        DecodeCase{"PngPalette", "a.png", "pal8", {}, PixelLayout::Rgb8, 0, false, kPalette},
        DecodeCase{"Gif", "a.gif", "pal8", {}, PixelLayout::Rgba8, 0, false, kPalette},
        // Fully opaque: libwebp reports no alpha.
        DecodeCase{"WebpLossless",
                   "a.webp",
                   "bgra",
                   {"-c:v", "libwebp", "-lossless", "1"},
                   PixelLayout::Rgb8,
                   0},
        DecodeCase{"WebpLossy", "a.webp", "yuv420p", {"-c:v", "libwebp"}, PixelLayout::Rgb8, 6},
        DecodeCase{"Tiff", "a.tif", "rgb24", {}, PixelLayout::Rgba8, 0},
        DecodeCase{"Bmp24", "a.bmp", "bgr24", {}, PixelLayout::Rgb8, 0},
        DecodeCase{"BmpPalette", "a.bmp", "pal8", {}, PixelLayout::Rgb8, 0, false, kPalette},
        DecodeCase{"Bmp16", "a.bmp", "rgb555le", {}, PixelLayout::Rgb8, 8},
        DecodeCase{"Bmp32", "a.bmp", "bgra", {}, PixelLayout::Rgb8, 0},
        DecodeCase{"Bmp1", "a.bmp", "monob", {}, PixelLayout::Rgb8, 0, true},
        DecodeCase{"JpegXl", "a.jxl", "rgb24", {"-distance", "0"}, PixelLayout::Rgb8, 1},
        // The content decides, never the extension.
        DecodeCase{
            "JpegNamedPng", "photo.png", "yuvj420p", {"-c:v", "mjpeg"}, PixelLayout::Rgb8, 4}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

// Animations give their first frame: orange here, blue in every later frame.
TEST(LoadImageTest, AnimationsDecodeTheirFirstFrame) {
  test::TempDir dir;
  // Ten frames per second for 0.3 seconds give three frames, numbered from 0. The box covers the
  // full 64x48 and is enabled from frame 1 on, so frame 0 alone stays orange.
  const std::string frames =
      "color=c=0xC87828:s=64x48:r=10:d=0.3,"
      "drawbox=x=0:y=0:w=64:h=48:color=blue:t=fill:enable='gte(n,1)'";

  // The expected colour differs by format: the GIF goes through the palette, the lossless WebP
  // only through YUV.
  struct Case {
    const char* file;
    std::vector<std::string> options;
    std::array<int, 3> colour;
  };

  const Case cases[] = {
      {"anim.gif", {"-pix_fmt", "pal8"}, kPalette},
      {"anim.webp", {"-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0"}, {kRed, 119, kBlue}},
  };
  for (const Case& c : cases) {
    // Built here and not with ffmpeg_picture, because that helper stops after one frame.
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                  "-f",     "lavfi",        "-i",        frames};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back((dir / c.file).native());
    const auto made = test::run_process(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto image = load_image(dir / c.file);
    ASSERT_TRUE(image) << c.file << ": " << image.error();
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 48u);
    // The blue box covers this pixel in the later frames, so decoding one of them would miss the
    // expected red by far more than the tolerance of 2.
    const auto colour = colour_at(*image, 10, 10);
    EXPECT_NEAR(colour[0], c.colour[0], 2) << c.file;
    EXPECT_NEAR(colour[1], c.colour[1], 2) << c.file;
    EXPECT_NEAR(colour[2], c.colour[2], 2) << c.file;
  }
}

// A thread reads its files into room it keeps from one file to the next: each picture is decoded
// from its own bytes whatever the files before it held, larger or smaller, whole or cut short.
TEST(LoadImageTest, FilesReadOneAfterAnotherKeepTheirOwnBytes) {
  test::TempDir dir;
  // Patterned pixels make a file much larger than the flat 16x8 one, so reading the small file
  // after it leaves old bytes behind in a buffer that is kept.
  const std::vector<unsigned char> large_pixels = test::photo_pixels(320, 240, 3);
  test::write_jpeg_pixels(dir / "large.jpg", 320, 240, large_pixels);
  test::write_jpeg(dir / "small.jpg", 16, 8);
  const std::string large = test::read_file(dir / "large.jpg");
  // The large picture cut in its middle: what the room held before lies beyond its end.
  test::write_file(dir / "cut.jpg", large.substr(0, large.size() / 2));
  test::write_file(dir / "empty.jpg", "");

  // One load in the sequence. The width identifies the picture; partial tells a file that was cut
  // short from a whole one.
  struct Step {
    const char* file;
    std::uint32_t width;  // 0: the file fails
    bool partial;
  };

  // The order is the test. small.jpg comes after a longer file, cut.jpg comes after the whole file
  // whose second half it lacks, and the empty file stands just before small.jpg is read again.
  // Sorting or merging the steps would lose these transitions.
  const Step steps[] = {
      {"large.jpg", 320, false}, {"small.jpg", 16, false}, {"cut.jpg", 320, true},
      {"empty.jpg", 0, false},   {"small.jpg", 16, false}, {"large.jpg", 320, false},
  };
  // Filled by the first small.jpg step and compared with in the second.
  std::optional<Image> first_small;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.file);
    const auto source = pictures::load_image_for_thumbnail(dir / step.file, 0);
    // An empty file must fail outright, whereas the cut one still gives a picture of the full
    // width 320 with partial set.
    if (step.width == 0) {
      EXPECT_FALSE(source);
      continue;
    }
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->image.width, step.width);
    EXPECT_EQ(source->partial, step.partial);
    // Width alone would not reveal stale bytes, so the two decodes of small.jpg, which follow
    // different files, are compared pixel for pixel.
    if (std::string_view(step.file) != "small.jpg") continue;
    if (!first_small) {
      first_small = source->image;
    } else {
      EXPECT_EQ(source->image.pixels, first_small->pixels);
    }
  }
}

// A PNG's alpha channel is kept by the decoder and dropped by the resizer, which keeps each
// pixel's stored colour.
TEST(ResizeTest, DropsAlphaAndKeepsStoredColour) {
  // Eight pixels of one colour with alpha from 0 to 7. If the resizer multiplied colour by alpha,
  // these nearly transparent pixels would come out close to black.
  Image image{4, 2, PixelLayout::Rgba8, {}};
  for (int i = 0; i < 8; ++i) {
    image.pixels.insert(image.pixels.end(), {kRed, kGreen, kBlue, static_cast<std::uint8_t>(i)});
  }
  // A 4x2 source asked to fit 2x2 becomes 2x1, because the longer side sets the scale. The result
  // has three samples per pixel, six bytes in total.
  const auto resized = resize_image(image, 2, 2);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_EQ(resized->width, 2u);
  EXPECT_EQ(resized->height, 1u);
  ASSERT_EQ(resized->pixels.size(), 2u * 1u * 3u);
  for (std::size_t i = 0; i < resized->pixels.size(); i += 3) {
    EXPECT_EQ(resized->pixels[i], kRed);
    EXPECT_EQ(resized->pixels[i + 1], kGreen);
    EXPECT_EQ(resized->pixels[i + 2], kBlue);
  }
}

// The longer source side takes the requested length on its own axis and the other follows the
// ratio: 4000x3000 into 500x500 gives 3000 * 500 / 4000 = 375. For 1000x900 into 500x250 the width
// decides, so the height becomes 450 and exceeds the 250 asked for.
TEST(ResizeTest, SizesFollowTheLongerSide) {
  struct Case {
    ImageSize source;
    ImageSize request;
    ImageSize expected;
  };

  const Case cases[] = {
      {{4000, 3000}, {500, 500}, {500, 375}},
      {{3000, 4000}, {500, 500}, {375, 500}},
      {{640, 640}, {500, 500}, {500, 500}},
      {{1000, 10}, {500, 500}, {500, 5}},
      // Only one requested side is used.
      {{1000, 900}, {500, 250}, {500, 450}},
      // A side that would be zero pixels is one.
      {{2000, 1}, {500, 500}, {500, 1}},
      {{1, 2000}, {500, 500}, {1, 500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resized_size(c.source, c.request), c.expected)
        << c.source.width << "x" << c.source.height;
  }
}

// Covers a gray 16-bit source, which must come out as 8-bit RGB like a colour one.
TEST(ResizeTest, ResamplesDeepAndGrayPictures) {
  // 16-bit gray ramp from black to white, scaled to half: still a ramp, in three equal samples.
  Image image{64, 8, PixelLayout::Luma16, {}};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      // Spreads 0 to 65535 over 64 columns, so column 1 holds 65535 / 63 = 1040, or 0x0410. The
      // product stays below 2^32 in unsigned arithmetic.
      const auto value = static_cast<std::uint16_t>(x * 65535 / 63);
      // Low byte first, so 1040 is stored as 0x10, 0x04, the order in which a little-endian
      // machine holds a 16-bit sample.
      image.pixels.push_back(static_cast<std::uint8_t>(value & 0xFF));
      image.pixels.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  const auto resized = resize_image(image, 32, 32);
  ASSERT_TRUE(resized) << resized.error();
  ASSERT_EQ(resized->width, 32u);
  ASSERT_EQ(resized->height, 4u);
  // The third of the four output rows, at byte 2 * 32 * 3 = 192. The source rows are all alike, so
  // an inner row shows the horizontal ramp without the top or bottom edge.
  const std::uint8_t* row = &resized->pixels[2 * 32 * 3];
  for (std::uint32_t x = 0; x < 32; ++x) {
    EXPECT_EQ(row[x * 3], row[x * 3 + 1]);
    EXPECT_EQ(row[x * 3], row[x * 3 + 2]);
    // Column 0 has no left neighbour. The added 1 lets rounding step back by one level; both sides
    // are widened to int, so 255 + 1 does not wrap.
    if (x > 0) {
      EXPECT_GE(row[x * 3] + 1, row[x * 3 - 3]) << "not increasing at " << x;
    }
  }
  // Halving blends source columns 0 and 1 at the left, about 2 on the 8-bit scale, and 62 and 63
  // at the right, about 253. The limits leave room for a wider filter but not for a ramp that is
  // reversed or squeezed.
  EXPECT_LT(row[0], 20);
  EXPECT_GT(row[31 * 3], 235);
}

// Both resamplers (the benchmark picks one) give the same picture: a flat colour stays flat and
// a camera-like picture agrees to well within what the eye can see.
TEST(ResizeTest, BothResamplersAgree) {
  // The codec module is called directly because its resize takes the resampler as an argument,
  // which the resize_image calls here do not.
  const auto module = codec_module(ErrorKind::Image);
  ASSERT_TRUE(module) << module.error();
  Image photo{1200, 900, PixelLayout::Rgb8, test::photo_pixels(1200, 900, 3)};
  // 300x200 to 97x64 scales by about 3.09 and 3.13, so source and output pixels do not line up and
  // the filter weights vary along a row. A flat colour survives exactly only if the weights of
  // each output pixel add up to one after rounding.
  Image flat{300, 200, PixelLayout::Rgb8, {}};
  for (int i = 0; i < 300 * 200; ++i) flat.pixels.insert(flat.pixels.end(), {kRed, kGreen, kBlue});
  for (const codec::Resampler resampler : {codec::Resampler::Own, codec::Resampler::Swscale}) {
    const auto small = (*module)->resize(flat, {97, 64}, resampler);
    ASSERT_TRUE(small);
    for (std::size_t i = 0; i < small->pixels.size(); i += 3) {
      ASSERT_EQ(small->pixels[i], kRed) << i;
      ASSERT_EQ(small->pixels[i + 1], kGreen) << i;
      ASSERT_EQ(small->pixels[i + 2], kBlue) << i;
    }
  }
  // Both calls must use the same target size, since the loop below walks the two buffers with one
  // index.
  const auto own = (*module)->resize(photo, {500, 375}, codec::Resampler::Own);
  const auto swscale = (*module)->resize(photo, {500, 375}, codec::Resampler::Swscale);
  ASSERT_TRUE(own && swscale);
  double squares = 0;
  for (std::size_t i = 0; i < own->pixels.size(); ++i) {
    const double difference = static_cast<double>(own->pixels[i]) - swscale->pixels[i];
    squares += difference * difference;
  }
  const double mean = squares / static_cast<double>(own->pixels.size());
  // The peak signal-to-noise ratio in decibels. 45 dB means a mean squared difference of about
  // 65025 / 10^4.5 = 2.06, or roughly 1.4 levels per sample. Identical pictures would give a mean
  // of 0 and an infinite ratio, which also passes.
  EXPECT_GT(10 * std::log10(255.0 * 255.0 / mean), 45.0);
}

TEST(ResizeTest, RejectsBuffersThatDoNotMatchTheirSize) {
  // 10x10 Rgb8 needs 300 bytes, so 299 is one short. The second picture has a side of zero: its
  // empty buffer agrees with its size, yet it must be refused too.
  const Image short_buffer{10, 10, PixelLayout::Rgb8, std::vector<std::uint8_t>(299)};
  const Image empty{0, 10, PixelLayout::Rgb8, {}};
  for (const Image* image : {&short_buffer, &empty}) {
    const auto resized = resize_image(*image, 5, 5);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error().kind(), ErrorKind::ConvertImageBuffer);
  }
}

// Bytes of a PNG that claims a size and stops after its first data chunk header.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // The eight signature bytes contain no zero byte, so a plain literal keeps them whole.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // PNG numbers are stored high byte first; the cast to char keeps the low eight bits of each
  // shifted value.
  const auto put32 = [&bytes](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  };
  // Chunk type and data are gathered apart from the length, because the CRC covers those two and
  // not the length before them.
  std::string chunk = "IHDR";
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(value >> shift);
  }
  // The length 5 is passed explicitly, since the literal would otherwise end at its first zero
  // byte.
  chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  // The length of the IHDR data: 4 + 4 + 5 bytes, without the chunk type and the CRC.
  put32(13);
  bytes += chunk;
  put32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()))));
  // Claims 100 bytes of image data. Zeros fill them and no CRC or further chunk follows, so the
  // file is valid just far enough for its size to be read.
  put32(100);
  bytes += "IDAT";
  return bytes + std::string(100, '\0');
}

TEST(LoadImageTest, FailuresHaveTheirKinds) {
  test::TempDir dir;

  // cause_part must occur in the message of the underlying error when there is one; an empty
  // string is found in any message and so checks the kind alone.
  struct Case {
    const char* name;
    std::string content;
    ErrorKind kind;
    const char* cause_part;
  };

  std::string random(4096, '\0');
  // A fixed formula, so the bytes are the same in each run.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919) >> 3);
  // The formula gives 0 at index 0, the byte the icon, HEIC and AVIF headers in these tests begin
  // with. 1 begins none of the formats written here, so the content counts as unknown and gives
  // NoThumbnail despite the .jpg name.
  random[0] = '\x01';
  // Explicit lengths keep the zero bytes, and splitting a literal after \x18 or \x1C keeps the
  // following f from being read as another hex digit. truncated.png ends at byte 40, after its
  // complete IHDR and inside the next chunk's header. huge.png would need 20000 * 20000 * 4 = 1.6
  // billion bytes, well past 512 MiB, so it must be refused on its claimed size. The bitmap has 1
  // in its compression field.
  const Case cases[] = {
      {"random.jpg", random, ErrorKind::NoThumbnail, ""},
      {"photo.heic",
       std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24),
       ErrorKind::Image, "libheif"},
      {"broken.jpg", "\xFF\xD8\xFF\xE0 this is no JPEG at all, only text", ErrorKind::Image, ""},
      {"truncated.png", png_header(64, 64).substr(0, 40), ErrorKind::Image, "PNG"},
      {"huge.png", png_header(20000, 20000), ErrorKind::Image, "512 MiB"},
      {"huge.gif", std::string("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00;", 14), ErrorKind::Image,
       "512 MiB"},
      {"broken.jxl", "\xFF\x0A garbage after the signature", ErrorKind::ReadJxl, ""},
      {"broken.avif",
       std::string("\0\0\0\x1C"
                   "ftypavif\0\0\0\0avifmif1miaf",
                   28),
       ErrorKind::Avif, ""},
      {"runlength.bmp",
       std::string(
           "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x04\0\0\0\x04\0\0\0\x01\0\x08\0\x01\0\0\0",
           34) +
           std::string(36, '\0'),
       ErrorKind::Image, "compression 1"},
  };
  for (const Case& c : cases) {
    test::write_file(dir / c.name, c.content);
    const auto image = load_image(dir / c.name);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().kind(), c.kind) << c.name << ": " << image.error();
    // Not all errors carry a source, so it is tested before its message is read.
    if (image.error().source() != nullptr) {
      EXPECT_NE(image.error().source()->message.find(c.cause_part), std::string::npos)
          << c.name << ": " << image.error();
    }
  }
  // A FIFO in a photo's place must fail, not wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  // A path that is missing, a directory or not a regular file is an Io failure, kept apart from
  // NoThumbnail and Image, which speak about content that could be read.
  for (const fs::path& unreadable : {dir / "missing.jpg", dir.path(), dir / "fifo.jpg"}) {
    const auto image = load_image(unreadable);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), ErrorKind::Io) << unreadable;
  }
}

// A bitmap of 32-bit pixels with bit-field masks (red, green, blue, alpha), one row of the
// given words.
std::string bit_field_bmp(const std::array<std::uint32_t, 4>& masks,
                          const std::vector<std::uint32_t>& words) {
  std::string bytes;
  // Bitmap numbers are stored low byte first. count may be at most 4, as a shift by 32 or more is
  // undefined for a 32-bit value.
  const auto put = [&bytes](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // The file header of 14 bytes plus the 56-byte picture header puts the first pixel at byte 70.
  const auto pixels_at = static_cast<std::uint32_t>(14 + 56);
  bytes += "BM";
  // File size, a reserved zero and the pixel offset. Two words give 70 + 2 * 4 = 78 bytes.
  put(pixels_at + static_cast<std::uint32_t>(words.size()) * 4, 4), put(0, 4), put(pixels_at, 4);
  // A 56-byte header: the 40 bytes of BITMAPINFOHEADER, then the four masks.
  put(56, 4), put(static_cast<std::uint32_t>(words.size()), 4), put(1, 4), put(1, 2), put(32, 2);
  // Compression 3 means that masks describe the channels. The five zeros are the picture's byte
  // size, the two resolutions and the two palette counts.
  put(3, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
  for (const std::uint32_t mask : masks) put(mask, 4);
  // 32-bit pixels fill whole four-byte units, so the row needs no padding.
  for (const std::uint32_t word : words) put(word, 4);
  return bytes;
}

// Masks of every width from one bit to the whole word, with gaps, or empty: each channel reads
// as its share of its largest value, an empty colour mask as 0 and an empty alpha as opaque.
TEST(LoadImageTest, BitmapMasksOfAnyWidth) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> masks;
    std::vector<std::uint32_t> words;
    PixelLayout layout;
    std::vector<std::uint8_t> pixels;
  };

  // A half-scale value rounds up: 0x80000000 of 0xFFFFFFFF is just over 127.5 and gives 128, and
  // 512 of 1023 gives 127.6, again 128. For the mask 0xF00F the span is bits 0 to 15, so the
  // largest value is 65535: 0xF00F is 61455 / 257 = 239 and 0x000F rounds to 0. A mask that is not
  // empty in the alpha place is what makes the layout Rgba8.
  const Case cases[] = {
      {"full red mask",
       {0xFFFFFFFF, 0, 0, 0},
       {0xFFFFFFFF, 0x80000000, 0},
       PixelLayout::Rgb8,
       {255, 0, 0, 128, 0, 0, 0, 0, 0}},
      {"full masks everywhere",
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       {0xFFFFFFFF, 0},
       PixelLayout::Rgba8,
       {255, 255, 255, 255, 0, 0, 0, 0}},
      {"empty masks",
       {0, 0, 0, 0},
       {0xFFFFFFFF, 0x12345678},
       PixelLayout::Rgb8,
       {0, 0, 0, 0, 0, 0}},
      {"top bit alone as alpha",
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0x80000000},
       {0x80102030, 0x7F102030},
       PixelLayout::Rgba8,
       {0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 0}},
      {"ten-bit channels",
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0},
       {0x3FFFFFFF, 0x20080200},
       PixelLayout::Rgb8,
       {255, 255, 255, 128, 128, 128}},
      {"a mask with a gap spans its highest and lowest bits",
       {0x0000F00F, 0, 0, 0},
       {0x0000F00F, 0x0000000F},
       PixelLayout::Rgb8,
       {239, 0, 0, 0, 0, 0}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "masks.bmp", bit_field_bmp(c.masks, c.words));
    const auto image = load_image(dir / "masks.bmp");
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.words.size());
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

// An icon with two entries; the larger one is decoded, whether it holds a PNG or a bitmap with
// its transparency mask.
TEST(LoadImageTest, IconsDecodeTheirLargestEntry) {
  test::TempDir dir;
  test::write_png(dir / "entry.png", 32, 16);
  const std::string png = test::read_file(dir / "entry.png");

  // A 2x2 32-bit bitmap whose top row is transparent, then its (unused) mask.
  std::string dib;
  const auto put = [&dib](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) dib += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // An icon's bitmap states twice its height, colour rows plus mask rows, hence 4 for a picture of
  // 2x2.
  put(40, 4), put(2, 4), put(4, 4), put(1, 2), put(32, 2), put(0, 4), put(0, 4), put(0, 4),
      put(0, 4), put(0, 4), put(0, 4);
  // Rows are stored from the bottom up and pixels as blue, green, red, alpha: 0xFF0000FF written
  // low byte first is FF 00 00 FF, which is opaque blue.
  put(0xFF0000FF, 4), put(0xFF0000FF, 4);  // bottom row: opaque blue
  put(0x00FF0000, 4), put(0x00FF0000, 4);  // top row: transparent red
  // One bit per pixel, with each row padded to four bytes. Zero bits would mean opaque, so the
  // transparent top row can come only from the pixels' own alpha.
  put(0, 4), put(0, 4);                    // mask rows

  // Packs (stated size, data) pairs into an icon. The stated size goes into the directory as both
  // width and height, whatever the data holds, so a test can make the directory and the picture
  // disagree.
  const auto icon = [](const std::vector<std::pair<int, std::string>>& entries) {
    std::string bytes("\0\0\x01\0", 4);
    bytes += static_cast<char>(entries.size());
    bytes += '\0';
    // Data starts after the 6-byte header and the 16-byte directory entries: byte 38 for two
    // entries. The offsets hold only if the data is appended in the order of the entries, as the
    // last loop does.
    std::size_t offset = 6 + entries.size() * 16;
    for (const auto& [size, data] : entries) {
      bytes += static_cast<char>(size);
      bytes += static_cast<char>(size);
      bytes += std::string("\0\0\x01\0\x20\0", 6);
      for (const std::size_t value : {data.size(), offset}) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
      }
      offset += data.size();
    }
    for (const auto& entry : entries) bytes += entry.second;
    return bytes;
  };

  test::write_file(dir / "png.ico", icon({{2, dib}, {32, png}}));
  const auto from_png = load_image(dir / "png.ico");
  ASSERT_TRUE(from_png) << from_png.error();
  EXPECT_EQ(from_png->width, 32u);
  EXPECT_EQ(from_png->height, 16u);

  // The same PNG is now listed with size 1 although it is 32x16, so the bitmap listed with 2 must
  // win: the directory decides, not the pictures inside.
  test::write_file(dir / "bitmap.ico", icon({{1, png}, {2, dib}}));
  const auto from_bitmap = load_image(dir / "bitmap.ico");
  ASSERT_TRUE(from_bitmap) << from_bitmap.error();
  ASSERT_EQ(from_bitmap->width, 2u);
  ASSERT_EQ(from_bitmap->height, 2u);
  ASSERT_EQ(from_bitmap->layout, PixelLayout::Rgba8);
  // Expected from the top down and in RGBA order, so the transparent red row, stored last in the
  // file, comes first. Its red is kept although its alpha is 0.
  const std::vector<std::uint8_t> expected{255, 0, 0,   0,   255, 0, 0,   0,
                                           0,   0, 255, 255, 0,   0, 255, 255};
  EXPECT_EQ(from_bitmap->pixels, expected);
}

TEST(LoadImageTest, AvifThumbnailsDecodeToRgba) {
  test::TempDir dir;
  std::vector<std::uint8_t> rgb;
  // The encoder takes three bytes per pixel, yet the decoded picture below is expected with an
  // alpha channel.
  for (int i = 0; i < 40 * 30; ++i) rgb.insert(rgb.end(), {kRed, kGreen, kBlue});
  const auto encoded = encode_avif(rgb, {40, 30}, 100, 8);
  ASSERT_TRUE(encoded) << encoded.error();
  test::write_file(dir / "t.avif", std::string_view(reinterpret_cast<const char*>(encoded->data()),
                                                    encoded->size()));
  const auto image = load_image(dir / "t.avif");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->layout, PixelLayout::Rgba8);
  EXPECT_EQ(image->width, 40u);
  const auto colour = colour_at(*image, 20, 15);
  EXPECT_NEAR(colour[0], kRed, 3);
  EXPECT_NEAR(colour[1], kGreen, 3);
  EXPECT_NEAR(colour[2], kBlue, 3);

  // 40 * 30 * 2 = 2400 bytes where RGB needs 3600: the encoder must refuse a buffer that does not
  // match the size.
  const auto wrong = encode_avif(std::vector<std::uint8_t>(40 * 30 * 2), {40, 30}, 45, 8);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ErrorKind::Avif);
}

TEST(LoadImageTest, HeicPhotosDecodeTheirPrimaryImage) {
  if (!test::has_program("heif-enc")) GTEST_SKIP() << "heif-enc is needed";
  test::TempDir dir;
  test::write_jpeg(dir / "source.jpg", 300, 200);
  const auto made = test::run_process(
      {"heif-enc", "-q", "90", "-o", (dir / "photo.heic").native(), (dir / "source.jpg").native()});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto image = load_image(dir / "photo.heic");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 300u);
  EXPECT_EQ(image->height, 200u);
  EXPECT_EQ(image->layout, PixelLayout::Rgb8);
  const auto colour = colour_at(*image, 150, 100);
  // The picture was compressed with loss twice, as JPEG and then as HEIC, so the tolerance is
  // wider than in the other tests.
  EXPECT_NEAR(colour[0], kRed, 12);
  EXPECT_NEAR(colour[1], kGreen, 12);
  EXPECT_NEAR(colour[2], kBlue, 12);
}

TEST(LoadImageTest, RawPhotosShowTheirLargestPreview) {
  // A TIFF whose main picture libtiff cannot decode (the compression code of Nikon's raw data),
  // with a JPEG preview, as TIFF-based raw files are.
  test::TempDir dir;
  ffmpeg_picture(dir / "raw.tif", "rgb24", {});
  test::write_jpeg(dir / "preview.jpg", 32, 24);
  test::embed_thumbnail(dir / "raw.tif", dir / "preview.jpg");
  std::string bytes = test::read_file(dir / "raw.tif");
  // Reads a 16-bit number stored low byte first. Going through unsigned char keeps bytes above 127
  // from becoming negative and spoiling the combined value.
  const auto u16 = [&bytes](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8U;
  };
  // A TIFF header holds the offset of its first directory in bytes 4 to 7, read here as two
  // halves.
  const std::size_t directory = u16(4) | u16(6) << 16U;
  bool patched = false;
  // A directory is a two-byte entry count followed by 12-byte entries: tag, type, count, then the
  // value at byte 8.
  for (unsigned i = 0; i < u16(directory); ++i) {
    const std::size_t entry = directory + 2 + i * 12;
    if (u16(entry) != 259) continue;  // Compression
    // A short value sits in the entry itself, low byte first: 34713 is 0x8799, stored as 0x99,
    // 0x87.
    bytes[entry + 8] = static_cast<char>(34713 & 0xFF);
    bytes[entry + 9] = static_cast<char>(34713 >> 8);
    patched = true;
  }
  // Without this check, a file whose tag was not found would go on with a main picture that still
  // decodes.
  ASSERT_TRUE(patched);
  test::write_file(dir / "raw.tif", bytes);
  const auto image = load_image(dir / "raw.tif");
  ASSERT_TRUE(image) << image.error();
  // 32x24 is the preview's size; the main picture is 64x48, so the size tells which of the two was
  // shown.
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 24u);

  // A raw photo without any preview has no picture to show.
  test::write_file(dir / "bare.orf", "IIRO\x08\x00\x00\x00" + std::string(64, '\0'));
  // The literal ends at its first zero byte, after 0x08, and the zeros appended to it complete the
  // offset 8. The directory found there states no entries.
  EXPECT_FALSE(load_image(dir / "bare.orf"));
}

// The path does not exist, so an attempt to read it would surface as an error. image() must
// instead succeed with an empty optional, while thumbnail_image() reports the same situation as
// NoThumbnail.
TEST(FileImageTest, VideosAndTracksHaveNoPictureAndAreNotRead) {
  for (const Type type : {Type::Video, Type::Gpx}) {
    file::Datas datas;
    datas.filename = Utf8Path("/nonexistent/clip.mp4");
    datas.typ = type;
    const File file(datas, std::nullopt);
    const auto image = file.image();
    ASSERT_TRUE(image) << image.error();
    EXPECT_FALSE(image->has_value());
    const auto thumbnail = file.thumbnail_image();
    ASSERT_FALSE(thumbnail);
    EXPECT_EQ(thumbnail.error().kind(), ErrorKind::NoThumbnail);
  }
}

}  // namespace
}  // namespace plimo
