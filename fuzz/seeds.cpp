// Writes the seed images of the EXIF target into the directory named by the first argument:
// JPEG and PNG files with the EXIF, GPS, XMP and IPTC tags the reader looks for, and the
// containers whose tags are found by our own walk of their boxes (HEIF with EXIF or XMP items,
// CR3's TIFF blocks, a HEIF of deeply nested boxes) and a TIFF with EXIF and GPS directories.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/container_fixtures.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: plimo_fuzz_seeds DIRECTORY [PICTURE_DIRECTORY]\n", stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  using plimo::test::ExifTags;
  const fs::path directory = argv[1];
  try {
    fs::create_directories(directory);
    const ExifTags full{"2021:07:04 10:00:00", ExifTags::Gps{48.8584, 2.2945, 35.0}, "1"};
    const plimo::test::OtherTags others = {
        {"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"},
        {"Xmp.exif.GPSLatitude", "48,51.504N"},
        {"Xmp.exif.GPSLongitude", "2,17,40.2E"},
        {"Xmp.photoshop.DateCreated", "2019-05-06T07:08:09+02:00"},
        {"Iptc.Application2.DateCreated", "2018-01-02"},
        {"Iptc.Application2.TimeCreated", "10:11:12+01:00"},
        {"Exif.Image.DateTime", "2017:03:04 05:06:07"}};
    plimo::test::write_jpeg(directory / "plain.jpg", 8, 8);
    plimo::test::write_jpeg(directory / "tagged.jpg", 16, 8);
    plimo::test::tag_image(directory / "tagged.jpg", full);
    plimo::test::write_jpeg(directory / "other-dates.jpg", 8, 16);
    plimo::test::tag_image(directory / "other-dates.jpg", ExifTags{}, others);
    plimo::test::write_png(directory / "plain.png", 8, 8);
    plimo::test::write_png(directory / "tagged.png", 8, 8);
    plimo::test::tag_image(directory / "tagged.png", full);
    if (argc == 3) {
      const fs::path pictures = argv[2];
      fs::create_directories(pictures);
      plimo::test::write_file(pictures / "progressive-20000.jpg",
                              plimo::test::progressive_jpeg_claiming(20000, 20000));
      plimo::test::write_file(pictures / "gray-23170.png",
                              plimo::test::gray_png_claiming(23170, 23170));
      plimo::test::write_file(pictures / "text.png",
                              plimo::test::png_with_text(8, 8, 3, 1'000'000));
    }

    namespace test = plimo::test;
    const std::string tiff = test::tagged_tiff(64);
    test::write_file(directory / "tagged.tif", tiff);
    test::write_file(directory / "j2ki.heif",
                     test::heif_file("j2ki", "mif1j2ki", "j2k1", tiff, test::Place::ItemData));
    test::write_file(directory / "mdat.heic",
                     test::heif_file("heic", "mif1heic", "hvc1", tiff, test::Place::MediaData));
    test::write_file(directory / "xmp.avif",
                     test::heif_file("avif", "avifmif1", "av01", test::xmp_create_date(),
                                     test::Place::ItemData));
    test::write_file(directory / "canon.cr3", test::cr3_file());
    test::write_jpeg(directory / "preview.jpg", 16, 8);
    const std::string jpeg = test::read_file(directory / "preview.jpg");
    test::write_file(directory / "pictures.cr3", test::cr3_with_pictures(jpeg, jpeg, jpeg.size()));
    test::write_file(directory / "nested.heic", test::nested_heif(2000));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plimo_fuzz_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
