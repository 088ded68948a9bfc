/*
 * Checks that a filter option picks the right files, both when a folder tree is walked and when an
 * index built from that tree is searched. Small trees with known names give exact expected lists,
 * and a larger generated tree compares the two ways with each other. Other tests follow the
 * answers kept per place as criteria change, files move or options share them, and the tag
 * criteria, which look files up by id in a separate tag index.
 */
#include "model/filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace plimo {
namespace {

using namespace std::chrono;

// Each file is stamped at noon on its date, and its filename ends in .jpg whatever its type, so
// the type criterion can only go by typ. The id is not set here; a test that needs one sets it on
// the result.
file::Datas datas(const char* name, year_month_day date, std::optional<Point> position,
                  std::optional<Resolution> resolution, Type typ) {
  file::Datas d;
  d.filename = std::string(name) + ".jpg";
  d.name = name;
  d.time = make_date_time(date, hours(12), minutes(0), seconds(0));
  d.position = position;
  d.resolution = resolution;
  d.typ = typ;
  return d;
}

// /photos: nowhere;  /photos/trip: img_0001 (Paris), IMG_0002 (New York City)
Folder sample() {
  Folder root("/photos", 1);
  Folder& trip = root.add_folder({"trip", 2});
  trip.add_file(datas("img_0001", 2021y / 7 / 4, Point{48.85341, 2.3488}, Resolution{4000, 3000},
                      Type::Image),
                std::nullopt);
  trip.add_file(datas("IMG_0002", 2020y / 1 / 15, Point{40.7128, -74.0060}, Resolution{4032, 3024},
                      Type::Video),
                std::nullopt);
  root.add_file(datas("nowhere", 2021y / 7 / 5, std::nullopt, std::nullopt, Type::Gpx),
                std::nullopt);
  return root;
}

// Names come out in walk order, which the callers compare directly unless they sort first; next()
// gives null at the end.
std::vector<std::string> passing(const Folder& root, const FileFilterOption& option) {
  std::vector<std::string> names;
  FilteredFiles files = root.iter().filter_file(option);
  while (const File* file = files.next()) names.push_back(file->name.str());
  return names;
}

std::vector<std::string> indexed(const FileIndex& index, const FileFilterOption& option) {
  std::vector<const File*> files;
  index.search(option, files);
  std::vector<std::string> names;
  for (const File* file : files) names.push_back(file->name.str());
  return names;
}

TEST(FilterTest, EachCriterionAloneAndAbsent) {
  const Folder root = sample();
  using Names = std::vector<std::string>;
  // The files of the subfolder come before the root's own, so "nowhere" is last.
  const Names all = {"img_0001", "IMG_0002", "nowhere"};

  struct Case {
    const char* name;
    FileFilterOption option;
    Names expected;
  };

  auto with = [](auto setter) {
    FileFilterOption option;
    setter(option);
    return option;
  };
  // Place texts match in part and in any case, while a filename must match in case: "IMG" leaves
  // out img_0001. The megapixel bound is strict: 4000 x 3000 is exactly 12 MP and fails, 4032 x
  // 3024 is about 12.19 MP and passes, and a file without a resolution fails. With a NaN bound
  // every comparison is false, so nothing passes. Month 13 is accepted as a criterion and simply
  // matches no file, while an empty text counts as no criterion at all.
  const Case cases[] = {
      {"nothing set", FileFilterOption(), all},
      {"empty texts", with([](auto& o) { o.with_city("").with_country("").with_filename(""); }),
       all},
      {"city, lower-cased", with([](auto& o) { o.with_city("PAR"); }), {"img_0001"}},
      {"city of another place", with([](auto& o) { o.with_city("york"); }), {"IMG_0002"}},
      {"country with its blanks",
       with([](auto& o) { o.with_country("united states"); }),
       {"IMG_0002"}},
      {"country without blanks", with([](auto& o) { o.with_country("unitedstates"); }), {}},
      {"region", with([](auto& o) { o.with_region("ile-de"); }), {"img_0001"}},
      {"department", with([](auto& o) { o.with_department("paris"); }), {"img_0001"}},
      {"filename, case counts", with([](auto& o) { o.with_filename("IMG"); }), {"IMG_0002"}},
      {"folder", with([](auto& o) { o.with_folder("trip"); }), {"img_0001", "IMG_0002"}},
      {"folder of the collection", with([](auto& o) { o.with_folder("/phot"); }), all},
      {"year", with([](auto& o) { o.year = 2021; }), {"img_0001", "nowhere"}},
      {"month 13", with([](auto& o) { o.month = 13u; }), {}},
      {"day", with([](auto& o) { o.day = 4u; }), {"img_0001"}},
      {"type", with([](auto& o) { o.typ = Type::Video; }), {"IMG_0002"}},
      {"12 MP is not above 12", with([](auto& o) { o.min_megapixels = 12.0F; }), {"IMG_0002"}},
      {"not a number", with([](auto& o) { o.min_megapixels = std::nanf(""); }), {}},
      {"combined",
       with([](auto& o) {
         o.year = 2021;
         o.with_city("par");
       }),
       {"img_0001"}},
  };
  const FileIndex index(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passing(root, c.option), c.expected);
    EXPECT_EQ(indexed(index, c.option), c.expected);
  }
}

