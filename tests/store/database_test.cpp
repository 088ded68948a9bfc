/*
 * Runs the catalogue's Database against real SQLite files in a temporary directory, from creation,
 * migration and loading to adding, removing and updating collections. A typical test writes rows
 * through a Raw connection, lets Database::open build its in-memory trees from them, then checks
 * the trees, the error, or the file through Raw again. The fixtures stack: DatabaseTest makes the
 * directories, LoadTest puts an empty catalogue in them, and CollectionsTest adds a shortcut for
 * opening it. Connections share the one file, so tests scope or close them on purpose: settings
 * such as foreign keys belong to a connection, while the journal mode and schema version belong to
 * the file. The last test checks the plain path mapping of thumbnails and needs no catalogue.
 */
#include "store/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "store/migrations.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

// A raw connection for setting up and inspecting catalogue files.
class Raw {
 public:
  // sqlite3_open creates a missing file, which lets make_old_catalogue start from nothing. For the
  // same reason a test that expects no catalogue asks fs::exists and opens no Raw.
  explicit Raw(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }

  // Closing also rolls back a transaction left open. A temporary Raw(...) closes at the end of its
  // statement, so its locks are gone before the next line runs.
  ~Raw() { sqlite3_close(db_); }

  // A copy would hold the same handle, and both destructors would close it.
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // Returns void because ASSERT_EQ needs it. A failure therefore leaves this function but not the
  // calling test, which is marked failed and goes on. The text may hold several statements
  // separated by semicolons.
  void exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
  }

  // Every row of a query, columns joined with "|".
  std::vector<std::string> rows(const std::string& sql) { return test::query_rows(db_, sql); }

 private:
  sqlite3* db_ = nullptr;
};

