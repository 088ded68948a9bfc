/*
 * Checks the loaders that turn a path and an optional size into RGBA pixels or an error text. The
 * default loader reads files that the tests write into a temporary folder, among them AVIF images
 * made here with libavif. The remembering wrapper is tested apart, around a loader that counts its
 * calls.
 */
#include "tui/picture.hpp"

#include <avif/avif.h>
#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo::cli::tui {
namespace {

// An AVIF file of flat colour, written with libavif.
void write_avif(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                std::array<std::uint8_t, 3> colour) {
  avifImage* image = avifImageCreate(width, height, 8, AVIF_PIXEL_FORMAT_YUV444);
  avifRGBImage rgb{};
  avifRGBImageSetDefaults(&rgb, image);
  // Has to follow the defaults, which would set the format again, and precede the allocation,
  // which sizes the rows by it. Three bytes a pixel give the x * 3 below.
  rgb.format = AVIF_RGB_FORMAT_RGB;
  avifRGBImageAllocatePixels(&rgb);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::copy(colour.begin(), colour.end(), rgb.pixels + y * rgb.rowBytes + x * 3);
    }
  }
  ASSERT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
  avifEncoder* encoder = avifEncoderCreate();
  // Quantizer 0 is the best quality, so the decoded colour stays close to the one written.
  encoder->minQuantizer = encoder->maxQuantizer = 0;
  encoder->speed = 10;
  avifRWData output = AVIF_DATA_EMPTY;
  ASSERT_EQ(avifEncoderWrite(encoder, image, &output), AVIF_RESULT_OK);
  test::write_file(path, std::string_view(reinterpret_cast<const char*>(output.data), output.size));
  avifRWDataFree(&output);
  avifEncoderDestroy(encoder);
  avifRGBImageFreePixels(&rgb);
  avifImageDestroy(image);
}

TEST(PictureLoader, DecodesAvifThumbnails) {
  test::TempDir dir;
  write_avif(dir / "a.avif", 6, 4, {200, 30, 40});
  const PictureLoader load = default_picture_loader();
  const PictureResult picture = load(Utf8Path(dir / "a.avif"), std::nullopt);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 6u);
  EXPECT_EQ(picture->height, 4u);
  ASSERT_EQ(picture->rgba.size(), 6u * 4 * 4);
  // The way through YUV and back rounds the channels, so a difference of up to 4 is accepted.
  EXPECT_NEAR(picture->rgba[0], 200, 4);
  EXPECT_NEAR(picture->rgba[1], 30, 4);
  EXPECT_NEAR(picture->rgba[2], 40, 4);
  EXPECT_EQ(picture->rgba[3], 255);
}

TEST(PictureLoader, SaysWhyThereIsNoPicture) {
  test::TempDir dir;
  test::write_file(dir / "broken.avif", "not an AVIF file at all");
  test::write_file(dir / "a.jpg", "\xff\xd8\xff");
  const PictureLoader load = default_picture_loader();
  const auto broken = load(Utf8Path(dir / "broken.avif"), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
  EXPECT_FALSE(load(Utf8Path(dir / "missing.avif"), std::nullopt));
  const auto cut = load(Utf8Path(dir / "a.jpg"), PixelSize{100, 100});
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("Error when using image"), std::string::npos) << cut.error();
}

TEST(PictureLoader, FullPicturesAreScaledToFit) {
  test::TempDir dir;
  test::write_jpeg(dir / "photo.jpg", 400, 300);
  // 400 × 300 has to shrink by 4 to fit the width, which makes the height 75: the shape is kept.
  const PictureResult picture =
      default_picture_loader()(Utf8Path(dir / "photo.jpg"), PixelSize{100, 100});
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 100u);
  EXPECT_EQ(picture->height, 75u);
  EXPECT_EQ(picture->rgba.size(), 100u * 75 * 4);
}

TEST(PictureLoader, RemembersTheLastPictureOnly) {
  int loads = 0;
  const PictureLoader load =
      remembering([&loads](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
        ++loads;
        return Picture{1, 1, {0, 0, 0, 255}};
      });
  (void)load("/a", std::nullopt);
  (void)load("/a", std::nullopt);
  EXPECT_EQ(loads, 1);
  (void)load("/a", PixelSize{10, 10});
  (void)load("/b", std::nullopt);
  (void)load("/a", std::nullopt);
  // The size is part of the key, so the call with 10 × 10 loads again (2), as does the other path
  // (3). By then the first picture has been replaced, and asking for it once more is the fourth
  // load.
  EXPECT_EQ(loads, 4);
}

}  // namespace
}  // namespace plimo::cli::tui
