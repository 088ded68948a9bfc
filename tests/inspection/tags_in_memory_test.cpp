// exiv2 reads every image from memory: the bytes we read of the file, or for HEIF, AVIF and CR3
// a TIFF block assembled from the tags their boxes hold. These tests check that it reads the
// same tags as when it opens the file itself, that a hostile container never reaches it, and
// that a file which shrinks while it is read cannot bring the program down.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "media/file_info.hpp"
#include "media/sniffer.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/exiv2_input.hpp"
#include "platform/regular_file.hpp"
#include "support/container_fixtures.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace test;  // the byte-level builders
using namespace std::chrono;
using namespace std::string_literals;
using tags::assemble_tiff;
using tags::ContainerTags;
using tags::exiv2_input;
using tags::plain_jpeg_metadata;
using tags::read_image_metadata;

// The TIFF block of the EXIF segment of a JPEG file.
std::string exif_of_jpeg(const std::string& jpeg) {
  const std::size_t mark = jpeg.find("Exif\0\0"s);
  if (mark == std::string::npos || mark < 4) return {};
  const std::size_t length = static_cast<unsigned char>(jpeg[mark - 2]) * 256U +
                             static_cast<unsigned char>(jpeg[mark - 1]);
  return jpeg.substr(mark + 6, length - 8);
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// A big-endian number of up to eight bytes.
std::uint64_t be_value(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char byte : bytes) value = value << 8U | static_cast<unsigned char>(byte);
  return value;
}

class TagsInMemoryTest : public testing::Test {
 protected:
  test::TempDir dir_;

  // What the catalogue takes of an image read from memory, in the terms of DiskTags.
  static std::optional<test::DiskTags> read_from_memory(const fs::path& path) {
    auto file = FileHead::open(path);
    EXPECT_TRUE(file);
    if (!file) return std::nullopt;
    const auto kind = sniff(std::as_bytes(std::span(file->head())));
    EXPECT_TRUE(kind && kind->category == Category::Image);
    if (!kind) return std::nullopt;
    auto metadata = read_image_metadata(*file, kind->mime);
    EXPECT_TRUE(metadata);
    if (!metadata || !*metadata) return std::nullopt;
    test::DiskTags tags;
    tags.date_time_original = (*metadata)->date_time_original;
    if ((*metadata)->position) {
      tags.position = std::pair((*metadata)->position->x, (*metadata)->position->y);
    }
    if ((*metadata)->resolution) {
      tags.width = (*metadata)->resolution->x;
      tags.height = (*metadata)->resolution->y;
    }
    return tags;
  }
};

