/*
 * Checks the search over a stored catalogue by running it on a small SQLite database and comparing
 * its answers with lists written out by hand and, in several tests, with the same filter applied
 * to the fully loaded tree. The fixture creates the catalogue through `Database`, closes it, then
 * adds folders and files as raw SQL rows, so the media files named there need not exist on disk.
 * `found` and `searched` open the catalogue anew at every call, so rows a test has just written
 * are seen. The later tests damage rows or whole tables and expect `FileFinder` and `Database` to
 * refuse them with matching messages.
 */
#include "store/find.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Names = std::vector<std::string>;

// One string fills two columns, location_x and location_y, so the latitude comes first. A file
// without a position passes "NULL, NULL" in its place.
constexpr const char* kParis = "48.85341, 2.3488";
constexpr const char* kNewYork = "40.7128, -74.0060";

// Gives a time in the form the time column holds, a count of nanoseconds, ready to be pasted into
// SQL. `at` builds the matching `DateTime` for use in criteria.
std::int64_t stored(year_month_day date, int hour, int minute, int second,
                    std::int64_t nanosecond = 0) {
  return to_nanoseconds(
      make_date_time(date, hours(hour), minutes(minute), seconds(second), nanoseconds(nanosecond)));
}

// Two collections:
//   Trips (trips/): paris/eiffel.jpg and paris/louvre.mp4 at the same instant, ny/bridge.jpg and
//                   ny/track.gpx on 2020-01-15;
//   Home (home/):   cat.jpg at the first instant of 2020-01-16, pano.jpg half a second before
//                   2019 ends;
// and a folder that no collection reaches, holding lost.jpg.
class FindTest : public testing::Test {
 protected:
  // Must stay declared before `location_`, whose initializer uses it: members are initialized in
  // the order of their declaration.
  test::TempDir dir_;
  CatalogueLocation location_{dir_ / "data/collections.db3", dir_ / "thumbnails"};

  void SetUp() override {
    ASSERT_TRUE(create_dirs(location_));
    fs::create_directories(dir_ / "trips");
    fs::create_directories(dir_ / "home");
    {
      // The inner block ends the connection before `exec` opens its own on the same file. `close`
      // is called on an rvalue and its result checked, so a failure to close shows here and not in
      // a later test.
      auto database = Database::create(location_, "Test");
      ASSERT_TRUE(database);
      ASSERT_TRUE(database->add_collection("Trips", dir_ / "trips"));
      ASSERT_TRUE(database->add_collection("Home", dir_ / "home"));
      ASSERT_TRUE(std::move(*database).close());
    }
    // The ids of the two top folders are read back because the catalogue assigned them. Those of
    // the folders below, 10, 11 and 12, are fixed here so that tests can name them directly.
    // Folder 12 has parent 999, which no row has, and that is what cuts it off from both
    // collections.
    const std::string trips = folder_id("trips");
    const std::string home = folder_id("home");
    exec("INSERT INTO Folders (id, name, parent) VALUES (10, 'paris', " + trips + "), (11, 'ny', " +
         trips + "), (12, 'lost', 999)");
    // The seven rows inserted from here on take ids 1 to 7 in the fresh table.
    // DamagedRowNamesTheSameColumnAsTheLoader relies on this when it deletes ids above 7, so a row
    // added here means changing that test too.
    insert("10", "eiffel.jpg", "eiffel", stored(2021y / 7 / 4, 12, 0, 0), kParis, 0, "4000, 3000",
           "NULL");
    insert("10", "louvre.mp4", "louvre", stored(2021y / 7 / 4, 12, 0, 0), kParis, 1, "1920, 1080",
           "5000");
    // 4032 x 3024 is 12,192,768 pixels, just above 12 megapixels, while eiffel.jpg has exactly
    // 12,000,000. The pair shows that the minimum itself does not pass.
    insert("11", "bridge.jpg", "bridge", stored(2020y / 1 / 15, 8, 30, 0), kNewYork, 0,
           "4032, 3024", "NULL");
    insert("11", "track.gpx", "track", stored(2020y / 1 / 15, 23, 59, 59), kNewYork, 3,
           "NULL, NULL", "3600000");
    // The display name has a capital C and the filename a small one, so a case-sensitive search
    // for "C" tells which of the two is compared.
    insert(home, "cat.jpg", "Cat", stored(2020y / 1 / 16, 0, 0, 0), "NULL, NULL", 0, "640, 480",
           "NULL");
    insert(home, "pano.jpg", "pano", stored(2019y / 12 / 31, 23, 59, 59, 500'000'000), "NULL, NULL",
           2, "8000, 2000", "NULL");
    // Its date, position and size would meet many of the criteria below, so a search that forgot
    // to check that a folder belongs to a collection would list it and fail.
    insert("12", "lost.jpg", "lost", stored(2020y / 1 / 15, 9, 0, 0), kParis, 0, "4000, 3000",
           "NULL");
  }