// The index gives the very files, in the very order, that the walk over the tree gives, on a
// tree of many folders and files of every kind, some without a resolution or a position, one
// lying below its folder's own path and one in a folder written with a trailing separator.
TEST(FilterTest, IndexSearchGivesWhatTheWalkGives) {
  Folder root("/photos", 1);
  std::int64_t id = 2;
  const Type types[] = {Type::Image, Type::Video, Type::Gpx, Type::PanoramicImage};
  const char* const places[] = {"paris", "york", "lyon", "tokyo", "mcmurdo"};
  // Same order as the names in places: one index, n % 5, picks both, so a file called lyon_7 has
  // Lyon's position if it has any.
  const Point points[] = {{48.85341, 2.3488},
                          {40.7128, -74.0060},
                          {45.7640, 4.8357},
                          {35.6762, 139.6503},
                          {-77.85, 166.67}};
  for (int f = 0; f < 12; ++f) {
    Folder& folder = root.add_folder({f == 5 ? "trip/" : "event-" + std::to_string(f), id++});
    for (int i = 0; i < 25; ++i) {
      // A running number from 0 to 299 from which the file's properties are derived. The moduli
      // differ so that they mix: 40 gives paris_40, dated 13 May 2018, an image of 4000 x 3000
      // with a position, while 42 has neither position nor resolution. Days stop at 28, so each
      // date exists in its month, and n % 6 also gives widths of 0.
      const int n = f * 25 + i;
      file::Datas d = datas(
          (std::string(places[n % 5]) + "_" + std::to_string(n)).c_str(),
          year(2018 + n % 5) / (1 + n % 12) / (1 + n % 28),
          n % 3 == 0 ? std::nullopt : std::optional<Point>(points[n % 5]),
          n % 7 == 0 ? std::nullopt : std::optional<Resolution>(Resolution{1000 * (n % 6), 3000}),
          types[n % 4]);
      // Puts a directory into the filename itself, so the file lies in "deeper" although its
      // Folder is event-1.
      if (n == 40) d.filename = "deeper/" + d.filename.native();
      folder.add_file(std::move(d), std::nullopt);
    }
  }
  root.add_file(datas("own", 2021y / 7 / 5, points[0], std::nullopt, Type::Image), std::nullopt);
  // Sorting has to come before the index is built, as the index must give the files in the order
  // the walk finds them.
  root.sort();

  auto with = [](auto setter) {
    FileFilterOption option;
    setter(option);
    return option;
  };
  // No expected lists are written here, as the walk serves as the reference. Month and day 3
  // together, for instance, need n % 12 and n % 28 both to be 2, which leaves 2, 86, 170 and 254.
  const std::pair<const char*, FileFilterOption> cases[] = {
      {"nothing", FileFilterOption()},
      {"city", with([](auto& o) { o.with_city("par"); })},
      {"city s", with([](auto& o) { o.with_city("s"); })},
      {"country", with([](auto& o) { o.with_country("japan"); })},
      {"region", with([](auto& o) { o.with_region("RHONE"); })},
      {"region, department and city", with([](auto& o) {
         o.with_region("new");
         o.with_department("new york");
         o.with_city("new");
       })},
      {"city and country", with([](auto& o) { o.with_city("o").with_country("FRANCE"); })},
      {"a country alone", with([](auto& o) { o.with_country("antarctica"); })},
      {"a city of a country alone", with([](auto& o) { o.with_city("m").with_country("ant"); })},
      {"city again", with([](auto& o) { o.with_city("PAR"); })},
      {"year", with([](auto& o) { o.year = 2020; })},
      {"month and day", with([](auto& o) {
         o.month = 3u;
         o.day = 3u;
       })},
      {"type", with([](auto& o) { o.typ = Type::Video; })},
      {"megapixels", with([](auto& o) { o.min_megapixels = 9.0F; })},
      {"filename", with([](auto& o) { o.with_filename("york_1"); })},
      {"folder", with([](auto& o) { o.with_folder("event-1"); })},
      {"folder with its separator", with([](auto& o) { o.with_folder("trip/"); })},
      {"deeper folder", with([](auto& o) { o.with_folder("deeper"); })},
      {"everything", with([](auto& o) {
         o.year = 2019;
         o.typ = Type::Image;
         o.with_folder("event");
         o.with_city("a");
         o.with_filename("_");
         o.min_megapixels = 2.0F;
       })},
  };
  const FileIndex index(root);
  // 12 folders of 25 files and the root's own one make 301.
  EXPECT_EQ(index.size(), root.file_count());
  for (const auto& [name, option] : cases) {
    SCOPED_TRACE(name);
    std::vector<const File*> walked;
    FilteredFiles files = root.iter().filter_file(option);
    while (const File* file = files.next()) walked.push_back(file);
    std::vector<const File*> found;
    index.search(option, found);
    // Pointers are compared, not names: the search must give the tree's own File objects, so the
    // tree has to outlive the index and its results.
    EXPECT_EQ(found, walked);
    // A second search answers the same from the places it found.
    index.search(option, found);
    // The vector still held the first answer when it was passed in again, so a search must replace
    // its content rather than append to it.
    EXPECT_EQ(found, walked);
  }
}