// Every file of a tree, in iteration order, with what a load gives it; thumbnails only when
// asked for.
std::vector<std::string> describe(const Folder& root, bool thumbnails) {
  std::vector<std::string> lines;
  for (const File& file : root.iter()) {
    std::string line = file.filename.native() + "|" + std::to_string(file.id) + "|" +
                       file.name.str() + "|" + std::to_string(to_nanoseconds(file.time)) + "|" +
                       std::to_string(static_cast<int>(file.typ));
    // Absent values leave their field out, so two descriptions are equal only when both trees also
    // lack the same positions, resolutions and durations.
    if (const auto position = file.position()) {
      line += "|" + std::to_string(position->x) + "," + std::to_string(position->y);
    }
    if (file.resolution) {
      line += "|" + std::to_string(file.resolution->x) + "x" + std::to_string(file.resolution->y);
    }
    if (file.duration) line += "|" + std::to_string(file.duration->count()) + "ns";
    if (thumbnails && file.thumbnail()) line += "|" + file.thumbnail()->native();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The schema version a catalogue has once every migration ran.
std::string current_version() { return std::to_string(migrations().size()); }

class DatabaseTest : public testing::Test {
 protected:
  // Must stay declared before location_, whose initializer reads it: members are initialized in
  // order of declaration.
  test::TempDir dir_;
  CatalogueLocation location_{dir_ / "data/plimo/collections.db3", dir_ / "cache/thumbnails"};

  // SQLite creates a missing file but not the directories above it, so both paths of location_
  // need their directories first.
  void SetUp() override { ASSERT_TRUE(create_dirs(location_)); }

  // A catalogue file at an older schema version, made by the first `version` migrations.
  void make_old_catalogue(int version) {
    // Runs the batches directly, without Database, so nothing stamps the version on the way. For
    // version 3 the loop runs elements 0, 1 and 2, and the stamp is then written by hand; opening
    // compares that stamp with the number of migrations.
    Raw raw(location_.database);
    for (int i = 0; i < version; ++i)
      raw.exec(std::string(migrations()[static_cast<std::size_t>(i)]));
    raw.exec("PRAGMA user_version = " + std::to_string(version));
    // Stands in for the row with the catalogue's name that Database::create writes.
    raw.exec("INSERT INTO Informations (name) VALUES ('Old')");
  }
};

TEST_F(DatabaseTest, CreateMakesACurrentEmptyCatalogue) {
  auto database = Database::create(location_, "Mine");
  ASSERT_TRUE(database) << database.error().to_debug_string();
  EXPECT_EQ(database->name(), "Mine");
  EXPECT_TRUE(database->collections().empty());
  // close() is called on an rvalue and uses the object up. It comes before Raw looks at the file,
  // so what is checked is what reached the catalogue and not the state of a live connection.
  ASSERT_TRUE(std::move(*database).close());

  Raw raw(location_.database);
  EXPECT_EQ(raw.rows("PRAGMA user_version"), std::vector<std::string>{current_version()});
  // WAL mode is recorded in the file, so a new connection that never asked for it still reports
  // it.
  EXPECT_EQ(raw.rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(raw.rows("SELECT name FROM Informations"), std::vector<std::string>{"Mine"});
  EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('Files')"),
            (std::vector<std::string>{"id", "filename", "time", "location_x", "location_y", "type",
                                      "parent", "res_x", "res_y", "duration", "name"}));
  for (const char* table : {"Collections", "Folders", "Files"}) {
    EXPECT_EQ(raw.rows(std::string("SELECT count(*) FROM ") + table),
              std::vector<std::string>{"0"});
  }
}

// A WAL catalogue commits without waiting for the disk (the journal is made durable before each
// checkpoint); a catalogue in a rollback journal keeps SQLite's full waits, without which a power
// cut could corrupt it.
TEST_F(DatabaseTest, OnlyAWalCatalogueCommitsWithoutWaitingForTheDisk) {
  {
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be read through the Database's own connection; a Raw would report its own default. SQLite
    // reports NORMAL as 1 and FULL as 2.
    auto created = Database::create(location_, "Mine");
    ASSERT_TRUE(created);
    EXPECT_EQ(test::query_rows(created->connection(), "PRAGMA synchronous"),
              std::vector<std::string>{"1"});
  }
  const std::pair<const char*, const char*> cases[] = {{"WAL", "1"}, {"DELETE", "2"}};
  for (const auto& [mode, synchronous] : cases) {
    SCOPED_TRACE(mode);
    // The mode is changed by a connection that closes at once. Leaving WAL needs the file to
    // itself, which holds because `created` ended with its block and `opened` ends with each pass.
    Raw(location_.database).rows(std::string("PRAGMA journal_mode = ") + mode);
    auto opened = Database::open(location_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(test::query_rows(opened->connection(), "PRAGMA synchronous"),
              std::vector<std::string>{synchronous});
  }
}

TEST_F(DatabaseTest, CreateRefusesAnExistingCatalogueAndLeavesItAlone) {
  // The created Database is a temporary and is closed after this line, so the refusal below comes
  // from the file being there and not from a lock.
  ASSERT_TRUE(Database::create(location_, "First"));
  auto again = Database::create(location_, "Second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::DatabaseAlreadyExist);
  Raw raw(location_.database);
  EXPECT_EQ(raw.rows("SELECT name FROM Informations"), std::vector<std::string>{"First"});
}

TEST_F(DatabaseTest, CreationThatFailsLeavesNoCatalogueBehind) {
  // Whatever stops the creation half-way (here the file it builds in cannot be made), the
  // catalogue's own name stays free, and the next attempt succeeds.
  const fs::path building =
      location_.database.parent_path() / (".collections.db3." + std::to_string(getpid()) + ".new");
  // Writing a file below `building` turns that path into a directory, which SQLite cannot open as
  // a database. The name has to match the one Database::create builds with, process id included;
  // otherwise nothing blocks it and the first creation succeeds.
  test::write_file(building / "blocker", "");
  ASSERT_FALSE(Database::create(location_, "Half"));
  EXPECT_FALSE(fs::exists(location_.database));
  fs::remove_all(building);
  ASSERT_TRUE(Database::create(location_, "Whole"));
  EXPECT_EQ(Raw(location_.database).rows("SELECT name FROM Informations"),
            std::vector<std::string>{"Whole"});
  // The listing must hold the catalogue alone: no building file, and no -wal or -shm file either,
  // since SQLite removes those when the last connection closes.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(location_.database.parent_path())) {
    names.push_back(entry.path().filename().native());
  }
  EXPECT_EQ(names, std::vector<std::string>{"collections.db3"});
}

TEST_F(DatabaseTest, AnEmptyFileIsNoCatalogue) {
  // What a creation on a full disk used to leave behind.
  test::write_file(location_.database, "");
  // To SQLite a file of zero bytes is a valid empty database, so opening it would raise no error
  // by itself. Database::open has to tell the two apart and answer as if no file were there.
  auto opened = Database::open(location_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::DatabaseNotExist);
  // Still zero bytes: the refused open must not have run migrations on the file.
  EXPECT_EQ(fs::file_size(location_.database), 0u);
  // Creation refuses an existing catalogue but has to accept an empty file, or the name would stay
  // blocked for good.
  ASSERT_TRUE(Database::create(location_, "Again"));
  EXPECT_TRUE(Database::open(location_));
}

TEST_F(DatabaseTest, OpenWithoutCatalogueFails) {
  auto database = Database::open(location_);
  ASSERT_FALSE(database);
  EXPECT_EQ(database.error().kind(), ErrorKind::DatabaseNotExist);
  // A plain SQLite open would have created the file, so this shows that looking for a catalogue
  // does not make one.
  EXPECT_FALSE(fs::exists(location_.database));
}

TEST_F(DatabaseTest, OlderCataloguesMigrateKeepingTheirRows) {
  // Starts at 1 and stops before the current version, so each pass has at least one migration left
  // to run.
  for (int version = 1; version < static_cast<int>(migrations().size()); ++version) {
    SCOPED_TRACE(version);
    // Does nothing on the first pass, when no file exists yet. On later passes the Database and
    // both Raw connections are already closed, so no -wal file of the old catalogue lies beside
    // the new one.
    fs::remove(location_.database);
    make_old_catalogue(version);
    {
      Raw raw(location_.database);
      // The catalogue holds no collections or folders yet, so this row and the folder below each
      // get id 1, which the later inserts refer to.
      raw.exec("INSERT INTO Collections (name) VALUES ('Trip')");
      raw.exec("INSERT INTO Folders (name, collection) VALUES ('/photos/trip', 1)");
      // The third migration renamed the column of the file's name.
      raw.exec(version < 3
                   ? "INSERT INTO Files (name, time, type, parent) VALUES ('a.jpg', 5, 0, 1)"
                   : "INSERT INTO Files (filename, time, type, parent) VALUES ('a.jpg', 5, 0, 1)");
    }
    auto database = Database::open(location_);
    ASSERT_TRUE(database) << database.error().to_debug_string();
    ASSERT_EQ(database->collections().size(), 1u);
    const Folder& root = database->collections()[0].folder;
    ASSERT_EQ(root.files().size(), 1u);
    // A file's row holds the bare name; the load puts the folder's path in front, here
    // '/photos/trip' and 'a.jpg'.
    EXPECT_EQ(root.files()[0].filename.native(), "/photos/trip/a.jpg");
    // The old name column lives on as filename, so the present name column has nothing to take
    // over and stays empty after migrating.
    EXPECT_EQ(root.files()[0].name, "");
    EXPECT_FALSE(root.files()[0].resolution);
    ASSERT_TRUE(std::move(*database).close());

    Raw raw(location_.database);
    EXPECT_EQ(raw.rows("PRAGMA user_version"), std::vector<std::string>{current_version()});
    // The empty field between the first two bars is an empty string, while missing sizes and
    // durations print as NULL. A migration that filled in 0 or left the name NULL would show here.
    EXPECT_EQ(raw.rows("SELECT filename, name, res_x, duration FROM Files"),
              std::vector<std::string>{"a.jpg||NULL|NULL"});
    // The tables of tags are there, empty until the files are read again.
    for (const char* table : {"FileTags", "Keywords", "FileKeywords", "Sidecars"}) {
      EXPECT_EQ(raw.rows(std::string("SELECT count(*) FROM ") + table),
                std::vector<std::string>{"0"});
    }
  }
}

// A catalogue from before the Contents table opens and gains it empty; a file's row takes its
// Contents row with it.
TEST_F(DatabaseTest, OlderCataloguesGainAnEmptyContentsTable) {
  // Kept in a local so that the iterators below all come from one sequence.
  const auto migrations_list = migrations();
  const auto adding =
      std::find_if(migrations_list.begin(), migrations_list.end(), [](std::string_view batch) {
        return batch.find(R"(CREATE TABLE "Contents")") != std::string_view::npos;
      });
  ASSERT_NE(adding, migrations_list.end());
  // The index of the batch that adds the table equals the number of batches before it. If it were
  // element 5, elements 0 to 4 would run and the catalogue would be at version 5, just short of
  // Contents.
  make_old_catalogue(static_cast<int>(adding - migrations_list.begin()));
  {
    Raw raw(location_.database);
    raw.exec("INSERT INTO Collections (name) VALUES ('Trip')");
    raw.exec("INSERT INTO Folders (name, collection) VALUES ('/photos/trip', 1)");
    raw.exec("INSERT INTO Files (filename, time, type, parent) VALUES ('a.jpg', 5, 0, 1)");
    raw.exec("INSERT INTO Files (filename, time, type, parent) VALUES ('b.jpg', 6, 0, 1)");
  }
  auto database = Database::open(location_);
  ASSERT_TRUE(database) << database.error().to_debug_string();
  ASSERT_EQ(database->collections()[0].folder.files().size(), 2u);
  sqlite3* db = database->connection();
  EXPECT_EQ(test::query_rows(db, "SELECT count(*) FROM Contents"), std::vector<std::string>{"0"});
  // Uses the Database's own connection on purpose. SQLite enforces foreign keys per connection and
  // leaves them off by default, so on a Raw the delete below would not take the Contents row
  // along. The blob has the 32 bytes of a SHA-256 digest.
  test::query_rows(db,
                   "INSERT INTO Contents (file, size, modified, sha256) SELECT id, 3, 4, "
                   "zeroblob(32) FROM Files");
  test::query_rows(db, "DELETE FROM Files WHERE filename = 'a.jpg'");
  EXPECT_EQ(test::query_rows(db, "SELECT f.filename FROM Contents c JOIN Files f ON f.id = c.file"),
            std::vector<std::string>{"b.jpg"});
  // The join above would hide a Contents row whose file is gone, so the plain count is needed to
  // show that none was left.
  EXPECT_EQ(test::query_rows(db, "SELECT count(*) FROM Contents"), std::vector<std::string>{"1"});
}

TEST_F(DatabaseTest, NewerSchemaIsRefused) {
  make_old_catalogue(static_cast<int>(migrations().size()));
  // One more than the last known migration. The tables themselves are current, so the stamp alone
  // must cause the refusal.
  Raw(location_.database).exec("PRAGMA user_version = " + std::to_string(migrations().size() + 1));
  auto database = Database::open(location_);
  ASSERT_FALSE(database);
  EXPECT_EQ(database.error().kind(), ErrorKind::SqliteMigration);
  EXPECT_EQ(database.error().message(), "Error on database migration");
}

TEST_F(DatabaseTest, FailingMigrationLeavesNoHalfMigratedFile) {
  make_old_catalogue(1);
  // A column that migration 2 is about to add makes it fail half-way.
  Raw(location_.database).exec("ALTER TABLE Files ADD COLUMN duration INTEGER");
  auto database = Database::open(location_);
  ASSERT_FALSE(database);
  EXPECT_EQ(database.error().kind(), ErrorKind::SqliteMigration);
  // The error's own message is the general one; which migration failed is told by its source.
  ASSERT_NE(database.error().source(), nullptr);
  EXPECT_NE(database.error().source()->message.find("Migration 2 failed"), std::string::npos);
  Raw raw(location_.database);
  // Neither the version stamp nor a res_x column may remain from the failed batch. Both are part
  // of SQLite's transactions, so a rollback undoes them together and the file can be migrated
  // again later.
  EXPECT_EQ(raw.rows("PRAGMA user_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(raw.rows("SELECT count(*) FROM pragma_table_info('Files') WHERE name='res_x'"),
            std::vector<std::string>{"0"});
}

// Each test starts with a current, empty catalogue named Cat on disk. The base SetUp has to run
// first because it makes the directories, and the created Database is a temporary, so no
// connection is open when the test body begins.
class LoadTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(Database::create(location_, "Cat"));
  }
};

TEST_F(LoadTest, BuildsTreesWithOrderPlacesAndThumbnails) {
  {
    Raw raw(location_.database);
    raw.exec("INSERT INTO Collections (name) VALUES ('Holidays')");
    raw.exec("INSERT INTO Folders (id, name, collection) VALUES (1, '/photos/2021', 1)");
    // Folder 4 names a parent that does not exist. Raw can insert it because foreign keys are off
    // on its connection; the load has to leave it out, along with its file.
    raw.exec(
        "INSERT INTO Folders (id, name, parent) VALUES (2, 'june', 1), (3, 'July', 1), "
        "(4, 'alone', 99)");
    // Times are in nanoseconds since 1970, so -1500000000 is one and a half seconds before it.
    // Durations are in milliseconds: 61500 is 61.5 seconds. Half-filled pairs, a location_x
    // without location_y or a res_x without res_y, must load as no value at all.
    raw.exec(
        "INSERT INTO Files (filename, name, time, location_x, location_y, type, parent, res_x, "
        "res_y, duration) VALUES "
        "('late.jpg', 'late', 2000000000, NULL, NULL, 0, 1, 4000, 3000, NULL),"
        "('a.jpg', 'a', -1500000000, 48.85, NULL, 2, 2, 100, NULL, NULL),"
        "('a.png', 'a', 1000000000, NULL, NULL, 0, 2, NULL, NULL, NULL),"
        "('v.mkv', 'v', 0, NULL, NULL, 1, 3, NULL, NULL, 61500),"
        "('lost.jpg', 'lost', 0, NULL, NULL, 0, 4, NULL, NULL, NULL)");
  }
  // a.jpg and a.png share a stem: their thumbnails have their full names.
  test::write_file(location_.thumbnails / "Holidays/2021/june/a.jpg.avif", "x");
  // This is the name a file with the stem `a` would use if it were the only one. With two such
  // files it could belong to either, so the load must give it to neither.
  test::write_file(location_.thumbnails / "Holidays/2021/june/a.avif", "x");

  auto database = Database::open(location_);
  ASSERT_TRUE(database) << database.error().to_debug_string();
  ASSERT_EQ(database->collections().size(), 1u);
  const Folder& root = database->collections()[0].folder;
  EXPECT_EQ(root.path(), fs::path("/photos/2021"));
  ASSERT_EQ(root.folders().size(), 2u);
  EXPECT_EQ(root.folders()[0].name(), "July");  // byte order: capitals first
  EXPECT_EQ(root.folders()[1].name(), "june");

  const Folder& june = root.folders()[1];
  ASSERT_EQ(june.files().size(), 2u);
  EXPECT_EQ(june.files()[0].filename.native(), "/photos/2021/june/a.jpg");  // earlier first
  EXPECT_EQ(to_nanoseconds(june.files()[0].time), -1500000000);
  EXPECT_FALSE(june.files()[0].location());  // one coordinate only
  EXPECT_FALSE(june.files()[0].resolution);  // one size only
  EXPECT_EQ(june.files()[0].typ, Type::PanoramicImage);
  // Each has a thumbnail of its own, and a.avif is neither's.
  EXPECT_EQ(june.files()[0].thumbnail(), location_.thumbnails / "Holidays/2021/june/a.jpg.avif");
  EXPECT_EQ(june.files()[1].thumbnail(), std::nullopt);

  ASSERT_EQ(root.files().size(), 1u);
  EXPECT_FALSE(root.files()[0].thumbnail());
  EXPECT_EQ(root.files()[0].resolution, (Resolution{4000, 3000}));
  EXPECT_EQ(root.folders()[0].files()[0].duration, std::chrono::milliseconds(61500));
  // Five rows were inserted: late.jpg in the root, two in june, one in July, and lost.jpg below
  // the orphan folder, which leaves four.
  EXPECT_EQ(root.file_count(), 4u);  // the orphan folder's file is not loaded
  EXPECT_TRUE(database->thumbnails_listed());

  // A load that lists no thumbnail directory builds the same trees, without the thumbnails.
  auto unlisted = Database::open(location_, FileLoading::Unlisted);
  ASSERT_TRUE(unlisted) << unlisted.error().to_debug_string();
  EXPECT_FALSE(unlisted->thumbnails_listed());
  ASSERT_EQ(unlisted->collections().size(), 1u);
  const Folder& bare = unlisted->collections()[0].folder;
  // The two flags differ on purpose. Thumbnails are asked for on the unlisted tree, so a single
  // one found there would add a field and break the equality; on the full tree they are left out.
  EXPECT_EQ(describe(bare, true), describe(root, false));
  // Without this, two empty trees would also compare equal.
  EXPECT_EQ(describe(root, false).size(), 4u);
  EXPECT_EQ(bare.folders()[0].name(), "July");
}

// The rows of a folder are usually together, but need not be: rows of several folders that take
// turns, and more than one collection, put each file in its own folder all the same.
TEST_F(LoadTest, AnUnlistedLoadPutsInterleavedRowsInTheirFolders) {
  {
    Raw raw(location_.database);
    raw.exec("INSERT INTO Collections (id, name) VALUES (1, 'A'), (2, 'B')");
    raw.exec("INSERT INTO Folders (id, name, collection) VALUES (1, '/a', 1), (2, '/b', 2)");
    raw.exec("INSERT INTO Folders (id, name, parent) VALUES (3, 'x', 1), (4, 'y', 2)");
    // Row i goes to folder 1 + i % 4, so neighbouring rows always change folder. Times repeat
    // every 50 rows, so rows 100 apart share both folder and time: f0.jpg and f100.jpg are both in
    // folder 1 at time 0. The order of ties is thus compared too.
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO Files (filename, time, type, parent) "
        "SELECT 'f' || i || '.jpg', (i * 7) % 50, 0, 1 + i % 4 FROM n");
  }
  auto every = Database::open(location_, FileLoading::Every);
  auto unlisted = Database::open(location_, FileLoading::Unlisted);
  ASSERT_TRUE(every);
  ASSERT_TRUE(unlisted);
  ASSERT_EQ(unlisted->collections().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(describe(unlisted->collections()[i].folder, true),
              describe(every->collections()[i].folder, false));
  }
  // Equal trees could both have lost the same rows; the sum shows that all 200 arrived, 50 in each
  // folder.
  EXPECT_EQ(unlisted->collections()[0].folder.file_count() +
                unlisted->collections()[1].folder.file_count(),
            200u);
}

TEST_F(LoadTest, MalformedRowsFailTheLoadWithSqlite) {
  // Each entry puts damage into a catalogue that would otherwise load: a type out of range, a time
  // that is NULL or text, a negative duration, a collection without its folder. 4294967296 is
  // 2^32, one more than an unsigned 32-bit number holds; cut to 32 bits it would pass as 0.
  const char* cases[] = {
      "INSERT INTO Files (filename, time, type, parent) VALUES ('a', 0, 7, 1)",
      "INSERT INTO Files (filename, time, type, parent) VALUES ('a', NULL, 0, 1)",
      "INSERT INTO Files (filename, time, type, parent) VALUES ('a', 'soon', 0, 1)",
      "INSERT INTO Files (filename, time, type, parent, duration) VALUES ('a', 0, 0, 1, -5)",
      "INSERT INTO Files (filename, time, type, parent, res_x, res_y) VALUES ('a', 0, 0, 1, "
      "4294967296, 1)",
      "UPDATE Folders SET name='/' WHERE id=1",
      "DELETE FROM Folders",
      // Names that would index nothing or lead somewhere else.
      "INSERT INTO Files (filename, time, type, parent) VALUES ('', 0, 0, 1)",
      "INSERT INTO Files (filename, time, type, parent) VALUES ('../a', 0, 0, 1)",
      "INSERT INTO Folders (name, parent) VALUES ('', 1)",
      "UPDATE Collections SET name=NULL",
      "UPDATE Collections SET name=X'00ff'",
      // A damaged file row is named before a damaged folder row, whichever table is read first.
      "INSERT INTO Folders (name, parent) VALUES ('', 1); "
      "INSERT INTO Files (filename, time, type, parent) VALUES ('a', 0, 7, 1)",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    {
      Raw raw(location_.database);
      // Brings the catalogue back to one collection with one folder, both with id 1, since the
      // statements refer to these ids and the previous pass left its damage behind.
      raw.exec("DELETE FROM Files; DELETE FROM Folders; DELETE FROM Collections;");
      raw.exec("INSERT INTO Collections (id, name) VALUES (1, 'C')");
      raw.exec("INSERT INTO Folders (id, name, collection) VALUES (1, '/photos', 1)");
      raw.exec(sql);
    }
    auto database = Database::open(location_);
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error().kind(), ErrorKind::Sqlite);
    // A load that keeps no file, or no thumbnail, checks every row all the same.
    for (const FileLoading loading : {FileLoading::None, FileLoading::Unlisted}) {
      auto narrower = Database::open(location_, loading);
      ASSERT_FALSE(narrower);
      // Comparing the full text, and not just the kind, shows that each way of loading names the
      // same row for the same reason.
      EXPECT_EQ(narrower.error().to_debug_string(), database.error().to_debug_string());
    }
  }
}