  // A collection's top folder is stored under its whole path, unlike the folders below it, which
  // have their last name alone. `at(0)` throws when there is no such row, which fails the test at
  // once.
  std::string folder_id(const std::string& directory) {
    return test::query_rows(location_.database, "SELECT id FROM Folders WHERE name = '" +
                                                    (dir_ / directory).native() + "'")
        .at(0);
  }

  // Writes through a connection of its own, past any checks `Database` makes, which is how the
  // damaged rows get in. The result is checked with EXPECT and not ASSERT so that the message is
  // freed and the connection closed on failure as well.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location_.database.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // The arguments are pieces of SQL: `position` and `resolution` each supply two values, and
  // `duration` is in milliseconds or "NULL". The id is left to SQLite.
  void insert(const std::string& parent, const std::string& filename, const std::string& name,
              std::int64_t time, const std::string& position, int type,
              const std::string& resolution, const std::string& duration) {
    exec(
        "INSERT INTO Files (parent, filename, name, time, location_x, location_y, type, res_x, "
        "res_y, duration) VALUES (" +
        parent + ", '" + filename + "', '" + name + "', " + std::to_string(time) + ", " + position +
        ", " + std::to_string(type) + ", " + resolution + ", " + duration + ")");
  }

  // The names of the files found, in the order found.
  Names found(const FindCriteria& criteria) {
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // names; hence EXPECT followed by an explicit return. The text after `<<` is evaluated on
    // failure alone, so `error()` is not called on a success.
    auto finder = FileFinder::open(location_);
    EXPECT_TRUE(finder) << finder.error().to_debug_string();
    if (!finder) return {};
    Names names;
    // The return type has to be written out: `return {}` then makes a successful `Status`, which
    // lets the search go on to the next file.
    auto ok = finder->find(criteria, FoundDetail::Row, [&names](const FoundFile& file) -> Status {
      names.emplace_back(file.path.filename());
      return {};
    });
    EXPECT_TRUE(ok) << ok.error().to_debug_string();
    return names;
  }

  // The names the browser's search passes on the loaded tree, over every collection, in the
  // order of time and then path.
  Names searched(const FileFilterOption& option) {
    // The pointers gathered below lead into the tree this object owns, so it has to live until the
    // names are copied out.
    auto database = Database::open(location_);
    EXPECT_TRUE(database);
    if (!database) return {};
    std::vector<const File*> files;
    for (const Collection& collection : database->collections()) {
      FilteredFiles passing = collection.folder.iter().filter_file(option);
      while (const File* file = passing.next()) files.push_back(file);
    }
    // The files come collection by collection, so they are sorted across collections to match the
    // finder's order. The lambda compares the files themselves; comparing the pointers would give
    // the order of their addresses.
    std::sort(files.begin(), files.end(), [](const File* a, const File* b) { return *a < *b; });
    Names names;
    for (const File* file : files) names.emplace_back(file->filename.filename());
    return names;
  }
};

// Lets a table entry hold changed criteria as a single expression: the setter edits a default
// object, in which nothing is set, and the result is returned.
FindCriteria with(auto setter) {
  FindCriteria criteria;
  setter(criteria);
  return criteria;
}

