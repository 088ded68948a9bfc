#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <sstream>

#include "store/database.hpp"
#include "support/log_lines.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using test::log_lines;

// The events of a batch as "start N", "+" and "finish". Called under the batch's own lock, so
// it needs none; a second caller at the same time would show as a torn count.
struct Events {
  std::vector<std::string> seen;
  int inside = 0;
  bool overlapped = false;

  ProgressCallback callback() {
    return [this](const ProgressEvent& event) {
      if (++inside > 1) overlapped = true;
      switch (event.kind) {
        case ProgressEvent::Kind::Start:
          seen.push_back("start " + std::to_string(event.total));
          break;
        case ProgressEvent::Kind::Increment:
          seen.push_back("+");
          break;
        case ProgressEvent::Kind::Finish:
          seen.push_back("finish");
          break;
      }
      --inside;
    };
  }
};

std::vector<std::string> expected_events(std::size_t files, bool finished = true) {
  std::vector<std::string> events{"start " + std::to_string(files)};
  events.insert(events.end(), files, "+");
  if (finished) events.emplace_back("finish");
  return events;
}

class ThumbnailBatchTest : public testing::Test {
 protected:
  test::TempDir dir_;
  CatalogueLocation location_{dir_ / "data/collections.db3", dir_ / "thumbnails"};
  fs::path photos_ = dir_ / "Photos";
  std::optional<Database> database_;

  void SetUp() override {
    log_lines().str("");
    ASSERT_TRUE(create_dirs(location_));
    test::write_jpeg(photos_ / "2021/june/sea.jpg", 800, 600);
    test::write_png(photos_ / "2021/top.png", 40, 30);
    test::write_file(photos_ / "2021/june/broken.jpg", "\xFF\xD8\xFF\xE0 no JPEG body");
    test::write_file(photos_ / "tracks/walk.gpx",
                     R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2"/>)"
                     R"(<trkpt lat="1.01" lon="2.02"/></trkseg></trk></gpx>)");
    auto created = Database::create(location_, "Test");
    ASSERT_TRUE(created) << created.error();
    database_.emplace(std::move(*created));
    ASSERT_TRUE(database_->add_collection("Holidays", photos_));
    ASSERT_TRUE(database_->update(0, std::nullopt, [](const ProgressEvent&) {}));
    // The broken JPEG is catalogued by its name and signature, like any photo.
    ASSERT_EQ(database_->collections()[0].folder.file_count(), 4u);
  }

  fs::path thumbnail(const std::string& relative) const {
    return location_.thumbnails / "Holidays/Photos" / relative;
  }

  Status run(Events& events, ThumbnailSelection selection = ThumbnailSelection::Every) {
    return database_->generate_thumbnail(0, events.callback(), selection);
  }
};

TEST_F(ThumbnailBatchTest, RendersEveryFileAndLogsTheOnesThatFail) {
  Events events;
  ASSERT_TRUE(run(events));
  EXPECT_EQ(events.seen, expected_events(4));
  EXPECT_FALSE(events.overlapped);
  for (const char* path : {"2021/june/sea.avif", "2021/top.avif", "tracks/walk.avif"}) {
    EXPECT_TRUE(fs::is_regular_file(thumbnail(path))) << path;
  }
  EXPECT_FALSE(fs::exists(thumbnail("2021/june/broken.avif")));
  EXPECT_NE(log_lines().str().find("warning: Cannot generate thumbnail for `" +
                                   (photos_ / "2021/june/broken.jpg").native() +
                                   "`: Error when using image\n"),
            std::string::npos)
      << log_lines().str();
  // The files know their thumbnails now, and a fresh load finds the same ones.
  std::vector<std::string> recorded;
  for (const File& file : database_->collections()[0].folder.iter()) {
    if (file.thumbnail()) recorded.push_back(file.thumbnail()->native());
  }
  EXPECT_EQ(recorded.size(), 3u);
  auto reloaded = Database::open(location_);
  ASSERT_TRUE(reloaded) << reloaded.error();
  std::vector<std::string> found;
  for (const File& file : reloaded->collections()[0].folder.iter()) {
    if (file.thumbnail()) found.push_back(file.thumbnail()->native());
  }
  std::sort(recorded.begin(), recorded.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, recorded);
}

