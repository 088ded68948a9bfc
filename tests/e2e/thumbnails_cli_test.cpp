#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The thumbnails command run as a user would, in a throwaway home.
class ThumbnailsCliTest : public testing::Test {
 protected:
  test::TempDir home_;
  fs::path media_ = home_ / "Media";

  test::ProcessResult run(std::vector<std::string> args,
                          std::map<std::string, std::string> environment = {}) {
    return test::run_plimo(home_.path(), std::move(args), std::move(environment));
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

// A program whose codec module is missing can render no picture: one error for the batch names
// where the module was looked for.
TEST_F(ThumbnailsCliTest, MissingCodecModuleFailsTheBatch) {
  test::write_jpeg(media_ / "photo.jpg", 64, 48);
  test::write_jpeg(media_ / "other.jpg", 64, 48);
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
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(count(result.err, "Error: "), 1) << result.err;
  EXPECT_EQ(count(result.err, (home_ / "bin/plimo_media.so").native()), 1) << result.err;
  EXPECT_EQ(count(result.err, "Cannot generate thumbnail"), 0) << result.err;
  EXPECT_FALSE(fs::exists(thumbnail("photo.avif")));
}

// Stand-ins for ffmpeg, as shell scripts in a folder put on PATH.
class FakeFfmpegTest : public ThumbnailsCliTest {
 protected:
  fs::path bin_ = home_ / "fake-bin";

  void install(const std::string& body) {
    fs::create_directories(bin_);
    test::write_file(bin_ / "ffmpeg", "#!/bin/sh\n" + body);
    fs::permissions(bin_ / "ffmpeg", fs::perms::owner_all);
  }
};

// ffmpeg may say it succeeded and write nothing (a full disk): the thumbnail it would replace
// stays, a warning says why, and `--missing` takes an empty thumbnail for a missing one.
TEST_F(FakeFfmpegTest, OutputThatIsNoAvifKeepsTheThumbnail) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg makes the videos";
  make_video(media_ / "clip.mp4");
  catalogue();
  ASSERT_EQ(run({"thumbnails", "-n", "Trip"}).status, 0);
  const std::string good = test::read_file(thumbnail("clip.avif"));
  ASSERT_FALSE(good.empty());

  struct Case {
    const char* name;
    const char* script;
  };

  const Case cases[] = {
      {"empty", ": > \"$last\"\n"},
      {"cut short", "head -c 40 \"$AVIF\" > \"$last\"\n"},
      {"not a picture", "echo 'no space left' > \"$last\"\n"},
  };
  for (const Case& c : cases) {
    install(std::string("for last; do :; done; last=${last#file:}\n") + c.script);
    const auto result = test::run_process({std::getenv("PLIMO_CLI"), "thumbnails", "-n", "Trip"},
                                          {{"HOME", home_.path().native()},
                                           {"XDG_DATA_HOME", (home_ / "data").native()},
                                           {"XDG_CACHE_HOME", (home_ / "cache").native()},
                                           {"PATH", bin_.native() + ":/usr/bin:/bin"},
                                           {"AVIF", thumbnail("clip.avif").native()}});
    EXPECT_EQ(result.status, 0) << c.name << result.err;
    EXPECT_EQ(
        count(result.err, "`" + (media_ / "clip.mp4").native() + "`: ffmpeg wrote no whole AVIF"),
        1)
        << c.name << result.err;
    EXPECT_EQ(test::read_file(thumbnail("clip.avif")), good) << c.name;
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(thumbnail(""))) ++entries;
  EXPECT_EQ(entries, 1) << "temporary files left beside the thumbnail";

  // An empty thumbnail left by an older run is rendered again by --missing.
  test::write_file(thumbnail("clip.avif"), "");
  fs::last_write_time(thumbnail("clip.avif"),
                      fs::file_time_type::clock::now() + std::chrono::hours(24));
  const auto missing = run({"thumbnails", "-n", "Trip", "--missing"});
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_GT(fs::file_size(thumbnail("clip.avif")), 100u);
}

// A video replaced by a FIFO after it was catalogued: ffmpeg is never started on it.
TEST_F(FakeFfmpegTest, FifoInAVideosPlaceIsSkipped) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg makes the videos";
  make_video(media_ / "clip.mp4");
  test::write_jpeg(media_ / "photo.jpg", 64, 48);
  catalogue();
  fs::remove(media_ / "clip.mp4");
  ASSERT_EQ(::mkfifo((media_ / "clip.mp4").c_str(), 0600), 0);
  install("echo started > \"$MARKS/started\"\nexit 1\n");
  const auto result = test::run_process({std::getenv("PLIMO_CLI"), "thumbnails", "-n", "Trip"},
                                        {{"HOME", home_.path().native()},
                                         {"XDG_DATA_HOME", (home_ / "data").native()},
                                         {"XDG_CACHE_HOME", (home_ / "cache").native()},
                                         {"PATH", bin_.native() + ":/usr/bin:/bin"},
                                         {"MARKS", home_.path().native()}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count(result.err, "`" + (media_ / "clip.mp4").native() + "`: not a regular file"), 1)
      << result.err;
  EXPECT_FALSE(fs::exists(home_ / "started"));
  EXPECT_TRUE(fs::is_regular_file(thumbnail("photo.avif")));
  const auto rows =
      test::query_rows(home_ / "data/plimo/collections.db3", "SELECT COUNT(*) FROM `Files`");
  EXPECT_EQ(rows, std::vector<std::string>{"2"});
}

// `remove` while the thumbnails of the same collection are made: once both have ended, nothing
// of the removed collection is left in the cache.
TEST_F(FakeFfmpegTest, RemoveDuringThumbnailsLeavesNoStrayThumbnails) {
  if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg makes the videos";
  make_video(media_ / "clips/0.mp4");
  for (int i = 1; i < 6; ++i) {
    fs::copy_file(media_ / "clips/0.mp4", media_ / fmt::format("clips/{}.mp4", i));
  }
  test::write_jpeg(media_ / "photos/photo.jpg", 64, 48);
  catalogue();
  ASSERT_EQ(run({"thumbnails", "-n", "Trip"}).status, 0);
  const fs::path avif = home_ / "good.avif";
  fs::copy_file(thumbnail("clips/0.avif"), avif);
  fs::remove_all(home_ / "cache/plimo/thumbnails/Trip");
  // Each video waits until the test lets it go, then writes a good thumbnail.
  install(
      "touch \"$MARKS/started.$$\"\n"
      "n=0; while [ ! -e \"$MARKS/go\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
      "for last; do :; done; cp \"$AVIF\" \"${last#file:}\"\n");
  const std::map<std::string, std::string> environment{
      {"HOME", home_.path().native()},
      {"XDG_DATA_HOME", (home_ / "data").native()},
      {"XDG_CACHE_HOME", (home_ / "cache").native()},
      {"PATH", bin_.native() + ":/usr/bin:/bin"},
      {"MARKS", home_.path().native()},
      {"AVIF", avif.native()}};
  std::optional<test::ProcessResult> batch;
  std::thread running([&] {
    batch = test::run_process({std::getenv("PLIMO_CLI"), "thumbnails", "-n", "Trip"}, environment);
  });
  const auto started = [&] {
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      if (entry.path().filename().native().starts_with("started.")) return true;
    }
    return false;
  };
  for (int i = 0; i < 1000 && !started(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(started());
  const auto removed = run({"remove", "-n", "Trip"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  test::write_file(home_ / "go", "");
  running.join();
  ASSERT_TRUE(batch.has_value());
  EXPECT_FALSE(fs::exists(home_ / "cache/plimo/thumbnails/Trip")) << batch->err;
}

// Pictures whose headers promise far more than their bytes hold, and one large sound picture:
// a batch over them stays under a fixed peak of memory, fails each hostile one alone, renders
// the others, and keeps every row.
TEST_F(ThumbnailsCliTest, HostilePicturesStayWithinTheMemoryBudget) {
  test::write_file(media_ / "progressive.jpg", test::progressive_jpeg_claiming(20000, 20000));
  test::write_file(media_ / "gray.png", test::gray_png_claiming(23170, 23170));
  test::write_file(media_ / "text.png", test::png_with_text(32, 24, 60, 7'900'000));
  // A sound gray picture of 40 MB: converted to RGB whole and then scaled, it would need
  // five times that.
  {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 6400;
    image.height = 6400;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> gray(std::size_t{6400} * 6400);
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<unsigned char>(i % 251);
    fs::create_directories(media_);
    ASSERT_NE(
        png_image_write_to_file(&image, (media_ / "large.png").c_str(), 0, gray.data(), 0, nullptr),
        0);
  }
  test::write_jpeg(media_ / "photo.jpg", 640, 480);
  std::vector<std::string> hostile{"progressive.jpg", "gray.png"};
  if (test::has_program("ffmpeg")) {
    // An animation of 16x16 whose canvas, in its VP8X chunk, is stated as 16384x16384.
    const fs::path animation = media_ / "animation.webp";
    const auto made = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                         "lavfi", "-i", "testsrc=size=16x16:rate=5", "-t", "0.4",
                                         "-loop", "0", animation.native()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string bytes = test::read_file(animation);
    ASSERT_EQ(bytes.substr(12, 4), "VP8X");
    bytes.replace(24, 6, "\xff\x3f\x00\xff\x3f\x00");
    test::write_file(animation, bytes);
    hostile.emplace_back("animation.webp");
  }
  catalogue();
  const auto before =
      test::query_rows(home_ / "data/plimo/collections.db3", "SELECT COUNT(*) FROM `Files`");
  ASSERT_EQ(before, std::vector<std::string>{std::to_string(3 + hostile.size())});

  // Freed memory is given back at once, so the peak is what was held at the same time.
  const auto result =
      run({"thumbnails", "-n", "Trip"}, {{"ASAN_OPTIONS", "quarantine_size_mb=8:detect_leaks=0"}});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const std::string& name : hostile) {
    EXPECT_EQ(count(result.err, "Cannot generate thumbnail for `" + (media_ / name).native() + "`"),
              1)
        << name << "\n"
        << result.err;
  }
  for (const char* name : {"text.avif", "large.avif", "photo.avif"}) {
    EXPECT_TRUE(fs::is_regular_file(thumbnail(name))) << name << "\n" << result.err;
  }
  EXPECT_LT(result.peak_kilobytes, 400 * 1024) << result.err;
  RecordProperty("peak_kilobytes", static_cast<int>(result.peak_kilobytes));
  EXPECT_EQ(test::query_rows(home_ / "data/plimo/collections.db3", "SELECT COUNT(*) FROM `Files`"),
            before);
}

// What a library writes to standard error on its own (libjxl on a file cut short) stays off the
// terminal, where the progress bar is drawn; it goes to the log at debug level.
TEST_F(ThumbnailsCliTest, LibraryOutputStaysOffTheTerminal) {
  if (!test::has_program("ffmpeg") || !test::has_program("script")) {
    GTEST_SKIP() << "ffmpeg makes the picture, script gives the program a terminal";
  }
  fs::create_directories(media_);
  const fs::path whole = home_ / "whole.jxl";
  const auto made =
      test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=64x48", "-frames:v", "1", whole.native()});
  ASSERT_EQ(made.status, 0) << made.err;
  test::write_file(media_ / "cut.jxl", test::read_file(whole).substr(0, 100));
  test::write_jpeg(media_ / "photo.jpg", 64, 48);
  catalogue();
  const std::map<std::string, std::string> environment{
      {"HOME", home_.path().native()},
      {"XDG_DATA_HOME", (home_ / "data").native()},
      {"XDG_CACHE_HOME", (home_ / "cache").native()},
      {"TERM", "xterm"}};
  const std::string program = std::getenv("PLIMO_CLI");
  const auto quiet = test::run_process(
      {"script", "-qfec", program + " thumbnails -n Trip", "/dev/null"}, environment);
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_NE(quiet.out.find("Cannot generate thumbnail for `"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("missing input"), std::string::npos) << quiet.out;
  const auto verbose = test::run_process(
      {"script", "-qfec", program + " -v thumbnails -n Trip", "/dev/null"}, environment);
  EXPECT_EQ(verbose.status, 0) << verbose.out;
  EXPECT_NE(verbose.out.find("libraries: "), std::string::npos) << verbose.out;
  EXPECT_TRUE(fs::is_regular_file(thumbnail("photo.avif")));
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
