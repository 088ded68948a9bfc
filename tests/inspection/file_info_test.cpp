#include "media/file_info.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "media/containers/container.hpp"
#include "media/containers/quicktime.hpp"
#include "media/dates.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/header_size.hpp"
#include "support/container_fixtures.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;
using containers::parse_iso6709;
using containers::read_container;
using containers::read_quicktime;
using tags::header_size;
using tags::parse_xmp_coordinate;
using tags::read_image_metadata;

DateTime at(year_month_day date, int hour = 0, int minute = 0, int second = 0) {
  return make_date_time(date, hours(hour), minutes(minute), seconds(second));
}

TEST(NameDateTest, DatesAtTheStartOfNames) {
  struct Case {
    const char* stem;
    std::optional<DateTime> time;
    const char* name;
  };

  const Case cases[] = {
      {"2023-05-12 14.30.15 Holiday", at(2023y / 5 / 12, 14, 30, 15), "Holiday"},
      {"20230512 143015", at(2023y / 5 / 12, 14, 30, 15), ""},
      {"20230512143015", at(2023y / 5 / 12, 14, 30, 15), ""},
      {"2023:05:12 14:30:15 x", at(2023y / 5 / 12, 14, 30, 15), "x"},
      {"20230512_143015", at(2023y / 5 / 12), "_143015"},
      {"2023-05-12 - Trip", at(2023y / 5 / 12), "Trip"},
      {"2023-05-12 --  - Trip", at(2023y / 5 / 12), "- Trip"},  // one run of dashes only
      {"2023é05é12 x", at(2023y / 5 / 12), "x"},  // the separator is any one character
      {"IMG_20230512_143015", std::nullopt, "IMG_20230512_143015"},
      {"2023-02-30 Party", std::nullopt, "2023-02-30 Party"},
      {"2023-05-12 25.00.00 x", std::nullopt, "2023-05-12 25.00.00 x"},
      {"2023-05-12 14.61.00 x", std::nullopt, "2023-05-12 14.61.00 x"},
      {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa3-05-12 x", std::nullopt,
       "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa3-05-12 x"},  // Arabic-Indic digits are no date
      {"2023-05-12\u00a0-\u3000Trip", at(2023y / 5 / 12), "Trip"},  // Unicode white space
      {"2023-05-12\u2003x", at(2023y / 5 / 12), "x"},
      {"2023-05-12\u200bx", at(2023y / 5 / 12), "\u200bx"},  // a zero-width space is not white
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const NameDate result = date_from_name(c.stem);
    EXPECT_EQ(result.time, c.time);
    EXPECT_EQ(result.name, c.name);
  }
}

TEST(NameDateTest, ExifDateFormat) {
  EXPECT_EQ(parse_exif_date_time("2021:07:04 10:00:00"), at(2021y / 7 / 4, 10));
  for (const char* bad : {"", "2021:07:04", "2021-07-04 10:00:00", "2021:13:04 10:00:00",
                          "2021:02:29 10:00:00", "2021:07:04 24:00:00", "0000:00:00 00:00:00",
                          "2021:07:04 10:00:00 trailing", "    :  :     :  :  "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_exif_date_time(bad), std::nullopt);
  }
}

class FileInfoTest : public testing::Test {
 protected:
  test::TempDir dir_;

  file::Datas info(const fs::path& path) {
    auto result = get_files_info(path);
    EXPECT_TRUE(result) << result.error().to_debug_string();
    return result ? *result : file::Datas{};
  }
};

TEST_F(FileInfoTest, JpegTagsAndNameRules) {
  const fs::path beach = dir_ / "2020-01-01 Beach.jpg";
  test::write_jpeg(beach, 64, 48);
  test::tag_image(
      beach, {"2021:07:04 10:00:00", test::ExifTags::Gps{48.8584, 2.2945, 35.0}, std::nullopt});
  const file::Datas datas = info(beach);
  EXPECT_EQ(datas.id, -1);
  EXPECT_EQ(datas.filename, beach);
  EXPECT_EQ(datas.time, at(2021y / 7 / 4, 10));  // EXIF wins over the name ...
  EXPECT_EQ(datas.name, "Beach");                // ... which loses its date all the same
  EXPECT_EQ(datas.typ, Type::Image);
  EXPECT_EQ(datas.resolution, (Resolution{64, 48}));
  ASSERT_TRUE(datas.position);
  EXPECT_NEAR(datas.position->x, 48.8584, 1e-3);
  EXPECT_NEAR(datas.position->y, 2.2945, 1e-3);
  EXPECT_FALSE(datas.duration);
}

TEST_F(FileInfoTest, GpsWithoutAltitudeAndPanoramas) {
  const fs::path pano = dir_ / "pano.jpg";
  test::write_jpeg(pano, 80, 20);
  test::tag_image(pano, {std::nullopt, test::ExifTags::Gps{-33.8568, 151.2153, std::nullopt}, "1"});
  const file::Datas datas = info(pano);
  EXPECT_EQ(datas.typ, Type::PanoramicImage);
  ASSERT_TRUE(datas.position);
  EXPECT_NEAR(datas.position->x, -33.8568, 1e-3);
  EXPECT_NEAR(datas.position->y, 151.2153, 1e-3);

  const fs::path other = dir_ / "other.jpg";
  test::write_jpeg(other, 8, 8);
  test::tag_image(other, {std::nullopt, std::nullopt, "0"});
  EXPECT_EQ(info(other).typ, Type::Image);
}

