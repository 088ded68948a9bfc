/*
 * Checks thumbnail generation end to end. Pictures, videos and GPX tracks are created in a scratch
 * directory, wrapped in a File of the matching type and rendered with generate_thumbnail; the
 * resulting AVIF is then read back to check size, pixel format, alpha or colours. The tests tell
 * apart an error result with its kind from a success that sets no thumbnail and logs a warning.
 * Log checks need a LogCapture created before rendering, and the video tests skip themselves when
 * ffmpeg is not installed.
 */
#include "media/pictures/thumbnail.hpp"

#include <avif/avif.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <span>
#include <sstream>

#include "media/pictures/image.hpp"
#include "model/file.hpp"
#include "platform/log.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using pictures::channels_of;
using pictures::ImageSize;
using pictures::is_complete_avif;
using pictures::load_image;
using pictures::load_image_for_thumbnail;
using pictures::resize_image_to;
using pictures::resized_size;
using pictures::RgbImage;
using pictures::usable_thumbnail;

// Log lines of the library, as "warning: text".
class LogCapture {
 public:
  // The sink and its installation are function-local statics, so the sink is added once per
  // process however many captures are created. Constructing another capture just empties the
  // shared buffer. A capture must therefore exist before the call whose lines it should hold, and
  // a newer one wipes what an older one would have returned.
  LogCapture() {
    static const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream());
    static const bool installed = [] {
      sink->set_pattern("%l: %v");
      log::install_sink(sink);
      return true;
    }();
    (void)installed;
    stream().str("");
  }

  [[nodiscard]] std::string text() const { return stream().str(); }

 private:
  // The sink keeps a reference to this stream. Because the stream is first requested while the
  // sink is being made, it finishes construction earlier and is destroyed later than the static
  // sink pointer.
  static std::ostringstream& stream() {
    static std::ostringstream lines;
    return lines;
  }
};

// Fills in path, name and type and leaves the other fields as default-constructed, so a thumbnail
// found on the File later was put there by the test or by generate_thumbnail.
File media_file(const fs::path& path, Type type) {
  file::Datas datas;
  datas.filename = Utf8Path(path);
  datas.name = path.stem().native();
  datas.typ = type;
  return File(std::move(datas), std::nullopt);
}

// The defaults double as the result for a file that could not be parsed: a width of 0 matches no
// size the tests expect.
struct AvifInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  avifPixelFormat format = AVIF_PIXEL_FORMAT_NONE;
};

// Parses the container without decoding pixels, which is enough for size, alpha and chroma format.
// The decoder reads from `bytes` in place, so that string must stay alive until the decoder is
// destroyed. Parse failures are not reported separately; they return the default AvifInfo.
AvifInfo read_avif(const fs::path& path) {
  const std::string bytes = test::read_file(path);
  avifDecoder* decoder = avifDecoderCreate();
  AvifInfo info;
  if (avifDecoderSetIOMemory(decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             bytes.size()) == AVIF_RESULT_OK &&
      avifDecoderParse(decoder) == AVIF_RESULT_OK) {
    info = {decoder->image->width, decoder->image->height, decoder->alphaPresent == AVIF_TRUE,
            decoder->image->yuvFormat};
  }
  avifDecoderDestroy(decoder);
  return info;
}

