#include "store/duplicates.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/media_fixtures.hpp"
#include "support/picture_variants.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTrack =
    R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2"/>)"
    R"(<trkpt lat="1.01" lon="2.02"/></trkseg></trk></gpx>)";

void set_modification_time(const fs::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The counted stages a search went through, as the number of files each read.
struct Reads {
  std::vector<std::uint64_t> stages;

  ProgressCallback callback() {
    return [this](const ProgressEvent& event) {
      if (event.kind == ProgressEvent::Kind::Start) stages.push_back(event.total);
    };
  }
};

class DuplicatesTest : public testing::Test {
 protected:
  test::TempDir dir_;
  CatalogueLocation location_{dir_ / "data/collections.db3", dir_ / "thumbnails"};
  fs::path photos_ = dir_ / "Photos";
  fs::path phone_ = dir_ / "Phone";

  void SetUp() override { ASSERT_TRUE(create_dirs(location_)); }

  // A catalogue of the two folders as collections Photos and Phone, brought up to date.
  void catalogue() {
    fs::create_directories(photos_);
    fs::create_directories(phone_);
    auto database = Database::open(location_);
    if (!database) {
      auto created = Database::create(location_, "Test");
      ASSERT_TRUE(created) << created.error();
      ASSERT_TRUE(created->add_collection("Photos", photos_));
      ASSERT_TRUE(created->add_collection("Phone", phone_));
      database = std::move(created);
    }
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(database->update(i, std::nullopt, [](const ProgressEvent&) {}));
    }
  }

  // The groups, each file as its path below the test's folder; "!" marks an error.
  std::vector<std::vector<std::string>> groups(Likeness likeness,
                                               std::vector<std::string> names = {},
                                               Reads* reads = nullptr) {
    auto finder = DuplicateFinder::open(location_);
    if (!finder) return {{"!" + finder.error().to_debug_string()}};
    std::vector<std::int64_t> ids;
    for (const std::string& name : names) ids.push_back(finder->collection_id(name).value_or(-1));
    Reads ignored;
    auto found = finder->find(ids, likeness, (reads != nullptr ? *reads : ignored).callback());
    if (!found) return {{"!" + found.error().to_debug_string()}};
    std::vector<std::vector<std::string>> paths;
    for (const DuplicateGroup& group : *found) {
      EXPECT_EQ(group.kind, likeness);
      auto& files = paths.emplace_back();
      for (const DuplicateFile& file : group.files) {
        files.push_back(fs::path(file.path.native()).lexically_relative(dir_.path()).native());
      }
    }
    return paths;
  }

  std::vector<std::string> contents_rows() {
    return test::query_rows(location_.database,
                            "SELECT f.filename, c.size, length(c.sha256), length(c.looks) FROM "
                            "Contents c JOIN Files f ON f.id = c.file ORDER BY f.filename");
  }
};

using Groups = std::vector<std::vector<std::string>>;