void set_modification_time(const fs::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(ThumbnailBatchTest, EveryRunRendersAgainAndMissingOnlyWhatIsOutOfDate) {
  Events first;
  ASSERT_TRUE(run(first));
  const std::time_t past = 1'000'000'000;
  for (const char* path : {"2021/june/sea.avif", "2021/top.avif", "tracks/walk.avif"}) {
    set_modification_time(thumbnail(path), past + 100);
  }
  // The files are older than their thumbnails...
  for (const char* path :
       {"2021/june/sea.jpg", "2021/top.png", "tracks/walk.gpx", "2021/june/broken.jpg"}) {
    set_modification_time(photos_ / path, past);
  }

  // ...so only the file that has none is tried again.
  Events missing;
  ASSERT_TRUE(run(missing, ThumbnailSelection::Missing));
  EXPECT_EQ(missing.seen, expected_events(1));
  EXPECT_EQ(fs::last_write_time(thumbnail("2021/top.avif")),
            fs::last_write_time(thumbnail("tracks/walk.avif")));

  // A touched file is rendered again, alone.
  set_modification_time(photos_ / "2021/top.png", past + 200);
  Events touched;
  ASSERT_TRUE(run(touched, ThumbnailSelection::Missing));
  EXPECT_EQ(touched.seen, expected_events(2));
  EXPECT_GT(fs::last_write_time(thumbnail("2021/top.avif")),
            fs::last_write_time(thumbnail("tracks/walk.avif")));

  // Without the selection, every file is rendered again.
  Events again;
  ASSERT_TRUE(run(again));
  EXPECT_EQ(again.seen, expected_events(4));
  for (const char* path : {"2021/june/sea.avif", "tracks/walk.avif"}) {
    struct stat status {};

    ASSERT_EQ(::stat(thumbnail(path).c_str(), &status), 0);
    EXPECT_GT(status.st_mtime, past + 100) << path;
  }
}

// The collection's own thumbnail directory that cannot be made stops the batch with Io, before
// any file.
TEST_F(ThumbnailBatchTest, CollectionDirectoryFailureStopsTheBatch) {
  test::write_file(location_.thumbnails / "Holidays", "a file where a folder belongs");
  Events events;
  const auto result = run(events);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(events.seen.empty());
}

// A path that fails below the collection's directory costs only its own file: a file where a
// folder belongs, a folder where a thumbnail belongs, a mirror path longer than the system
// takes.
TEST_F(ThumbnailBatchTest, OnePathFailingCostsOnlyItsFile) {
  // "2021" is a file in the mirror, so nothing under 2021/ can have a thumbnail...
  fs::create_directories(thumbnail(""));
  test::write_file(thumbnail("2021"), "a file where a folder belongs");
  // ...a folder named like the track's thumbnail takes its place...
  fs::create_directories(thumbnail("tracks/walk.avif/inside"));
  // ...and a photo whose mirror path is longer than PATH_MAX, though its own path is not.
  // The mirror is 20 characters longer than the photo's path ("thumbnails/Holidays/").
  const std::size_t length = PATH_MAX - 10 - photos_.native().size() - std::strlen("/deep/");
  std::string deep;
  while (length - deep.size() > 210) deep += std::string(200, 'd') + "/";
  const std::string name = std::string(length - deep.size() - 4, 'l') + ".png";
  const fs::path long_photo = photos_ / "deep" / deep / name;
  test::write_png(long_photo, 16, 16);
  test::write_png(photos_ / "deep/short.png", 16, 16);
  ASSERT_TRUE(database_->update(0, std::nullopt, [](const ProgressEvent&) {}));
  // The cache lies deeper than the photos, so only the mirror passes the limit.
  ASSERT_LT(long_photo.native().size(), PATH_MAX);
  ASSERT_GE(thumbnail("deep/" + deep + name).native().size(), PATH_MAX);

  Events events;
  ASSERT_TRUE(run(events));
  EXPECT_EQ(events.seen, expected_events(6));
  const std::string lines = log_lines().str();
  for (const fs::path& failed : {photos_ / "2021/june/sea.jpg", photos_ / "2021/top.png",
                                 photos_ / "tracks/walk.gpx", long_photo}) {
    EXPECT_NE(lines.find("warning: Cannot generate thumbnail for `" + failed.native() + "`: "),
              std::string::npos)
        << failed << "\n"
        << lines;
  }
  EXPECT_TRUE(fs::is_regular_file(thumbnail("deep/short.avif")));
  EXPECT_TRUE(fs::is_directory(thumbnail("tracks/walk.avif/inside")));
}

// A batch starts by removing the temporary files a killed run left, and only those: a file of a
// running program is its own.
TEST_F(ThumbnailBatchTest, LeftoversOfKilledRunsAreRemoved) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const fs::path left = thumbnail(fmt::format("2021/.plimo-{}-3.tmp.avif", gone));
  const fs::path running = thumbnail(fmt::format("2021/.plimo-{}-0.tmp.avif", getppid()));
  const fs::path other = thumbnail("2021/.plimo-notes.tmp.avif");
  for (const fs::path& path : {left, running, other}) test::write_file(path, "partial");
  Events events;
  ASSERT_TRUE(run(events, ThumbnailSelection::Missing));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
}

// A thumbnail that is empty (a full disk), damaged or unreadable counts as missing.
TEST_F(ThumbnailBatchTest, MissingRendersUnusableThumbnails) {
  Events first;
  ASSERT_TRUE(run(first));
  const std::string good = test::read_file(thumbnail("2021/top.avif"));
  test::write_file(thumbnail("2021/top.avif"), "");
  test::write_file(thumbnail("2021/june/sea.avif"), "not an AVIF file at all");
  // Far in the future, so the damaged ones are newer than their photos whatever the clock.
  for (const char* path : {"2021/top.avif", "2021/june/sea.avif", "tracks/walk.avif"}) {
    fs::last_write_time(thumbnail(path), fs::file_time_type::clock::now() + std::chrono::hours(24));
  }
  Events missing;
  ASSERT_TRUE(run(missing, ThumbnailSelection::Missing));
  // The two damaged ones and the broken photo, which has none.
  EXPECT_EQ(missing.seen, expected_events(3));
  EXPECT_EQ(test::read_file(thumbnail("2021/top.avif")), good);
  EXPECT_GT(fs::file_size(thumbnail("2021/june/sea.avif")), 100u);
}

TEST_F(ThumbnailBatchTest, EmptyCollectionStartsAndFinishes) {
  fs::create_directories(dir_ / "Empty");
  ASSERT_TRUE(database_->add_collection("Empty", dir_ / "Empty"));
  Events events;
  ASSERT_TRUE(database_->generate_thumbnail(1, events.callback()));
  EXPECT_EQ(events.seen, expected_events(0));
}

}  // namespace
}  // namespace plimo
