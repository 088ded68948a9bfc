/*
 * Runs the command-line program as a separate process and checks its exit status and both output
 * streams. Each test has its own temporary home, so a catalogue made by init lasts for that test
 * alone, and commands that need one must come after init. Log lines and errors are expected on
 * standard error, while standard output is kept for version text and the names meant for scripts.
 * Most checks on the log go through messages, which removes the changing time of day.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

// Runs the built program in a throwaway home, as a user would.
class CliTest : public testing::Test {
 protected:
  test::TempDir home_;

  // The directory is where the program starts, which matters for relative paths such as "rel/dir".
  test::ProcessResult run(std::vector<std::string> args, const fs::path& directory = {}) {
    return test::run_plimo(home_.path(), std::move(args), {{"PLIMO_BACKTRACE", "1"}}, directory);
  }

  fs::path database() const { return home_ / "data/plimo/collections.db3"; }

  // The log lines without their time prefix.
  static std::vector<std::string> messages(const std::string& err) {
    // Keeps the level and drops the rest: "09:05:07 [INFO] Collection list:" becomes "INFO
    // Collection list:". A line without the prefix, such as the final error report, passes through
    // unchanged.
    static const std::regex prefix(R"(^\d\d:\d\d:\d\d \[(\w+)\] )");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < err.size()) {
      const std::size_t end = err.find('\n', start);
      const std::string line = err.substr(start, end - start);
      out.push_back(std::regex_replace(line, prefix, "$1 "));
      // Without a final newline end is npos: substr has already cut at the end of the text, but
      // npos + 1 would wrap to 0 and start the loop over.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
};

TEST_F(CliTest, NoArgumentsPrintsHelpAndExitsTwo) {
  const auto result = run({});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.out.empty());
  EXPECT_TRUE(
      result.err.starts_with("Simple Image Manager\n\nUsage: plimo-cli [OPTIONS] <COMMAND>"));
}

TEST_F(CliTest, VersionPrintsFourLines) {
  const auto result = run({"--version"});
  EXPECT_EQ(result.status, 0);
  // The match covers the whole output and a dot does not match a newline, so a fifth line or a
  // value broken over two lines fails.
  EXPECT_TRUE(std::regex_match(result.out, std::regex("plimo-cli 0\\.1\\.0\nbranch: .+\n"
                                                      "commit_hash: .+\nbuild_env: .+\n")))
      << result.out;
}

TEST_F(CliTest, ListBeforeInitFails) {
  const auto result = run({"list"});
  EXPECT_EQ(result.status, 1);
  // Compares all of standard error, so no log line may come before the report.
  EXPECT_EQ(result.err, "Error: Database not exist\n");
  EXPECT_TRUE(result.out.empty());
}

TEST_F(CliTest, InitCreatesOnceAndRefusesAgain) {
  const auto first = run({"init", "-n", "Photos"});
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(fs::exists(database()));
  // The bytes are kept to show that a refused init leaves the existing catalogue untouched.
  const std::string before = test::read_file(database());

  const auto second = run({"init", "-n", "Other"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.ends_with("Error: Database already exist\n")) << second.err;
  EXPECT_EQ(test::read_file(database()), before);
}

TEST_F(CliTest, AddListAndRemoveEndToEnd) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  fs::create_directories(home_ / "work/rel/dir");

  const auto missing = run({"add", "-n", "X", "-p", "nowhere"}, home_ / "work");
  EXPECT_EQ(missing.status, 1);
  // The expected text stops where the cause begins, since its wording comes from the system.
  EXPECT_NE(missing.err.find("Error: I/O error\n\nCaused by:\n    "), std::string::npos)
      << missing.err;

  EXPECT_EQ(run({"add", "-n", "A", "-p", "rel/dir"}, home_ / "work").status, 0);
  // The folder differs from the first one, so it is the name alone that clashes.
  const auto taken = run({"add", "-n", "A", "-p", (home_ / "work").native()});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("A collection named \"A\" is already in the catalogue"),
            std::string::npos)
      << taken.err;
  // This folder contains the one of A; collections may be nested.
  EXPECT_EQ(run({"add", "-n", "B", "-p", (home_ / "work").native()}).status, 0);

  const auto list = run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(list.out.empty());
  // The path was added as "rel/dir" but is listed in absolute form, with symbolic links resolved
  // to match canonical.
  const fs::path absolute = fs::canonical(home_ / "work/rel/dir");
  const auto lines = messages(list.err);
  // Stops the test here if lines are missing, as the indexing below would run past the end. The
  // first line is not compared.
  ASSERT_GE(lines.size(), 4u) << list.err;
  EXPECT_EQ(lines[1], "INFO Collection list:");
  EXPECT_EQ(lines[2], "INFO  - A in `" + absolute.native() + "`");
  EXPECT_EQ(lines[3], "INFO  - B in `" + fs::canonical(home_ / "work").native() + "`");

  EXPECT_EQ(run({"remove", "-n", "A"}).status, 0);
  const auto after = messages(run({"list"}).err);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[2], "INFO  - B in `" + fs::canonical(home_ / "work").native() + "`");
}

TEST_F(CliTest, NamesFromUsersNeverReachTheTerminalRaw) {
  // An escape sequence and a line break in the catalogue name, a collection name, a directory,
  // and in the path of an error's cause.
  const std::string evil = "x\x1b[2J\nINFO fake";
  // This directory exists so that add can succeed with it; the "missing" one below does not, which
  // carries the name into the cause of an error.
  fs::create_directories(home_ / ("dir" + evil));
  std::string all;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "-n", evil},
           {"add", "-n", evil, "-p", (home_ / ("dir" + evil)).native()},
           {"list"},
           {"update", "-n", evil},
           {"add", "-n", "other", "-p", (home_ / ("missing" + evil)).native()}}) {
    const auto result = run(args);
    all += result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    // A raw line break would put "INFO fake" at the start of a line, where it could pass for a
    // message of the program.
    EXPECT_EQ(result.err.find("\nINFO fake"), std::string::npos) << result.err;
  }
  // Shows that the name and a cause were really printed; without this, silent commands would
  // satisfy the checks above.
  EXPECT_NE(all.find("x\\x1b[2J\\x0aINFO fake"), std::string::npos) << all;
  EXPECT_NE(all.find("Caused by:"), std::string::npos) << all;
}

TEST_F(CliTest, UnknownCollectionNameIsAFailure) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  for (const char* command : {"update", "thumbnails", "metadata", "remove"}) {
    SCOPED_TRACE(command);
    const auto result = run({command, "-n", "Nope"});
    EXPECT_EQ(result.status, 1);
    const auto lines = messages(result.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR Invalid collection name"), lines.end())
        << result.err;
  }
}

TEST_F(CliTest, VerboseShowsDebugLinesWithThreadAndTarget) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  const auto result = run({"-v", "list"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("[DEBUG] (main) libplimo::database: Get collections"),
            std::string::npos)
      << result.err;
  // The verbosity flag belongs before the command; after it, it is a usage error with status 2.
  EXPECT_EQ(run({"list", "-v"}).status, 2);
}

TEST_F(CliTest, UpdateAndMetadataCatalogueAFolder) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  test::write_jpeg(home_ / "photos/2021/june/a.jpg", 8, 8);
  test::write_png(home_ / "photos/b.png", 8, 8);
  test::write_file(home_ / "photos/notes.txt", "not media");
  ASSERT_EQ(run({"add", "-n", "P", "-p", (home_ / "photos").native()}).status, 0);

  // The flag is needed for the "Add" line below, because the target is shown from debug level on.
  const auto update = run({"-v", "update", "-n", "P"});
  EXPECT_EQ(update.status, 0) << update.err;
  const auto lines = messages(update.err);
  for (const char* expected :
       {"INFO Get files list", "INFO Get database files list", "INFO Delete old files",
        "INFO Delete empty folders", "INFO Add new files"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  EXPECT_NE(update.err.find("libplimo::database: Add `" + (home_ / "photos/b.png").native() + "`"),
            std::string::npos)
      << update.err;

  // The home directory exists but lies above the collection's folder, so it is refused as a
  // subfolder. The path "nowhere" below does not exist and fails earlier, as an I/O error.
  const auto outside = run({"update", "-n", "P", "-p", home_.path().native()});
  EXPECT_EQ(outside.status, 1);
  EXPECT_TRUE(outside.err.ends_with("Error: Invalid subfolder\n")) << outside.err;

  const auto metadata = run({"metadata", "-n", "P", "-p", "2021"});
  EXPECT_EQ(metadata.status, 0) << metadata.err;
  const auto missing = run({"update", "-n", "P", "-p", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Error: I/O error"), std::string::npos) << missing.err;
}

TEST_F(CliTest, LocationThatIsNotUtf8IsAClearError) {
  // The byte ff cannot occur in UTF-8, while a Linux file name may hold it.
  const std::string bad = (home_ / "data-\xff").native();
  const char* program = std::getenv("PLIMO_CLI");
  ASSERT_NE(program, nullptr);
  // Calls the program without the fixture's run, so that XDG_DATA_HOME can be set to the bad path.
  const auto result = test::run_process({program, "init", "-n", "X"},
                                        {{"HOME", home_.path().native()}, {"XDG_DATA_HOME", bad}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Invalid path\n\nCaused by:\n    path is not valid UTF-8\n");
}

// gexiv2 and GLib warn about odd metadata (here a GPS block without longitude) on the
// terminal unless their messages are routed into the log; only log lines may appear.
TEST_F(CliTest, MetadataLibrariesNeverWriteToTheTerminal) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  const fs::path odd = home_ / "photos/odd.jpg";
  test::write_jpeg(odd, 8, 8);
  test::tag_image(odd,
                  {std::nullopt, test::ExifTags::Gps{48.85, 2.35, std::nullopt}, std::nullopt});
  // Tagging writes both coordinates, so the longitude is taken out afterwards to leave half a
  // position.
  test::untag_image(odd, "Exif.GPSInfo.GPSLongitude");
  ASSERT_EQ(run({"add", "-n", "P", "-p", (home_ / "photos").native()}).status, 0);
  const auto update = run({"update", "-n", "P"});
  EXPECT_EQ(update.status, 0);
  for (const std::string& line : messages(update.err)) {
    if (line.empty()) continue;
    // Text written straight to the terminal has no log prefix, so messages leaves it as it is and
    // it fails here; so does a log line at WARN or ERROR.
    EXPECT_TRUE(line.starts_with("INFO ") || line.starts_with("DEBUG ")) << line;
  }
}

// `list --names` is for scripts: names alone on standard output, one a line, escaped so that
// a newline or an escape sequence in a name neither splits its line nor reaches the terminal.
TEST_F(CliTest, ListNamesPrintsOneEscapedNameALine) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  // An empty catalogue gives no output at all, not even the heading that plain list logs.
  const auto empty = run({"list", "--names"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");

  fs::create_directories(home_ / "media");
  // The four collections share one folder, which is allowed as long as their names differ.
  for (const char* name : {"Holidays", "Summer 2024", "two\nlines\x1b[2J", "back\\slash"}) {
    ASSERT_EQ(run({"add", "-n", name, "-p", (home_ / "media").native()}).status, 0);
  }
  const auto names = run({"list", "--names"});
  EXPECT_EQ(names.status, 0);
  // Names come in the order they were added: "back\slash" is last, not sorted first. Its backslash
  // is doubled so that a reader can tell it from the start of an escape.
  EXPECT_EQ(names.out, "Holidays\nSummer 2024\ntwo\\x0alines\\x1b[2J\nback\\\\slash\n");
  EXPECT_EQ(names.err, "");
}

TEST_F(CliTest, OpenWithNoCollectionsSaysSo) {
  ASSERT_EQ(run({"init", "-n", "Photos"}).status, 0);
  const auto result = run({"open"});
  // An empty catalogue is not a failure, and it is noticed before a terminal is needed: with a
  // collection present, open exits with 1 when there is none.
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("[INFO] No collections"), std::string::npos);
}

}  // namespace
}  // namespace plimo