// The answer of the place criteria is kept per place: one option goes over files of several
// places, sees a criterion change, and a file that moved is judged by its new place.
TEST(FilterTest, PlaceAnswersFollowCriteriaAndMovedFiles) {
  Folder root = sample();
  FileFilterOption option;
  option.with_city("par");
  EXPECT_EQ(passing(root, option), std::vector<std::string>{"img_0001"});
  option.with_city("york");
  // The same option has already said yes to Paris and no to New York; an answer kept past the
  // change of city would give img_0001 here.
  EXPECT_EQ(passing(root, option), std::vector<std::string>{"IMG_0002"});

  // A reference into the tree itself, so the later walks see each new location.
  File& paris = root.folders_mut()[0].files_mut()[0];
  ASSERT_EQ(paris.location()->city, "Paris");
  paris.set_location(Point{40.7128, -74.0060});
  EXPECT_EQ(paris.location()->city, "New York City");
  EXPECT_EQ(paris.position(), (Point{40.7128, -74.0060}));
  // Both files now share New York City, so the moved one passes and keeps its earlier position in
  // the walk.
  EXPECT_EQ(passing(root, option), (std::vector<std::string>{"img_0001", "IMG_0002"}));
  paris.set_location(std::nullopt);
  EXPECT_FALSE(paris.location());
  // A file without a place fails any place text, whatever was answered for the places it had
  // before.
  EXPECT_EQ(passing(root, option), std::vector<std::string>{"IMG_0002"});
}

