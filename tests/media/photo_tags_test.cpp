/*
 * Checks how a photo's rating, colour labels and keywords are read from metadata texts, layered
 * over each other, and how sidecar files are matched to a photo by name. The functions under test
 * get plain strings and values, so no photo or folder is needed on disk. Most tests walk a table
 * whose rows carry an input and the expected result, and trace the row so that a failure names it.
 * An empty optional in a row means that no value may be read.
 */
#include "media/tags/photo_tags.hpp"

#include <gtest/gtest.h>

namespace plimo::tags {
namespace {

using Texts = std::vector<std::string>;

// A rating is a whole number from -1 to 5. The notation is free, so "4.0" and "1e0" count as 4 and
// 1, but "3.5" is refused instead of rounded, and so is text after the number. "0" is a rating,
// while an empty text is none.
TEST(PhotoTagsTest, RatingsReadAsEditorsWriteThem) {
  const struct {
    const char* text;
    std::optional<std::int8_t> rating;
  } cases[] = {
      {"0", 0},  {"5", 5},  {"-1", -1}, {" 3 ", 3},  {"4.0", 4},
      {"+2", 2}, {"6", {}}, {"-2", {}}, {"3.5", {}}, {"abc", {}},
      {"", {}},  {"9", {}}, {"1e0", 1}, {"nan", {}}, {"3 stars", {}},
  };

  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(parse_rating(each.text), each.rating);
  }
}

// The rows sit on both sides of each step: 12 gives one star and 13 two, 37 two and 38 three, 62
// three and 63 four, 87 four and 88 five. Only 0 gives no stars; values outside 0 to 100 and
// fractions give no result.
TEST(PhotoTagsTest, PercentagesBecomeStarsAsWindowsMapsThem) {
  const struct {
    const char* text;
    std::optional<std::int8_t> stars;
  } cases[] = {
      {"0", 0},   {"1", 1},    {"12", 1},  {"13", 2}, {"25", 2},    {"37", 2}, {"38", 3},
      {"50", 3},  {"62", 3},   {"63", 4},  {"75", 4}, {"87", 4},    {"88", 5}, {"99", 5},
      {"100", 5}, {"101", {}}, {"-1", {}}, {"x", {}}, {"50.5", {}},
  };

  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(stars_of_percent(each.text), each.stars);
  }
}

TEST(PhotoTagsTest, EachFieldComesFromTheFirstSourceThatReads) {
  const struct {
    const char* name;
    TagTexts texts;
    FileTags expected;
    // Only the number of problems is compared. A text that is there but can't be read counts, as
    // does an unknown label code; a blank text does not.
    std::size_t problems;
  } cases[] = {
      {"xmp:Rating first", {.xmp_rating = "2", .exif_rating = "5"}, {2, {}, {}}, 0},
      {"a rating that is none gives way, with a problem",
       {.xmp_rating = "9", .exif_rating = "4"},
       {4, {}, {}},
       1},
      {"EXIF before its percentage",
       {.exif_rating = "1", .exif_rating_percent = "99"},
       {1, {}, {}},
       0},
      {"the Windows percentage last", {.microsoft_rating = "50"}, {3, {}, {}}, 0},
      {"an empty rating is no rating", {.xmp_rating = " "}, {std::nullopt, {}, {}}, 0},
      {"xmp:Label over darktable's codes",
       {.xmp_label = "Approved", .darktable_labels = {"0"}},
       {std::nullopt, {"Approved"}, {}},
       0},
      {"darktable's codes, unknown ones left out",
       {.darktable_labels = {"4", "1", "7", "1"}},
       {std::nullopt, {"Purple", "Yellow"}, {}},
       1},
      {"hierarchies whole, their levels not again",
       {.subjects = {"Paris", "France", "Places", "holiday", "holiday"},
        .hierarchical_subjects = {"Places|France|Paris"}},
       {std::nullopt, {}, {"Places|France|Paris", "holiday"}},
       0},
      {"digiKam's hierarchies and every keyword list",
       {.subjects = {"Alice"},
        .digikam_tags = {"People/Alice"},
        .iptc_keywords = {"beach", " "},
        .microsoft_keywords = {"cat"}},
       {std::nullopt, {}, {"People/Alice", "beach", "cat"}},
       0},
      {"a word with a separator that is no hierarchy stays",
       {.subjects = {"AC/DC"}},
       {std::nullopt, {}, {"AC/DC"}},
       0},
  };

  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const TagsRead read = tags_from_texts(each.texts);
    EXPECT_EQ(read.tags, each.expected);
    EXPECT_EQ(read.problems.size(), each.problems);
  }
}