TEST(NameDateTest, IsoDatesAsXmpAndIptcWriteThem) {
  EXPECT_EQ(parse_iso_date_time("2021-07-04T10:00:00"), at(2021y / 7 / 4, 10));
  EXPECT_EQ(parse_iso_date_time("2021-07-04T10:00:00.25+02:00"), at(2021y / 7 / 4, 10));
  EXPECT_EQ(parse_iso_date_time("2021-07-04 10:11:12Z"), at(2021y / 7 / 4, 10, 11, 12));
  EXPECT_EQ(parse_iso_date_time("2021-07-04T10:11-0500"), at(2021y / 7 / 4, 10, 11));
  EXPECT_EQ(parse_iso_date_time("2021-07-04"), at(2021y / 7 / 4));
  for (const char* bad : {"", "2021", "2021-07", "2021-02-30", "2021-07-04T25:00", "2021:07:04",
                          "2021-07-04T10", "2021-07-04T10:00:00 later", "2021-07-04T10:00+2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_iso_date_time(bad), std::nullopt);
  }
}

// Years before 100 are what unset clocks and two-digit years give: no date, whichever text
// carries them. Other years outside the stored range are clamped to its ends.
TEST(NameDateTest, EarlyYears) {
  for (const char* bad : {"0000:01:01 00:00:00", "0020:03:10 15:04:43", "0099:12:31 23:59:59"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_exif_date_time(bad), std::nullopt);
  }
  for (const char* bad : {"0000-01-01", "0020-03-10 15:04:43", "0099-12-31T23:59:59Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_iso_date_time(bad), std::nullopt);
  }
  EXPECT_EQ(date_from_name("0020-03-10 15.04.43 x").time, std::nullopt);
  EXPECT_EQ(date_from_name("00200310 x").time, std::nullopt);
  EXPECT_EQ(parse_exif_date_time("0100:01:01 00:00:00"), DateTime::min());
  EXPECT_EQ(parse_iso_date_time("1500-06-01"), DateTime::min());
  EXPECT_EQ(date_from_name("9999-12-31 x").time, DateTime::max());
}

TEST(NameDateTest, XmpCoordinates) {
  EXPECT_NEAR(*parse_xmp_coordinate("48,51.504N"), 48.8584, 1e-9);
  EXPECT_NEAR(*parse_xmp_coordinate("2,17,40.2W"), -(2 + 17 / 60.0 + 40.2 / 3600), 1e-9);
  for (const char* bad : {"", "48N", "48,61N", "48,51.5", "48,51.5X", "-48,51N", "a,b N"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_xmp_coordinate(bad), std::nullopt);
  }
}

TEST_F(FileInfoTest, DatesAndPositionsFromOtherTags) {
  using Tags = test::OtherTags;

  struct Case {
    const char* name;
    Tags tags;
    DateTime time;
  };

  const Case cases[] = {
      {"ifd0.jpg", {{"Exif.Image.DateTime", "2011:01:01 01:01:01"}}, at(2011y / 1 / 1, 1, 1, 1)},
      {"digitized.jpg",
       {{"Exif.Image.DateTime", "2011:01:01 01:01:01"},
        {"Exif.Photo.DateTimeDigitized", "2012:02:02 02:02:02"}},
       at(2012y / 2 / 2, 2, 2, 2)},
      {"photoshop before xmp.jpg",
       {{"Xmp.xmp.CreateDate", "2013-03-03T03:03:03+01:00"},
        {"Xmp.photoshop.DateCreated", "2014-04-04T04:04:04"}},
       at(2014y / 4 / 4, 4, 4, 4)},
      // A date without a time of day ranks after every tag with a time, IFD0's included.
      {"xmp.jpg",
       {{"Xmp.xmp.CreateDate", "2013-03-03T03:03:03+01:00"},
        {"Xmp.photoshop.DateCreated", "2014-04-04"}},
       at(2013y / 3 / 3, 3, 3, 3)},
      {"iptc date alone.jpg",
       {{"Iptc.Application2.DateCreated", "2015-05-05"},
        {"Exif.Image.DateTime", "2011:01:01 08:07:49"}},
       at(2011y / 1 / 1, 8, 7, 49)},
      {"xmp date alone.jpg",
       {{"Xmp.photoshop.DateCreated", "2014-04-04"},
        {"Exif.Image.DateTime", "2011:01:01 08:07:49"}},
       at(2011y / 1 / 1, 8, 7, 49)},
      {"dates alone.jpg",
       {{"Xmp.photoshop.DateCreated", "2014-04-04"},
        {"Iptc.Application2.DateCreated", "2015-05-05"}},
       at(2014y / 4 / 4)},
      {"only a date.jpg", {{"Iptc.Application2.DateCreated", "2015-05-05"}}, at(2015y / 5 / 5)},
      {"iptc.jpg",
       {{"Iptc.Application2.DateCreated", "2015-05-05"},
        {"Iptc.Application2.TimeCreated", "05:05:05+02:00"}},
       at(2015y / 5 / 5, 5, 5, 5)},
      {"2016-06-06 name wins.jpg",
       {{"Exif.Image.DateTime", "2011:01:01 01:01:01"}},
       at(2016y / 6 / 6)},
      {"original wins.jpg",
       {{"Exif.Photo.DateTimeOriginal", "2017:07:07 07:07:07"},
        {"Exif.Photo.DateTimeDigitized", "2012:02:02 02:02:02"}},
       at(2017y / 7 / 7, 7, 7, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    test::write_jpeg(path, 8, 8);
    test::tag_image(path, {std::nullopt, std::nullopt, std::nullopt}, c.tags);
    EXPECT_EQ(info(path).time, c.time);
  }

  const fs::path xmp_gps = dir_ / "xmp-gps.jpg";
  test::write_jpeg(xmp_gps, 8, 8);
  test::tag_image(xmp_gps, {std::nullopt, std::nullopt, std::nullopt},
                  {{"Xmp.exif.GPSLatitude", "48,51.504N"}, {"Xmp.exif.GPSLongitude", "2,17.67E"}});
  const auto position = info(xmp_gps).position;
  ASSERT_TRUE(position);
  EXPECT_NEAR(position->x, 48.8584, 1e-6);
  EXPECT_NEAR(position->y, 2.2945, 1e-6);
}

// exiv2 reads XMP from every format it opens, each in its own way (a PSD keeps its packet among
// its image resources, a PNG in a text chunk, a TIFF in a tag, a JPEG 2000 file in a box): an
// XMP date with a time comes before IFD0's in each of them.
TEST_F(FileInfoTest, XmpDatesFromEveryFormat) {
  const auto ffmpeg_picture = [this](const std::string& name) -> std::optional<fs::path> {
    if (!test::has_program("ffmpeg")) return std::nullopt;
    const fs::path path = dir_ / name;
    std::vector<std::string> command = {"ffmpeg",    "-nostdin", "-loglevel", "error",
                                        "-f",        "lavfi",    "-i",        "testsrc=size=16x8",
                                        "-frames:v", "1"};
    if (path.extension() == ".jp2") {
      command.insert(command.end(), {"-c:v", "jpeg2000", "-format", "jp2", "-pix_fmt", "rgb24"});
    }
    command.push_back(path.native());
    const auto made = test::run_process(command);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  };
  // A Photoshop file of 16x8 RGB pixels with empty colour, resource and layer sections; exiv2
  // wants a few bytes after them.
  const auto photoshop = [this](const std::string& name) -> std::optional<fs::path> {
    const fs::path path = dir_ / name;
    const std::string header = "8BPS"s + test::be(1, 2) + std::string(6, '\0') + test::be(3, 2) +
                               test::be(8, 4) + test::be(16, 4) + test::be(8, 2) + test::be(3, 2);
    test::write_file(path, header + std::string(12, '\0') + test::be(0, 2) +
                               std::string(3 * 16 * 8, '\x80') + std::string(64, '\0'));
    return path;
  };

  struct Case {
    const char* name;
    std::function<std::optional<fs::path>(const std::string&)> make;
  };

  const Case cases[] = {
      {"picture.jpg",
       [this](const std::string& name) -> std::optional<fs::path> {
         test::write_jpeg(dir_ / name, 16, 8);
         return dir_ / name;
       }},
      {"picture.png",
       [this](const std::string& name) -> std::optional<fs::path> {
         test::write_png(dir_ / name, 16, 8);
         return dir_ / name;
       }},
      {"picture.tif", ffmpeg_picture},
      {"picture.webp", ffmpeg_picture},
      {"picture.psd", photoshop},
      {"picture.jp2", ffmpeg_picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.make(c.name);
    if (!path) continue;
    test::tag_image(*path, {std::nullopt, std::nullopt, std::nullopt},
                    {{"Exif.Image.DateTime", "2009:11:10 21:41:02"},
                     {"Xmp.xmp.CreateDate", "2009-11-10T21:35:33"}});
    const file::Datas datas = info(*path);
    EXPECT_EQ(datas.typ, Type::Image);
    EXPECT_EQ(datas.time, at(2009y / 11 / 10, 21, 35, 33));
    EXPECT_EQ(datas.resolution, (Resolution{16, 8}));
  }
}

TEST(HeaderSizeTest, SizesThatHeadersStatePlainly) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<Resolution> size;
  };

  const auto le16 = [](int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  const auto le32 = [&](int v) { return le16(v & 0xFFFF) + le16(v >> 16 & 0xFFFF); };
  const std::string bmp = "BM" + std::string(12, '\0') + le32(40);
  const std::string big_tiff_entries =
      le16(256) + le16(4) + le32(1) + le32(0) + le32(6000) + le32(0) +              // width, LONG
      le16(257) + le16(3) + le32(1) + le32(0) + le16(4000) + std::string(6, '\0');  // height
  const Case cases[] = {
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x01\x00\x00\x00\x00\xC0"s,
       Resolution{256, 192}},
      {"png of size zero", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s + std::string(8, '\0'),
       std::nullopt},
      {"gif", "GIF89a" + le16(320) + le16(200), Resolution{320, 200}},
      {"bmp bottom-up", bmp + le32(640) + le32(480), Resolution{640, 480}},
      {"bmp top-down", bmp + le32(640) + le32(-480), Resolution{640, 480}},
      {"icon of 256", "\x00\x00\x01\x00\x01\x00\x00\x00"s, Resolution{256, 256}},
      {"icon of 48", "\x00\x00\x01\x00\x02\x00\x30\x30"s, Resolution{48, 48}},
      {"jpeg xl small", "\xFF\x0A\x0B\x0E"s, Resolution{64, 48}},
      {"jpeg xl by ratio", "\xFF\x0A\x6A\x17\x03"s, Resolution{1000, 750}},
      {"jpeg xl large", "\xFF\x0A\x18\x03\xDF\x22\x02"s, Resolution{70000, 100}},
      {"jpeg xl cut short", "\xFF\x0A\x18"s, std::nullopt},
      {"big tiff",
       "II+\x00\x08\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00"s + le32(2) + le32(0) +
           big_tiff_entries,
       Resolution{6000, 4000}},
      {"big tiff directory elsewhere", "II+\x00\x08\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00"s,
       std::nullopt},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_size(c.head), c.size);
  }
}

TEST_F(FileInfoTest, HeicPhotosKeepTheirTagsAndTheirCodedSize) {
  if (!test::has_program("heif-enc")) GTEST_SKIP() << "heif-enc is needed";
  const fs::path source = dir_ / "source.jpg";
  test::write_jpeg(source, 300, 200);
  // The EXIF size of a real phone photo may be that of the original, not of the coded image.
  test::tag_image(source,
                  {"2021:07:04 10:00:00", test::ExifTags::Gps{48.8584, 2.2945, 35.0}, std::nullopt},
                  {{"Exif.Photo.PixelXDimension", "6000"}, {"Exif.Photo.PixelYDimension", "4000"}});
  const fs::path heic = dir_ / "photo.heic";
  const auto made =
      test::run_process({"heif-enc", "-q", "50", "-o", heic.native(), source.native()});
  ASSERT_EQ(made.status, 0) << made.err;
  const file::Datas datas = info(heic);
  EXPECT_EQ(datas.typ, Type::Image);
  EXPECT_EQ(datas.time, at(2021y / 7 / 4, 10));
  ASSERT_TRUE(datas.position);
  EXPECT_NEAR(datas.position->x, 48.8584, 1e-3);
  EXPECT_EQ(datas.resolution, (Resolution{300, 200}));
}

// A Panasonic raw file states its sensor (3724x2754); the picture is what lies inside the
// sensor's borders (3648x2736).
TEST_F(FileInfoTest, PanasonicRawSizeIsInsideTheSensorBorders) {
  // The main directory of an RW2 file: sensor width and height (tags 2 and 3), then its top,
  // left, bottom and right borders (4 to 7), as 16-bit values.
  const auto rw2 = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    std::string raw("IIU\0\x08\0\0\0", 8);
    const auto put = [&raw](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) raw += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& [tag, value] : entries) {
      put(tag, 2);
      put(3, 2);
      put(1, 4);
      put(value, 4);
    }
    put(0, 4);
    return raw;
  };

  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    Resolution resolution;
  };

  const Case cases[] = {
      {"borders.rw2",
       {{0x02, 3724}, {0x03, 2754}, {0x04, 8}, {0x05, 36}, {0x06, 2744}, {0x07, 3684}},
       {3648, 2736}},
      {"no borders.rw2", {{0x02, 3724}, {0x03, 2754}}, {3724, 2754}},
      {"right border missing.rw2",
       {{0x02, 3724}, {0x03, 2754}, {0x04, 8}, {0x05, 36}, {0x06, 2744}},
       {3724, 2754}},
      {"borders crossed.rw2",
       {{0x02, 3724}, {0x03, 2754}, {0x04, 8}, {0x05, 3684}, {0x06, 2744}, {0x07, 36}},
       {3724, 2754}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir_ / c.name, rw2(c.entries));
    const file::Datas datas = info(dir_ / c.name);
    EXPECT_EQ(datas.typ, Type::Image);
    EXPECT_EQ(datas.resolution, c.resolution);
  }
}

