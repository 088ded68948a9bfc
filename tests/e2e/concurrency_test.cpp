// Two programs on one catalogue: two updates of the same collection at once, and an update
// while another connection reads or writes. The catalogue stays whole; a run that cannot go
// on says why.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

class ConcurrencyTest : public testing::Test {
 protected:
  static constexpr int kFiles = 1200;

  test::TempDir home_;
  fs::path media_ = home_ / "media";
  fs::path database_ = home_ / "data/plimo/collections.db3";

  void SetUp() override {
    fs::create_directories(media_);
    test::write_jpeg(home_ / "seed.jpg", 8, 8);
    for (int i = 0; i < kFiles; ++i) {
      const fs::path folder = media_ / std::to_string(i / 100);
      fs::create_directories(folder);
      if (i % 4 == 3) {
        test::write_file(folder / ("track " + std::to_string(i) + ".gpx"),
                         "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>");
      } else {
        fs::copy_file(home_ / "seed.jpg", folder / ("photo " + std::to_string(i) + ".jpg"));
      }
    }
    ASSERT_EQ(run({"init", "-n", "Shared"}).status, 0);
    ASSERT_EQ(run({"add", "-n", "Media", "-p", media_.native()}).status, 0);
  }

  test::ProcessResult run(std::vector<std::string> args) const {
    return test::run_plimo(home_.path(), std::move(args));
  }

  // Whole, with no row pointing nowhere, and every file of the tree catalogued exactly once.
  void expect_one_whole_catalogue() const {
    EXPECT_EQ(test::query_rows(database_, "PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
    EXPECT_EQ(test::query_rows(database_, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    EXPECT_EQ(test::query_rows(database_,
                               "SELECT count(*), count(DISTINCT parent || '/' || "
                               "filename) FROM Files"),
              std::vector<std::string>{std::to_string(kFiles) + "|" + std::to_string(kFiles)});
    EXPECT_EQ(test::query_rows(database_, "SELECT count(*) FROM Folders"),
              std::vector<std::string>{std::to_string(1 + (kFiles + 99) / 100)});
  }
};

TEST_F(ConcurrencyTest, TwoUpdatesOfOneCollectionEndWithOneWholeCatalogue) {
  auto first = std::async(std::launch::async, [this] { return run({"update", "-n", "Media"}); });
  auto second = std::async(std::launch::async, [this] { return run({"update", "-n", "Media"}); });
  const test::ProcessResult results[] = {first.get(), second.get()};
  int succeeded = 0;
  for (const auto& result : results) {
    if (result.status == 0) {
      ++succeeded;
      continue;
    }
    // The loser waited for the winner's write and then found the catalogue changed under it.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("another plimo-cli"), std::string::npos) << result.err;
  }
  EXPECT_GE(succeeded, 1);
  expect_one_whole_catalogue();

  // A later run finds nothing to change.
  const auto rows = test::query_rows(database_, "SELECT * FROM Files ORDER BY id");
  ASSERT_EQ(run({"update", "-n", "Media"}).status, 0);
  EXPECT_EQ(test::query_rows(database_, "SELECT * FROM Files ORDER BY id"), rows);
}

struct CloseDatabase {
  void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

TEST_F(ConcurrencyTest, UpdateGoesOnWhileAnotherConnectionReads) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, CloseDatabase> reader(raw);
  ASSERT_EQ(sqlite3_exec(reader.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  // The reader's snapshot starts with its first read, and holds until it ends.
  EXPECT_EQ(test::query_rows(reader.get(), "SELECT count(*) FROM Files"),
            std::vector<std::string>{"0"});

  const auto updated = run({"update", "-n", "Media"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(test::query_rows(reader.get(), "SELECT count(*) FROM Files"),
            std::vector<std::string>{"0"});
  ASSERT_EQ(sqlite3_exec(reader.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(test::query_rows(reader.get(), "SELECT count(*) FROM Files"),
            std::vector<std::string>{std::to_string(kFiles)});
  expect_one_whole_catalogue();
}

TEST_F(ConcurrencyTest, UpdateGivesUpOnAWriterThatHoldsOnAndChangesNothing) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, CloseDatabase> writer(raw);
  ASSERT_EQ(sqlite3_exec(writer.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto updated = run({"update", "-n", "Media"});
  ASSERT_EQ(sqlite3_exec(writer.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(updated.status, 1);
  EXPECT_NE(updated.err.find("another plimo-cli is using the catalogue"), std::string::npos)
      << updated.err;
  EXPECT_EQ(test::query_rows(database_, "SELECT count(*) FROM Files"),
            std::vector<std::string>{"0"});

  // Once the other writer is gone, the same update goes through.
  EXPECT_EQ(run({"update", "-n", "Media"}).status, 0);
  expect_one_whole_catalogue();
}

}  // namespace
}  // namespace plimo