TEST_F(TagsInMemoryTest, MemoryAndDiskGiveTheSameTags) {
  const test::ExifTags full{"2021:07:04 10:00:00", test::ExifTags::Gps{48.8584, 2.2945, 35.0},
                            std::nullopt};
  const fs::path jpeg = dir_ / "tagged.jpg";
  test::write_jpeg(jpeg, 64, 48);
  test::tag_image(jpeg, full);
  // Camera JPEGs may carry long segments before the picture data; these push it, and the EXIF
  // segment after them, beyond the first bytes read.
  std::string segments;
  for (int i = 0; i < 5; ++i) segments += "\xFF\xEF"s + be(60000, 2) + std::string(59998, 'j');
  const std::string tagged = test::read_file(jpeg);
  test::write_file(dir_ / "far segments.jpg", tagged.substr(0, 2) + segments + tagged.substr(2));

  const fs::path png = dir_ / "tagged.png";
  test::write_png(png, 30, 20);
  test::tag_image(png, full);
  // A private chunk of 300 KB right after the header puts the tags beyond the first bytes.
  const std::string data(300000, 'p');
  const std::string chunk = be(data.size(), 4) + "prVt" + data + be(crc32("prVt" + data), 4);
  const std::string png_bytes = test::read_file(png);
  test::write_file(dir_ / "far chunk.png", png_bytes.substr(0, 33) + chunk + png_bytes.substr(33));
  // The picture data of a large PNG comes in many chunks of a few KiB, which exiv2 is not given;
  // the tags may come before or after them.
  std::string header_chunk;
  std::string tag_chunks;
  std::string picture_chunks;
  for (int i = 0; i < 60; ++i) {
    const std::string picture(8192, static_cast<char>('a' + i % 26));
    picture_chunks += be(picture.size(), 4) + "IDAT" + picture + be(crc32("IDAT" + picture), 4);
  }
  for (std::size_t at = 8; at + 12 <= png_bytes.size();) {
    const std::size_t length = be_value(png_bytes.substr(at, 4));
    const std::string type = png_bytes.substr(at + 4, 4);
    const std::string whole = png_bytes.substr(at, length + 12);
    if (type == "IHDR") {
      header_chunk = whole;
    } else if (type == "IDAT") {
      picture_chunks += whole;
    } else if (type != "IEND") {
      tag_chunks += whole;
    }
    at += length + 12;
  }
  const std::string end_chunk = be(0, 4) + "IEND" + be(crc32("IEND"), 4);
  const std::string signature = png_bytes.substr(0, 8);
  test::write_file(dir_ / "tags before the picture.png",
                   signature + header_chunk + tag_chunks + picture_chunks + end_chunk);
  test::write_file(dir_ / "tags after the picture.png",
                   signature + header_chunk + picture_chunks + tag_chunks + end_chunk);
  // Large picture chunks. A text chunk after the picture longer than the last bytes read of the
  // file, before the tags or after them, followed by a chunk whose text holds the header of a
  // picture chunk that leads to the end: no chunk of the file starts there.
  std::string large_chunks;
  for (int i = 0; i < 4; ++i) {
    const std::string picture(100000, static_cast<char>('A' + i));
    large_chunks += be(picture.size(), 4) + "IDAT" + picture + be(crc32("IDAT" + picture), 4);
  }
  test::write_file(dir_ / "tags after large picture chunks.png",
                   signature + header_chunk + large_chunks + tag_chunks + end_chunk);
  const std::string long_text = "Comment"s + '\0' + std::string(100000, 't');
  const std::string text_chunk =
      be(long_text.size(), 4) + "tEXt" + long_text + be(crc32("tEXt" + long_text), 4);
  test::write_file(dir_ / "long text after the picture.png",
                   signature + header_chunk + picture_chunks + text_chunk + tag_chunks + end_chunk);
  const std::string letters = "Comment"s + '\0' + be(4, 4) + "IDATabcd" + be(0, 4) + end_chunk;
  const std::string letters_chunk =
      be(letters.size(), 4) + "tEXt" + letters + be(crc32("tEXt" + letters), 4);
  test::write_file(dir_ / "chunk letters after the picture.png",
                   signature + header_chunk + picture_chunks + tag_chunks + text_chunk +
                       letters_chunk + end_chunk);

  test::write_file(dir_ / "near.tif", tagged_tiff(64));
  test::write_file(dir_ / "far directories.tif", tagged_tiff(400000));

  for (const char* name :
       {"tagged.jpg", "far segments.jpg", "tagged.png", "far chunk.png",
        "tags before the picture.png", "tags after the picture.png",
        "tags after large picture chunks.png", "long text after the picture.png",
        "chunk letters after the picture.png", "near.tif", "far directories.tif"}) {
    SCOPED_TRACE(name);
    const auto disk = test::read_tags_from_disk(dir_ / name);
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->date_time_original, "2021:07:04 10:00:00");  // the fixture holds its tags
    ASSERT_TRUE(disk->position);
    const auto memory = read_from_memory(dir_ / name);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->date_time_original, disk->date_time_original);
    EXPECT_EQ(memory->width, disk->width);
    EXPECT_EQ(memory->height, disk->height);
    ASSERT_TRUE(memory->position);
    EXPECT_NEAR(memory->position->first, disk->position->first, 1e-9);
    EXPECT_NEAR(memory->position->second, disk->position->second, 1e-9);
  }
}

// ------------------------------------------------------------------------------------ JPEG

