#include <gtest/gtest.h>

#include <cstdlib>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

// The thumbnails command run as a user would, in a throwaway home.
class ThumbnailsCliTest : public testing::Test {
 protected:
  test::TempDir home_;
  fs::path media_ = home_ / "Media";

  test::ProcessResult run(std::vector<std::string> args,
                          std::map<std::string, std::string> environment = {}) {
    const char* program = std::getenv("PLIMO_CLI");
    EXPECT_NE(program, nullptr) << "PLIMO_CLI names the program under test";
    args.insert(args.begin(), program ? program : "plimo-cli");
    environment.emplace("HOME", home_.path().native());
    environment.emplace("XDG_DATA_HOME", (home_ / "data").native());
    environment.emplace("XDG_CACHE_HOME", (home_ / "cache").native());
    return test::run_process(args, environment);
  }

  fs::path thumbnail(const std::string& relative) const {
    return home_ / "cache/plimo/thumbnails/Trip/Media" / relative;
  }

  static void make_video(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const auto made = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                         "lavfi", "-i", "testsrc=size=160x120:rate=5", "-t", "1",
                                         "-pix_fmt", "yuv420p", path.native()});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  void catalogue() {
    ASSERT_EQ(run({"init", "-n", "Test"}).status, 0);
    ASSERT_EQ(run({"add", "-n", "Trip", "-p", media_.native()}).status, 0);
    const auto updated = run({"update", "-n", "Trip"});
    ASSERT_EQ(updated.status, 0) << updated.err;
  }

  static int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
      ++found;
    }
    return found;
  }
};

TEST_F(ThumbnailsCliTest, RendersImagesAndWarnsOnceWithoutFfmpeg) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg makes the videos";
  test::write_jpeg(media_ / "day one/photo.jpg", 1200, 900);
  make_video(media_ / "day one/a.mp4");
  make_video(media_ / "day two/b.mp4");
  catalogue();

  const auto result = run({"thumbnails", "-n", "Trip"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(thumbnail("day one/photo.avif")));
  EXPECT_FALSE(fs::exists(thumbnail("day one/a.avif")));
  EXPECT_EQ(count(result.err, "Cannot generate video thumbnails because ffmpeg is not found !"), 1)
      << result.err;
}

// The codec module is loaded by the first picture, never by runs that show none.
TEST_F(ThumbnailsCliTest, OnlyRenderingLoadsTheCodecs) {
  test::write_jpeg(media_ / "photo.jpg", 64, 48);
  catalogue();
  const std::map<std::string, std::string> trace{{"LD_DEBUG", "files"}};
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--help"}, {"list"}, {"update", "-n", "Trip"}}) {
    const auto result = run(command, trace);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("plimo_media"), std::string::npos) << command[0];
    EXPECT_EQ(result.err.find("libavif"), std::string::npos) << command[0];
    EXPECT_EQ(result.err.find("libcairo"), std::string::npos) << command[0];
  }
  const auto rendered = run({"thumbnails", "-n", "Trip"}, trace);
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_NE(rendered.err.find("plimo_media.so"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(thumbnail("photo.avif")));

  // Nothing out of date: nothing to render, nothing to load.
  const auto missing = run({"thumbnails", "-n", "Trip", "--missing"}, trace);
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.err.find("plimo_media"), std::string::npos);
}

// A program whose codec module is missing renders no picture and says so for each one, but
// the command itself still runs to its end.
TEST_F(ThumbnailsCliTest, MissingCodecModuleFailsEachPictureOnly) {
  test::write_jpeg(media_ / "photo.jpg", 64, 48);
  catalogue();
  const char* program = std::getenv("PLIMO_CLI");
  ASSERT_NE(program, nullptr);
  const fs::path alone = home_ / "bin/plimo-cli";
  fs::create_directories(alone.parent_path());
  fs::copy_file(program, alone);
  const auto result = test::run_process({alone.native(), "thumbnails", "-n", "Trip"},
                                        {{"HOME", home_.path().native()},
                                         {"XDG_DATA_HOME", (home_ / "data").native()},
                                         {"XDG_CACHE_HOME", (home_ / "cache").native()}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count(result.err, "Cannot generate thumbnail for `" + (media_ / "photo.jpg").native() +
                                  "`: Error when using image"),
            1)
      << result.err;
  EXPECT_FALSE(fs::exists(thumbnail("photo.avif")));
}

TEST_F(ThumbnailsCliTest, MissingRendersOnlyTouchedFiles) {
  test::write_jpeg(media_ / "a.jpg", 64, 48);
  test::write_jpeg(media_ / "b.jpg", 64, 48);
  catalogue();
  ASSERT_EQ(run({"thumbnails", "-n", "Trip"}).status, 0);
  const fs::file_time_type rendered = fs::last_write_time(thumbnail("a.avif"));
  // Far in the future, so the touched photo is newer than its thumbnail whatever the clock.
  fs::last_write_time(media_ / "b.jpg", rendered + std::chrono::hours(24));

  const auto result = run({"thumbnails", "-n", "Trip", "--missing"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fs::last_write_time(thumbnail("a.avif")), rendered);
  EXPECT_NE(fs::last_write_time(thumbnail("b.avif")), rendered);
}

TEST_F(ThumbnailsCliTest, UnwritableCacheIsAnIoError) {
  test::write_jpeg(media_ / "photo.jpg", 64, 48);
  catalogue();
  fs::create_directories(home_ / "cache/plimo/thumbnails");
  test::write_file(home_ / "cache/plimo/thumbnails/Trip", "not a folder");
  const auto result = run({"thumbnails", "-n", "Trip"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: I/O error\n"), std::string::npos) << result.err;
}

TEST_F(ThumbnailsCliTest, HelpNamesTheMissingFlag) {
  const auto result = run({"thumbnails", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Usage: plimo-cli thumbnails --name <NAME> [--missing]"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("    --missing  "), std::string::npos) << result.out;
  const auto valued = run({"thumbnails", "-n", "Trip", "--missing=yes"});
  EXPECT_EQ(valued.status, 2);
}

}  // namespace
}  // namespace plimo
