#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/handle.hpp"
#include "platform/parallel.hpp"
#include "store/database.hpp"
#include "support/log_lines.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

using test::query_rows;

// Records the events of a run as short texts: "start 3 2", "+", "finish".
struct Events {
  std::vector<std::string> seen;

  ProgressCallback callback() {
    return [this](const ProgressEvent& event) {
      switch (event.kind) {
        case ProgressEvent::Kind::Start:
          seen.push_back("start " + std::to_string(static_cast<int>(event.stage)) + " " +
                         std::to_string(event.total));
          break;
        case ProgressEvent::Kind::Increment:
          seen.push_back("+");
          break;
        case ProgressEvent::Kind::Finish:
          seen.push_back("finish");
          break;
      }
    };
  }
};

class SyncTest : public testing::Test {
 protected:
  test::TempDir dir_;
  CatalogueLocation location_{dir_ / "data/collections.db3", dir_ / "thumbnails"};
  fs::path photos_ = dir_ / "photos";
  std::optional<Database> database_;

  void SetUp() override {
    ASSERT_TRUE(create_dirs(location_));
    test::write_jpeg(photos_ / "2021/june/2021-06-01 10.00.00 Sea.jpg", 16, 16);
    test::write_jpeg(photos_ / "2021/june/b.jpg", 16, 16);
    test::tag_image(
        photos_ / "2021/june/b.jpg",
        {"2021:06:02 08:00:00", test::ExifTags::Gps{48.85, 2.35, std::nullopt}, std::nullopt});
    test::write_png(photos_ / "top.png", 4, 4);
    test::write_file(photos_ / "tracks/walk.gpx",
                     R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2">)"
                     R"(<time>2020-01-01T00:00:00Z</time></trkpt></trkseg></trk></gpx>)");
    test::write_file(
        photos_ / "tracks/LOUD.GPX",
        R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>)");
    test::write_file(photos_ / "tracks/notes.txt", "not media");
    test::write_jpeg(photos_ / ".hidden/secret.jpg", 8, 8);
    test::write_jpeg(photos_ / "2021/.dot.jpg", 8, 8);
    auto created = Database::create(location_, "Cat");
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->add_collection("Photos", photos_));
    database_.emplace(std::move(*created));
  }

  Status update(const std::optional<fs::path>& subfolder = std::nullopt, Events* events = nullptr) {
    Events ignored;
    return database_->update(0, subfolder, (events ? events : &ignored)->callback());
  }

  std::vector<std::string> files() {
    return query_rows(location_.database,
                      "SELECT f.filename, f.name, f.type FROM Files f ORDER BY f.filename");
  }

  // Runs one statement that gives no rows on the catalogue, as another program would.
  void execute(const std::string& sql) {
    EXPECT_EQ(query_rows(location_.database, sql), std::vector<std::string>{}) << sql;
  }

  void reload(FileLoading loading = FileLoading::Every) {
    database_.reset();
    auto opened = Database::open(location_, loading);
    ASSERT_TRUE(opened);
    database_.emplace(std::move(*opened));
  }
};

TEST_F(SyncTest, FirstUpdateCataloguesMediaOnly) {
  Events events;
  ASSERT_TRUE(update(std::nullopt, &events));
  EXPECT_EQ(files(), (std::vector<std::string>{"2021-06-01 10.00.00 Sea.jpg|Sea|0", "b.jpg|b|0",
                                               "top.png|top|0", "walk.gpx|walk|3"}));
  EXPECT_EQ(
      query_rows(
          location_.database,
          "SELECT time, location_x IS NOT NULL, res_x, res_y FROM Files WHERE filename='b.jpg'"),
      std::vector<std::string>{"1622620800000000000|1|16|16"});
  EXPECT_EQ(query_rows(location_.database,
                       "SELECT name FROM Folders WHERE parent IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"2021", "june", "tracks"}));
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"start 0 0", "+", "+", "+", "+", "finish", "start 1 0",
                                      "finish", "start 2 0", "finish", "start 3 4", "+", "+", "+",
                                      "+", "finish", "start 4 0", "finish"}));
  // The tree agrees with the rows and is sorted.
  const Folder& root = database_->collections()[0].folder;
  EXPECT_EQ(root.file_count(), 4u);
  EXPECT_EQ(root.folders()[0].name(), "2021");
}