TEST_F(FileInfoTest, IconsTakeTheirSizeFromTheirHeader) {
  const std::string icon = "\x00\x00\x01\x00\x01\x00\x20\x20"s + std::string(64, '\0');
  test::write_file(dir_ / "favicon.ico", icon);
  const file::Datas datas = info(dir_ / "favicon.ico");
  EXPECT_EQ(datas.typ, Type::Image);
  EXPECT_EQ(datas.resolution, (Resolution{32, 32}));
}

TEST_F(FileInfoTest, FileTimeWhenNothingElseGivesADate) {
  const fs::path png = dir_ / "IMG_20230512_143015.png";
  test::write_png(png, 10, 7);
  const auto before = floor<seconds>(system_clock::now()) - seconds(5);
  const file::Datas datas = info(png);
  EXPECT_EQ(datas.name, "IMG_20230512_143015");
  EXPECT_EQ(datas.resolution, (Resolution{10, 7}));
  EXPECT_FALSE(datas.position);
  EXPECT_GE(datas.time.time_since_epoch(), before.time_since_epoch());
}

TEST_F(FileInfoTest, ACopyThatKeptItsTimesKeepsItsOldDate) {
  // What `cp -p` leaves: a file made now whose modification time is that of the original.
  const fs::path copy = dir_ / "copy.png";
  test::write_png(copy, 4, 4);
  const auto old = file_clock::now() - hours(24 * 365 * 3);
  fs::last_write_time(copy, old);
  const auto expected = floor<seconds>(file_clock::to_sys(old));
  EXPECT_EQ(floor<seconds>(info(copy).time).time_since_epoch(), expected.time_since_epoch());
}

