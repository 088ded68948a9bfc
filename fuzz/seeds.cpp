// Writes the seed images of the EXIF target into the directory named by the first argument:
// JPEG and PNG files with the EXIF, GPS, XMP and IPTC tags the reader looks for.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/media_fixtures.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: plimo_fuzz_seeds DIRECTORY\n", stderr);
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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plimo_fuzz_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