// Rows are read in row order and put in time order per folder: equal times keep the order in
// which SQLite's sort by time gives them, and of several damaged rows the earliest in time is
// the one named, whatever the row order.
TEST_F(LoadTest, TimeOrderTiesAndTheFirstDamagedRow) {
  {
    Raw raw(location_.database);
    raw.exec("INSERT INTO Collections (id, name) VALUES (1, 'C')");
    raw.exec("INSERT INTO Folders (id, name, collection) VALUES (1, '/photos', 1)");
    // Row order is c, b, a, d, e. By time, e at -3 comes first, then b and d at 1, then c and a at
    // 5, each pair in row order.
    raw.exec(
        "INSERT INTO Files (filename, time, type, parent) VALUES ('c', 5, 0, 1), ('b', 1, 0, 1), "
        "('a', 5, 0, 1), ('d', 1, 0, 1), ('e', -3, 0, 1)");
  }
  // Has no second sort key, so SQLite decides the ties; the load must agree with it and with the
  // fixed list below.
  const std::vector<std::string> sorted =
      Raw(location_.database).rows("SELECT filename FROM Files ORDER BY time");
  for (const FileLoading loading : {FileLoading::Every, FileLoading::None, FileLoading::Unlisted}) {
    auto database = Database::open(location_, loading);
    ASSERT_TRUE(database) << database.error().to_debug_string();
    std::vector<std::string> names;
    for (const File& file : database->collections()[0].folder.files()) {
      // File::filename holds the full path, while the query gives the bare name, so just the last
      // part is compared.
      names.emplace_back(file.filename.filename());
    }
    if (loading != FileLoading::None) {
      EXPECT_EQ(names, sorted);
      EXPECT_EQ(names, (std::vector<std::string>{"e", "b", "d", "c", "a"}));
    } else {
      EXPECT_TRUE(names.empty());
    }
  }

  {
    Raw raw(location_.database);
    // This damaged row comes first in the table but later in time: 9 against 2 for the next one.
    // Reading in row order would report the type 7, so the expected message about the duration
    // proves that time decides.
    raw.exec("INSERT INTO Files (filename, time, type, parent) VALUES ('late', 9, 7, 1)");
    raw.exec(
        "INSERT INTO Files (filename, time, type, parent, duration) VALUES ('early', 2, 0, 1, "
        "-1)");
  }
  for (const FileLoading loading :
       {FileLoading::Every, FileLoading::None, FileLoading::Later, FileLoading::Unlisted}) {
    auto database = Database::open(location_, loading);
    ASSERT_FALSE(database);
    EXPECT_NE(database.error().to_debug_string().find("Invalid column duration: negative"),
              std::string::npos)
        << database.error().to_debug_string();
  }
}