// Scanned prints and restored archives carry file times before 1970; with no other date, such a
// time is the file's date.
TEST_F(SyncTest, FileTimesBefore1970AreDates) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"moon.png", -14'182'940},    // 1969-07-20 20:17:40 UTC
      {"old.png", -2'208'988'800},  // 1900-01-01 00:00:00 UTC
  };
  std::vector<std::string> expected;
  for (const auto& [name, seconds] : cases) {
    const fs::path path = photos_ / "scans" / name;
    test::write_png(path, 4, 4);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    // ext4 with small inodes keeps 32-bit times: 1900 becomes 1901-12-13, still before 1970.
    struct stat status {};

    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    ASSERT_LT(status.st_mtim.tv_sec, 0);
    expected.push_back(std::string(name) + "|" + std::to_string(status.st_mtim.tv_sec) +
                       "000000000");
  }
  ASSERT_TRUE(update());
  EXPECT_EQ(query_rows(location_.database,
                       "SELECT filename, time FROM Files WHERE filename IN ('moon.png', 'old.png') "
                       "ORDER BY time DESC"),
            expected);
}

TEST_F(SyncTest, SecondUpdateChangesNothingButShowsEveryStage) {
  ASSERT_TRUE(update());
  const auto before = query_rows(location_.database, "SELECT id, filename FROM Files ORDER BY id");
  reload();
  Events events;
  ASSERT_TRUE(update(std::nullopt, &events));
  EXPECT_EQ(query_rows(location_.database, "SELECT id, filename FROM Files ORDER BY id"), before);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"start 0 0", "+", "+", "+", "+", "finish",
                                                   "start 1 0", "finish", "start 2 0", "finish",
                                                   "start 3 0", "finish", "start 4 0", "finish"}));
}

TEST_F(SyncTest, MovedFileIsRemovedAndAddedAgainWithItsThumbnailGone) {
  ASSERT_TRUE(update());
  const fs::path thumbnail = location_.thumbnails / "Photos/photos/2021/june/b.avif";
  test::write_file(thumbnail, "x");
  reload();
  const auto old_id = query_rows(location_.database, "SELECT id FROM Files WHERE filename='b.jpg'");
  fs::create_directories(photos_ / "2022");
  fs::rename(photos_ / "2021/june/b.jpg", photos_ / "2022/b.jpg");
  ASSERT_TRUE(update());
  EXPECT_FALSE(fs::exists(thumbnail));
  const auto new_id = query_rows(location_.database, "SELECT id FROM Files WHERE filename='b.jpg'");
  ASSERT_EQ(new_id.size(), 1u);
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(query_rows(location_.database,
                       "SELECT f.name FROM Files JOIN Folders f ON Files.parent=f.id "
                       "WHERE filename='b.jpg'"),
            std::vector<std::string>{"2022"});
}

// Every file of a tree as its path, row id and time, in iteration order.
std::vector<std::string> describe(const Folder& root) {
  std::vector<std::string> lines;
  for (const File& file : root.iter()) {
    lines.push_back(file.filename.native() + "|" + std::to_string(file.id) + "|" +
                    std::to_string(to_nanoseconds(file.time)));
  }
  return lines;
}

// An update after a load that lists no thumbnail directory finds the thumbnails of the files it
// deletes itself: it writes the same rows, deletes the same thumbnails and leaves the same tree
// as an update after a full load.
class UpdateAfterLoadTest : public SyncTest, public testing::WithParamInterface<FileLoading> {};

