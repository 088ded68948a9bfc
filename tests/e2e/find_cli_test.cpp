/*
 * Checks the `find` command's output forms, search criteria and errors against a catalogue with
 * known rows. The program creates the database and the two collections, then the fixture inserts
 * folders, files, ratings, labels and keywords through SQLite, so the listed media need not exist
 * on disk. Each test calls make_catalogue itself, once, before the searches that need rows; the
 * error test first runs without it. The expected strings depend on the exact times, sizes and
 * names inserted there, so a changed row affects several tests.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "two_collections_fixture.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds a newline and a terminal escape sequence, which would split a line or clear the screen if
// printed raw.
constexpr std::string_view kTwoLines = "two\nlines\x1b[2J.jpg";
// The byte 0xFF occurs nowhere in valid UTF-8, so this name cannot be put in JSON as it is.
constexpr std::string_view kNotUtf8 = "b\xff.jpg";

// `plimo-cli find` on a catalogue made by the program, whose rows the test writes itself:
//   Trips (media/): "two\nlines\e[2J.jpg" (2021-07-04 10:00), "b\xff.jpg" (2021-07-04 11:00),
//                   paris/Été.jpg (2021-07-04 12:00, in Paris, 4000x3000, with a thumbnail);
//   Home (home/):   clip.mp4 (2022-01-01 00:00, 5 s).
class FindCliTest : public test::TwoCollectionsCliTest {
 protected:
  // Not a SetUp, because one test needs the state before any catalogue exists. A failed ASSERT
  // here leaves only this function; the calling test goes on.
  void make_catalogue() {
    add_trips_and_home("media", "home");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home_ / "data/plimo/collections.db3").c_str(), &db), SQLITE_OK);
    const auto exec = [db](const std::string& sql) {
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sql << ": " << sqlite3_errmsg(db);
    };
    // The fixed id 100 lets the file row below name this folder directly. Its parent is the folder
    // that `add` made for Trips.
    exec(
        "INSERT INTO Folders (id, name, parent) VALUES (100, 'paris', (SELECT id FROM Folders "
        "WHERE collection = (SELECT id FROM Collections WHERE name = 'Trips')))");
    sqlite3_stmt* insert = nullptr;
    // Parameter ?1 is used twice, so a folder can be given by its stored name (the full path of a
    // collection's root) or by its id, as with "100".
    ASSERT_EQ(sqlite3_prepare_v2(
                  db,
                  "INSERT INTO Files (parent, filename, name, time, location_x, location_y, type, "
                  "res_x, res_y, duration) VALUES ((SELECT id FROM Folders WHERE name = ?1 OR id "
                  "= ?1), ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                  -1, &insert, nullptr),
              SQLITE_OK);
    const auto row = [&](const std::string& folder, std::string_view filename, std::int64_t seconds,
                         std::optional<std::pair<double, double>> position, int type,
                         std::optional<std::pair<int, int>> size,
                         std::optional<std::int64_t> duration) {
      // SQLITE_STATIC means SQLite keeps the pointer and makes no copy: the folder, filename and
      // stem buffers must live until sqlite3_step below, which they do as arguments and locals of
      // this call.
      sqlite3_bind_text(insert, 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, filename.data(), static_cast<int>(filename.size()),
                        SQLITE_STATIC);
      // Cuts at the last dot, so "Été.jpg" gives "Été"; a name without a dot would stay whole,
      // since rfind then returns npos.
      const std::string_view stem = filename.substr(0, filename.rfind('.'));
      sqlite3_bind_text(insert, 3, stem.data(), static_cast<int>(stem.size()), SQLITE_STATIC);
      // The catalogue counts nanoseconds since 1970. Ten o'clock on the test day is 1,625,392,800
      // s, stored as 1,625,392,800,000,000,000, well within 64 bits.
      sqlite3_bind_int64(insert, 4, seconds * 1'000'000'000);
      if (position) {
        sqlite3_bind_double(insert, 5, position->first);
        sqlite3_bind_double(insert, 6, position->second);
      } else {
        // The nulls must be bound explicitly, because sqlite3_reset keeps earlier bindings:
        // without them clip.mp4 would inherit the position and the 4000x3000 size of Été.jpg,
        // inserted just before it.
        sqlite3_bind_null(insert, 5);
        sqlite3_bind_null(insert, 6);
      }
      sqlite3_bind_int(insert, 7, type);
      if (size) {
        sqlite3_bind_int(insert, 8, size->first);
        sqlite3_bind_int(insert, 9, size->second);
      } else {
        sqlite3_bind_null(insert, 8);
        sqlite3_bind_null(insert, 9);
      }
      if (duration) {
        sqlite3_bind_int64(insert, 10, *duration);
      } else {
        sqlite3_bind_null(insert, 10);
      }
      EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
      // Makes the statement ready for the next row; stepping it again relies on all ten parameters
      // being bound anew.
      sqlite3_reset(insert);
    };
    const std::string trips = (home_ / "media").native();
    const std::int64_t day = 1'625'356'800;  // 2021-07-04 00:00:00
    row(trips, kTwoLines, day + 10 * 3600, std::nullopt, 0, std::nullopt, std::nullopt);
    row(trips, kNotUtf8, day + 11 * 3600, std::nullopt, 0, std::nullopt, std::nullopt);
    // The position is latitude, then longitude, so location_x holds the latitude. Type 0 comes out
    // as "image" and 1 as "video"; the clip's duration of 5000 is in milliseconds.
    row("100", "Été.jpg", day + 12 * 3600, std::pair{48.85341, 2.3488}, 0, std::pair{4000, 3000},
        std::nullopt);
    row((home_ / "home").native(), "clip.mp4", 1'640'995'200, std::nullopt, 1, std::nullopt, 5000);
    // Must come before sqlite3_close, which refuses to close a connection that still has an open
    // statement.
    sqlite3_finalize(insert);
    // Été.jpg was rated, labelled and tagged in an editor; clip.mp4 was rejected.
    exec(
        "INSERT INTO FileTags (file, rating, labels) SELECT id, 4, 'Red' FROM Files "
        "WHERE filename = 'Été.jpg'");
    exec(
        "INSERT INTO FileTags (file, rating) SELECT id, -1 FROM Files WHERE filename = "
        "'clip.mp4'");
    exec("INSERT INTO Keywords (id, text) VALUES (1, 'Places|France|Paris'), (2, 'Été')");
    // The position column numbers the keywords of one file: the place at 0, "Été" at 1, the order
    // expected in the JSON.
    exec(
        "INSERT INTO FileKeywords (keyword, file, position) SELECT 1, id, 0 FROM Files "
        "WHERE filename = 'Été.jpg'");
    exec(
        "INSERT INTO FileKeywords (keyword, file, position) SELECT 2, id, 1 FROM Files "
        "WHERE filename = 'Été.jpg'");
    sqlite3_close(db);
    // An empty file is enough for `find` to report a thumbnail. The path repeats the collection
    // name, the root folder's name and the subfolder, with the extension replaced by .avif.
    test::write_file(home_ / "cache/plimo/thumbnails/Trips/media/paris/Été.avif", "");
  }
};

TEST_F(FindCliTest, LinesAreEscapedInTimeOrder) {
  make_catalogue();
  const auto result = run({"find"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Control bytes and the invalid byte are escaped, while the accented letters, being valid UTF-8,
  // are printed unchanged.
  EXPECT_EQ(result.out, path("media/two\\x0alines\\x1b[2J.jpg") + "\n" + path("media/b\\xff.jpg") +
                            "\n" + path("media/paris/Été.jpg") + "\n" + path("home/clip.mp4") +
                            "\n");

  const auto none = run({"find", "--year", "1999"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

TEST_F(FindCliTest, NullEndsEachRawPath) {
  make_catalogue();
  // The upper limit is inclusive: the file at exactly 11:00 is listed, the one at 12:00 is not.
  const auto result = run({"find", "-0", "-n", "Trips", "--to", "2021-07-04 11:00"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Adding '\0' as a char appends the byte; the string "\0" would append nothing.
  EXPECT_EQ(result.out, path("media/") + std::string(kTwoLines) + '\0' + path("media/") +
                            std::string(kNotUtf8) + '\0');
}

TEST_F(FindCliTest, JsonLinesAreValidAsciiAndKeepEveryByte) {
  make_catalogue();
  const auto result = run({"find", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::all_of(result.out.begin(), result.out.end(), [](char c) {
    return c == '\n' || (c >= 0x20 && c < 0x7F);
  })) << "only printable ASCII reaches the terminal";

  std::vector<json> objects;
  std::size_t start = 0;
  for (std::size_t end = result.out.find('\n'); end != std::string::npos;
       start = end + 1, end = result.out.find('\n', start)) {
    // The parser refuses anything but valid JSON, invalid UTF-8 and lone surrogates included.
    objects.push_back(json::parse(result.out.substr(start, end - start)));
  }
  // After the loop `start` lies just past the last newline, so equality means that no unfinished
  // line follows.
  EXPECT_EQ(start, result.out.size());
  ASSERT_EQ(objects.size(), 4u);

  EXPECT_EQ(objects[0]["path"], path("media/") + std::string(kTwoLines));
  // The base64 key appears only when the path is not valid UTF-8; a newline alone does not call
  // for it.
  EXPECT_FALSE(objects[0].contains("path_base64"));
  EXPECT_EQ(objects[0]["position"], nullptr);
  EXPECT_EQ(objects[0]["place"], nullptr);
  EXPECT_EQ(objects[0]["resolution"], nullptr);

  // The byte that is not UTF-8 reads as U+FFFD; the exact bytes come in base64.
  EXPECT_EQ(objects[1]["path"], path("media/b\xef\xbf\xbd.jpg"));
  const std::string raw = path("media/") + std::string(kNotUtf8);
  std::string decoded;
  {
    const std::string text = objects[1]["path_base64"];
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Decodes base64 by hand: each character adds 6 bits, and `count` is the number not yet
    // written out. After two characters it is 12, so the top 8 go out and 4 remain; the third
    // makes 10, leaving 2; the fourth makes 8, leaving none. Older bits simply shift off the top
    // of the unsigned value.
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
      if (c == '=') break;
      bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
      count += 6;
      if (count >= 8) {
        count -= 8;
        decoded += static_cast<char>((bits >> count) & 0xFF);
      }
    }
  }
  EXPECT_EQ(decoded, raw);

  // Compared as a whole object, so an extra or missing key fails as much as a wrong value. The
  // place names are not in any inserted row's position; they come from the coordinates.
  const json expected = {
      {"path", path("media/paris/Été.jpg")},
      {"collection", "Trips"},
      {"name", "Été"},
      {"time", "2021-07-04T12:00:00"},
      {"type", "image"},
      {"position", {{"latitude", 48.85341}, {"longitude", 2.3488}}},
      {"place",
       {{"city", "Paris"},
        {"department", "Paris"},
        {"region", "Ile-de-France"},
        {"country", "France"}}},
      {"resolution", {{"width", 4000}, {"height", 3000}}},
      {"duration_ms", nullptr},
      {"thumbnail", path("cache/plimo/thumbnails/Trips/media/paris/Été.avif")},
      {"rating", 4},
      {"label", {"Red"}},
      {"keywords", {"Places|France|Paris", "Été"}},
  };
  EXPECT_EQ(objects[2], expected);
  EXPECT_EQ(objects[3]["type"], "video");
  EXPECT_EQ(objects[3]["collection"], "Home");
  EXPECT_EQ(objects[3]["duration_ms"], 5000);
  EXPECT_EQ(objects[3]["time"], "2022-01-01T00:00:00");
  EXPECT_EQ(objects[3]["thumbnail"], nullptr);
  // A rejection is written as -1, while a file without a rating gives null. Missing labels and
  // keywords are empty arrays, not null.
  EXPECT_EQ(objects[3]["rating"], -1);
  EXPECT_EQ(objects[0]["rating"], nullptr);
  EXPECT_EQ(objects[0]["label"], json::array());
  EXPECT_EQ(objects[0]["keywords"], json::array());
}

TEST_F(FindCliTest, CriteriaOfTheSearchTabAndTheSpan) {
  make_catalogue();

  struct Case {
    std::vector<std::string> args;
    // The complete stdout, so files that should not match are caught too.
    std::string expected;
  };

  // The limits are chosen to sit on the edge. 4000x3000 is 12.0 megapixels and passes 11.9. A
  // start of 12:00 keeps the noon picture, and one second later drops it. Rating 0 accepts unrated
  // files but not -1, and a stored 4 passes 4 but not 5. Repeating `-n` widens the search, while
  // different criteria must all hold.
  const Case cases[] = {
      {{"--country", "FRANCE"}, path("media/paris/Été.jpg") + "\n"},
      {{"-n", "Home", "-n", "Trips", "--type", "v"}, path("home/clip.mp4") + "\n"},
      {{"-n", "Home", "--country", "france"}, ""},
      {{"--from", "2021-07-04 12:00", "--to", "2022-01-01"},
       path("media/paris/Été.jpg") + "\n" + path("home/clip.mp4") + "\n"},
      {{"--from", "2021-07-04 12:00:01", "--to", "2021-12-31"}, ""},
      {{"--folder", "paris", "--min-mp", "11.9"}, path("media/paris/Été.jpg") + "\n"},
      // Before the earliest time the catalogue can hold: nothing.
      {{"--to", "1000-01-01"}, ""},
      {{"--year", "1677", "--month", "1"}, ""},
      // The rejected clip passes no rating; the keyword text is lower-cased like a place's.
      {{"--rating", "0"},
       path("media/two\\x0alines\\x1b[2J.jpg") + "\n" + path("media/b\\xff.jpg") + "\n" +
           path("media/paris/Été.jpg") + "\n"},
      {{"--rating", "4", "--label", "rED"}, path("media/paris/Été.jpg") + "\n"},
      {{"--rating", "5"}, ""},
      {{"--keyword", "ÉTÉ"}, path("media/paris/Été.jpg") + "\n"},
      {{"--keyword", "france", "-n", "Home"}, ""},
      {{"--label", "blue"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
}

// Dates from before 1677 are stored as the earliest time the catalogue can hold, and those after
// 2262 as the latest; both are written out as they are.
TEST_F(FindCliTest, JsonWritesTheExtremeTimes) {
  make_catalogue();
  const std::string database = (home_ / "data/plimo/collections.db3").native();
  // An UPDATE returns no rows, hence the empty list.
  EXPECT_EQ(test::query_rows(database,
                             "UPDATE Files SET time = -9223372036854775808 WHERE "
                             "filename = 'clip.mp4'"),
            std::vector<std::string>{});
  auto result = run({"find", "-n", "Home", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The lowest value is -9223372036.854775808 s. Seconds have to be rounded down, to -9223372037,
  // which leaves a fraction of 1 - 0.854775808 = 0.145224192; rounding towards zero would leave a
  // negative one.
  EXPECT_EQ(json::parse(result.out)["time"], "1677-09-21T00:12:43.145224192") << result.out;
  EXPECT_EQ(test::query_rows(database,
                             "UPDATE Files SET time = 9223372036854775807 WHERE "
                             "filename = 'clip.mp4'"),
            std::vector<std::string>{});
  result = run({"find", "-n", "Home", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(json::parse(result.out)["time"], "2262-04-11T23:47:16.854775807") << result.out;
}

TEST_F(FindCliTest, ErrorsGiveTheirStatusAndNoOutput) {
  // Has to run before make_catalogue, while there is no database yet.
  const auto before_init = run({"find"});
  EXPECT_EQ(before_init.status, 1);
  EXPECT_NE(before_init.err.find("Error: "), std::string::npos) << before_init.err;

  make_catalogue();

  struct Case {
    std::vector<std::string> args;
    // 2 for arguments refused on the command line, 1 for well-formed arguments that fail against
    // the catalogue.
    int status;
    std::string message;
  };

  // A rating of -1 can be stored but not searched for, and one valid collection does not make up
  // for an unknown one.
  const Case cases[] = {
      {{"--year", "abc"}, 2, "Invalid value 'abc' for '--year <YEAR>'"},
      {{"--from", "2023-13-01"}, 2, "for '--from <DATE>'"},
      {{"--colour", "red"}, 2, "Found argument '--colour'"},
      {{"--rating", "6"}, 2, "for '--rating <STARS>'"},
      {{"--rating=-1"}, 2, "for '--rating <STARS>'"},
      {{"-n", "Trips", "-n", "Nope"}, 1, "[ERROR] Invalid collection name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    // Only part of the message is compared, so the text around it may change.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace plimo