// A load that leaves files for later reads the collections' own files wherever their rows lie
// among the other folders' rows, or none when the collections hold none of their own; with the
// rest read, the trees are those of a whole load. A damaged row among the collections' own
// fails it as it fails a whole load.
TEST_F(LoadTest, LaterLoadReadsTheCollectionsOwnFilesWhereverTheirRowsLie) {
  {
    Raw raw(location_.database);
    raw.exec("INSERT INTO Collections (id, name) VALUES (1, 'A'), (2, 'B')");
    // Folders 1 and 10 are the collections' own; 2 and 11 lie one level below them. In the rows
    // that follow, the letters a and b mark files of the first two, s and t those of the
    // subfolders, mixed so that no two neighbours share a folder.
    raw.exec(
        "INSERT INTO Folders (id, name, collection) VALUES (1, '/photos/a', 1), "
        "(10, '/photos/b', 2)");
    raw.exec("INSERT INTO Folders (id, name, parent) VALUES (2, 'sub', 1), (11, 'sub', 10)");
    raw.exec(
        "INSERT INTO Files (filename, time, type, parent) VALUES ('s1', 4, 0, 2), ('a1', 9, 0, 1),"
        " ('t1', 1, 0, 11), ('b1', 3, 0, 10), ('s2', 2, 0, 2), ('a2', 1, 0, 1), ('t2', 5, 0, 11),"
        " ('b2', 8, 0, 10), ('s3', 7, 0, 2)");
  }
  // Every file of each collection, in iteration order, with its folder.
  const auto trees = [](const Database& database) {
    std::vector<std::vector<std::string>> paths;
    for (const Collection& collection : database.collections()) {
      paths.emplace_back();
      for (const File& file : collection.folder.iter()) {
        paths.back().push_back(file.filename.native());
      }
    }
    return paths;
  };
  // Takes folder.files(), which holds a folder's direct files, where `trees` walks everything
  // below it. Right after a Later load these direct files are what can be compared.
  const auto own_files = [](const Database& database) {
    std::vector<std::vector<std::string>> names;
    for (const Collection& collection : database.collections()) {
      names.emplace_back();
      for (const File& file : collection.folder.files()) {
        names.back().emplace_back(file.filename.filename());
      }
    }
    return names;
  };
  // The steps share one catalogue and build on each other, so their order matters: all nine files,
  // then the five left in the subfolders, then three more, one of them damaged.
  for (const std::string_view step : {"spread", "none of their own", "damaged"}) {
    SCOPED_TRACE(step);
    if (step == "none of their own") {
      Raw(location_.database).exec("DELETE FROM Files WHERE parent IN (1, 10)");
    } else if (step == "damaged") {
      // The slash makes 'bad/name' unusable as a file name. It sits in folder 10, a collection's
      // own, so a Later load meets it while opening and not in read_files.
      Raw(location_.database)
          .exec(
              "INSERT INTO Files (filename, time, type, parent) VALUES ('a3', 6, 0, 1), "
              "('bad/name', 6, 0, 10), ('s4', 9, 0, 2)");
    }
    auto whole = Database::open(location_, FileLoading::Every);
    auto later = Database::open(location_, FileLoading::Later);
    if (step == "damaged") {
      ASSERT_FALSE(whole);
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().to_debug_string(), whole.error().to_debug_string());
      continue;
    }
    ASSERT_TRUE(whole) << whole.error().to_debug_string();
    ASSERT_TRUE(later) << later.error().to_debug_string();
    EXPECT_EQ(own_files(*later), own_files(*whole));
    // file_rows counts the rows of the whole table, including those still to be read: nine at
    // first, five once a1, a2, b1 and b2 are deleted.
    EXPECT_EQ(later->file_rows(), step == "spread" ? 9u : 5u);
    std::atomic<std::size_t> rows{0};
    // Stays false, so the read runs to its end.
    const std::atomic<bool> stop{false};
    auto read = later->read_files(rows, stop);
    ASSERT_TRUE(read) << read.error().to_debug_string();
    // read_files hands its result back without changing the trees; they are whole only after this
    // call, which takes the result over.
    later->attach_files(std::move(*read));
    EXPECT_EQ(trees(*later), trees(*whole));
  }
}