TEST_P(UpdateAfterLoadTest, DeletesTheSameRowsAndThumbnails) {
  ASSERT_TRUE(update());
  const fs::path thumbnails = location_.thumbnails / "Photos/photos";
  const fs::path moved = thumbnails / "2021/june/b.avif";
  const fs::path removed = thumbnails / "top.avif";
  const fs::path kept = thumbnails / "tracks/walk.avif";
  for (const fs::path& thumbnail : {moved, removed, kept}) test::write_file(thumbnail, "x");
  reload(GetParam());
  fs::create_directories(photos_ / "2022");
  fs::rename(photos_ / "2021/june/b.jpg", photos_ / "2022/b.jpg");
  fs::remove(photos_ / "top.png");
  // A photo without a thumbnail goes too.
  fs::remove(photos_ / "2021/june/2021-06-01 10.00.00 Sea.jpg");
  Events events;
  ASSERT_TRUE(update(std::nullopt, &events));
  EXPECT_EQ(files(), (std::vector<std::string>{"b.jpg|b|0", "walk.gpx|walk|3"}));
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"start 0 0", "+", "+", "finish", "start 1 3", "+", "+", "+",
                                      "finish", "start 2 0", "finish", "start 3 1", "+", "finish",
                                      "start 4 0", "finish"}));
  // The tree the update leaves is the one a new load of its rows gives.
  const auto after = Database::open(location_);
  ASSERT_TRUE(after);
  EXPECT_EQ(describe(database_->collections()[0].folder), describe(after->collections()[0].folder));
  EXPECT_EQ(database_->collections()[0].folder.folders().size(),
            after->collections()[0].folder.folders().size());
}

INSTANTIATE_TEST_SUITE_P(Loads, UpdateAfterLoadTest,
                         testing::Values(FileLoading::Every, FileLoading::Unlisted),
                         [](const testing::TestParamInfo<FileLoading>& param) {
                           return param.param == FileLoading::Every ? "Every" : "Unlisted";
                         });

// Deleting many files of one folder, with a subfolder whose path sorts among them, takes exactly
// the missing ones from the catalogue and from the tree in memory: the next run finds nothing to
// do.
TEST_F(SyncTest, DeletingMostOfAFolderKeepsTheRestInTheCatalogueAndInMemory) {
  for (const char* name : {"m0.png", "m1.png", "m2.png", "m3.png", "m4.png", "n/deep.png"}) {
    test::write_png(photos_ / "many" / name, 2, 2);
  }
  ASSERT_TRUE(update());
  const fs::path thumbnails = location_.thumbnails / "Photos/photos/many";
  for (const char* name : {"m0.avif", "m1.avif", "m3.avif"})
    test::write_file(thumbnails / name, "x");
  reload();
  for (const char* name : {"m0.png", "m1.png", "m2.png", "n/deep.png"}) {
    fs::remove(photos_ / "many" / name);
  }
  Events removing;
  ASSERT_TRUE(update(std::nullopt, &removing));
  EXPECT_EQ(std::count(removing.seen.begin(), removing.seen.end(), "start 1 4"), 1);
  EXPECT_EQ(query_rows(location_.database,
                       "SELECT d.name || '/' || f.filename FROM Files f JOIN Folders d "
                       "ON f.parent = d.id WHERE d.name IN ('many', 'n') ORDER BY 1"),
            (std::vector<std::string>{"many/m3.png", "many/m4.png"}));
  EXPECT_FALSE(fs::exists(thumbnails / "m0.avif"));
  EXPECT_FALSE(fs::exists(thumbnails / "m1.avif"));
  EXPECT_TRUE(fs::exists(thumbnails / "m3.avif"));
  Events again;
  ASSERT_TRUE(update(std::nullopt, &again));
  EXPECT_EQ(std::count(again.seen.begin(), again.seen.end(), "start 1 0"), 1);
  EXPECT_EQ(std::count(again.seen.begin(), again.seen.end(), "start 3 0"), 1);
}

TEST_F(SyncTest, ARescanReadsOnlyPathsNotCataloguedYet) {
  ASSERT_TRUE(update());
  const auto before = files();
  reload();
  // A catalogued path is not opened again: a photo replaced by a text file, or by a FIFO that
  // would give nothing to read, keeps its row until its path is gone; the metadata refresh
  // reads it anew. A new file beside them is read as usual.
  test::write_file(photos_ / "2021/june/b.jpg", "not a picture any more");
  fs::remove(photos_ / "top.png");
  ASSERT_EQ(mkfifo((photos_ / "top.png").c_str(), 0600), 0);
  test::write_jpeg(photos_ / "2021/june/c.jpg", 8, 8);
  Events events;
  ASSERT_TRUE(update(std::nullopt, &events));
  auto expected = before;
  expected.insert(expected.begin() + 2, "c.jpg|c|0");
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"start 0 0", "+", "+", "+", "+", "+", "finish", "start 1 0",
                                      "finish", "start 2 0", "finish", "start 3 1", "+", "finish",
                                      "start 4 0", "finish"}));
}