TEST_F(FileInfoTest, UnreadableImageMetadataStillCatalogues) {
  const fs::path broken = dir_ / "20230512_143015.jpg";
  // A JPEG start followed by junk: the sniffer sees a JPEG, gexiv2 cannot read it.
  test::write_file(broken, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, 'x'));
  const file::Datas datas = info(broken);
  EXPECT_EQ(datas.typ, Type::Image);
  EXPECT_FALSE(datas.position);
  EXPECT_FALSE(datas.resolution);
  EXPECT_EQ(datas.time, at(2023y / 5 / 12));
  EXPECT_EQ(datas.name, "_143015");
}

TEST_F(FileInfoTest, GpxTracks) {
  const fs::path track = dir_ / "2019-01-01 walk.gpx";
  test::write_file(track, R"(<?xml version="1.0"?>
<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk>
<trkseg><trkpt lat="48.85" lon="2.35"><time>2023-05-12T10:00:00+02:00</time></trkpt></trkseg>
<trkseg><trkpt lat="48.86" lon="2.36"><time>2023-05-12T09:00:30Z</time></trkpt></trkseg>
</trk></gpx>)");
  const file::Datas datas = info(track);
  EXPECT_EQ(datas.typ, Type::Gpx);
  // The track's start wins over the name, as the wall clock of Paris, UTC+2 in May.
  EXPECT_EQ(datas.time, at(2023y / 5 / 12, 10));
  EXPECT_EQ(datas.name, "walk");
  EXPECT_EQ(datas.duration, minutes(60) + seconds(30));
  ASSERT_TRUE(datas.position);
  EXPECT_DOUBLE_EQ(datas.position->x, 48.85);

  const fs::path untimed = dir_ / "2019-01-01 untimed.gpx";
  test::write_file(untimed,
                   R"(<gpx><trk><trkseg><trkpt lat="1.5" lon="2.5"/></trkseg></trk></gpx>)");
  const file::Datas plain = info(untimed);
  EXPECT_EQ(plain.time, at(2019y / 1 / 1));
  EXPECT_FALSE(plain.duration);
  EXPECT_EQ(plain.position, (Point{1.5, 2.5}));

  const fs::path broken = dir_ / "broken.gpx";
  test::write_file(broken, "<gpx><trk><trkseg><trkpt lat=");
  auto failed = get_files_info(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Gpx);
}