TEST_F(LoadTest, RunawayFolderNestingIsRefusedNotRecursedInto) {
  {
    Raw raw(location_.database);
    raw.exec("DELETE FROM Files; DELETE FROM Folders; DELETE FROM Collections;");
    raw.exec("INSERT INTO Collections (id, name) VALUES (1, 'C')");
    raw.exec("INSERT INTO Folders (id, name, collection) VALUES (1, '/photos', 1)");
    // Makes folders 2 to 20001, each the child of the one before, so the chain is 20000 levels
    // deep. Following it with one call per level could use up the stack.
    raw.exec(
        "WITH RECURSIVE chain(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM chain WHERE n < 20001) "
        "INSERT INTO Folders (id, name, parent) SELECT n, 'd', n - 1 FROM chain");
  }
  for (const FileLoading loading : {FileLoading::Every, FileLoading::Unlisted}) {
    auto database = Database::open(location_, loading);
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error().kind(), ErrorKind::Sqlite);
    ASSERT_NE(database.error().source(), nullptr);
    // The message names the limit, which shows that the depth check stopped the load and not some
    // other SQLite error of the same kind.
    EXPECT_NE(database.error().source()->message.find("2048 levels"), std::string::npos);
  }
}

TEST_F(LoadTest, SecondWriterWaitsThenSaysWhoHoldsTheCatalogue) {
  auto database = Database::open(location_);
  ASSERT_TRUE(database);
  Raw other(location_.database);
  // IMMEDIATE takes the write lock at once, without needing a write first. In WAL mode readers
  // still get through, so it is the write of add_collection that has to wait.
  other.exec("BEGIN IMMEDIATE");  // another run in the middle of its write
  fs::create_directories(dir_ / "photos");
  // A steady clock is not moved by changes of the system time, which could otherwise make the wait
  // look shorter or longer.
  const auto started = std::chrono::steady_clock::now();
  auto added = database->add_collection("Photos", dir_ / "photos");
  const auto waited = std::chrono::steady_clock::now() - started;
  other.exec("ROLLBACK");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), ErrorKind::Sqlite);
  ASSERT_NE(added.error().source(), nullptr);
  EXPECT_NE(added.error().source()->message.find("another plimo-cli is using the catalogue"),
            std::string::npos);
  // A lower bound only: it shows that the writer waited for the lock before giving up. It also
  // means that this test takes at least four seconds.
  EXPECT_GE(waited, std::chrono::seconds(4));
}

