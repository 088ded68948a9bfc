#include "model/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace plimo {
namespace {

using namespace std::chrono;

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

std::vector<std::string> passing(const Folder& root, const FileFilterOption& option) {
  std::vector<std::string> names;
  FilteredFiles files = root.iter().filter_file(option);
  while (const File* file = files.next()) names.push_back(file->name);
  return names;
}

TEST(FilterTest, EachCriterionAloneAndAbsent) {
  const Folder root = sample();
  using Names = std::vector<std::string>;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passing(root, c.option), c.expected);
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
  EXPECT_EQ(passing(root, option), std::vector<std::string>{"IMG_0002"});

  File& paris = root.folders_mut()[0].files_mut()[0];
  ASSERT_EQ(paris.location()->city, "Paris");
  paris.set_location(Point{40.7128, -74.0060});
  EXPECT_EQ(paris.location()->city, "New York City");
  EXPECT_EQ(paris.position(), (Point{40.7128, -74.0060}));
  EXPECT_EQ(passing(root, option), (std::vector<std::string>{"img_0001", "IMG_0002"}));
  paris.set_location(std::nullopt);
  EXPECT_FALSE(paris.location());
  EXPECT_EQ(passing(root, option), std::vector<std::string>{"IMG_0002"});
}

TEST(FilterTest, PlaceTextsUseFullUnicodeLowerCase) {
  EXPECT_EQ(to_lower("ÎLE-DE-FRANCE"), "île-de-france");
  EXPECT_EQ(to_lower("ΣΟΦΙΑ"), "σοφια");
  EXPECT_EQ(FileFilterOption().with_city("PARIS").city(), "paris");
  EXPECT_EQ(FileFilterOption().with_filename("IMG").filename(), "IMG");
}

}  // namespace
}  // namespace plimo