// The time parts default to zero, so a bare date means its first instant.
DateTime at(year_month_day date, int hour = 0, int minute = 0, int second = 0,
            std::int64_t nanosecond = 0) {
  return make_date_time(date, hours(hour), minutes(minute), seconds(second),
                        nanoseconds(nanosecond));
}

TEST_F(FindTest, CriteriaAloneTogetherAndAtTheEdgesOfTheSpan) {
  struct Case {
    const char* name;
    FindCriteria criteria;
    Names expected;
  };

  // The order counts, since vectors are compared element by element. eiffel.jpg and louvre.mp4
  // share one instant, so their paths decide which comes first.
  const Names all = {"pano.jpg", "bridge.jpg", "track.gpx", "cat.jpg", "eiffel.jpg", "louvre.mp4"};
  // The year 99999 lies far outside what a signed 64-bit count of nanoseconds can hold, about 292
  // years either side of 1970. It must give an empty answer and not a wrapped-around bound that
  // matches something.
  const Case cases[] = {
      {"nothing set: every file of every collection, by time then path", {}, all},
      {"year", with([](auto& c) { c.filter.year = 2020; }), {"bridge.jpg", "track.gpx", "cat.jpg"}},
      {"year outside stored times", with([](auto& c) { c.filter.year = 99999; }), {}},
      {"month", with([](auto& c) { c.filter.month = 7u; }), {"eiffel.jpg", "louvre.mp4"}},
      {"day", with([](auto& c) { c.filter.day = 15u; }), {"bridge.jpg", "track.gpx"}},
      {"year, month and day",
       with([](auto& c) {
         // cat.jpg is stored at midnight, the first instant of this day, and track.gpx one second
         // earlier, so a day boundary that is off in either direction changes the answer.
         c.filter.year = 2020;
         c.filter.month = 1u;
         c.filter.day = 16u;
       }),
       {"cat.jpg"}},
      {"country, any case",
       with([](auto& c) { c.filter.with_country("FRANCE"); }),
       {"eiffel.jpg", "louvre.mp4"}},
      {"region",
       with([](auto& c) { c.filter.with_region("ile-de"); }),
       {"eiffel.jpg", "louvre.mp4"}},
      {"department",
       with([](auto& c) { c.filter.with_department("Paris"); }),
       {"eiffel.jpg", "louvre.mp4"}},
      {"city", with([](auto& c) { c.filter.with_city("york"); }), {"bridge.jpg", "track.gpx"}},
      {"filename: the display name, case counts",
       with([](auto& c) { c.filter.with_filename("C"); }),
       {"cat.jpg"}},
      {"type", with([](auto& c) { c.filter.typ = Type::Video; }), {"louvre.mp4"}},
      {"type panoramic", with([](auto& c) { c.filter.typ = Type::PanoramicImage; }), {"pano.jpg"}},
      {"folder",
       with([](auto& c) { c.filter.with_folder("trips/ny"); }),
       {"bridge.jpg", "track.gpx"}},
      {"folder of a collection's own files",
       with([&](auto& c) { c.filter.with_folder((dir_ / "home").native()); }),
       {"pano.jpg", "cat.jpg"}},
      {"more megapixels than the minimum, not as many",
       with([](auto& c) { c.filter.min_megapixels = 12.0F; }),
       {"pano.jpg", "bridge.jpg"}},
      {"year and type",
       with([](auto& c) {
         // The year leaves eiffel.jpg and louvre.mp4, and the type then drops the video.
         c.filter.year = 2021;
         c.filter.typ = Type::Image;
       }),
       {"eiffel.jpg"}},
      {"city and day",
       with([](auto& c) {
         // Both New York files are from the 15th, and the one file of the 16th has no position.
         // Each criterion matches something, but no file meets both.
         c.filter.with_city("york");
         c.filter.day = 16u;
       }),
       {}},
      {"country and megapixels",
       with([](auto& c) {
         // The country leaves bridge.jpg and track.gpx. The track has a NULL resolution, so even a
         // minimum of one megapixel drops it.
         c.filter.with_country("united states");
         c.filter.min_megapixels = 1.0F;
       }),
       {"bridge.jpg"}},
      {"from a first instant: included",
       with([](auto& c) { c.from = at(2020y / 1 / 16); }),
       {"cat.jpg", "eiffel.jpg", "louvre.mp4"}},
      {"from one nanosecond later: excluded",
       with([](auto& c) { c.from = at(2020y / 1 / 16, 0, 0, 0, 1); }),
       {"eiffel.jpg", "louvre.mp4"}},
      {"to a last instant: included",
       with([](auto& c) { c.to = at(2020y / 1 / 15, 23, 59, 59); }),
       {"pano.jpg", "bridge.jpg", "track.gpx"}},
      {"to one nanosecond earlier: excluded",
       with([](auto& c) { c.to = at(2020y / 1 / 15, 23, 59, 58, 999'999'999); }),
       {"pano.jpg", "bridge.jpg"}},
      {"from and to on one instant",
       with([](auto& c) {
         // Both ends are inclusive, so equal bounds still select the files of that one instant.
         c.from = at(2021y / 7 / 4, 12);
         c.to = at(2021y / 7 / 4, 12);
       }),
       {"eiffel.jpg", "louvre.mp4"}},
      {"to before from",
       with([](auto& c) {
         // A reversed span is an empty answer, not an error.
         c.from = at(2021y / 1 / 1);
         c.to = at(2020y / 1 / 1);
       }),
       {}},
      {"span and year together",
       with([](auto& c) {
         // The year starts with bridge.jpg at 08:30 on 15 January; the bound at noon cuts it off
         // and leaves the track and the cat.
         c.filter.year = 2020;
         c.from = at(2020y / 1 / 15, 12);
       }),
       {"track.gpx", "cat.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.criteria), c.expected);
    // `searched` takes the filter alone, which carries neither `from` nor `to`, so comparing a
    // case with a span would set it against an answer that ignores the span.
    if (!c.criteria.from && !c.criteria.to) {
      // The same criteria on the loaded tree, as the search tab applies them.
      EXPECT_EQ(searched(c.criteria.filter), c.expected);
    }
  }
}

// Positions scattered over the globe and crowded around the borders of France, where a place
// search must not skip a position whose nearest place does meet the criteria.
TEST_F(FindTest, PlaceCriteriaAgreeWithTheTreeOnManyPositions) {
  // A fixed seed gives the same positions on every run, so a failure can be repeated. The
  // multiplication wraps modulo 2^64, which is well defined for unsigned integers. The shift keeps
  // the top 53 bits, as many as a double holds exactly, and dividing by 2^53 gives a fraction from
  // 0 up to but not including 1.
  std::uint64_t state = 12345;
  const auto uniform = [&state](double low, double high) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return low + (high - low) * static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  };
  std::string values;
  for (int i = 0; i < 3000; ++i) {
    // Even numbers fall in a box around France, odd ones anywhere. Latitude and longitude are
    // drawn in separate statements, which fixes the order of the two calls; as arguments of one
    // call their order would be unspecified.
    const bool near_france = i % 2 == 0;
    const double latitude = near_france ? uniform(41.0, 52.0) : uniform(-90.0, 90.0);
    const double longitude = near_france ? uniform(-6.0, 10.0) : uniform(-180.0, 180.0);
    // The index doubles as the time, so no two of these rows tie and their order is certain.
    // Seventeen significant digits bring a double back unchanged, so the stored position is the
    // one generated.
    values += fmt::format("{}(10, 'p{}.jpg', 'p{}', {}, {:.17g}, {:.17g}, 0)", i == 0 ? "" : ",", i,
                          i, i, latitude, longitude);
  }
  // All 3000 rows go in as one statement, and so in one transaction.
  exec("INSERT INTO Files (parent, filename, name, time, location_x, location_y, type) VALUES " +
       values);

  // The texts are matched as parts of names: "an" fits both France and Germany, and the last one
  // fits nothing, where both sides must come back empty.
  for (const char* country : {"france", "united", "spain", "an", "germany", "switzerland",
                              "antarctica", "no such country"}) {
    SCOPED_TRACE(country);
    const FindCriteria criteria = with([&](auto& c) { c.filter.with_country(country); });
    EXPECT_EQ(found(criteria), searched(criteria.filter));
  }
  for (const char* city : {"paris", "lyon", "a"}) {
    SCOPED_TRACE(city);
    const FindCriteria criteria = with([&](auto& c) { c.filter.with_city(city); });
    EXPECT_EQ(found(criteria), searched(criteria.filter));
  }
  const FindCriteria region = with([](auto& c) { c.filter.with_region("bayern"); });
  EXPECT_EQ(found(region), searched(region.filter));
  // Two empty lists are equal too, so this makes sure that the comparisons above include a search
  // that finds something.
  EXPECT_FALSE(found(with([](auto& c) { c.filter.with_country("france"); })).empty());
}

// Antarctica has no place: a position there has the country alone as its place, which the
// country criterion finds and the city criterion does not.
TEST_F(FindTest, ACountryAloneIsFoundByItsCountryOnly) {
  // The times 0 and 1 put mcmurdo.jpg before peninsula.jpg, which the indexing below depends on.
  exec(
      "INSERT INTO Files (parent, filename, name, time, location_x, location_y, type) VALUES "
      "(10, 'mcmurdo.jpg', 'mcmurdo', 0, -77.85, 166.67, 0), "
      "(10, 'peninsula.jpg', 'peninsula', 1, -64.825, -62.858, 0)");
  const FindCriteria antarctica = with([](auto& c) { c.filter.with_country("antarctica"); });
  EXPECT_EQ(found(antarctica), (Names{"mcmurdo.jpg", "peninsula.jpg"}));
  EXPECT_EQ(searched(antarctica.filter), (Names{"mcmurdo.jpg", "peninsula.jpg"}));
  // "ant" alone would match Antarctica, but both criteria must hold, and the letter "a" does not
  // occur in an empty city.
  const FindCriteria city = with([](auto& c) { c.filter.with_city("a").with_country("ant"); });
  EXPECT_EQ(found(city), Names{});
  EXPECT_EQ(searched(city.filter), Names{});

  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  std::vector<FoundFile> files;
  ASSERT_TRUE(
      finder->find(antarctica, FoundDetail::Everything, [&files](const FoundFile& file) -> Status {
        files.push_back(file);
        return {};
      }));
  // Fatal on purpose: the lines below index the vector and would read past its end if files were
  // lacking.
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(files[0].place);
  EXPECT_EQ(files[0].place->city, "");
  EXPECT_EQ(files[0].place->admin1, "");
  EXPECT_EQ(files[0].place->country->alpha2, "AQ");
  // The three parts before the country are empty but keep their separators: three times " - ",
  // then the name.
  EXPECT_EQ(files[0].place->to_string(), " -  -  - Antarctica");
}

TEST_F(FindTest, CollectionsNarrowTheSearch) {
  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  ASSERT_EQ(finder->collections().size(), 2u);
  // An unknown name gives no id; it is not an error.
  EXPECT_EQ(finder->collection_id("Nope"), std::nullopt);
  const auto home = finder->collection_id("Home");
  ASSERT_TRUE(home);
  // `found` opens another finder, so the id must mean the same collection there as in the finder
  // that gave it. With the list left empty, every collection is searched.
  EXPECT_EQ(found(with([&](auto& c) { c.collections = {*home}; })), (Names{"pano.jpg", "cat.jpg"}));
  // The files in France belong to Trips, and those of Home have no position, so the two criteria
  // together leave nothing.
  EXPECT_EQ(found(with([&](auto& c) {
              c.collections = {*home};
              c.filter.with_country("france");
            })),
            Names{});
}

TEST_F(FindTest, EverythingGivesPlacesAndThumbnailsThatExist) {
  // The path is made of the collection's name, the last name of its directory, the folders below
  // it and the stem of the file: Trips, trips, paris, eiffel.avif. An empty file will do, because
  // the search looks at whether it exists and not at what it holds.
  const fs::path thumbnail = location_.thumbnails / "Trips/trips/paris/eiffel.avif";
  fs::create_directories(thumbnail.parent_path());
  test::write_file(thumbnail, "");

  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  std::vector<FoundFile> files;
  // July selects eiffel.jpg and then louvre.mp4, the order in which they are indexed below.
  ASSERT_TRUE(finder->find(with([](auto& c) { c.filter.month = 7u; }), FoundDetail::Everything,
                           [&files](const FoundFile& file) -> Status {
                             files.push_back(file);
                             return {};
                           }));
  ASSERT_EQ(files.size(), 2u);
  const FoundFile& eiffel = files[0];
  EXPECT_EQ(eiffel.path, Utf8Path((dir_ / "trips/paris/eiffel.jpg").native()));
  EXPECT_EQ(eiffel.collection, "Trips");
  EXPECT_EQ(eiffel.name, "eiffel");
  ASSERT_TRUE(eiffel.place);
  EXPECT_EQ(eiffel.place->city, "Paris");
  EXPECT_EQ(eiffel.resolution, (Resolution{4000, 3000}));
  EXPECT_EQ(eiffel.thumbnail, Utf8Path(thumbnail.native()));
  // No thumbnail was written for the video, so none is reported, rather than a path that leads
  // nowhere.
  EXPECT_EQ(files[1].thumbnail, std::nullopt);
  EXPECT_EQ(files[1].duration, milliseconds(5000));
  EXPECT_EQ(files[1].typ, Type::Video);
}

// Files of one folder whose names differ only by their extension have thumbnails of their own,
// under their full names, as the loader and the renderer name them.
TEST_F(FindTest, FilesOfOneStemHaveTheirOwnThumbnails) {
  // An hour later than the other two files of the folder, so it comes last, at index 2, after
  // eiffel.jpg and louvre.mp4.
  insert("10", "eiffel.png", "eiffel", stored(2021y / 7 / 4, 13, 0, 0), "NULL, NULL", 0,
         "NULL, NULL", "NULL");
  const fs::path paris = location_.thumbnails / "Trips/trips/paris";
  // The short name would serve either file of this stem, so once there are two it belongs to
  // neither. No eiffel.jpg.avif is written, which leaves the JPEG without a thumbnail.
  test::write_file(paris / "eiffel.avif", "");
  test::write_file(paris / "eiffel.png.avif", "");
  std::vector<FoundFile> files;
  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  ASSERT_TRUE(finder->find(with([](auto& c) { c.filter.with_folder("paris"); }),
                           FoundDetail::Everything, [&files](const FoundFile& file) -> Status {
                             files.push_back(file);
                             return {};
                           }));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path.filename(), "eiffel.jpg");
  EXPECT_EQ(files[0].thumbnail, std::nullopt);  // eiffel.avif is neither file's
  EXPECT_EQ(files[2].path.filename(), "eiffel.png");
  EXPECT_EQ(files[2].thumbnail, Utf8Path((paris / "eiffel.png.avif").native()));
}