TEST_F(LoadTest, ChangesFromAStaleTreeAreRefusedAndForeignKeysHold) {
  fs::create_directories(dir_ / "photos");
  {
    auto database = Database::open(location_);
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->add_collection("Photos", dir_ / "photos"));
  }
  // Both handles load the same single collection before either changes anything, so after the
  // removal index 0 is still valid in the stale tree but has no row behind it.
  auto stale = Database::open(location_);
  auto remover = Database::open(location_);
  ASSERT_TRUE(stale);
  ASSERT_TRUE(remover);
  ASSERT_TRUE(remover->remove_collection(0));
  // The stale handle still believes in the collection: its change must not land.
  test::write_file(dir_ / "photos/a.gpx", "<gpx/>");
  auto updated = stale->update(0, std::nullopt, [](const ProgressEvent&) {});
  ASSERT_FALSE(updated);
  ASSERT_NE(updated.error().source(), nullptr);
  EXPECT_NE(updated.error().source()->message.find("changed by another plimo-cli"),
            std::string::npos);
  Raw raw(location_.database);
  EXPECT_EQ(raw.rows("SELECT count(*) FROM Files"), std::vector<std::string>{"0"});
  // Every connection refuses rows that point nowhere.
  sqlite3* db = stale->connection();
  // Goes through the Database's connection because enforcement is set per connection; a Raw would
  // accept a parent of 999.
  EXPECT_NE(sqlite3_exec(db,
                         "INSERT INTO Files (filename, time, type, parent) VALUES "
                         "('x', 0, 0, 999)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // foreign_key_check searches the stored rows whether or not enforcement is on, so it works from
  // a Raw. An empty result means no violations.
  EXPECT_EQ(raw.rows("PRAGMA foreign_key_check"), std::vector<std::string>{});
}

class CollectionsTest : public LoadTest {
 protected:
  Database open() {
    auto database = Database::open(location_);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(database);
    return std::move(*database);
  }
};

TEST_F(CollectionsTest, AddStoresTheCanonicalPathAndAppends) {
  fs::create_directories(dir_ / "photos/sub");
  Database database = open();
  // The path goes down into sub and back up, so stored as given it would differ from that of the
  // second collection.
  auto first = database.add_collection("A", dir_ / "photos/sub/..");
  ASSERT_TRUE(first) << first.error().to_debug_string();
  // The value returned is the new collection's index in collections(), not its row id: 0 for the
  // first, 1 for the second.
  EXPECT_EQ(*first, 0u);
  // The same directory may serve two collections, as long as their names differ.
  auto second = database.add_collection("B", dir_ / "photos");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1u);
  // fs::canonical resolves symbolic links as well as dots, so the comparison also holds where the
  // temporary directory lies behind a link.
  const fs::path canonical = fs::canonical(dir_ / "photos");
  EXPECT_EQ(database.collections()[0].folder.path(), canonical);

  Raw raw(location_.database);
  EXPECT_EQ(
      raw.rows("SELECT c.name, f.name FROM Collections c JOIN Folders f ON f.collection=c.id"),
      (std::vector<std::string>{"A|" + canonical.native(), "B|" + canonical.native()}));
}