// Pictures are fitted into 500x500 and never enlarged: 4000x3000 shrinks by 8 to 500x375, while
// 300x200 keeps its size. The target is passed with the source's extension and must come out as
// `.avif`, and a source with alpha must give an opaque thumbnail.
TEST(ImageThumbnailTest, SizesAlphaAndLayoutPath) {
  struct Case {
    const char* name;
    int width;
    int height;
    bool alpha;
    std::uint32_t expected_width;
    std::uint32_t expected_height;
  };

  const Case cases[] = {
      {"landscape.jpg", 4000, 3000, false, 500, 375},
      {"portrait.jpg", 3000, 4000, false, 375, 500},
      {"small.png", 300, 200, false, 300, 200},
      {"edge.png", 500, 400, false, 500, 400},
      {"alpha.png", 64, 48, true, 64, 48},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path source = dir / "photos" / c.name;
    if (c.alpha) {
      // ffmpeg does not create missing parent directories.
      fs::create_directories(source.parent_path());
      // The last two hex digits of the colour are its alpha, 0x80 or about half, and the rgba
      // pixel format carries it into the PNG.
      const auto result = test::run_process(
          {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "color=c=0xC8782880:s=64x48", "-frames:v", "1", "-pix_fmt", "rgba", source.native()});
      ASSERT_EQ(result.status, 0) << result.err;
    } else if (source.extension() == ".jpg") {
      test::write_jpeg(source, c.width, c.height);
    } else {
      test::write_png(source, c.width, c.height);
    }
    File file = media_file(source, Type::Image);
    const fs::path target = dir / "thumbnails" / c.name;
    fs::create_directories(target.parent_path());
    ASSERT_TRUE(file.generate_thumbnail(target)) << c.name;
    const fs::path expected = fs::path(target).replace_extension(".avif");
    ASSERT_TRUE(file.thumbnail().has_value()) << c.name;
    EXPECT_EQ(file.thumbnail()->native(), expected.native());
    const AvifInfo info = read_avif(expected);
    EXPECT_EQ(info.width, c.expected_width) << c.name;
    EXPECT_EQ(info.height, c.expected_height) << c.name;
    EXPECT_FALSE(info.alpha) << c.name;
    EXPECT_EQ(info.format, AVIF_PIXEL_FORMAT_YUV444) << c.name;
  }
}

// The source starts like a JPEG but holds no picture. Both the AVIF on disk and the path already
// set on the File must survive the failure, so neither may be changed before a new picture is
// complete.
TEST(ImageThumbnailTest, FailureKeepsThePreviousThumbnail) {
  test::TempDir dir;
  test::write_file(dir / "broken.jpg", "\xFF\xD8\xFF\xE0 not a JPEG body");
  test::write_file(dir / "broken.avif", "previous thumbnail");
  File file = media_file(dir / "broken.jpg", Type::Image);
  file.set_thumbnail(Utf8Path("/before"));
  const auto rendered = file.generate_thumbnail(dir / "broken.jpg");
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().kind(), ErrorKind::Image);
  EXPECT_EQ(test::read_file(dir / "broken.avif"), "previous thumbnail");
  EXPECT_EQ(file.thumbnail()->native(), "/before");
}

// Peak signal-to-noise ratio in decibels over the raw channel bytes; higher means closer. A mean
// squared error of 20 gives 10 * log10(65025 / 20), about 35.1. Identical pictures would divide by
// zero, so they get 99. Both images must have the same size and layout, because the left one's
// length is used to index the right one.
double psnr(const RgbImage& left, const RgbImage& right) {
  double squares = 0;
  for (std::size_t i = 0; i < left.pixels.size(); ++i) {
    const double difference = static_cast<double>(left.pixels[i]) - right.pixels[i];
    squares += difference * difference;
  }
  const double mean = squares / static_cast<double>(left.pixels.size());
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Decoding a large JPEG at a reduced scale gives the thumbnail of the same size as the full
// decode, and pictures close to it.
void expect_fast_path_close(const fs::path& photo) {
  const auto full = load_image(photo);
  // The ASSERTs in this helper return from the helper alone, so the calling test carries on with
  // its next photo.
  ASSERT_TRUE(full) << full.error();
  // The target size comes from the full dimensions and is used for both paths. Computing it from
  // the reduced image could differ by a pixel, as a reduced decode rounds its own dimensions.
  const ImageSize size = resized_size({full->width, full->height}, {500, 500});
  const auto slow = resize_image_to(*full, size);
  ASSERT_TRUE(slow) << slow.error();
  const auto source = load_image_for_thumbnail(photo, 500);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->full_size, (ImageSize{full->width, full->height}));
  // With an equal width the fast path would not have been taken, and the comparison below would
  // say nothing about it.
  EXPECT_LT(source->image.width, full->width) << photo << " was not decoded at a reduced scale";
  const auto fast = resize_image_to(source->image, size);
  ASSERT_TRUE(fast) << fast.error();
  ASSERT_EQ(fast->width, slow->width);
  ASSERT_EQ(fast->height, slow->height);
  const double decibels = psnr(*fast, *slow);
  // 35 dB allows a mean squared error of about 20.6 per channel byte.
  EXPECT_GE(decibels, 35.0) << photo;
  testing::Test::RecordProperty(photo.filename().native(), fmt::format("{:.1f} dB", decibels));
}