TEST_F(FindTest, VisitFailureStopsTheSearch) {
  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  int visits = 0;
  // Empty criteria match six files, so a count of one shows that the failure ended the search at
  // the first.
  auto ok = finder->find({}, FoundDetail::Row, [&visits](const FoundFile&) -> Status {
    ++visits;
    return fail(Error(ErrorKind::Io));
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(visits, 1);
}

TEST_F(FindTest, DamagedRowIsAnErrorNotAWrongAnswer) {
  // The time and the type are valid and the columns left out are NULL, so the slash in the
  // filename is the one fault. The visitor below succeeds for every file, so the error can come
  // only from reading the row.
  exec("INSERT INTO Files (parent, filename, name, time, type) VALUES (10, 'a/b.jpg', 'b', 0, 0)");
  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  auto ok = finder->find({}, FoundDetail::Row, [](const FoundFile&) -> Status { return {}; });
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().kind(), ErrorKind::Sqlite);
}

// `find` and the loader check a row through the same reader, so a damaged row is refused by
// both with the same column named: the first column whose type is wrong, else the first value
// the catalogue never writes.
TEST_F(FindTest, DamagedRowNamesTheSameColumnAsTheLoader) {
  struct Case {
    const char* values;  // filename, name, time, location_x, location_y, type, res_x, res_y,
                         // duration
    const char* error;
  };

  // X'62' is a blob literal, and SQLite keeps a blob as it is even in a text column. Likewise
  // 'noon' stays a text and 1.5 a real in an integer column, as neither converts without loss. The
  // longest duration, 10000000000000 ms, is about 317 years. The last two entries hold several
  // faults each, to pin down which one is named.
  const Case cases[] = {
      {"'a/b.jpg', 'b', 0, NULL, NULL, 0, NULL, NULL, NULL",
       "Invalid column filename: `a/b.jpg` is not a single name"},
      {"'..', 'b', 0, NULL, NULL, 0, NULL, NULL, NULL",
       "Invalid column filename: `..` is not a single name"},
      {"X'62', 'b', 0, NULL, NULL, 0, NULL, NULL, NULL", "Invalid column filename: not a text"},
      {"'b.jpg', X'62', 0, NULL, NULL, 0, NULL, NULL, NULL", "Invalid column name: not a text"},
      {"'b.jpg', 'b', NULL, NULL, NULL, 0, NULL, NULL, NULL",
       "Invalid column time: unexpected NULL"},
      {"'b.jpg', 'b', 'noon', NULL, NULL, 0, NULL, NULL, NULL",
       "Invalid column time: not an integer"},
      {"'b.jpg', 'b', 0, 'north', 2.0, 0, NULL, NULL, NULL",
       "Invalid column location_x: not a real"},
      {"'b.jpg', 'b', 0, NULL, 'east', 0, NULL, NULL, NULL",
       "Invalid column location_y: not a real"},
      {"'b.jpg', 'b', 0, NULL, NULL, 42, NULL, NULL, NULL",
       "Invalid column type: unknown media kind 42"},
      {"'b.jpg', 'b', 0, NULL, NULL, 0, 1.5, 3, NULL", "Invalid column res_x: not an integer"},
      {"'b.jpg', 'b', 0, NULL, NULL, 0, 4000, 3000000000, NULL",
       "Invalid column res_y: out of range"},
      {"'b.jpg', 'b', 0, NULL, NULL, 0, NULL, NULL, -1", "Invalid column duration: negative"},
      {"'b.jpg', 'b', 0, NULL, NULL, 1, NULL, NULL, 10000000000000",
       "Invalid column duration: longer than ten years"},
      // Types first: a wrong type names its column before a bad name in an earlier one.
      {"'a/b.jpg', 'b', NULL, NULL, NULL, 0, NULL, NULL, NULL",
       "Invalid column time: unexpected NULL"},
      {"'a/b.jpg', 'b', 0, NULL, NULL, 42, NULL, NULL, -1",
       "Invalid column filename: `a/b.jpg` is not a single name"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.values);
    // Removes the row of the case before and leaves the seven of the fixture. Without it, id 8
    // would be taken and the earlier fault could be reported again.
    exec("DELETE FROM Files WHERE id > 7");
    exec(std::string("INSERT INTO Files (id, parent, filename, name, time, location_x, "
                     "location_y, type, res_x, res_y, duration) VALUES (8, 10, ") +
         test.values + ")");
    auto finder = FileFinder::open(location_);
    ASSERT_TRUE(finder);
    // Opening the finder succeeds, as the fault shows only when the rows are read. The loader
    // reads them while opening, so below it is `open` itself that fails.
    auto found = finder->find({}, FoundDetail::Row, [](const FoundFile&) -> Status { return {}; });
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), ErrorKind::Sqlite);
    // Looks for the text within the message, which leaves room for whatever either side puts
    // around it.
    EXPECT_NE(found.error().to_debug_string().find(test.error), std::string::npos)
        << found.error().to_debug_string();
    auto loaded = Database::open(location_);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().to_debug_string().find(test.error), std::string::npos)
        << loaded.error().to_debug_string();
  }
}