TEST_F(TagsInMemoryTest, JpegsWithoutMetadataSegmentsNeedNoExiv2) {
  const fs::path source = dir_ / "source.jpg";
  test::write_jpeg(source, 16, 8);
  const std::string plain = test::read_file(source);
  ASSERT_TRUE(plain.starts_with("\xFF\xD8\xFF\xE0"s));  // the encoder starts with JFIF's APP0
  const std::size_t after_app0 = 4 + be_value(plain.substr(4, 2));
  const auto with = [&plain, after_app0](const std::string& inserted) {
    return plain.substr(0, after_app0) + inserted + plain.substr(after_app0);
  };
  const auto segment = [](unsigned char marker, const std::string& content) {
    return "\xFF"s + static_cast<char>(marker) + be(content.size() + 2, 2) + content;
  };
  test::tag_image(
      source, {"2021:07:04 10:00:00", test::ExifTags::Gps{48.8584, 2.2945, 35.0}, std::nullopt});
  const std::string frame_16x8 = "\x08"s + be(8, 2) + be(16, 2) + "\x01\x01\x11\x00"s;

  struct Case {
    const char* name;
    std::string content;
    bool without_exiv2;
  };

  const Case cases[] = {
      {"plain.jpg", plain, true},
      {"tagged.jpg", test::read_file(source), false},
      {"comment and Adobe segment.jpg",
       with(segment(0xFE, "a comment") + segment(0xEE, "Adobe" + std::string(7, '\0'))), true},
      {"padding between segments.jpg", with(std::string(5, '\0')), true},
      {"fill bytes before a marker.jpg", with("\xFF\xFF\xFF"), true},
      {"a header and nothing after it.jpg", plain.substr(0, after_app0) + std::string(32, '\0'),
       true},
      {"frame of no height, then another.jpg",
       with(segment(0xC0, "\x08"s + be(0, 2) + be(99, 2) + "\x01\x01\x11\x00"s)), true},
      {"frame segment too short.jpg", with(segment(0xC1, "\x08\x00\x07"s)), true},
      {"ICC profile.jpg", with(segment(0xE2, "ICC_PROFILE\0\x01\x01"s + be(4, 4))), false},
      {"restart marker before the frame.jpg", with("\xFF\xD0"), false},
      {"segment beyond the end.jpg", plain.substr(0, after_app0) + "\xFF\xDB\x40\x00"s, false},
      {"arithmetic conditioning.jpg", with(segment(0xCC, "\x00\x11"s) + segment(0xC0, frame_16x8)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir_ / c.name, c.content);
    EXPECT_EQ(plain_jpeg_metadata(c.content).has_value(), c.without_exiv2);
    const auto disk = test::read_tags_from_disk(dir_ / c.name);
    const auto memory = read_from_memory(dir_ / c.name);
    ASSERT_EQ(memory.has_value(), disk.has_value());
    if (!disk) continue;
    EXPECT_EQ(memory->date_time_original, disk->date_time_original);
    EXPECT_EQ(memory->width, disk->width);
    EXPECT_EQ(memory->height, disk->height);
    EXPECT_EQ(memory->position.has_value(), disk->position.has_value());
  }
}

// Segments that seem to go on forever (a head followed by megabytes of zeros, thousands of
// segments of the largest size) are walked to a bound: the tags before them are read, and no more
// than that bound is read for them.
TEST_F(TagsInMemoryTest, JpegSegmentsAreWalkedToABound) {
  const fs::path source = dir_ / "source.jpg";
  test::write_jpeg(source, 16, 8);
  test::tag_image(source, {"2021:07:04 10:00:00", std::nullopt, std::nullopt});
  const std::string tagged = test::read_file(source);
  const std::size_t exif = tagged.find("Exif\0\0"s);
  ASSERT_NE(exif, std::string::npos);
  const std::size_t after_exif = exif - 2 + be_value(tagged.substr(exif - 2, 2));
  const std::string head = tagged.substr(0, after_exif);
  std::string segments;
  while (segments.size() < (std::size_t{20} << 20U)) {
    segments += "\xFF\xEF"s + be(0xFFFF, 2) + std::string(0xFFFF - 2, 'x');
  }

  const std::pair<const char*, std::string> cases[] = {
      {"zeros.jpg", head + std::string(std::size_t{20} << 20U, '\0')},
      {"segments.jpg", head + segments + tagged.substr(after_exif)},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    test::write_file(dir_ / name, content);
    auto file = FileHead::open(dir_ / name);
    ASSERT_TRUE(file);
    const auto metadata = read_image_metadata(*file, "image/jpeg");
    ASSERT_TRUE(metadata);
    ASSERT_TRUE(*metadata);
    EXPECT_EQ((*metadata)->date_time_original, "2021:07:04 10:00:00");
    EXPECT_LE(file->head().size(), std::size_t{17} << 20U);
  }
}

// Of an EXIF block, exiv2 is given only the fields the tags are read from: a camera's other
// fields, its maker note and its thumbnail cost exiv2 more to decode, and to look through for
// every key gexiv2 asks for, than all the rest of the file. What is read stays what the whole
// block gives, and a block whose directories do not lie whole in it reads as it did.
TEST_F(TagsInMemoryTest, ExifBlocksKeepOnlyTheFieldsTheTagsAreReadFrom) {
  const fs::path thumbnail = dir_ / "thumbnail.jpg";
  test::write_jpeg(thumbnail, 16, 12);
  const test::OtherTags camera = {{"Exif.Image.Make", "Maker"},
                                  {"Exif.Image.Model", "Model 7"},
                                  {"Exif.Image.Orientation", "6"},
                                  {"Exif.Photo.ExposureTime", "1/250"},
                                  {"Exif.Photo.FNumber", "28/10"},
                                  {"Exif.Photo.UserComment", "charset=Ascii a comment"},
                                  {"Exif.Iop.InteroperabilityIndex", "R98"}};
  const auto with = [&camera](test::OtherTags read) {
    read.insert(read.end(), camera.begin(), camera.end());
    return read;
  };

  struct Case {
    const char* name;
    test::ExifTags exif;
    test::OtherTags other;
    // What is read from memory.
    std::optional<std::string> date_time_original;
    std::vector<std::string> other_dates;
    std::optional<std::int8_t> rating;
    std::vector<std::string> keywords;
  };

  const test::ExifTags::Gps paris{48.8584, 2.2945, 35.0};
  const Case cases[] = {
      {"camera.jpg",
       {"2021:07:04 10:00:00", paris, std::nullopt},
       with({{"Exif.Image.Rating", "3"}}),
       "2021:07:04 10:00:00",
       {},
       3,
       {}},
      {"other dates.jpg",
       {std::nullopt, std::nullopt, std::nullopt},
       with({{"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"},
             {"Exif.Image.DateTime", "2020:01:02 09:09:09"},
             {"Exif.Image.RatingPercent", "99"},
             {"Iptc.Application2.Keywords", "Harbour"}}),
       std::nullopt,
       {"2020:01:02 03:04:05", "2020:01:02 09:09:09"},
       5,
       {"Harbour"}},
      {"camera.webp",
       {"2021:07:04 10:00:00", paris, std::nullopt},
       with({{"Exif.Image.Rating", "2"}, {"Xmp.dc.subject", "Boat"}}),
       "2021:07:04 10:00:00",
       {},
       2,
       {"Boat"}},
  };
  const std::vector<unsigned char> pixels = test::photo_pixels(64, 48, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    if (path.extension() == ".webp") {
      test::write_webp_pixels(path, 64, 48, pixels, 80);
    } else {
      test::write_jpeg_pixels(path, 64, 48, pixels);
    }
    test::tag_image(path, c.exif, c.other);
    test::embed_thumbnail(path, thumbnail);
    // The fixture holds the camera's fields and a preview.
    const auto whole = test::read_exif_from_memory(test::read_file(path));
    ASSERT_TRUE(whole);
    EXPECT_GE(whole->previews, 1U);
    EXPECT_NE(std::find(whole->keys.begin(), whole->keys.end(), "Exif.Image.Make"),
              whole->keys.end());

    auto file = FileHead::open(path);
    ASSERT_TRUE(file);
    const auto kind = sniff(std::as_bytes(std::span(file->head())));
    ASSERT_TRUE(kind);
    const auto metadata = read_image_metadata(*file, kind->mime);
    ASSERT_TRUE(metadata);
    ASSERT_TRUE(*metadata);
    EXPECT_EQ((*metadata)->date_time_original, c.date_time_original);
    std::vector<std::string> other_dates;
    for (const tags::TaggedDate& date : (*metadata)->other_dates) other_dates.push_back(date.text);
    EXPECT_EQ(other_dates, c.other_dates);
    EXPECT_EQ((*metadata)->tags.rating, c.rating);
    EXPECT_EQ((*metadata)->tags.keywords, c.keywords);
    EXPECT_EQ((*metadata)->position.has_value(), c.exif.gps.has_value());
    if (c.exif.gps && (*metadata)->position) {
      EXPECT_NEAR((*metadata)->position->x, c.exif.gps->latitude, 1e-6);
      EXPECT_NEAR((*metadata)->position->y, c.exif.gps->longitude, 1e-6);
    }
    ASSERT_TRUE((*metadata)->resolution);
    EXPECT_EQ((*metadata)->resolution->x, 64);
    EXPECT_EQ((*metadata)->resolution->y, 48);

    // What exiv2 was given holds no preview, and no field but those read.
    const auto input = exiv2_input(*file, kind->mime);
    ASSERT_TRUE(input);
    const auto given = test::read_exif_from_memory(input->bytes());
    ASSERT_TRUE(given);
    EXPECT_EQ(given->previews, 0U);
    for (const std::string& key : given->keys) {
      const bool read = key.starts_with("Exif.GPSInfo.") || key == "Exif.Image.ExifTag" ||
                        key == "Exif.Image.GPSTag" || key == "Exif.Image.DateTime" ||
                        key == "Exif.Image.Rating" || key == "Exif.Image.RatingPercent" ||
                        key == "Exif.Photo.DateTimeOriginal" ||
                        key == "Exif.Photo.DateTimeDigitized";
      EXPECT_TRUE(read) << key;
    }
  }

  // Directories that reach past the block are left to exiv2 as they are: the main one claiming
  // more fields than the segment holds, the EXIF one placed beyond the segment's end.
  const std::string camera_jpeg = test::read_file(dir_ / "camera.jpg");
  const std::string exif = exif_of_jpeg(camera_jpeg);
  const std::size_t tiff = camera_jpeg.find(exif);
  ASSERT_TRUE(exif.starts_with("II") || exif.starts_with("MM"));
  const bool little = exif.starts_with("II");
  const auto number = [little](std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto byte = static_cast<unsigned char>(bytes[little ? bytes.size() - 1 - i : i]);
      value = value << 8U | byte;
    }
    return value;
  };
  const auto encoded = [little](std::uint64_t value, std::size_t size) {
    return little ? le(value, size) : be(value, size);
  };
  const std::size_t main = number(exif.substr(4, 4));
  std::string many_fields = camera_jpeg;
  many_fields.replace(tiff + main, 2, encoded(0x7FFF, 2));
  std::string exif_beyond = camera_jpeg;
  const std::size_t count = number(exif.substr(main, 2));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = main + 2 + i * 12;
    if (number(exif.substr(entry, 2)) == 0x8769) {
      exif_beyond.replace(tiff + entry + 8, 4, encoded(exif.size() + 100, 4));
    }
  }
  ASSERT_NE(exif_beyond, camera_jpeg);
  for (const auto& [name, content] : {std::pair("many fields.jpg", many_fields),
                                      std::pair("EXIF directory beyond.jpg", exif_beyond)}) {
    SCOPED_TRACE(name);
    test::write_file(dir_ / name, content);
    const auto disk = test::read_tags_from_disk(dir_ / name);
    const auto memory = read_from_memory(dir_ / name);
    ASSERT_EQ(memory.has_value(), disk.has_value());
    if (disk) {
      EXPECT_EQ(*memory, *disk);
    }
  }
}