TEST(ImageThumbnailTest, ReducedJpegDecodeStaysCloseToTheFullDecode) {
  test::TempDir dir;

  struct Size {
    int width;
    int height;
  };

  // On the longer side these sizes shrink by 8, about 6.5 and 2.4, in both orientations, so the
  // reduced decode is tried with different amounts of resizing left to do.
  for (const Size size : {Size{4000, 3000}, Size{2448, 3264}, Size{1200, 900}}) {
    const fs::path photo = dir / fmt::format("{}x{}.jpg", size.width, size.height);
    const auto pixels = test::photo_pixels(size.width, size.height, 7);
    test::write_jpeg_pixels(photo, size.width, size.height, pixels);
    expect_fast_path_close(photo);
    // Progressive files at 1/8 are decoded from their first scans only.
    const fs::path progressive =
        dir / fmt::format("{}x{}-progressive.jpg", size.width, size.height);
    test::write_jpeg_pixels(progressive, size.width, size.height, pixels,
                            test::JpegMode::Progressive);
    expect_fast_path_close(progressive);
  }
  // Real photos too, when a folder of them is given (for example the benchmark corpus).
  if (const char* photos = std::getenv("PLIMO_TEST_PHOTOS")) {
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(photos)) {
      // After 12 photos the walk goes on but compares nothing more. The extension match is
      // case-sensitive.
      if (entry.path().extension() != ".jpg" || checked == 12) continue;
      expect_fast_path_close(entry.path());
      ++checked;
    }
  }
}

// A progressive JPEG cut anywhere renders what it holds or fails with Image; neither decoder
// may crash or leak on the way (the sanitizers watch).
TEST(ImageThumbnailTest, TruncatedProgressiveJpegs) {
  test::TempDir dir;
  const fs::path whole = dir / "whole.jpg";
  test::write_jpeg_pixels(whole, 4000, 3000, test::photo_pixels(4000, 3000, 5),
                          test::JpegMode::Progressive);
  const std::string bytes = test::read_file(whole);
  // The lengths run from a few hundred bytes to all but the last ten. Which of them still render
  // is left open: the test accepts a thumbnail 500 wide or an Image error.
  for (const std::size_t length :
       {std::size_t{300}, bytes.size() / 20, bytes.size() / 3, bytes.size() - 10}) {
    // The length in the name gives each cut its own `.avif`, so a thumbnail from an earlier round
    // cannot pass for this one's.
    const fs::path cut = dir / fmt::format("cut-{}.jpg", length);
    test::write_file(cut, bytes.substr(0, length));
    File file = media_file(cut, Type::Image);
    const auto rendered = file.generate_thumbnail(cut);
    if (rendered) {
      EXPECT_EQ(read_avif(fs::path(cut).replace_extension(".avif")).width, 500u) << length;
    } else {
      EXPECT_EQ(rendered.error().kind(), ErrorKind::Image) << length;
    }
  }
}