// A rescan looks each file up among the catalogued names of its own folder: the same name in
// another folder, a renamed folder, or a walk that starts below the collection's directory must
// not mistake one file for another.
TEST_F(SyncTest, ARescanMatchesNamesWithinTheirOwnFolder) {
  const std::string placed =
      "SELECT d.name || '/' || f.filename FROM Files f JOIN Folders d ON f.parent = d.id "
      "ORDER BY 1";
  ASSERT_TRUE(update());
  reload();
  fs::copy_file(photos_ / "2021/june/b.jpg", photos_ / "tracks/b.jpg");
  fs::copy_file(photos_ / "2021/june/b.jpg", photos_ / "2021/b.jpg");
  fs::copy_file(photos_ / "top.png", photos_ / "2021/june/top.png");
  ASSERT_TRUE(update(fs::path("2021")));
  // The collection's own folder is named by its whole path, which sorts first.
  const std::string top =
      query_rows(location_.database, "SELECT name FROM Folders WHERE parent IS NULL").at(0) +
      "/top.png";
  EXPECT_EQ(query_rows(location_.database, placed),
            (std::vector<std::string>{top, "2021/b.jpg", "june/2021-06-01 10.00.00 Sea.jpg",
                                      "june/b.jpg", "june/top.png", "tracks/walk.gpx"}));
  fs::rename(photos_ / "2021/june", photos_ / "2021/July");
  ASSERT_TRUE(update());
  EXPECT_EQ(
      query_rows(location_.database, placed),
      (std::vector<std::string>{top, "2021/b.jpg", "July/2021-06-01 10.00.00 Sea.jpg", "July/b.jpg",
                                "July/top.png", "tracks/b.jpg", "tracks/walk.gpx"}));
}

// A rescan that finds nothing to change writes nothing: it does not wait for the write lock that
// another connection holds, and that connection sees no new version of the catalogue.
TEST_F(SyncTest, ARescanWithNothingToChangeTakesNoWriteLock) {
  ASSERT_TRUE(update());
  reload();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location_.database.c_str(), &other), SQLITE_OK);
  const auto version = [other] { return query_rows(other, "PRAGMA data_version"); };
  const auto before = version();
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Events events;
  ASSERT_TRUE(update(std::nullopt, &events));
  EXPECT_EQ(events.seen, (std::vector<std::string>{"start 0 0", "+", "+", "+", "+", "finish",
                                                   "start 1 0", "finish", "start 2 0", "finish",
                                                   "start 3 0", "finish", "start 4 0", "finish"}));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(version(), before);
  test::write_png(photos_ / "late.png", 2, 2);
  ASSERT_TRUE(update());
  EXPECT_NE(version(), before);
  sqlite3_close(other);
}