TEST_F(CollectionsTest, AddRefusesMissingDirectoriesAndUnusableNames) {
  fs::create_directories(dir_ / "photos");
  Database database = open();
  auto missing = database.add_collection("A", dir_ / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  // The name becomes a directory below the thumbnails, so a dot or a slash in it would lead to
  // another place than a directory of its own.
  for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
    SCOPED_TRACE(name);
    auto added = database.add_collection(name, dir_ / "photos");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), ErrorKind::Path);
  }
  // The load rejects a collection folder named '/', so accepting it here would write a catalogue
  // that could not be opened again.
  auto root = database.add_collection("Everything", "/");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), ErrorKind::Path);
  // The length is given because a plain literal would end at the NUL and arrive as the valid name
  // "a".
  auto with_nul = database.add_collection(std::string_view("a\0b", 3), dir_ / "photos");
  EXPECT_FALSE(with_nul);
  // The byte e9 is é in Latin-1. In UTF-8 it begins a longer sequence, and here no further bytes
  // follow.
  auto not_utf8 = database.add_collection("caf\xe9", dir_ / "photos");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), ErrorKind::Path);
  // What is not a directory fails now, not at the first update.
  test::write_file(dir_ / "file.jpg", "x");
  for (const fs::path& path : {dir_ / "file.jpg", fs::path("/dev/null")}) {
    SCOPED_TRACE(path.native());
    auto added = database.add_collection("A", path);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), ErrorKind::Path);
  }
  // None of the refusals may leave a trace, neither in the loaded list nor in the two tables that
  // an added collection writes to.
  EXPECT_TRUE(database.collections().empty());
  Raw raw(location_.database);
  EXPECT_EQ(raw.rows("SELECT count(*) FROM Collections"), std::vector<std::string>{"0"});
  EXPECT_EQ(raw.rows("SELECT count(*) FROM Folders"), std::vector<std::string>{"0"});
}