// A JPEG cut short: no row decoded is an Image failure; some rows make a thumbnail and one
// warning naming the file; the whole file, no warning.
TEST(ImageThumbnailTest, CutJpegsFailOrWarn) {
  test::TempDir dir;
  const fs::path whole = dir / "whole.jpg";
  test::write_jpeg_pixels(whole, 4000, 3000, test::photo_pixels(4000, 3000, 3));
  const std::string bytes = test::read_file(whole);

  enum class Outcome { Fails, Warns, Renders };

  struct Case {
    const char* name;
    std::size_t length;
    Outcome outcome;
  };

  const Case cases[] = {
      {"cut after 2 KB", 2048, Outcome::Fails},
      {"cut in the middle", bytes.size() / 2, Outcome::Warns},
      {"whole", bytes.size(), Outcome::Renders},
  };
  for (const Case& c : cases) {
    const fs::path photo = dir / fmt::format("{}.jpg", c.length);
    test::write_file(photo, bytes.substr(0, c.length));
    File file = media_file(photo, Type::Image);
    // Created anew in each round, which empties the shared buffer; otherwise the warning for the
    // half file would still be counted for the whole one.
    const LogCapture log;
    const auto rendered = file.generate_thumbnail(photo);
    const std::string warning = "warning: Thumbnail of `" + photo.native() + "` made from the part";
    if (c.outcome == Outcome::Fails) {
      ASSERT_FALSE(rendered) << c.name;
      EXPECT_EQ(rendered.error().kind(), ErrorKind::Image) << c.name;
      EXPECT_FALSE(file.thumbnail().has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(rendered) << c.name << ": " << rendered.error();
    // This holds for the half file too: missing rows must not change the thumbnail's width.
    EXPECT_EQ(read_avif(fs::path(photo).replace_extension(".avif")).width, 500u) << c.name;
    const std::string lines = log.text();
    std::size_t warnings = 0;
    // Counts occurrences instead of testing for presence, so a warning logged twice fails as well.
    // Searching on from `at + 1` steps past the match just counted.
    for (std::size_t at = lines.find(warning); at != std::string::npos;
         at = lines.find(warning, at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.outcome == Outcome::Warns ? 1u : 0u) << c.name << "\n" << lines;
  }
}

TEST(VideoThumbnailTest, FfmpegWritesAndReplacesTheThumbnail) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const fs::path video = dir / "clip.mp4";
  const auto made = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                       "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "1",
                                       "-pix_fmt", "yuv420p", video.native()});
  ASSERT_EQ(made.status, 0) << made.err;
  File file = media_file(video, Type::Video);
  // A second run must replace the first thumbnail: ffmpeg alone would refuse, or ask.
  for (int run = 0; run < 2; ++run) {
    // Both rounds start with a file that is no AVIF in the thumbnail's place, so the size checks
    // below can pass only if it was replaced.
    test::write_file(dir / "clip.avif", "stale");
    ASSERT_TRUE(file.generate_thumbnail(video));
    ASSERT_TRUE(file.thumbnail().has_value());
    EXPECT_EQ(file.thumbnail()->native(), (dir / "clip.avif").native());
    const AvifInfo info = read_avif(dir / "clip.avif");
    // Unlike pictures, small videos are enlarged: 320x240 times 500/320 is 500x375.
    EXPECT_EQ(info.width, 500u);
    EXPECT_EQ(info.height, 375u);
  }
  // Nothing is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // The video and its thumbnail; a leftover temporary file would make it three.
  EXPECT_EQ(entries, 2);
}

// A video that ffmpeg cannot read is not an error for the caller, unlike a broken picture: the
// call succeeds, the File has no thumbnail and a warning is logged. The newline at the end of the
// expected text checks that nothing follows the file name on that line.
TEST(VideoThumbnailTest, UnreadableVideoWarnsAndKeepsTheOldThumbnail) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  test::write_file(dir / "broken.mp4", "not a video");
  test::write_file(dir / "broken.avif", "previous");
  File file = media_file(dir / "broken.mp4", Type::Video);
  const LogCapture log;
  ASSERT_TRUE(file.generate_thumbnail(dir / "broken.mp4"));
  EXPECT_FALSE(file.thumbnail().has_value());
  EXPECT_EQ(test::read_file(dir / "broken.avif"), "previous");
  EXPECT_NE(log.text().find("warning: Cannot generate thumbnail for `" +
                            (dir / "broken.mp4").native() + "`\n"),
            std::string::npos)
      << log.text();
}