// A track's points carry UTC times; the track is dated by the wall clock where it starts, as a
// clip taken there at the same instant is.
TEST_F(FileInfoTest, GpxTracksAreDatedByTheWallClockAtTheirFirstPoint) {
  struct Case {
    const char* name;
    const char* point;  // the first point: its latitude, longitude and time
    DateTime local;
  };

  const Case cases[] = {
      {"tokyo", R"(lat="35.6895" lon="139.6917"><time>2023-05-12T01:00:00Z)",
       at(2023y / 5 / 12, 10)},
      {"new-york-winter", R"(lat="40.7128" lon="-74.0060"><time>2023-01-15T15:00:00Z)",
       at(2023y / 1 / 15, 10)},
      {"new-york-summer", R"(lat="40.7128" lon="-74.0060"><time>2023-07-01T15:00:00Z)",
       at(2023y / 7 / 1, 11)},
      {"paris", R"(lat="48.85" lon="2.35"><time>2023-05-12T08:00:00Z)", at(2023y / 5 / 12, 10)},
      // The offset a file writes only says which instant it is.
      {"paris-offset", R"(lat="48.85" lon="2.35"><time>2023-05-12T17:00:00+09:00)",
       at(2023y / 5 / 12, 10)},
      // Auckland is thirteen hours ahead in its summer: the next day.
      {"auckland", R"(lat="-36.8485" lon="174.7633"><time>2023-01-01T20:00:00Z)",
       at(2023y / 1 / 2, 9)},
      // At sea, the nautical zone: two hours behind at 30 degrees west.
      {"atlantic", R"(lat="0" lon="-30"><time>2023-05-12T12:00:00Z)", at(2023y / 5 / 12, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path track = dir_ / (std::string(c.name) + ".gpx");
    test::write_file(track, std::string(R"(<gpx version="1.1"><trk><trkseg><trkpt )") + c.point +
                                "</time></trkpt></trkseg></trk></gpx>");
    const file::Datas datas = info(track);
    EXPECT_EQ(datas.typ, Type::Gpx);
    EXPECT_EQ(datas.time, c.local);
  }
}

TEST_F(FileInfoTest, MissingFilesAndNonMediaAreErrors) {
  auto missing = get_files_info(dir_ / "gone.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  test::write_file(dir_ / "notes.txt", "just words");
  EXPECT_FALSE(get_files_info(dir_ / "notes.txt"));
}

// Bytes from a hex text, for the smallest files that show a fault.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST_F(FileInfoTest, FilesThatMakeExiv2ThrowAreImagesWithNothingElse) {
  // exiv2 throws std::overflow_error on the first and std::length_error on the second; neither
  // may leave the inspection. The third would hold it for hours.
  const std::pair<const char*, std::string> cases[] = {
      {"20230512 overflow.webp", from_hex("52494646feffffff5745425000000000")},
      {"20230512 length.jp2",
       from_hex("0000000c6a5020200d0a870a0000000166747970") + std::string(60, '\0')},
      // Found by fuzzing: sniffed as a CR3 photo, its first box claims four billion bytes, for
      // which exiv2's video reader loops for hours.
      {"20230512 long box.cr3",
       from_hex("efbbbf0a66747970050a4cffffffffffffffffffc4000000ffff47ffff5dffff"
                "ffffffffffffffffff4343434343434343434343000000206674797063727820"
                "6176696600000000617643434343434343434343432b2b2bffffffffffffffff"
                "caffffffffffffffffffffffffffffffffffff00000100ffffffffffffffffff"
                "ffffffffffffffffff434343")},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    test::write_file(dir_ / name, content);
    const file::Datas datas = info(dir_ / name);
    EXPECT_EQ(datas.typ, Type::Image);
    EXPECT_EQ(datas.time, at(2023y / 5 / 12));
    EXPECT_FALSE(datas.position);
    EXPECT_FALSE(datas.resolution);
  }
}

// Found by fuzzing the EXIF step: exiv2's QuickTime reader reads past its buffer on this movie
// atom; gexiv2 never sees a file that starts like a movie.
TEST_F(FileInfoTest, Exiv2NeverReadsMovieAtoms) {
  const fs::path movie = dir_ / "atom.jpg";
  test::write_file(movie, from_hex("0000000a706e6f74bf3a0000000a50667470") +
                              std::string(107, '\0') +
                              from_hex("2f746d00000a00000a506656565656565656567400"));
  const auto metadata = read_image_metadata(movie);
  ASSERT_TRUE(metadata);
  EXPECT_FALSE(*metadata);
}

TEST_F(FileInfoTest, TracksThatAreNotRegularFilesAreRefusedWithoutReading) {
  // A FIFO without writer would block for ever, /dev/zero would fill the memory, and a sparse
  // file above the ceiling is not read at all.
  ASSERT_EQ(mkfifo((dir_ / "fifo.gpx").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.gpx");
  {
    test::write_file(dir_ / "huge.gpx", "<gpx>");
    fs::resize_file(dir_ / "huge.gpx", (std::uintmax_t{512} << 20U) + 1);
  }
  for (const char* name : {"fifo.gpx", "zero.gpx", "huge.gpx"}) {
    SCOPED_TRACE(name);
    auto result = get_files_info(dir_ / name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  }
}

TEST_F(FileInfoTest, ImpossiblePositionsAndSizesAreAbsent) {
  // A PNG header may claim any width; 0xFFFFFFFF does not fit a stored size.
  const fs::path wide = dir_ / "wide.png";
  test::write_png(wide, 4, 4);
  std::string bytes = test::read_file(wide);
  bytes.replace(16, 4, std::string(4, '\xFF'));  // IHDR width
  test::write_file(wide, bytes);
  EXPECT_FALSE(info(wide).resolution);

  const std::pair<double, double> positions[] = {{91, 10}, {-90.5, 10}, {10, 180.5}, {10, -181}};
  for (const auto& [latitude, longitude] : positions) {
    SCOPED_TRACE(testing::Message() << latitude << "," << longitude);
    const fs::path far = dir_ / "far.jpg";
    test::write_jpeg(far, 8, 8);
    test::tag_image(far, {std::nullopt, test::ExifTags::Gps{latitude, longitude, 1.0}, {}});
    const file::Datas datas = info(far);
    EXPECT_FALSE(datas.position);
    EXPECT_EQ(datas.resolution, (Resolution{8, 8}));
  }

  // A playing time of more than ten years is damage: the catalogue would refuse it as a row.
  const fs::path endless = dir_ / "endless.gpx";
  test::write_file(endless, R"(<gpx><trk><trkseg>
<trkpt lat="1" lon="2"><time>2000-01-01T00:00:00Z</time></trkpt>
<trkpt lat="1" lon="2"><time>2030-01-01T00:00:00Z</time></trkpt></trkseg></trk></gpx>)");
  const file::Datas track = info(endless);
  EXPECT_FALSE(track.duration);
  EXPECT_EQ(track.position, (Point{1, 2}));
}

class MatroskaInfoTest : public FileInfoTest {
 protected:
  void SetUp() override {
    if (!test::has_program("ffmpeg") || !test::has_program("mkvpropedit")) {
      GTEST_SKIP() << "ffmpeg and mkvpropedit are needed";
    }
  }

  fs::path make_video(const std::string& name, const std::string& location) {
    const fs::path path = dir_ / name;
    auto made = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                   "-i", "testsrc=size=64x48:rate=5", "-t", "1", "-c:v", "libvpx",
                                   path.native()});
    EXPECT_EQ(made.status, 0) << made.err;
    std::vector<std::string> edit = {
        "mkvpropedit", "-q", path.native(), "--edit", "info", "--set", "date=2020-07-01T10:00:00Z"};
    if (!location.empty()) {
      const fs::path tags = dir_ / (name + ".xml");
      test::write_file(tags,
                       "<?xml version=\"1.0\"?><Tags><Tag><Targets/><Simple><Name>"
                       "_GNSS_LOCATION</Name><String>" +
                           location + "</String></Simple></Tag></Tags>");
      edit.insert(edit.end(), {"--tags", "global:" + tags.native()});
    }
    auto tagged = test::run_process(edit);
    EXPECT_EQ(tagged.status, 0) << tagged.out << tagged.err;
    return path;
  }
};

TEST(LocalTimeTest, WallClockOfTheZoneAtAPosition) {
  struct Case {
    const char* where;
    Point position;  // latitude, longitude
    DateTime utc;
    DateTime local;
  };

  const Case cases[] = {
      {"Paris in summer", {48.8584, 2.2945}, at(2020y / 7 / 1, 10), at(2020y / 7 / 1, 12)},
      {"Paris in winter", {48.8584, 2.2945}, at(2020y / 1 / 15, 10), at(2020y / 1 / 15, 11)},
      {"Paris before the clocks go forward",
       {48.8584, 2.2945},
       at(2020y / 3 / 29, 0, 59, 59),
       at(2020y / 3 / 29, 1, 59, 59)},
      {"Paris as they go forward", {48.8584, 2.2945}, at(2020y / 3 / 29, 1), at(2020y / 3 / 29, 3)},
      {"New York", {40.7128, -74.0060}, at(2020y / 7 / 1, 10), at(2020y / 7 / 1, 6)},
      {"Kathmandu", {27.7172, 85.3240}, at(2020y / 7 / 1, 10), at(2020y / 7 / 1, 15, 45)},
      {"Sydney in its summer",
       {-33.8688, 151.2093},
       at(2020y / 1 / 15, 10),
       at(2020y / 1 / 15, 21)},
      {"Sydney in its winter", {-33.8688, 151.2093}, at(2020y / 7 / 1, 10), at(2020y / 7 / 1, 20)},
      {"the open South Atlantic", {-40.0, -30.0}, at(2020y / 7 / 1, 10), at(2020y / 7 / 1, 8)},
  };
  // Each zone twice: the second look-up finds the zone read by the first.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      const sys_time<nanoseconds> instant(nanoseconds(to_nanoseconds(c.utc)));
      EXPECT_EQ(local_time_at(c.position, instant), c.local);
    }
  }
}

TEST_F(MatroskaInfoTest, CreationTimeIsLocalAtTheRecordedPosition) {
  const file::Datas paris = info(make_video("paris.webm", "+48.8584+002.2945/"));
  EXPECT_EQ(paris.typ, Type::Video);
  EXPECT_EQ(paris.time, at(2020y / 7 / 1, 12));
  EXPECT_EQ(paris.position, (Point{48.8584, 2.2945}));
  EXPECT_EQ(paris.resolution, (Resolution{64, 48}));
  ASSERT_TRUE(paris.duration);
  EXPECT_NEAR(duration<double>(*paris.duration).count(), 1.0, 0.25);

  const file::Datas utc = info(make_video("nowhere.webm", ""));
  EXPECT_EQ(utc.time, at(2020y / 7 / 1, 10));
  EXPECT_FALSE(utc.position);

  const file::Datas bad = info(make_video("bad.webm", "+48.8584+002.2945+35.0/"));
  EXPECT_FALSE(bad.position);
  EXPECT_EQ(bad.time, at(2020y / 7 / 1, 10));

  const file::Datas named = info(make_video("2001-02-03 named.webm", "+48.8584+002.2945/"));
  EXPECT_EQ(named.time, at(2001y / 2 / 3));  // the name wins over the container
}

class ContainerInfoTest : public FileInfoTest {
 protected:
  void SetUp() override {
    if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  }

  // A two-second 64x48 clip made by ffmpeg with these extra output arguments.
  fs::path make_clip(const std::string& name, const std::vector<std::string>& extra) {
    const fs::path path = dir_ / name;
    std::vector<std::string> command = {"ffmpeg",    "-nostdin", "-hide_banner",
                                        "-loglevel", "error",    "-f",
                                        "lavfi",     "-i",       "testsrc=size=64x48:rate=5",
                                        "-t",        "2",        "-pix_fmt",
                                        "yuv420p"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back(path.native());
    const auto made = test::run_process(command);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }
};

TEST_F(ContainerInfoTest, Mp4AndQuickTimeHeaders) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::optional<DateTime> time;  // none: the file's own time
    std::optional<Point> position;
  };

  const Case cases[] = {
      // A UTC creation time is local time where the clip was taken: Paris in summer is +2 h.
      {"paris.mp4",
       {"-metadata", "creation_time=2020-07-01T10:00:00Z", "-metadata",
        "location=+48.8584+002.2945+035.000/"},
       at(2020y / 7 / 1, 12),
       Point{48.8584, 2.2945}},
      {"utc.mp4",
       {"-metadata", "creation_time=2020-07-01T10:00:00Z"},
       at(2020y / 7 / 1, 10),
       std::nullopt},
      // Phones write their own wall-clock time beside it.
      {"phone.mov",
       {"-movflags", "use_metadata_tags", "-metadata",
        "com.apple.quicktime.creationdate=2021-03-04T05:06:07+0900", "-metadata",
        "com.apple.quicktime.location.ISO6709=+35.6586+139.7454+010.000/", "-metadata",
        "creation_time=2021-03-03T20:06:07Z"},
       at(2021y / 3 / 4, 5, 6, 7),
       Point{35.6586, 139.7454}},
      {"no-clock.mp4",
       {"-metadata", "creation_time=1970-01-01T00:00:00Z"},
       std::nullopt,
       std::nullopt},
      {"2022-08-09 10.11.12 named.mp4",
       {"-metadata", "creation_time=2020-07-01T10:00:00Z"},
       at(2022y / 8 / 9, 10, 11, 12),
       std::nullopt},
      {"front.mp4",
       {"-movflags", "+faststart", "-metadata", "creation_time=2020-07-01T10:00:00Z"},
       at(2020y / 7 / 1, 10),
       std::nullopt},
      {"plain.avi", {"-c:v", "mpeg4"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = floor<seconds>(system_clock::now()) - seconds(5);
    const file::Datas datas = info(make_clip(c.name, c.extra));
    EXPECT_EQ(datas.typ, Type::Video);
    EXPECT_EQ(datas.resolution, (Resolution{64, 48}));
    ASSERT_TRUE(datas.duration);
    EXPECT_NEAR(duration<double>(*datas.duration).count(), 2.0, 0.25);
    if (c.time) {
      EXPECT_EQ(datas.time, *c.time);
    } else {
      EXPECT_GE(datas.time.time_since_epoch(), before.time_since_epoch());
    }
    ASSERT_EQ(datas.position.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_NEAR(datas.position->x, c.position->x, 1e-4);
      EXPECT_NEAR(datas.position->y, c.position->y, 1e-4);
    }
  }
}

TEST_F(ContainerInfoTest, PixelAspectRatioWidensTheFrame) {
  EXPECT_EQ(info(make_clip("wide.mp4", {"-vf", "setsar=2/1"})).resolution, (Resolution{128, 48}));
  EXPECT_EQ(info(make_clip("wide.mov", {"-vf", "setsar=2/1"})).resolution, (Resolution{128, 48}));
}

TEST_F(ContainerInfoTest, ADamagedContainerIsStillAVideo) {
  const std::string whole = test::read_file(make_clip("whole.mp4", {"-movflags", "+faststart"}));
  const fs::path broken = dir_ / "2019-01-02 broken.mp4";
  // The start of the file, "ftyp" and all, then garbage where the movie header was.
  test::write_file(broken, whole.substr(0, 40) + std::string(4000, '\x7f'));
  const file::Datas datas = info(broken);
  EXPECT_EQ(datas.typ, Type::Video);
  EXPECT_EQ(datas.time, at(2019y / 1 / 2));
  EXPECT_FALSE(datas.resolution);
  EXPECT_FALSE(datas.duration);
}

// Headers found by fuzzing the container reader directly (read_container sees any video bytes).
TEST_F(ContainerInfoTest, HostileHeadersGiveNothingWrong) {
  // A bare movie header (version 1) stating a duration of 2^64 / 1000 microseconds.
  const fs::path overflow = dir_ / "overflow.mp4";
  test::write_file(overflow, from_hex("000004346d6f6f760000006c6d766864010900040000000136130"
                                      "1e0e8000001900001000001361301"));
  const auto read = read_container(overflow);
  if (read) {
    EXPECT_FALSE(read->duration);
  }

  // Found by fuzzing the box reader: a movie header (version 1) made 2^36 seconds after 1904,
  // a time that does not fit in nanoseconds.
  const fs::path late = dir_ / "late.mov";
  test::write_file(late, from_hex("000000306d6f6f76000000286d76686401000000000000100000000000000000"
                                  "00000000000003e800000000000003e8"));
  const auto movie = read_quicktime(late);
  ASSERT_TRUE(movie) << movie.error().to_debug_string();
  EXPECT_FALSE(movie->created);
  EXPECT_EQ(movie->duration, std::chrono::seconds(1));

  // A concatenation list naming a sound clip beside it: only the sniffed containers are read,
  // so it is not followed to the clip.
  make_clip("clip.mp4", {});
  const fs::path list = dir_ / "list.mp4";
  test::write_file(list, "ffconcat version 1.0\nfile 'clip.mp4'\n");
  EXPECT_FALSE(read_container(list));
}

// AVI keeps its date as text in an "IDIT" chunk ("Mon Mar 10 15:04:43 2003"); the clip made here
// has one in place of the first "JUNK" chunk, which keeps every size as it is.
TEST_F(ContainerInfoTest, AviDatesOfEveryYear) {
  struct Case {
    const char* name;
    const char* date;
    std::optional<DateTime> time;  // none: the file's own time
  };

  const Case cases[] = {
      {"2003.avi", "Mon Mar 10 15:04:43 2003", at(2003y / 3 / 10, 15, 4, 43)},
      {"year-20.avi", "Mon Mar 10 15:04:43 0020", std::nullopt},
      {"year-0.avi", "Mon Mar 10 15:04:43 0000", std::nullopt},
      {"year-1500.avi", "Mon Mar 10 15:04:43 1500", DateTime::min()},
  };
  const std::string plain = test::read_file(make_clip("plain.avi", {"-c:v", "mpeg4"}));
  const std::size_t junk = plain.find("JUNK");
  ASSERT_NE(junk, std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dated = plain;
    dated.replace(junk, 4, "IDIT");
    dated.replace(junk + 8, std::string_view(c.date).size(), c.date);
    test::write_file(dir_ / c.name, dated);
    const auto before = floor<seconds>(system_clock::now()) - seconds(5);
    const file::Datas datas = info(dir_ / c.name);
    EXPECT_EQ(datas.typ, Type::Video);
    if (c.time) {
      EXPECT_EQ(datas.time, *c.time);
    } else {
      EXPECT_GE(datas.time.time_since_epoch(), before.time_since_epoch());
    }
  }
}

// Durations are rounded to the nearest millisecond, whichever reader gives them.
TEST_F(ContainerInfoTest, DurationsRoundToTheNearestMillisecond) {
  // A bare movie header (version 0): time scale 600, duration 2980, so 4966.67 ms.
  const fs::path movie = dir_ / "rounded.mov";
  test::write_file(movie, from_hex("000000246d6f6f760000001c6d766864000000000000000000000000"
                                   "0000025800000ba4"));
  const auto quicktime = read_quicktime(movie);
  ASSERT_TRUE(quicktime) << quicktime.error().to_debug_string();
  EXPECT_EQ(quicktime->duration, milliseconds(4967));

  // Seven frames at 30000/1001 per second in AVI, read through libavformat: 233.57 ms.
  const fs::path avi = dir_ / "rounded.avi";
  const auto made = test::run_process({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                       "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001",
                                       "-frames:v", "7", "-c:v", "mpeg4", avi.native()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(info(avi).duration, milliseconds(234));
}

TEST(ContainerTest, Iso6709Positions) {
  EXPECT_EQ(parse_iso6709("+48.8584+002.2945/"), (Point{48.8584, 2.2945}));
  EXPECT_EQ(parse_iso6709("-33.8568+151.2153+035.120/"), (Point{-33.8568, 151.2153}));
  EXPECT_EQ(parse_iso6709("+48+002/"), (Point{48, 2}));
  for (const char* bad : {"", "48.8584,2.2945", "+48.8584+02.2945/", "+48.8584/", "+4x.1+002.2/"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_iso6709(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace plimo
