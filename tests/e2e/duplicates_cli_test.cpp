/*
 * Runs the program's `duplicates` command on real files and compares its stdout, exit status and
 * JSON with exact expected values. Before each test the fixture writes the files, fixes the times
 * of the two tracks, registers both collections and indexes them with `update`; that order
 * matters, because the tests read what the update recorded. The tests then differ in output form
 * (lines, null-ended, JSON), in exact against similar matching, and in the collections they name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/media_fixtures.hpp"
#include "support/picture_variants.hpp"
#include "support/support.hpp"
#include "two_collections_fixture.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A newline is legal in a file name but would break one-path-per-line output: lines show it as
// \x0a, while `-0` and JSON give back the real byte.
constexpr std::string_view kTwoLines = "two\nlines.jpg";

void set_modification_time(const fs::path& path, std::time_t seconds) {
  // utimensat takes the access time first and the modification time second; both get the same
  // whole second.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// `plimo-cli duplicates` on a catalogue made by the program:
//   Trips (trips/): sea.jpg (a photo, 800x600), "two\nlines.jpg" (its copy), half.jpg (the photo
//                   at half size), walk.gpx (a track);
//   Home (home/):   walk.gpx (the same track), note.jpg (bytes of its own).
class DuplicatesCliTest : public test::TwoCollectionsCliTest {
 protected:
  void SetUp() override {
    const test::Pixels sea = test::scene(2);
    test::write_original(home_ / "trips/sea.jpg", sea);
    fs::copy_file(home_ / "trips/sea.jpg", home_ / "trips" / kTwoLines);
    // If no variant had this name, half.jpg would not be written, and the similar groups and the
    // final count of four files would fail.
    for (const test::Variant& variant : test::picture_variants()) {
      if (variant.name == "half.jpg") variant.write(home_ / "trips/half.jpg", sea);
    }
    const std::string track = R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2"/>)"
                              R"(<trkpt lat="1.01" lon="2.02"/></trkseg></trk></gpx>)";
    test::write_file(home_ / "trips/walk.gpx", track);
    test::write_file(home_ / "home/walk.gpx", track);
    // Set after the writes, which would renew the times, and before the updates. The track in
    // trips is the older by 100,000,000 seconds, so it comes first in its group.
    set_modification_time(home_ / "trips/walk.gpx", 1'000'000'000);
    set_modification_time(home_ / "home/walk.gpx", 1'100'000'000);
    // The space after \xE0 also ends the escape: a "b" right behind it would be read as another
    // hex digit.
    test::write_file(home_ / "home/note.jpg", "\xFF\xD8\xFF\xE0 bytes of its own");
    add_trips_and_home("trips", "home");
    ASSERT_EQ(run({"update", "-n", "Trips"}).status, 0);
    ASSERT_EQ(run({"update", "-n", "Home"}).status, 0);
  }
};

TEST_F(DuplicatesCliTest, LinesGiveEachGroupTheFileToKeepFirst) {
  const auto result = run({"duplicates"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Same pixels and time: the shorter path first. Tracks have no pixels: the earlier first.
  EXPECT_EQ(result.out, path("trips/sea.jpg") + "\n" + path("trips/two\\x0alines.jpg") + "\n\n" +
                            path("trips/walk.gpx") + "\n" + path("home/walk.gpx") + "\n");

  // The half-size copy joins only with `--similar`. The track is left out, its twin being in Home.
  const auto similar = run({"duplicates", "--similar", "-n", "Trips"});
  EXPECT_EQ(similar.status, 0) << similar.err;
  EXPECT_EQ(similar.out, path("trips/sea.jpg") + "\n" + path("trips/two\\x0alines.jpg") + "\n" +
                             path("trips/half.jpg") + "\n");

  // Within Home alone nothing is repeated; finding no group is a success with empty output.
  const auto none = run({"duplicates", "-n", "Home"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST_F(DuplicatesCliTest, NullEndsEachPathAndEachGroup) {
  const auto result = run({"duplicates", "-0"});
  EXPECT_EQ(result.status, 0) << result.err;
  using namespace std::string_literals;
  // The `s` suffix keeps the null bytes, which a plain literal would lose. Unlike the blank line
  // between groups in text output, the extra null also follows the last group.
  EXPECT_EQ(result.out, path("trips/sea.jpg") + "\0"s + path("trips/") + std::string(kTwoLines) +
                            "\0\0"s + path("trips/walk.gpx") + "\0"s + path("home/walk.gpx") +
                            "\0\0"s);
}

TEST_F(DuplicatesCliTest, JsonGivesAnObjectPerGroup) {
  const auto exact = run({"duplicates", "--json"});
  EXPECT_EQ(exact.status, 0) << exact.err;
  std::vector<json> groups;
  for (std::size_t start = 0; start < exact.out.size();) {
    const std::size_t end = exact.out.find('\n', start);
    // Without this stop, a missing last newline would make `end + 1` wrap to 0 and the loop start
    // again for ever.
    ASSERT_NE(end, std::string::npos);
    groups.push_back(json::parse(exact.out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["kind"], "exact");
  ASSERT_EQ(groups[0]["files"].size(), 2u);
  const json& first = groups[0]["files"][0];
  EXPECT_EQ(first["path"], path("trips/sea.jpg"));
  EXPECT_EQ(first["collection"], "Trips");
  EXPECT_EQ(first["size"], fs::file_size(home_ / "trips/sea.jpg"));
  EXPECT_EQ(first["time"], "2021-07-04T10:00:00");
  EXPECT_EQ(first["resolution"], (json{{"width", 800}, {"height", 600}}));
  // An exact group has no distance key at all, whereas a track's missing resolution is a key
  // holding null.
  EXPECT_FALSE(first.contains("distance"));
  EXPECT_EQ(groups[0]["files"][1]["path"], path("trips/") + std::string(kTwoLines));
  EXPECT_EQ(groups[1]["files"][0]["resolution"], nullptr);
  EXPECT_EQ(groups[1]["files"][1]["collection"], "Home");

  const auto similar = run({"duplicates", "--similar", "--json"});
  EXPECT_EQ(similar.status, 0) << similar.err;
  // Parsing the whole output as one value fails on a second object, so this also shows that the
  // identical tracks form no similar group, even with both collections searched.
  const json group = json::parse(similar.out);
  EXPECT_EQ(group["kind"], "similar");
  ASSERT_EQ(group["files"].size(), 3u);
  EXPECT_EQ(group["files"][0]["distance"], 0);
  EXPECT_EQ(group["files"][1]["distance"], 0);
  EXPECT_EQ(group["files"][2]["path"], path("trips/half.jpg"));
  EXPECT_EQ(group["files"][2]["resolution"], (json{{"width", 400}, {"height", 300}}));
  EXPECT_LE(group["files"][2]["distance"].get<int>(), 4);
}

TEST_F(DuplicatesCliTest, ErrorsAndUsageErrorsChangeNoFile) {
  const auto before = test::read_file(home_ / "trips/sea.jpg");
  // One unknown name fails the whole command, although Trips exists.
  const auto unknown = run({"duplicates", "-n", "Trips", "-n", "Nowhere"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("Invalid collection name"), std::string::npos) << unknown.err;
  EXPECT_EQ(run({"duplicates", "--json", "-0"}).status, 2);
  EXPECT_EQ(run({"duplicates", "--similar=yes"}).status, 2);
  EXPECT_EQ(run({"duplicates", "--similar", "--similar"}).status, 2);
  // A run that succeeds, so that the checks below cover it as well as the refused ones.
  EXPECT_EQ(run({"duplicates", "--similar"}).status, 0);
  EXPECT_EQ(test::read_file(home_ / "trips/sea.jpg"), before);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home_ / "trips")) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, 4u);
}

}  // namespace
}  // namespace plimo