// `-f` names the container, because ffmpeg would otherwise choose it from the extension and
// callers pass names ending in `.png`. At 5 frames a second, 0.4 seconds make two frames.
void make_video(const fs::path& path, const char* colour, const char* format) {
  const auto made = test::run_process(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       fmt::format("color=c={}:s=64x48:rate=5", colour), "-t", "0.4", "-f", format, path.native()});
  ASSERT_EQ(made.status, 0) << made.err;
}

// The colour in the middle of a thumbnail.
std::array<int, 3> middle_colour(const fs::path& thumbnail) {
  const auto image = load_image(thumbnail);
  // An unreadable picture gives -1 for red, which fails the caller's lower limit instead of
  // passing as black.
  if (!image) return {-1, -1, -1};
  const std::size_t channels = channels_of(image->layout);
  // Rows are stored one after another, so the offset is (row * width + column) * channels. For a
  // 500x375 picture with 4 channels that is (187 * 500 + 250) * 4 = 375000. Widening to size_t
  // first keeps the product from overflowing 32 bits.
  const std::uint8_t* pixel =
      &image->pixels[(std::size_t{image->height / 2} * image->width + image->width / 2) * channels];
  return {pixel[0], pixel[1], pixel[2]};
}

// ffmpeg's image sequence reader would read `x1.png` for a video named `x%d.png`, and expand
// `*` and `?` too. The video is read as it is, whatever its name.
TEST(VideoThumbnailTest, NamesAreNeverPatterns) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  for (const char* name : {"x%d.png", "x%03d.png", "x*.png", "x?.png", "x[1].png"}) {
    const fs::path video = dir / name;
    // The video is red and its siblings are blue, so the colour of the thumbnail tells which file
    // was read.
    make_video(video, "red", "flv");
    // Siblings the patterns would match: blue pictures.
    for (const char* sibling : {"x1.png", "x001.png", "x1.png", "xa.png"}) {
      const auto made = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                           "-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v",
                                           "1", (dir / sibling).native()});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    File file = media_file(video, Type::Video);
    fs::create_directories(dir / "out");
    // The target name holds the same pattern characters, so writing the thumbnail is tested with
    // them as well as reading the video. The separate directory keeps thumbnails away from the
    // sources.
    ASSERT_TRUE(file.generate_thumbnail(dir / "out" / name)) << name;
    ASSERT_TRUE(file.thumbnail().has_value()) << name;
    const auto [red, green, blue] = middle_colour(*file.thumbnail());
    // The limits are loose because the colour has passed through lossy video and AVIF encoding.
    EXPECT_GT(red, 200) << name;
    EXPECT_LT(blue, 60) << name;
    EXPECT_LT(green, 60) << name;
  }
}

// A FIFO in a video's place is never handed to ffmpeg, which would wait on it forever.
TEST(VideoThumbnailTest, OnlyRegularFilesGoToFfmpeg) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  // Opening a FIFO for reading blocks until a writer opens it, and there is none here. A renderer
  // that opened it would hang the test, not fail it.
  ASSERT_EQ(::mkfifo((dir / "clip.mp4").c_str(), 0600), 0);
  File file = media_file(dir / "clip.mp4", Type::Video);
  const LogCapture log;
  ASSERT_TRUE(file.generate_thumbnail(dir / "clip.mp4"));
  EXPECT_FALSE(file.thumbnail().has_value());
  EXPECT_NE(log.text().find("warning: Cannot generate thumbnail for `" +
                            (dir / "clip.mp4").native() + "`: not a regular file"),
            std::string::npos)
      << log.text();
}