// A position in a country without places has the country alone as its place: it passes the
// country criterion, and no city, region or department one however short its text.
TEST(FilterTest, ACountryAlonePassesItsCountryAndNoOtherPlaceText) {
  Folder root("/photos", 1);
  root.add_file(datas("mcmurdo", 2021y / 7 / 4, Point{-77.85, 166.67}, std::nullopt, Type::Image),
                std::nullopt);
  root.add_file(datas("paris", 2021y / 7 / 4, Point{48.85341, 2.3488}, std::nullopt, Type::Image),
                std::nullopt);
  using Names = std::vector<std::string>;

  struct Case {
    const char* name;
    FileFilterOption option;
    Names expected;
  };

  // Single letters are used because "Antarctica" contains an "a": if the country's text leaked
  // into the city or department, mcmurdo would pass those cases as well.
  const Case cases[] = {
      {"country", FileFilterOption().with_country("ANTARC"), {"mcmurdo"}},
      {"city", FileFilterOption().with_city("a"), {"paris"}},
      {"region", FileFilterOption().with_region("e"), {"paris"}},
      {"department", FileFilterOption().with_department("a"), {"paris"}},
      {"country and city", FileFilterOption().with_country("a").with_city("a"), {"paris"}},
      {"country of both", FileFilterOption().with_country("a"), {"mcmurdo", "paris"}},
  };
  const FileIndex index(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passing(root, c.option), c.expected);
    EXPECT_EQ(indexed(index, c.option), c.expected);
  }
  const File& mcmurdo = root.files()[0];
  ASSERT_TRUE(mcmurdo.location());
  // City, region and department stay empty, but their separators are still written.
  EXPECT_EQ(mcmurdo.location()->to_string(), " -  -  - Antarctica");
}

// Answers per place pass from one option to the next only when their place texts are the same.
TEST(FilterTest, PlaceAnswersPassOnOnlyForTheSamePlaceTexts) {
  const Folder root = sample();
  const FileIndex index(root);
  FileFilterOption paris;
  paris.with_city("par");
  EXPECT_EQ(indexed(index, paris), std::vector<std::string>{"img_0001"});
  FileFilterOption york;
  york.with_city("york");
  // The texts differ, so nothing may pass over: the yes for Paris under "par" would otherwise let
  // img_0001 through under "york".
  york.reuse_place_answers(paris);
  EXPECT_EQ(indexed(index, york), std::vector<std::string>{"IMG_0002"});
  FileFilterOption paris_again;
  paris_again.with_city("PAR");
  paris_again.year = 2021;
  paris_again.reuse_place_answers(york);
  EXPECT_EQ(indexed(index, paris_again), std::vector<std::string>{"img_0001"});
  FileFilterOption paris_in_2020;
  paris_in_2020.with_city("par");
  paris_in_2020.year = 2020;
  // "PAR" and "par" are the same text once lower-cased, so these answers may be shared although
  // the years differ. The year must still be judged for each file: the Paris photo is from 2021,
  // so nothing is left.
  paris_in_2020.reuse_place_answers(paris_again);
  EXPECT_EQ(indexed(index, paris_in_2020), std::vector<std::string>{});
  FileFilterOption york_country;
  york_country.with_city("par").with_country("united");
  // The city is the same but a country is added, which makes the place texts different. Reusing
  // the earlier yes for Paris would wrongly pass a file in France under "united".
  york_country.reuse_place_answers(paris_in_2020);
  EXPECT_EQ(indexed(index, york_country), std::vector<std::string>{});
}