// A catalogue that every other command refuses is refused by `find` too, with the same error.
TEST_F(FindTest, DamagedCatalogueIsRefusedAsTheLoaderRefusesIt) {
  // Should a statement match no row, the catalogue would still load and the check on `loaded`
  // would fail, so a case cannot pass without doing damage.
  const char* const cases[] = {
      "DELETE FROM Informations",
      "UPDATE Folders SET name = '/' WHERE parent IS NULL AND collection = 2",
      "DELETE FROM Folders WHERE parent IS NULL AND collection = 2",
  };
  // A copy of the whole database file, written back before each case so that the damage of one
  // does not carry over to the next.
  const std::string catalogue = test::read_file(location_.database);
  for (const char* damage : cases) {
    SCOPED_TRACE(damage);
    test::write_file(location_.database, catalogue);
    exec(damage);
    auto loaded = Database::open(location_);
    ASSERT_FALSE(loaded);
    auto finder = FileFinder::open(location_);
    ASSERT_FALSE(finder);
    // The whole messages are compared here, and the finder refuses on opening, before any search
    // is made.
    EXPECT_EQ(finder.error().to_debug_string(), loaded.error().to_debug_string());
  }
}

// Stored times end at the earliest representable one, which dates before it are clamped to. A
// bound before it matches nothing, and no bound is computed past either end.
TEST_F(FindTest, BoundsBeforeTheEarliestStoredTimeMatchNothing) {
  // One file at each end of the range, so that a bound which overflowed would lose or gain a file
  // visibly.
  insert("10", "old.jpg", "old", to_nanoseconds(DateTime::min()), "NULL, NULL", 0, "NULL, NULL",
         "NULL");
  insert("10", "far.jpg", "far", to_nanoseconds(DateTime::max()), "NULL, NULL", 0, "NULL, NULL",
         "NULL");

  struct Case {
    const char* name;
    FindCriteria criteria;
    Names expected;
  };

  // The lower limit is not symmetric: `from` at `DateTime::min()` keeps every file, old.jpg
  // included, while `to` at the same value keeps none.
  const Case cases[] = {
      {"to before every stored time", with([](auto& c) { c.to = DateTime::min(); }), {}},
      {"a month of 1677 before the earliest time",
       with([](auto& c) {
         // A signed 64-bit count of nanoseconds from 1970 begins in September 1677, so January of
         // that year is wholly before it. The year alone overlaps the range and finds old.jpg. In
         // the same way 2262 is cut off in April, yet still finds far.jpg.
         c.filter.year = 1677;
         c.filter.month = 1;
       }),
       {}},
      {"the year of the earliest time", with([](auto& c) { c.filter.year = 1677; }), {"old.jpg"}},
      {"the year of the latest time", with([](auto& c) { c.filter.year = 2262; }), {"far.jpg"}},
      {"from the earliest time",
       with([](auto& c) { c.from = DateTime::min(); }),
       {"old.jpg", "pano.jpg", "bridge.jpg", "track.gpx", "cat.jpg", "eiffel.jpg", "louvre.mp4",
        "far.jpg"}},
      {"to the latest time",
       with([](auto& c) { c.to = DateTime::max(); }),
       {"old.jpg", "pano.jpg", "bridge.jpg", "track.gpx", "cat.jpg", "eiffel.jpg", "louvre.mp4",
        "far.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.criteria), c.expected);
  }
}

// Uses no fixture, since `SetUp` would create the catalogue whose absence is tested. The error has
// a kind of its own, distinct from the Sqlite kind that damaged rows give.
TEST(FindOpenTest, MissingCatalogueIsDatabaseNotExist) {
  test::TempDir dir;
  auto finder = FileFinder::open(CatalogueLocation{dir / "none.db3", dir / "thumbnails"});
  ASSERT_FALSE(finder);
  EXPECT_EQ(finder.error().kind(), ErrorKind::DatabaseNotExist);
}

}  // namespace
}  // namespace plimo