// The second argument wins field by field, and a list replaces the weaker one whole: {"a", "b"}
// under {"c"} gives {"c"}, not all three. An empty list counts as unset, so it can't clear the
// weaker one.
TEST(PhotoTagsTest, OverlayTakesTheStrongerFieldsThatAreSet) {
  const FileTags embedded{2, {"Red"}, {"a", "b"}};
  EXPECT_EQ(overlay(embedded, FileTags{5, {}, {}}), (FileTags{5, {"Red"}, {"a", "b"}}));
  EXPECT_EQ(overlay(embedded, FileTags{std::nullopt, {"Blue"}, {"c"}}),
            (FileTags{2, {"Blue"}, {"c"}}));
  EXPECT_EQ(overlay(embedded, FileTags{}), embedded);
}

TEST(PhotoTagsTest, SidecarsBelongToTheirFileByName) {
  const std::vector<SidecarFile> folder = {
      {"IMG_1.CR2.xmp"},    {"IMG_1.xmp"}, {"IMG_2.JPG.XMP"}, {"IMG_2.JPG.xmp"},
      {"IMG_3_01.CR2.xmp"}, {"a.b.xmp"},   {"photo.xmp"},
  };
  // The result is compared as a list, so order matters too: a sidecar named after the whole file
  // name comes before one named after its stem.
  const auto names = [&](std::string_view file) {
    Texts found;
    for (const SidecarFile* sidecar : sidecars_of(file, folder)) found.push_back(sidecar->name);
    return found;
  };

  const struct {
    const char* file;
    Texts sidecars;
  } cases[] = {
      {"IMG_1.CR2", {"IMG_1.CR2.xmp", "IMG_1.xmp"}},
      {"IMG_1.JPG", {"IMG_1.xmp"}},
      {"IMG_2.JPG", {"IMG_2.JPG.XMP"}},  // the first of the names in byte order
      {"IMG_3.CR2", {}},                 // darktable's duplicate's sidecar is not its own
      {"IMG_3_01.CR2", {"IMG_3_01.CR2.xmp"}},
      {"a.b.c", {"a.b.xmp"}},
      {"a.b", {"a.b.xmp"}},
      {"photo", {"photo.xmp"}},
      {"photo.xmp", {}},
      {"other.jpg", {}},
  };

  for (const auto& each : cases) {
    SCOPED_TRACE(each.file);
    EXPECT_EQ(names(each.file), each.sidecars);
  }
  // These take two names and no folder, so they tell whether a match is possible, not which
  // sidecar wins.
  EXPECT_TRUE(sidecar_may_belong_to("IMG_1.xmp", "IMG_1.CR2"));
  EXPECT_TRUE(sidecar_may_belong_to("IMG_1.CR2.XMP", "IMG_1.CR2"));
  EXPECT_FALSE(sidecar_may_belong_to("IMG_3_01.CR2.xmp", "IMG_3.CR2"));
  EXPECT_FALSE(sidecar_may_belong_to("IMG_1.txt", "IMG_1.CR2"));
  // The extension matches in any case, but something must stand before its dot.
  EXPECT_TRUE(is_sidecar_name("a.XmP"));
  EXPECT_FALSE(is_sidecar_name(".xmp"));
  EXPECT_FALSE(is_sidecar_name("xmp"));
}

}  // namespace
}  // namespace plimo::tags