// The tag criteria judge the same whether the tree is walked or its index searched; a file
// without tags has no stars, no label and no keyword, and a rejected one passes no rating.
TEST(FilterTest, TagCriteriaAgreeBetweenTreeAndIndex) {
  Folder root("/photos", 1);

  const struct {
    const char* name;
    FileTags tags;
  } files[] = {
      {"paris", {5, {"Red"}, {"Places|France|Paris"}}},
      {"hilton", {3, {}, {"Paris Hilton"}}},
      {"lyon", {-1, {"Red", "Blue"}, {"Places|France|Lyon"}}},
      {"bare", {}},
      {"unrated", {std::nullopt, {}, {"Ümlaut"}}},
  };

  TagIndex tags;
  // Set out of order and replaced, as an update does.
  for (std::int64_t id = std::ssize(files); id >= 1; --id) {
    file::Datas d =
        datas(files[id - 1].name, 2021y / 7 / 4, std::nullopt, std::nullopt, Type::Image);
    // The id links the file to its entry in the tag index.
    d.id = id;
    root.add_file(std::move(d), std::nullopt);
    // Every id first gets a placeholder, so the loop below tests replacement and not just
    // insertion.
    tags.set(id, FileTags{1, {}, {"placeholder"}});
  }
  for (std::int64_t id = 1; id <= std::ssize(files); ++id) tags.set(id, files[id - 1].tags);
  // Five ids were set but four remain: replacing the tags of "bare" (id 4) with empty ones drops
  // its entry.
  EXPECT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags.entry_of(4), TagIndex::kNone);
  EXPECT_EQ(tags.tags_of(3), files[2].tags);

  using Names = std::vector<std::string>;

  // A missing rating counts as 0 stars, so bare and unrated pass "at least 0", while lyon with -1
  // does not. Keywords match in part across their "|" separators: "france|p" finds
  // Places|France|Paris but not Places|France|Lyon.
  const struct {
    const char* name;
    std::function<void(FileFilterOption&)> set;
    Names expected;
  } cases[] = {
      {"at least 4 stars", [](auto& o) { o.min_rating = 4; }, {"paris"}},
      {"at least 0 stars",
       [](auto& o) { o.min_rating = 0; },
       {"paris", "hilton", "bare", "unrated"}},
      {"a label", [](auto& o) { o.with_label("RED"); }, {"paris", "lyon"}},
      {"a keyword's level", [](auto& o) { o.with_keyword("france"); }, {"paris", "lyon"}},
      {"a keyword across levels", [](auto& o) { o.with_keyword("france|p"); }, {"paris"}},
      {"part of a keyword", [](auto& o) { o.with_keyword("PARIS"); }, {"paris", "hilton"}},
      {"Unicode lower case", [](auto& o) { o.with_keyword("ümlaut"); }, {"unrated"}},
      {"all three",
       [](auto& o) {
         o.with_keyword("paris").with_label("r");
         o.min_rating = 1;
       },
       {"paris"}},
  };

  const FileIndex index(root);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FileFilterOption option;
    each.set(option);
    option.with_tags(&tags);
    Names expected = each.expected;
    Names walked = passing(root, option);
    Names found = indexed(index, option);
    // Files were added from the last id to the first, so the names are sorted before comparing;
    // this test is about which files pass, not their order.
    std::sort(expected.begin(), expected.end());
    std::sort(walked.begin(), walked.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(found, expected);
    // Without the tags, no file has any: only "at least 0 stars" lets every file pass.
    option.with_tags(nullptr);
    // Without tags the -1 of lyon is unknown too, so it passes "at least 0 stars" with the others.
    // Both sides come from the same index in the same order and need no sorting.
    const Names untagged = option.min_rating == 0 && option.keyword().empty()
                               ? indexed(index, FileFilterOption())
                               : Names();
    EXPECT_EQ(indexed(index, option), untagged);
  }
}

// Lower-casing must reach beyond ASCII, to accented and Greek letters. Place texts are stored
// already lower-cased, while a filename keeps its case because it is matched exactly as typed.
TEST(FilterTest, PlaceTextsUseFullUnicodeLowerCase) {
  EXPECT_EQ(to_lower("ÎLE-DE-FRANCE"), "île-de-france");
  EXPECT_EQ(to_lower("ΣΟΦΙΑ"), "σοφια");
  EXPECT_EQ(FileFilterOption().with_city("PARIS").city(), "paris");
  EXPECT_EQ(FileFilterOption().with_filename("IMG").filename(), "IMG");
}

}  // namespace
}  // namespace plimo