// What may replace a thumbnail: a whole AVIF file, nothing cut short or of another kind.
TEST(ThumbnailFileTest, OnlyWholeAvifFilesAreInstalled) {
  test::TempDir dir;
  test::write_png(dir / "photo.png", 64, 48);
  File file = media_file(dir / "photo.png", Type::Image);
  ASSERT_TRUE(file.generate_thumbnail(dir / "photo.png"));
  const std::string whole = test::read_file(dir / "photo.avif");
  // The span points into the string without copying, so the string must outlive its use.
  const auto as_bytes = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
  };
  // The same file with every brand of its type box naming HEIC instead.
  std::string other_brand = whole;
  // An AVIF file starts with its type box, whose size is a 32-bit big-endian number; byte 3 is the
  // lowest part and suffices while the box is shorter than 256 bytes. The loop starts at 8, past
  // size and type, and goes through the four-byte fields that follow. With a size of 32 it visits
  // offsets 8 to 28.
  const std::size_t type_size = static_cast<unsigned char>(whole[3]);
  for (std::size_t at = 8; at + 4 <= type_size; at += 4) {
    if (other_brand.compare(at, 4, "avif") == 0) other_brand.replace(at, 4, "heic");
  }
  std::string box_past_end = whole;
  // Declaring the first box four bytes longer makes it reach into the next one, so the chain of
  // boxes no longer adds up, while the brands at the head stay readable.
  box_past_end[3] = static_cast<char>(box_past_end[3] + 4);

  // `usable`: what `--missing` sees, which reads the head only.
  struct Case {
    const char* name;
    std::string bytes;
    bool complete;
    bool usable;
  };

  // Damage behind the brands, such as a cut, extra bytes or a wrong box size, fails the complete
  // check yet passes the quick one. A foreign brand, plain text or an empty file fails both.
  const Case cases[] = {
      {"whole", whole, true, true},
      {"empty", "", false, false},
      {"head only", whole.substr(0, 32), false, true},
      {"one byte short", whole.substr(0, whole.size() - 1), false, true},
      {"trailing bytes", whole + "xx", false, true},
      {"another brand", other_brand, false, false},
      {"first box past its end", box_past_end, false, true},
      {"text", "not an AVIF file, though long enough to hold a few boxes of one", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_complete_avif(as_bytes(c.bytes)), c.complete) << c.name;
    const fs::path path = dir / "candidate.avif";
    test::write_file(path, c.bytes);
    EXPECT_EQ(usable_thumbnail(path.c_str()).has_value(), c.usable) << c.name;
  }
}

// The body is inserted unescaped, so it must already be well-formed XML.
std::string gpx(const std::string& body) {
  return R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">)" +
         body + "</gpx>";
}

// Points are pairs of latitude and longitude in degrees, in that order.
std::string segment(const std::vector<std::pair<double, double>>& points) {
  std::string text = "<trkseg>";
  for (const auto& [latitude, longitude] : points) {
    text += fmt::format(R"(<trkpt lat="{}" lon="{}"/>)", latitude, longitude);
  }
  return text + "</trkseg>";
}

// gtest constructs a new fixture for each test, so each one starts with an empty directory.
class TrackThumbnailTest : public testing::Test {
 protected:
  test::TempDir dir_;

  // Writes the GPX text, renders it and returns the File, or passes on the error of
  // generate_thumbnail. The `.avif` lands beside the GPX file in `dir_`, where tests look for it.
  // A returned File may still lack a thumbnail, as happens for a GPX file without a track.
  Result<File> render(const std::string& name, const std::string& content) {
    test::write_file(dir_ / name, content);
    File file = media_file(dir_ / name, Type::Gpx);
    if (auto rendered = file.generate_thumbnail(dir_ / name); !rendered) {
      return fail(rendered.error());
    }
    return file;
  }
};