// Two readings of the same image's tags, field by field; `exact` positions compare their bits.
void expect_same_metadata(const tags::ImageMetadata& ours, const tags::ImageMetadata& theirs) {
  EXPECT_EQ(ours.date_time_original, theirs.date_time_original);
  ASSERT_EQ(ours.other_dates.size(), theirs.other_dates.size());
  for (std::size_t i = 0; i < ours.other_dates.size(); ++i) {
    EXPECT_EQ(ours.other_dates[i].text, theirs.other_dates[i].text);
    EXPECT_EQ(ours.other_dates[i].syntax, theirs.other_dates[i].syntax);
  }
  ASSERT_EQ(ours.position.has_value(), theirs.position.has_value());
  if (ours.position) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ours.position->x),
              std::bit_cast<std::uint64_t>(theirs.position->x));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ours.position->y),
              std::bit_cast<std::uint64_t>(theirs.position->y));
  }
  EXPECT_EQ(ours.resolution, theirs.resolution);
  EXPECT_EQ(ours.panoramic, theirs.panoramic);
  EXPECT_EQ(ours.tags, theirs.tags);
  EXPECT_EQ(ours.tag_problems, theirs.tag_problems);
}

// A JPEG whose only metadata is its EXIF block is read without gexiv2, as gexiv2 reads it: the
// dates, the ratings and the position (gexiv2 reads the longitude, the latitude and the altitude
// in turn and stops at the first it cannot read), bit for bit. A block laid out otherwise is
// gexiv2's to read.
TEST_F(TagsInMemoryTest, PlainExifBlocksAreReadAsGexiv2ReadsThem) {
  const fs::path thumbnail = dir_ / "thumbnail.jpg";
  test::write_jpeg(thumbnail, 16, 12);
  const test::ExifTags::Gps paris{48.8584, 2.2945, 35.0};
  const test::ExifTags::Gps south_west{-33.9249, -18.4241, -12.5};
  const test::ExifTags::Gps no_altitude{48.8584, 2.2945, std::nullopt};

  struct Case {
    const char* name;
    test::ExifTags exif;
    test::OtherTags other;
    std::vector<const char*> removed;
    bool ours;  // our reader takes the block
  };

  const std::string date = "2021:07:04 10:00:00";
  const Case cases[] = {
      {"paris", {date, paris, std::nullopt}, {{"Exif.Image.Make", "Maker"}}, {}, true},
      {"south west, below the sea", {date, south_west, std::nullopt}, {}, {}, true},
      {"without altitude", {date, no_altitude, std::nullopt}, {}, {}, true},
      {"latitude without reference",
       {date, paris, std::nullopt},
       {},
       {"Exif.GPSInfo.GPSLatitudeRef"},
       true},
      {"longitude without reference",
       {date, paris, std::nullopt},
       {},
       {"Exif.GPSInfo.GPSLongitudeRef"},
       true},
      {"altitude without reference",
       {date, paris, std::nullopt},
       {},
       {"Exif.GPSInfo.GPSAltitudeRef"},
       true},
      {"minutes over zero",
       {date, paris, std::nullopt},
       {{"Exif.GPSInfo.GPSLatitude", "48/1 51/0 3024/100"}},
       {},
       true},
      {"zero over zero",
       {date, paris, std::nullopt},
       {{"Exif.GPSInfo.GPSLongitude", "0/0 17/1 4020/100"}},
       {},
       true},
      {"two rationals",
       {date, paris, std::nullopt},
       {{"Exif.GPSInfo.GPSLatitude", "48/1 51/1"}},
       {},
       true},
      {"altitude reference ten",
       {date, paris, std::nullopt},
       {{"Exif.GPSInfo.GPSAltitudeRef", "10"}},
       {},
       true},
      {"other dates",
       {std::nullopt, std::nullopt, std::nullopt},
       {{"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"},
        {"Exif.Image.DateTime", "2020:01:02 09:09:09"}},
       {},
       true},
      {"unreadable original date",
       {"0000:00:00 00:00:00", std::nullopt, std::nullopt},
       {{"Exif.Image.DateTime", "2020:01:02 09:09:09"}},
       {},
       true},
      {"ratings", {date, std::nullopt, std::nullopt}, {{"Exif.Image.Rating", "3"}}, {}, true},
      {"rejected, then a percentage",
       {date, std::nullopt, std::nullopt},
       {{"Exif.Image.Rating", "0"}, {"Exif.Image.RatingPercent", "80"}},
       {},
       true},
      {"percentage alone",
       {date, std::nullopt, std::nullopt},
       {{"Exif.Image.RatingPercent", "99"}},
       {},
       true},
      {"no field read",
       {std::nullopt, std::nullopt, std::nullopt},
       {{"Exif.Image.Make", "M"}},
       {},
       true},
      {"a rating of two values",
       {date, std::nullopt, std::nullopt},
       {{"Exif.Image.Rating", "3 4"}},
       {},
       false},
      {"a keyword in XMP", {date, paris, std::nullopt}, {{"Xmp.dc.subject", "Boat"}}, {}, false},
  };
  const std::vector<unsigned char> pixels = test::photo_pixels(48, 32, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / (std::string(c.name) + ".jpg");
    test::write_jpeg_pixels(path, 48, 32, pixels);
    test::tag_image(path, c.exif, c.other);
    for (const char* key : c.removed) test::untag_image(path, key);
    test::embed_thumbnail(path, thumbnail);
    auto file = FileHead::open(path);
    ASSERT_TRUE(file);
    const auto input = exiv2_input(*file, "image/jpeg");
    ASSERT_TRUE(input);
    const auto theirs = tags::read_metadata_through_gexiv2(input->bytes(), "image/jpeg");
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(*theirs);
    const auto ours = tags::exif_jpeg_metadata(input->bytes());
    ASSERT_EQ(ours.has_value(), c.ours);
    if (ours) expect_same_metadata(*ours, **theirs);
    // Whichever reads it, the file's metadata is gexiv2's reading.
    const auto read = read_image_metadata(*file, "image/jpeg");
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    expect_same_metadata(**read, **theirs);
  }

  // Blocks our reader leaves to gexiv2: a date field of another type, a field the main
  // directory should not hold, a link to a directory read already, a value beyond the block.
  const std::string paris_jpeg = test::read_file(dir_ / "paris.jpg");
  auto paris_file = FileHead::open(dir_ / "paris.jpg");
  ASSERT_TRUE(paris_file);
  const auto paris_input = exiv2_input(*paris_file, "image/jpeg");
  ASSERT_TRUE(paris_input);
  const std::string segments(paris_input->bytes());
  const std::size_t tiff = segments.find("Exif\0\0"s) + 6;
  const std::string exif = segments.substr(tiff);
  const bool little = exif.starts_with("II");
  const auto number = [&](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(exif[at + (little ? size - 1 - i : i)]);
      value = value << 8U | byte;
    }
    return value;
  };
  const auto encoded = [little](std::uint64_t value, std::size_t size) {
    return little ? le(value, size) : be(value, size);
  };
  // The offset in `segments` of the entry of `tag` in the directory at `directory`.
  const auto entry = [&](std::uint64_t directory, std::uint64_t tag) -> std::optional<std::size_t> {
    for (std::uint64_t i = 0; i < number(directory, 2); ++i) {
      const std::size_t at = directory + 2 + i * 12;
      if (number(at, 2) == tag) return tiff + at;
    }
    return std::nullopt;
  };
  const std::uint64_t main = number(4, 4);
  const auto exif_link = entry(main, 0x8769);
  const auto gps_link = entry(main, 0x8825);
  ASSERT_TRUE(exif_link && gps_link);
  const std::uint64_t exif_directory = number(*exif_link - tiff + 8, 4);
  const auto original = entry(exif_directory, 0x9003);
  ASSERT_TRUE(original);
  const auto patched = [&segments](std::size_t at, const std::string& bytes) {
    std::string copy = segments;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  const std::pair<const char*, std::string> refused[] = {
      {"date of type UNDEFINED", patched(*original + 2, encoded(7, 2))},
      {"a field of another tag", patched(*exif_link, encoded(0x010F, 2))},
      {"the GPS link to the EXIF directory", patched(*gps_link + 8, encoded(exif_directory, 4))},
      {"a value beyond the block", patched(*original + 8, encoded(exif.size() + 10, 4))},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tags::exif_jpeg_metadata(bytes));
  }
}