TEST_F(DuplicatesTest, ExactGroupsHoldFilesOfIdenticalBytesAcrossCollections) {
  const test::Pixels sea = test::scene(1);
  test::write_original(photos_ / "2021/sea.jpg", sea);
  fs::create_directories(phone_ / "DCIM");
  fs::copy_file(photos_ / "2021/sea.jpg", phone_ / "DCIM/IMG_0001.jpg");
  fs::create_directories(photos_ / "backup");
  fs::copy_file(photos_ / "2021/sea.jpg", photos_ / "backup/sea.jpg");
  // The same size, one byte apart: no duplicate.
  std::string bytes = test::read_file(photos_ / "2021/sea.jpg");
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  test::write_file(photos_ / "2021/sea-edited.jpg", bytes);
  // Tracks and empty files: the tracks are duplicates, empty files are no one's.
  test::write_file(photos_ / "walk.gpx", kTrack);
  test::write_file(phone_ / "walk-again.gpx", kTrack);
  set_modification_time(photos_ / "walk.gpx", 1'000'000'000);
  set_modification_time(phone_ / "walk-again.gpx", 1'100'000'000);
  test::write_file(photos_ / "empty.jpg", "");
  test::write_file(phone_ / "empty.jpg", "");
  catalogue();

  // The file to keep first: the photos have the same pixels and time, so the shortest path
  // comes first; the tracks have no pixels, so the earlier.
  EXPECT_EQ(groups(Likeness::Exact),
            (Groups{{"Photos/2021/sea.jpg", "Photos/backup/sea.jpg", "Phone/DCIM/IMG_0001.jpg"},
                    {"Photos/walk.gpx", "Phone/walk-again.gpx"}}));
  EXPECT_EQ(groups(Likeness::Exact, {"Photos"}),
            (Groups{{"Photos/2021/sea.jpg", "Photos/backup/sea.jpg"}}));
  EXPECT_EQ(groups(Likeness::Exact, {"Phone"}), Groups{});
}

// A file the catalogue takes for a JPEG by its name and signature, never decoded here.
std::string jpeg_like(std::string_view text) { return "\xFF\xD8\xFF\xE0" + std::string(text); }

TEST_F(DuplicatesTest, OnlyFilesWhoseSizeOrTimeChangedAreReadAgain) {
  test::write_file(photos_ / "a.txt.jpg", jpeg_like("same bytes"));
  test::write_file(photos_ / "b.jpg", jpeg_like("same bytes"));
  test::write_file(phone_ / "c.jpg", jpeg_like("other byte"));
  test::write_file(phone_ / "alone.jpg", jpeg_like("a size of its own"));
  // Their times, in this order, decide which comes first.
  set_modification_time(photos_ / "a.txt.jpg", 1'000'000'000);
  set_modification_time(photos_ / "b.jpg", 1'100'000'000);
  set_modification_time(phone_ / "c.jpg", 1'200'000'000);
  catalogue();
  Reads first;
  EXPECT_EQ(groups(Likeness::Exact, {}, &first), (Groups{{"Photos/a.txt.jpg", "Photos/b.jpg"}}));
  // Every file of a shared size was read once; the file of its own size never, but its size is
  // kept.
  EXPECT_EQ(first.stages, std::vector<std::uint64_t>{3});
  EXPECT_EQ(contents_rows(),
            (std::vector<std::string>{"a.txt.jpg|14|32|NULL", "alone.jpg|21|NULL|NULL",
                                      "b.jpg|14|32|NULL", "c.jpg|14|32|NULL"}));

  Reads second;
  EXPECT_EQ(groups(Likeness::Exact, {}, &second), (Groups{{"Photos/a.txt.jpg", "Photos/b.jpg"}}));
  EXPECT_TRUE(second.stages.empty());

  // c.jpg becomes a copy, with another time: it alone is read again.
  test::write_file(phone_ / "c.jpg", jpeg_like("same bytes"));
  set_modification_time(phone_ / "c.jpg", 1'600'000'000);
  Reads third;
  EXPECT_EQ(groups(Likeness::Exact, {}, &third),
            (Groups{{"Photos/a.txt.jpg", "Photos/b.jpg", "Phone/c.jpg"}}));
  EXPECT_EQ(third.stages, std::vector<std::uint64_t>{1});

  // A digest is trusted while the size and time it was made for hold: one made up for b.jpg
  // parts it from its copies without a read.
  ASSERT_EQ(test::query_rows(location_.database,
                             "UPDATE Contents SET sha256 = zeroblob(32) WHERE file = (SELECT id "
                             "FROM Files WHERE filename = 'b.jpg') RETURNING file")
                .size(),
            1u);
  Reads fourth;
  EXPECT_EQ(groups(Likeness::Exact, {}, &fourth), (Groups{{"Photos/a.txt.jpg", "Phone/c.jpg"}}));
  EXPECT_TRUE(fourth.stages.empty());
}

TEST_F(DuplicatesTest, KeptSizesStandUntilAnotherFileSharesThem) {
  test::write_file(photos_ / "a.jpg", jpeg_like("same bytes"));
  test::write_file(photos_ / "b.jpg", jpeg_like("same bytes"));
  test::write_file(photos_ / "alone.jpg", jpeg_like("a size of its own"));
  set_modification_time(photos_ / "a.jpg", 1'000'000'000);
  set_modification_time(photos_ / "b.jpg", 1'100'000'000);
  set_modification_time(photos_ / "alone.jpg", 1'200'000'000);
  catalogue();
  EXPECT_EQ(groups(Likeness::Exact), (Groups{{"Photos/a.jpg", "Photos/b.jpg"}}));

  // alone.jpg becomes a copy in place: its kept size is no other file's, so it is not looked at.
  test::write_file(photos_ / "alone.jpg", jpeg_like("same bytes"));
  set_modification_time(photos_ / "alone.jpg", 1'600'000'000);
  Reads unseen;
  EXPECT_EQ(groups(Likeness::Exact, {}, &unseen), (Groups{{"Photos/a.jpg", "Photos/b.jpg"}}));
  EXPECT_TRUE(unseen.stages.empty());

  // A new file of its kept size has it looked at: found changed, it joins its copies, and only
  // it is read. The new file, alone in its size now, is not.
  test::write_file(phone_ / "new.jpg", jpeg_like("a size of its 0wn"));
  catalogue();
  Reads found;
  EXPECT_EQ(groups(Likeness::Exact, {}, &found),
            (Groups{{"Photos/a.jpg", "Photos/b.jpg", "Photos/alone.jpg"}}));
  EXPECT_EQ(found.stages, std::vector<std::uint64_t>{1});
  EXPECT_EQ(contents_rows(),
            (std::vector<std::string>{"a.jpg|14|32|NULL", "alone.jpg|14|32|NULL",
                                      "b.jpg|14|32|NULL", "new.jpg|21|NULL|NULL"}));
}

TEST_F(DuplicatesTest, AFilesKnowledgeLeavesWithItsRowAndAnUnreadableFileKeepsIt) {
  test::write_file(photos_ / "a.jpg", jpeg_like("same bytes"));
  test::write_file(photos_ / "b.jpg", jpeg_like("same bytes"));
  test::write_file(photos_ / "c.jpg", jpeg_like("same bytes"));
  catalogue();
  EXPECT_EQ(groups(Likeness::Exact).size(), 1u);
  ASSERT_EQ(contents_rows().size(), 3u);

  // Unreadable now: left out of the groups, its row kept.
  fs::permissions(photos_ / "c.jpg", fs::perms::none);
  if (::access((photos_ / "c.jpg").c_str(), R_OK) != 0) {
    fs::remove(photos_ / "b.jpg");
    set_modification_time(photos_ / "c.jpg", 1'600'000'000);
    EXPECT_EQ(groups(Likeness::Exact), Groups{});
    EXPECT_EQ(contents_rows().size(), 3u);
  } else {
    fs::remove(photos_ / "b.jpg");  // run as root: every file is readable
  }
  fs::permissions(photos_ / "c.jpg", fs::perms::owner_read | fs::perms::owner_write);

  // Gone from the directory: the update takes its row and what was known of it.
  catalogue();
  EXPECT_EQ(contents_rows(), (std::vector<std::string>{"a.jpg|14|32|NULL", "c.jpg|14|32|NULL"}));
}

TEST_F(DuplicatesTest, SimilarGroupsHoldEveryVariantOfAPictureAndNothingElse) {
  const unsigned scenes[] = {1, 2, 3};
  Groups expected;
  for (const unsigned seed : scenes) {
    const test::Pixels original = test::scene(seed);
    const fs::path folder = photos_ / ("scene-" + std::to_string(seed));
    test::write_original(folder / "original.jpg", original);
    std::vector<std::string> group;
    for (const test::Variant& variant : test::picture_variants()) {
      variant.write(phone_ / ("scene-" + std::to_string(seed)) / variant.name, original);
      group.push_back("Phone/scene-" + std::to_string(seed) + "/" + std::string(variant.name));
    }
    group.push_back("Photos/scene-" + std::to_string(seed) + "/original.jpg");
    // The same scene a moment later, and another scene: neither is a variant.
    test::write_original(folder / "later.jpg", test::scene(seed, 0.55));
    test::write_original(folder / "other.jpg", test::scene(seed + 10));
    expected.push_back(group);
  }
  catalogue();

  auto found = groups(Likeness::Similar);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The copy before the original: the same pixels and time (its tags), a shorter path.
    EXPECT_EQ(found[i].front(), expected[i].front());
    std::sort(found[i].begin(), found[i].end());
    std::sort(expected[i].begin(), expected[i].end());
    EXPECT_EQ(found[i], expected[i]);
  }
  // Every picture was decoded once; the second search decodes none.
  Reads second;
  EXPECT_EQ(groups(Likeness::Similar, {}, &second).size(), expected.size());
  EXPECT_TRUE(second.stages.empty());
}

TEST_F(DuplicatesTest, ALookAlikeChangedSinceItsFingerprintIsDecodedAgain) {
  const test::Pixels sea = test::scene(5);
  test::write_original(photos_ / "sea.jpg", sea);
  fs::copy_file(photos_ / "sea.jpg", photos_ / "copy.jpg");
  test::write_original(photos_ / "other.jpg", test::scene(15));
  catalogue();
  EXPECT_EQ(groups(Likeness::Similar), (Groups{{"Photos/sea.jpg", "Photos/copy.jpg"}}));

  // The copy becomes another picture: its stored fingerprint still looks like sea.jpg, so it is
  // looked at, found changed, and decoded again alone.
  test::write_original(photos_ / "copy.jpg", test::scene(25));
  set_modification_time(photos_ / "copy.jpg", 1'600'000'000);
  Reads reads;
  EXPECT_EQ(groups(Likeness::Similar, {}, &reads), Groups{});
  EXPECT_EQ(reads.stages, std::vector<std::uint64_t>{1});
}

TEST_F(DuplicatesTest, TheThumbnailBatchLeavesTheFingerprintsOfItsPictures) {
  const test::Pixels sea = test::scene(4);
  test::write_original(photos_ / "sea.jpg", sea);
  for (const test::Variant& variant : test::picture_variants()) {
    if (variant.name == "half.jpg" || variant.name == "converted.png") {
      variant.write(photos_ / variant.name, sea);
    }
  }
  test::write_file(photos_ / "walk.gpx", kTrack);
  catalogue();
  {
    auto database = Database::open(location_);
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->generate_thumbnail(0, [](const ProgressEvent&) {}));
  }
  EXPECT_EQ(test::query_rows(location_.database,
                             "SELECT f.filename, length(c.looks) FROM Contents c JOIN Files f ON "
                             "f.id = c.file ORDER BY f.filename"),
            (std::vector<std::string>{"converted.png|16", "half.jpg|16", "sea.jpg|16"}));
  Reads reads;
  EXPECT_EQ(groups(Likeness::Similar, {}, &reads),
            (Groups{{"Photos/sea.jpg", "Photos/converted.png", "Photos/half.jpg"}}));
  EXPECT_TRUE(reads.stages.empty());

  // A picture added since is decoded at a reduced scale, and meets the fingerprints the batch
  // took from its full decodes.
  for (const test::Variant& variant : test::picture_variants()) {
    if (variant.name == "cropped.jpg") variant.write(photos_ / variant.name, sea);
  }
  catalogue();
  Reads added;
  EXPECT_EQ(groups(Likeness::Similar, {}, &added),
            (Groups{{"Photos/sea.jpg", "Photos/converted.png", "Photos/cropped.jpg",
                     "Photos/half.jpg"}}));
  EXPECT_EQ(added.stages, std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace plimo