// An update named when the catalogue is opened has its walk read the tree while the rows load;
// the update of that collection and folder visits it, any other update walks anew.
TEST_F(SyncTest, AWalkStartedWhileTheCatalogueLoadsServesItsUpdate) {
  struct Case {
    const char* name;
    const char* collection;
    std::optional<fs::path> ahead;
    std::optional<fs::path> update;
  };

  const Case cases[] = {
      {"the collection", "Photos", std::nullopt, std::nullopt},
      {"a subfolder", "Photos", fs::path("2021"), fs::path("2021")},
      {"another folder than the update's", "Photos", fs::path("tracks"), fs::path("2021")},
      {"the collection, then a subfolder", "Photos", std::nullopt, fs::path("2021/june")},
      {"another collection", "Other", std::nullopt, std::nullopt},
      {"a subfolder outside the collection", "Photos", fs::path(".."), std::nullopt},
  };
  ASSERT_TRUE(update());
  const auto before = files();
  std::optional<std::string> added;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a file and removes the one the case before added.
    const std::string name = std::string(c.name) + ".jpg";
    test::write_jpeg(photos_ / "2021/june" / name, 8, 8);
    if (added) fs::remove(photos_ / "2021/june" / *added);
    database_.reset();
    const UpdateAhead ahead{c.collection, c.ahead, 0};
    auto opened = Database::open(location_, FileLoading::Unlisted, &ahead);
    ASSERT_TRUE(opened);
    database_.emplace(std::move(*opened));
    Events events;
    ASSERT_TRUE(update(c.update, &events));
    auto expected = before;
    expected.push_back(name + "|" + c.name + "|0");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(events.seen.front(), "start 0 0");
    EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), "start 3 1"), 1);
    added = name;
  }

  // A folder that is not there fails the update that walks it, as a walk started then would.
  const auto now = files();
  database_.reset();
  const UpdateAhead missing{"Photos", fs::path("2021/missing"), 0};
  auto opened = Database::open(location_, FileLoading::Unlisted, &missing);
  ASSERT_TRUE(opened);
  database_.emplace(std::move(*opened));
  const Status result = update(fs::path("2021/missing"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(files(), now);
}

// The walk lists the collection's directory when the catalogue is opened, and reads the folders
// below it on the pool while the rows load. A folder removed meanwhile that the walk had not read
// yet cannot be read, and keeps its rows until the next update finds it gone; one the pool read
// before or while it went keeps or loses them. Either way the update ends well, and the next one
// agrees with the disk.
TEST_F(SyncTest, AFolderRemovedWhileTheCatalogueLoadsIsDroppedByTheNextUpdateAtLatest) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(threads);
    const ParallelismLimit limit(threads);
    test::write_file(photos_ / "tracks/walk.gpx",
                     R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2">)"
                     R"(<time>2020-01-01T00:00:00Z</time></trkpt></trkseg></trk></gpx>)");
    ASSERT_TRUE(update());
    const auto before = files();
    ASSERT_NE(std::find(before.begin(), before.end(), "walk.gpx|walk|3"), before.end());
    auto after = before;
    std::erase(after, "walk.gpx|walk|3");
    database_.reset();
    const UpdateAhead ahead{"Photos", std::nullopt, 0};
    auto opened = Database::open(location_, FileLoading::Unlisted, &ahead);
    ASSERT_TRUE(opened);
    database_.emplace(std::move(*opened));
    fs::remove_all(photos_ / "tracks");
    ASSERT_TRUE(update());
    // On one thread nothing below the root is read before the visit comes to it.
    if (threads == 1) {
      EXPECT_EQ(files(), before);
    } else {
      EXPECT_TRUE(files() == before || files() == after) << testing::PrintToString(files());
    }
    ASSERT_TRUE(update());
    EXPECT_EQ(files(), after);
  }
}