// ------------------------------------------------------------------------------------ WebP

using RiffChunks = std::vector<std::pair<std::string, std::string>>;

// The chunks of a RIFF file after its header: type and content.
RiffChunks riff_chunks(const std::string& riff) {
  RiffChunks chunks;
  for (std::size_t at = 12; at + 8 <= riff.size();) {
    std::size_t size = 0;
    for (std::size_t i = 4; i > 0; --i)
      size = size << 8U | static_cast<unsigned char>(riff[at + 3 + i]);
    chunks.emplace_back(riff.substr(at, 4), riff.substr(at + 8, size));
    at += 8 + size + size % 2;
  }
  return chunks;
}

std::string webp_of(const RiffChunks& chunks) {
  std::string body = "WEBP";
  for (const auto& [type, content] : chunks) {
    body += type + le(content.size(), 4) + content;
    if (content.size() % 2 != 0) body += '\0';
  }
  return "RIFF" + le(body.size(), 4) + body;
}

TEST_F(TagsInMemoryTest, WebPsGiveTheSameTagsWithoutTheirPictureData) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const auto make = [this](const std::string& name, const std::vector<std::string>& codec) {
    std::vector<std::string> command = {
        "ffmpeg", "-nostdin", "-loglevel", "error",
        "-f",     "lavfi",    "-i",        "testsrc=size=40x24:rate=5",
        "-t",     "0.4"};
    command.insert(command.end(), codec.begin(), codec.end());
    command.push_back((dir_ / name).native());
    const auto made = test::run_process(command);
    EXPECT_EQ(made.status, 0) << made.err;
  };
  make("plain.webp", {"-frames:v", "1", "-c:v", "libwebp"});
  make("lossy.webp", {"-frames:v", "1", "-c:v", "libwebp"});
  make("lossless.webp", {"-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"});
  make("animated.webp", {"-c:v", "libwebp_anim", "-loop", "0"});
  const test::ExifTags full{"2021:07:04 10:00:00", test::ExifTags::Gps{48.8584, 2.2945, 35.0}, "1"};
  for (const char* name : {"lossy.webp", "lossless.webp", "animated.webp"}) {
    test::tag_image(dir_ / name, full);
  }

  // Variants of the tagged lossy picture: its picture data grown far beyond the first bytes
  // read, the tags before the picture, a chunk of odd length (with its pad byte) among them,
  // bytes after the RIFF container.
  const RiffChunks chunks = riff_chunks(test::read_file(dir_ / "lossy.webp"));
  const auto picture = std::find_if(chunks.begin(), chunks.end(),
                                    [](const auto& chunk) { return chunk.first == "VP8 "; });
  ASSERT_NE(picture, chunks.end());
  ASSERT_EQ(chunks.front().first, "VP8X");  // exiv2 made the file an extended one
  RiffChunks far = chunks;
  far[static_cast<std::size_t>(picture - chunks.begin())].second += std::string(300000, 'v');
  test::write_file(dir_ / "far tags.webp", webp_of(far));
  RiffChunks before;
  for (const auto& chunk : chunks) {
    if (chunk.first != "VP8 ") before.push_back(chunk);
  }
  before.insert(before.begin() + 1, {"ZZZZ", std::string(17, 'z')});
  before.push_back(*picture);
  test::write_file(dir_ / "tags before the picture.webp", webp_of(before));
  test::write_file(dir_ / "bytes after the container.webp",
                   test::read_file(dir_ / "lossy.webp") + std::string(1000, 'x'));

  for (const char* name :
       {"plain.webp", "lossy.webp", "lossless.webp", "animated.webp", "far tags.webp",
        "tags before the picture.webp", "bytes after the container.webp"}) {
    SCOPED_TRACE(name);
    const auto disk = test::read_tags_from_disk(dir_ / name);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->width, 40);  // the fixture is what it should be
    EXPECT_EQ(disk->date_time_original.has_value(), std::string_view(name) != "plain.webp");
    const auto memory = read_from_memory(dir_ / name);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->date_time_original, disk->date_time_original);
    EXPECT_EQ(memory->width, disk->width);
    EXPECT_EQ(memory->height, disk->height);
    ASSERT_EQ(memory->position.has_value(), disk->position.has_value());
    if (disk->position) {
      EXPECT_NEAR(memory->position->first, disk->position->first, 1e-9);
      EXPECT_NEAR(memory->position->second, disk->position->second, 1e-9);
    }
  }
  // The picture data is not handed to exiv2.
  auto file = FileHead::open(dir_ / "far tags.webp");
  ASSERT_TRUE(file);
  const auto input = exiv2_input(*file, "image/webp");
  ASSERT_TRUE(input);
  EXPECT_LT(input->bytes().size(), 20000U);
}