// North lies at the bottom: a walk north and then east draws its eastward leg along the bottom
// edge, and its northward leg down the left edge.
TEST_F(TrackThumbnailTest, NorthIsAtTheBottom) {
  const auto file = render(
      "walk.gpx", gpx("<trk>" + segment({{45.0, 6.0}, {45.03, 6.0}, {45.03, 6.05}}) + "</trk>"));
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->thumbnail().has_value());
  const auto image = load_image(*file->thumbnail());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 500u);
  // Degrees of latitude and longitude are drawn at the same scale: 0.03 by 0.05 degrees at 500
  // pixels wide gives 500 * 0.03 / 0.05 = 300 rows, with one row of tolerance for rounding.
  EXPECT_NEAR(image->height, 300u, 1);
  // The low limit for red accepts faint line pixels too, while black background fails it. The
  // factor 4 relies on the decoded picture having four channels, which it has even though the file
  // is opaque.
  const auto red = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* pixel = &image->pixels[(std::size_t{y} * image->width + x) * 4];
    return pixel[0] > 25 && pixel[1] < 15;
  };
  int bottom = 0;
  int top = 0;
  // Leaving out 50 columns at each side keeps the northward leg on the left edge out of both
  // counts. A line one pixel thick along the bottom would score 400, so more than 300 asks for a
  // nearly continuous one.
  for (std::uint32_t x = 50; x < 450; ++x) {
    for (std::uint32_t y = 0; y < 4; ++y) top += red(x, y) ? 1 : 0;
    for (std::uint32_t y = image->height - 4; y < image->height; ++y) bottom += red(x, y) ? 1 : 0;
  }
  EXPECT_GT(bottom, 300) << "the northern leg should run along the bottom";
  EXPECT_EQ(top, 0);
  // Opaque, on black: no alpha plane for other viewers to show as transparent.
  EXPECT_FALSE(read_avif(*file->thumbnail()).alpha);
  // The walk starts at the top left, runs down and then right, so the top right corner is plain
  // background. The small allowance covers rounding in the lossy encoding.
  const std::uint8_t* corner = &image->pixels[(std::size_t{image->width} - 1) * 4];  // top right
  EXPECT_LT(corner[0] + corner[1] + corner[2], 12);
  EXPECT_EQ(corner[3], 255);
}

// The second track lies about a degree away and would change the bounds, and so the shape of the
// picture, if it were counted. Comparing bytes relies on the encoder giving equal output for equal
// input.
TEST_F(TrackThumbnailTest, OnlyTheFirstTrackIsDrawn) {
  const std::string first = "<trk>" + segment({{45.0, 6.0}, {45.01, 6.02}}) + "</trk>";
  const std::string second = "<trk>" + segment({{46.0, 7.0}, {46.5, 7.5}}) + "</trk>";
  ASSERT_TRUE(render("one.gpx", gpx(first)));
  ASSERT_TRUE(render("two.gpx", gpx(first + second)));
  EXPECT_EQ(test::read_file(dir_ / "one.avif"), test::read_file(dir_ / "two.avif"));
}

// Three inputs with nothing to draw end differently. A route without a track succeeds with a
// warning and writes no file, a track of a single point fails with Svg, and malformed XML fails
// with Gpx.
TEST_F(TrackThumbnailTest, TracksWithoutLines) {
  {
    const LogCapture log;
    const auto file = render("route.gpx", gpx(R"(<rte><rtept lat="1" lon="2"/></rte>)"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_FALSE(file->thumbnail().has_value());
    EXPECT_FALSE(fs::exists(dir_ / "route.avif"));
    EXPECT_NE(
        log.text().find("warning: No track in GPX file `" + (dir_ / "route.gpx").native() + "`"),
        std::string::npos)
        << log.text();
  }
  const auto single = render("single.gpx", gpx("<trk>" + segment({{1, 2}}) + "</trk>"));
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().kind(), ErrorKind::Svg);
  const auto broken = render("broken.gpx", "<gpx><trk>");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Gpx);
}

// A long straight track east to west is 4 units high: its picture keeps one row instead of
// none.
TEST_F(TrackThumbnailTest, ThinTracksKeepOnePixel) {
  const auto file =
      render("line.gpx", gpx("<trk>" + segment({{45.0, 6.0}, {45.0, 6.5}}) + "</trk>"));
  ASSERT_TRUE(file) << file.error();
  // An AVIF cannot have a height of 0, so the height stops at 1 while the width is still scaled to
  // 500.
  const AvifInfo info = read_avif(dir_ / "line.avif");
  EXPECT_EQ(info.width, 500u);
  EXPECT_EQ(info.height, 1u);
}

}  // namespace
}  // namespace plimo