TEST_F(CollectionsTest, NamesAreUniqueButOldDuplicatesStillLoad) {
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  {
    Database database = open();
    ASSERT_TRUE(database.add_collection("Trip", dir_ / "one"));
    auto again = database.add_collection("Trip", dir_ / "two");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorKind::Path);
    ASSERT_NE(again.error().source(), nullptr);
    EXPECT_NE(again.error().source()->message.find("already"), std::string::npos);
    EXPECT_EQ(database.collections().size(), 1u);
  }
  // A catalogue written before names were unique.
  Raw(location_.database)
      .exec(
          "INSERT INTO Collections (id, name) VALUES (2, 'Trip');"
          "INSERT INTO Folders (name, collection) VALUES ('" +
          (dir_ / "two").native() + "', 2)");
  // Uniqueness is kept by add_collection and not by the schema, which is why the insert above
  // succeeds. The load has to accept both, or such a catalogue could not be opened at all.
  EXPECT_EQ(open().collections().size(), 2u);
}

// The names alone come in the order of the full load, also after a removal and with a name
// that sorts before the others.
TEST_F(CollectionsTest, NamesComeInCatalogueOrderWithoutALoad) {
  auto missing = Database::collection_names(
      CatalogueLocation{dir_ / "nowhere/collections.db3", dir_ / "nowhere/thumbnails"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::DatabaseNotExist);

  fs::create_directories(dir_ / "photos");
  {
    Database database = open();
    for (const char* name : {"B", "A", "C", "D"}) {
      ASSERT_TRUE(database.add_collection(name, dir_ / "photos"));
    }
    // Index 0 is B, the first one added, which leaves A, C and D.
    ASSERT_TRUE(database.remove_collection(0));
    ASSERT_TRUE(database.add_collection("0 first by name", dir_ / "photos"));
  }
  auto names = Database::collection_names(location_);
  ASSERT_TRUE(names) << names.error().to_debug_string();
  std::vector<std::string> loaded;
  const Database database = open();
  for (const Collection& collection : database.collections()) loaded.push_back(collection.name);
  EXPECT_EQ(*names, loaded);
  // The order is that of adding, not of the alphabet: the name starting with 0 sorts first but was
  // added last. The fixed list also guards against both ways of reading being wrong alike.
  EXPECT_EQ(*names, (std::vector<std::string>{"A", "C", "D", "0 first by name"}));
}

TEST_F(CollectionsTest, RemoveDeletesRowsAndThumbnailsOfThatCollectionOnly) {
  fs::create_directories(dir_ / "photos");
  {
    Database database = open();
    for (const char* name : {"One", "Two", "Three"}) {
      ASSERT_TRUE(database.add_collection(name, dir_ / "photos"));
    }
  }
  {
    Raw raw(location_.database);
    // The three collections got folders 1, 2 and 3 when they were added. These rows put folder 10
    // below One and folder 11 below Two, so a removal has to follow the tree and not just the
    // collection's own folder.
    raw.exec("INSERT INTO Folders (id, name, parent) VALUES (10, 'sub', 1), (11, 'sub', 2)");
    raw.exec(
        "INSERT INTO Files (filename, time, type, parent) VALUES ('a.jpg', 0, 0, 10), "
        "('b.jpg', 0, 0, 1), ('c.jpg', 0, 0, 11)");
  }
  test::write_file(location_.thumbnails / "One/photos/sub/a.avif", "x");
  test::write_file(location_.thumbnails / "Two/photos/sub/c.avif", "x");

  // Opened after the rows were written, so that the loaded trees contain them.
  Database database = open();
  ASSERT_TRUE(database.remove_collection(0));
  // Removing an entry moves the later ones down: Two is now index 0 and Three index 1, which is
  // what the second removal below relies on.
  ASSERT_EQ(database.collections().size(), 2u);
  EXPECT_EQ(database.collections()[0].name, "Two");
  EXPECT_EQ(database.collections()[1].name, "Three");
  EXPECT_FALSE(fs::exists(location_.thumbnails / "One"));
  EXPECT_TRUE(fs::exists(location_.thumbnails / "Two/photos/sub/c.avif"));
  EXPECT_TRUE(fs::exists(location_.thumbnails));

  // A collection whose thumbnails were never made is removed all the same.
  ASSERT_TRUE(database.remove_collection(1));

  Raw raw(location_.database);
  EXPECT_EQ(raw.rows("SELECT name FROM Collections"), std::vector<std::string>{"Two"});
  EXPECT_EQ(raw.rows("SELECT filename FROM Files"), std::vector<std::string>{"c.jpg"});
  // Folder 1 went with its child 10, and folder 3 with the second removal; folder 2 and its child
  // 11 stay.
  EXPECT_EQ(raw.rows("SELECT id FROM Folders ORDER BY id"), (std::vector<std::string>{"2", "11"}));
}

}  // namespace
}  // namespace plimo

namespace plimo {
namespace {

TEST(ThumbnailPathTest, LayoutUnderTheCollectionsThumbnails) {
  struct Case {
    const char* base;
    const char* file;
    const char* expected;
  };

  // The base is cut from the front of the file's path, the rest is put below the thumbnails
  // directory, and the last extension becomes .avif. So archive.tar.gz keeps its .tar, and README,
  // having no extension, gains one. Two files with one stem map to the same path here; the load
  // test above shows full names being used for those.
  const Case cases[] = {
      {"/photos", "/photos/2021/june/a.jpg", "/t/H/2021/june/a.avif"},
      {"/photos", "/photos/2021/june/a.png", "/t/H/2021/june/a.avif"},  // shared with a.jpg
      {"/photos", "/photos/2021/archive.tar.gz", "/t/H/2021/archive.tar.avif"},
      {"/photos", "/photos/2021/README", "/t/H/2021/README.avif"},
      {"/", "/2021/a.jpg", "/t/H/2021/a.avif"},
      {"", "photos/a.jpg", "/t/H/photos/a.avif"},  // a root stored in relative form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(thumbnail_path("/t/H", c.base, c.file).native(), c.expected);
  }
}

}  // namespace
}  // namespace plimo