// --------------------------------------------------------------------- HEIF, AVIF and CR3

DateTime at(year_month_day date, int hour = 0, int minute = 0, int second = 0) {
  return make_date_time(date, hours(hour), minutes(minute), seconds(second));
}

TEST_F(TagsInMemoryTest, ContainersGiveTheTagsOfTheirItems) {
  const fs::path source = dir_ / "source.jpg";
  test::write_jpeg(source, 8, 8);
  test::tag_image(
      source, {"2021:07:04 10:00:00", test::ExifTags::Gps{48.8584, 2.2945, 35.0}, std::nullopt});
  const std::string exif = exif_of_jpeg(test::read_file(source));
  ASSERT_TRUE(exif.starts_with("II") || exif.starts_with("MM"));

  struct Case {
    const char* name;
    std::string content;
    DateTime time;
    bool positioned;
  };

  // A meta box beyond the first bytes read, after a long box.
  std::string far_meta = heif_file("heic", "mif1heic", "hvc1", exif, test::Place::ItemData);
  const std::size_t file_type_end = 24;
  far_meta.insert(file_type_end, box("free", std::string(300000, '\0')));

  const Case cases[] = {
      // JPEG 2000 in HEIF: the major brand is no HEIF brand, a compatible one is.
      {"j2ki.heif", heif_file("j2ki", "mif1j2ki", "j2k1", exif, test::Place::ItemData),
       at(2021y / 7 / 4, 10), true},
      {"in media data.heic", heif_file("heic", "mif1heic", "hvc1", exif, test::Place::MediaData),
       at(2021y / 7 / 4, 10), true},
      {"xmp only.avif",
       heif_file("avif", "avifmif1", "av01", xmp_create_date(), test::Place::ItemData),
       at(2013y / 3 / 3, 3, 3, 3), false},
      {"far meta.heic", far_meta, at(2021y / 7 / 4, 10), true},
      {"canon.cr3", cr3_file(), at(2019y / 8 / 9, 10, 11, 12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir_ / c.name, c.content);
    auto row = get_files_info(dir_ / c.name);
    ASSERT_TRUE(row) << row.error().to_debug_string();
    EXPECT_EQ(row->typ, Type::Image);
    EXPECT_EQ(row->time, c.time);
    ASSERT_EQ(row->position.has_value(), c.positioned);
    if (c.positioned) {
      EXPECT_NEAR(row->position->x, 48.8584, 1e-3);
      EXPECT_NEAR(row->position->y, 2.2945, 1e-3);
    }
  }
}

TEST_F(TagsInMemoryTest, DeeplyNestedBoxesNeverReachExiv2) {
  // 60,000 nested "ipco" boxes in the meta box: exiv2's reader recursed once per level until
  // the stack ran out. Our walk goes only where the tags are, and finds none here.
  const fs::path path = dir_ / "20230512 nested.heic";
  test::write_file(path, nested_heif(60000));

  auto file = FileHead::open(path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(exiv2_input(*file, "image/heic"));
  const auto row = get_files_info(path);
  ASSERT_TRUE(row) << row.error().to_debug_string();
  EXPECT_EQ(row->typ, Type::Image);
  EXPECT_EQ(row->time, at(2023y / 5 / 12));
  EXPECT_FALSE(row->resolution);
}

TEST_F(TagsInMemoryTest, AFileThatShrinksWhileItIsReadCannotCrash) {
  // exiv2 mapped TIFF files: a page past the new end of a file cut short while it was read
  // raised SIGBUS. It reads our own buffer now, of what the file still held when it was read.
  const std::string tiff = tagged_tiff(400000);
  for (const std::size_t kept : {std::size_t{0}, std::size_t{300000}, tiff.size() - 20}) {
    SCOPED_TRACE(kept);
    const fs::path path = dir_ / "shrinking.tif";
    test::write_file(path, tiff);
    auto file = FileHead::open(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->head().size(), kHeadLength);
    fs::resize_file(path, kept);  // between the first read and the reads of the directories
    const auto metadata = read_image_metadata(*file, "image/tiff");
    ASSERT_TRUE(metadata);
    // The directories lay beyond the new end; the file is an image with no tags then.
    if (*metadata && kept <= 300000) {
      EXPECT_FALSE((*metadata)->date_time_original);
    }
  }
}

TEST_F(TagsInMemoryTest, ReadsPastTheHeadGiveTheFilesBytes) {
  // A read that starts in the head takes the head's part from memory and reads only the rest.
  std::string content(3 * kHeadLength, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const fs::path path = dir_ / "bytes.bin";
  test::write_file(path, content);
  auto file = FileHead::open(path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->head().size(), kHeadLength);

  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };

  const Case cases[] = {{0, kHeadLength},          {0, 2 * kHeadLength},
                        {kHeadLength - 1, 2},      {kHeadLength / 2, kHeadLength},
                        {kHeadLength, 100},        {2 * kHeadLength, 4 * kHeadLength},
                        {3 * kHeadLength - 5, 10}, {3 * kHeadLength, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    std::string storage;
    const std::string_view got = file->bytes(c.offset, c.length, storage);
    const auto expected =
        std::string_view(content).substr(std::min<std::size_t>(c.offset, content.size()), c.length);
    EXPECT_EQ(got, expected);
  }
  // The file cut short after it was opened: the head's part is what it held, the rest is gone.
  fs::resize_file(path, kHeadLength / 2);
  std::string storage;
  EXPECT_EQ(file->bytes(kHeadLength - 10, 20, storage),
            std::string_view(content).substr(kHeadLength - 10, 10));
}

TEST_F(TagsInMemoryTest, AssembledBlocksKeepTheirByteOrder) {
  // A block in the other byte order cannot be linked in: it is left out, the rest is kept.
  ContainerTags tags;
  tags.tiff = tiff_block({{ascii(0x0132, "2011:01:01 01:01:01")}});
  std::string big_endian = "MM\0*"s + be(8, 4) + be(0, 2) + be(0, 4);
  tags.exif_tiff = big_endian;
  tags.xmp = xmp_create_date();
  const auto assembled = assemble_tiff(tags);
  ASSERT_TRUE(assembled);
  const fs::path path = dir_ / "assembled.tif";
  test::write_file(path, *assembled);
  auto file = FileHead::open(path);
  ASSERT_TRUE(file);
  const auto metadata = read_image_metadata(*file, "image/tiff");
  ASSERT_TRUE(metadata && *metadata);
  ASSERT_EQ((*metadata)->other_dates.size(), 2U);  // XMP's CreateDate, then IFD0's DateTime
  EXPECT_EQ((*metadata)->other_dates[0].text, "2013-03-03T03:03:03");
  EXPECT_EQ((*metadata)->other_dates[1].text, "2011:01:01 01:01:01");

  tags.tiff = "not a TIFF block";
  EXPECT_FALSE(assemble_tiff(tags));
}

}  // namespace
}  // namespace plimo