TEST_F(SyncTest, EmptiedFoldersAreDropped) {
  ASSERT_TRUE(update());
  fs::remove_all(photos_ / "tracks");
  ASSERT_TRUE(update());
  EXPECT_EQ(query_rows(location_.database,
                       "SELECT name FROM Folders WHERE parent IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"2021", "june"}));
}

TEST_F(SyncTest, SubfolderUpdateLeavesTheRestAlone) {
  ASSERT_TRUE(update());
  fs::remove(photos_ / "top.png");
  test::write_png(photos_ / "2021/june/new.png", 2, 2);
  ASSERT_TRUE(update(fs::path("2021")));
  auto names = files();
  EXPECT_NE(std::find(names.begin(), names.end(), "top.png|top|0"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "new.png|new|0"), names.end());
  ASSERT_TRUE(update(photos_ / "2021/june"));  // absolute, inside
  ASSERT_TRUE(update(fs::path("2021/../2021/june")));
  EXPECT_EQ(files().size(), 5u);
}

TEST_F(SyncTest, SubfoldersOutsideTheCollectionAreRefused) {
  const std::optional<fs::path> outside[] = {dir_ / "elsewhere", dir_ / "PHOTOS",
                                             fs::path("../data"), fs::path("..")};
  for (const auto& subfolder : outside) {
    SCOPED_TRACE(subfolder->native());
    Events events;
    auto result = update(subfolder, &events);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidSubFolder);
    EXPECT_TRUE(events.seen.empty());
  }
}

TEST_F(SyncTest, LinksOutOfTheCollectionAreRefusedAsSubfolders) {
  test::write_jpeg(dir_ / "elsewhere/far.jpg", 8, 8);
  fs::create_directory_symlink(dir_ / "elsewhere", photos_ / "away");
  fs::create_directory_symlink(photos_ / "2021", photos_ / "inside");
  auto result = update(fs::path("away"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidSubFolder);
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(update(fs::path("inside")));  // a link that stays inside is walked
}

TEST_F(SyncTest, WhatIsNotARegularFileIsNeverOpened) {
  // FIFOs stand for every special file here: only root can make a device, which may act when it
  // is opened (a tape rewinds). An opening shows as an event on the FIFO.
  const fs::path inside = photos_ / "pipe.jpg";
  const fs::path outside = dir_ / "far.jpg";
  for (const fs::path& fifo : {inside, outside}) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(inside, photos_ / "2021/near.jpg");
  fs::create_symlink(outside, photos_ / "2021/far.jpg");
  const Descriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  for (const fs::path& fifo : {inside, outside}) {
    ASSERT_GE(inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN), 0);
  }
  ASSERT_TRUE(update());
  char events[4096];
  EXPECT_LT(::read(watch.get(), events, sizeof events), 0) << "a FIFO was opened";
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(SyncTest, ALinkToADirectoryIsToldAsSuchOnceARun) {
  const fs::path links[] = {photos_ / "again", photos_ / "2021/away"};
  fs::create_directory_symlink(photos_ / "2021", links[0]);
  fs::create_directory_symlink(dir_ / "data", links[1]);
  const auto count = [](const std::string& text, const std::string& line) {
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    test::log_lines().str("");
    ASSERT_TRUE(update());
    const std::string lines = test::log_lines().str();
    for (const fs::path& link : links) {
      EXPECT_EQ(count(lines, "info: Skip `" + link.native() +
                                 "`: a symbolic link to a directory, which is not followed\n"),
                1u)
          << lines;
    }
    EXPECT_EQ(lines.find("Cannot read"), std::string::npos) << lines;
  }
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(SyncTest, HiddenFoldersStayHiddenWhereverTheWalkStarts) {
  ASSERT_TRUE(update());
  const auto before = files();
  for (const char* subfolder : {".hidden", "./.hidden", "2021/.hidden-too"}) {
    SCOPED_TRACE(subfolder);
    fs::create_directories(photos_ / "2021/.hidden-too");
    EXPECT_TRUE(update(fs::path(subfolder)));
    EXPECT_EQ(files(), before);
  }
}

TEST_F(SyncTest, MissingWalkRootChangesNothing) {
  ASSERT_TRUE(update());
  const auto before = files();
  auto result = update(fs::path("2021/missing"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  fs::rename(photos_, dir_ / "unplugged");
  reload();
  ASSERT_FALSE(update());
  EXPECT_EQ(files(), before);
}

TEST_F(SyncTest, FailedInspectionKeepsItsNewFoldersUntilTheNextRun) {
  test::write_file(photos_ / "deep/er/broken.gpx", "<?xml version=\"1.0\"?><gpx><trk><trkseg>");
  ASSERT_TRUE(update());
  const std::string folders = "SELECT name FROM Folders WHERE parent IS NOT NULL ORDER BY name";
  EXPECT_EQ(query_rows(location_.database, folders),
            (std::vector<std::string>{"2021", "deep", "er", "june", "tracks"}));
  EXPECT_EQ(files().size(), 4u);
  fs::remove(photos_ / "deep/er/broken.gpx");
  ASSERT_TRUE(update());
  // The emptiness of a folder is tested before its subfolders are pruned, so "deep" goes with
  // the run after.
  ASSERT_TRUE(update());
  EXPECT_EQ(query_rows(location_.database, folders),
            (std::vector<std::string>{"2021", "june", "tracks"}));
}

TEST_F(SyncTest, FailingInsertRollsTheWholeRunBack) {
  ASSERT_TRUE(update());
  const auto before = query_rows(location_.database, "SELECT id, filename FROM Files ORDER BY id");
  const auto folders_before = query_rows(location_.database, "SELECT id, name FROM Folders");
  {
    sqlite3* db = nullptr;
    sqlite3_open(location_.database.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TRIGGER refuse BEFORE INSERT ON Files WHEN NEW.filename = 'z.png' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  reload();
  fs::remove(photos_ / "top.png");
  test::write_png(photos_ / "new/a.png", 2, 2);
  test::write_png(photos_ / "new/z.png", 2, 2);
  Events events;
  auto result = update(std::nullopt, &events);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Sqlite);
  EXPECT_EQ(query_rows(location_.database, "SELECT id, filename FROM Files ORDER BY id"), before);
  EXPECT_EQ(query_rows(location_.database, "SELECT id, name FROM Folders"), folders_before);
  EXPECT_NE(events.seen.back(), "finish");  // the stage under way is not finished
}

TEST_F(SyncTest, WhatCannotBeReadKeepsItsRows) {
  ASSERT_TRUE(update());
  const auto before = files();
  database_.reset();
  fs::permissions(photos_ / "2021/june", fs::perms::none);
  fs::permissions(photos_ / "top.png", fs::perms::none);
  test::open_to_all(dir_.path());
  fs::permissions(photos_ / "2021/june", fs::perms::none);
  fs::permissions(photos_ / "top.png", fs::perms::none);
  const int status = test::run_unprivileged([this] {
    auto opened = Database::open(location_);
    if (!opened) return 10;
    return opened->update(0, std::nullopt, Events().callback()) ? 0 : 11;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(files(), before);
}

TEST_F(SyncTest, MetadataRewritesExactlyTheChangedRow) {
  ASSERT_TRUE(update());
  const auto before =
      query_rows(location_.database, "SELECT id, filename, time, parent FROM Files ORDER BY id");
  reload();
  test::tag_image(photos_ / "2021/june/b.jpg", {"2019:01:02 03:04:05", std::nullopt, std::nullopt});
  Events events;
  ASSERT_TRUE(database_->update_metadatas(0, std::nullopt, events.callback()));
  const auto after =
      query_rows(location_.database, "SELECT id, filename, time, parent FROM Files ORDER BY id");
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) {
      ++changed;
      EXPECT_NE(after[i].find("b.jpg|1546398245000000000|"), std::string::npos) << after[i];
    }
  }
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(events.seen.front(), "start 3 4");
  EXPECT_EQ(events.seen.back(), "finish");
  EXPECT_EQ(events.seen.size(), 6u);
}

TEST_F(SyncTest, MetadataKeepsFilesThatCannotBeRead) {
  ASSERT_TRUE(update());
  reload();
  fs::remove(photos_ / "top.png");
  ASSERT_TRUE(database_->update_metadatas(0, fs::path("2021"), Events().callback()));
  EXPECT_EQ(files().size(), 4u);
  EXPECT_FALSE(database_->update_metadatas(0, dir_ / "elsewhere", Events().callback()));
}

// Rows that name one path twice come only from a damaged catalogue; one update leaves one row for
// a file that is there and none for one that is gone, however many rows each had.
TEST_F(SyncTest, DuplicateRowsGoInOneUpdate) {
  ASSERT_TRUE(update());
  for (int copy = 0; copy < 2; ++copy) {
    execute(
        "INSERT INTO Files (filename, name, time, type, parent) "
        "SELECT filename, name, time, type, parent FROM Files "
        "WHERE filename IN ('b.jpg', 'top.png') AND id IN "
        "(SELECT MIN(id) FROM Files GROUP BY filename)");
  }
  ASSERT_EQ(query_rows(location_.database, "SELECT COUNT(*) FROM Files"),
            std::vector<std::string>{"8"});
  reload(FileLoading::Unlisted);
  fs::remove(photos_ / "top.png");
  ASSERT_TRUE(update());
  EXPECT_EQ(files(), (std::vector<std::string>{"2021-06-01 10.00.00 Sea.jpg|Sea|0", "b.jpg|b|0",
                                               "walk.gpx|walk|3"}));
  reload(FileLoading::Unlisted);
  Events events;
  ASSERT_TRUE(update(std::nullopt, &events));
  EXPECT_EQ(files().size(), 3u);
}

// The metadata refresh commits batch by batch: between two batches another program can take the
// write lock, which it could not for the whole run before.
TEST_F(SyncTest, MetadataLetsOtherWritersInBetweenBatches) {
  for (int i = 0; i < 150; ++i) {
    test::write_png(photos_ / "many" / (std::to_string(i) + ".png"), 2, 2);
  }
  ASSERT_TRUE(update());
  // Every file gets a new time, so every batch writes.
  execute("UPDATE Files SET time = 1");
  reload();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location_.database.c_str(), &other), SQLITE_OK);
  std::size_t seen = 0;
  std::vector<int> locks;
  const ProgressCallback callback = [&](const ProgressEvent& event) {
    if (event.kind != ProgressEvent::Kind::Increment) return;
    // The first file of each batch but the first: the batch before it is committed.
    if (++seen % 64 == 1 && seen > 1) {
      locks.push_back(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };
  ASSERT_TRUE(database_->update_metadatas(0, std::nullopt, callback));
  sqlite3_close(other);
  EXPECT_EQ(locks, (std::vector<int>{SQLITE_OK, SQLITE_OK}));
  EXPECT_EQ(query_rows(location_.database, "SELECT COUNT(*) FROM Files WHERE time = 1"),
            std::vector<std::string>{"0"});
}

// Files whose names differ only by their extension have thumbnails of their own; the thumbnail of
// a file follows it between its short and full name as files of its stem come and go.
TEST_F(SyncTest, FilesOfOneStemHaveThumbnailsOfTheirOwn) {
  ASSERT_TRUE(update());
  const fs::path june = location_.thumbnails / "Photos/photos/2021/june";
  test::write_file(june / "b.avif", "b.jpg's");
  test::write_file(june / "c.avif", "left by an older version");
  reload(FileLoading::Unlisted);

  // b.png comes beside b.jpg: b.jpg's thumbnail takes its full name.
  test::write_png(photos_ / "2021/june/b.png", 4, 4);
  test::write_jpeg(photos_ / "2021/june/c.jpg", 4, 4);
  test::write_png(photos_ / "2021/june/c.png", 4, 4);
  ASSERT_TRUE(update());
  EXPECT_EQ(test::read_file(june / "b.jpg.avif"), "b.jpg's");
  EXPECT_FALSE(fs::exists(june / "b.avif"));
  EXPECT_FALSE(fs::exists(june / "b.png.avif"));
  reload();
  const Folder& folder = database_->collections()[0].folder.folders()[0].folders()[0];
  for (const File& file : folder.files()) {
    if (file.filename.filename() == "b.jpg") {
      EXPECT_EQ(file.thumbnail(), Utf8Path((june / "b.jpg.avif").native()));
    } else {
      EXPECT_EQ(file.thumbnail(), std::nullopt) << file.filename.native();
    }
  }
  test::write_file(june / "c.jpg.avif", "c.jpg's");
  test::write_file(june / "c.png.avif", "c.png's");

  // c.jpg goes: its thumbnail goes with it, and c.png's takes the short name over the one an
  // older version left.
  reload(FileLoading::Unlisted);
  fs::remove(photos_ / "2021/june/c.jpg");
  ASSERT_TRUE(update());
  EXPECT_FALSE(fs::exists(june / "c.jpg.avif"));
  EXPECT_FALSE(fs::exists(june / "c.png.avif"));
  EXPECT_EQ(test::read_file(june / "c.avif"), "c.png's");

  // b.png goes before it ever had a thumbnail: b.jpg's comes back to the short name.
  reload(FileLoading::Every);
  fs::remove(photos_ / "2021/june/b.png");
  ASSERT_TRUE(update());
  EXPECT_EQ(test::read_file(june / "b.avif"), "b.jpg's");
  EXPECT_FALSE(fs::exists(june / "b.jpg.avif"));
}

// A collection whose name, edited into the catalogue by hand, would lead out of the thumbnails
// directory: update refuses it before it deletes anything, and the other collections go on.
TEST_F(SyncTest, ACollectionNameThatLeavesTheThumbnailsIsRefused) {
  ASSERT_TRUE(update());
  const fs::path victim = dir_ / "victim";
  test::write_file(victim / "photos/top.avif", "a file of the user's");
  execute("UPDATE Collections SET name = '../victim'");
  reload(FileLoading::Unlisted);
  fs::remove(photos_ / "top.png");
  const auto updated = update();
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind(), ErrorKind::Path);
  EXPECT_NE(updated.error().to_debug_string().find("cannot name a thumbnails folder"),
            std::string::npos)
      << updated.error().to_debug_string();
  EXPECT_EQ(test::read_file(victim / "photos/top.avif"), "a file of the user's");
  EXPECT_EQ(files().size(), 4u);
  // Nor are thumbnails made there.
  reload();
  const auto rendered = database_->generate_thumbnail(0, Events().callback());
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().kind(), ErrorKind::Path);
  EXPECT_EQ(test::read_file(victim / "photos/top.avif"), "a file of the user's");
  EXPECT_FALSE(fs::exists(victim / "photos/2021"));
}

}  // namespace
}  // namespace plimo
