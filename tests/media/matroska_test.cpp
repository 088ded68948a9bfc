#include "media/containers/matroska.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "printers.hpp"
#include "support/support.hpp"

namespace plimo {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using containers::MatroskaInfo;
using containers::read_matroska;
using test::read_file;
using test::TempDir;
using test::write_file;

bool has_program(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A tags file with one global tag holding these simple tags, in order. A value that starts
// with "binary:" is written as binary data (hexadecimal), any other as a string.
std::string tags_xml(std::initializer_list<std::pair<std::string, std::string>> simple_tags) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags><Tag>";
  for (const auto& [name, value] : simple_tags) {
    xml += "<Simple><Name>" + name + "</Name>";
    if (value.starts_with("binary:")) {
      xml += "<Binary format=\"hex\">" + value.substr(7) + "</Binary>";
    } else {
      xml += "<String>" + value + "</String>";
    }
    xml += "</Simple>";
  }
  return xml + "</Tag></Tags>\n";
}

std::chrono::sys_seconds utc(std::chrono::year_month_day date, std::chrono::seconds time) {
  return std::chrono::sys_days(date) + time;
}

// Videos are made once for the whole suite: a 64×48 video of one second at five frames per
// second in Matroska and in WebM, and a one-second audio-only Matroska file.
class MatroskaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!has_program("ffmpeg") || !has_program("mkvpropedit")) return;
    directory_ = std::make_unique<TempDir>();
    const std::string video = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=5 -t 1";
    run(video + " -c:v mpeg4 " + quoted(*directory_ / "video.mkv"));
    run(video + " -c:v libvpx " + quoted(*directory_ / "video.webm"));
    run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -c:a flac " +
        quoted(*directory_ / "audio.mka"));
  }

  static void TearDownTestSuite() { directory_.reset(); }

  void SetUp() override {
    if (directory_ == nullptr) GTEST_SKIP() << "ffmpeg or mkvpropedit is missing";
  }

  // A copy of a suite video, changed by mkvpropedit with these arguments.
  static fs::path edited(const std::string& source, const std::string& name,
                         const std::string& arguments) {
    const fs::path path = *directory_ / name;
    fs::copy_file(*directory_ / source, path, fs::copy_options::overwrite_existing);
    run("mkvpropedit -q " + quoted(path) + " " + arguments);
    return path;
  }

  // A copy of the Matroska video with these global tags.
  static fs::path tagged(const std::string& name, const std::string& xml) {
    const fs::path tags = *directory_ / (name + ".xml");
    write_file(tags, xml);
    return edited("video.mkv", name, "--tags global:" + quoted(tags));
  }

  static MatroskaInfo read(const fs::path& path) {
    Result<MatroskaInfo> info = read_matroska(path);
    EXPECT_TRUE(info.has_value()) << info.error().to_debug_string();
    return info.value_or(MatroskaInfo{});
  }

  static inline std::unique_ptr<TempDir> directory_;
};

TEST_F(MatroskaTest, ReadsDurationAndFrameSizeOfAPlainVideo) {
  for (const char* name : {"video.mkv", "video.webm"}) {
    SCOPED_TRACE(name);
    const MatroskaInfo info = read(*directory_ / name);
    EXPECT_EQ(info.duration, Duration(1s));
    EXPECT_EQ(info.resolution, (Resolution{64, 48}));
    EXPECT_EQ(info.position, std::nullopt);
    EXPECT_EQ(info.created, std::nullopt);
  }
}

TEST_F(MatroskaTest, ReadsTheCreationDateAsAUtcInstant) {
  using namespace std::chrono;
  const MatroskaInfo info =
      read(edited("video.mkv", "dated.mkv", "--edit info --set date=2020-07-01T10:00:00+02:00"));
  ASSERT_TRUE(info.created.has_value());
  EXPECT_EQ(*info.created, utc(2020y / July / 1, 8h));
  EXPECT_EQ(info.position, std::nullopt);

  const MatroskaInfo webm =
      read(edited("video.webm", "dated.webm", "--edit info --set date=1999-12-31T23:59:59Z"));
  EXPECT_EQ(webm.created, utc(1999y / December / 31, 23h + 59min + 59s));
}

TEST_F(MatroskaTest, TakesThePositionFromTheFirstLocationTag) {
  struct Case {
    const char* name;
    std::string tags;
    std::optional<Point> position;
  };

  const Case cases[] = {
      {"eiffel", tags_xml({{"TITLE", "Paris"}, {"_GNSS_LOCATION", "+48.8584+002.2945/"}}),
       Point{48.8584, 2.2945}},
      {"south west", tags_xml({{"_GNSS_LOCATION", "-33.8688-151.2093/"}}),
       Point{-33.8688, -151.2093}},
      {"with altitude", tags_xml({{"_GNSS_LOCATION", "+48.8584+002.2945+035.000/"}}), std::nullopt},
      {"without closing slash", tags_xml({{"_GNSS_LOCATION", "+48.8584+002.2945"}}), std::nullopt},
      {"unsigned latitude", tags_xml({{"_GNSS_LOCATION", "48.8584+002.2945/"}}), std::nullopt},
      {"two-digit longitude", tags_xml({{"_GNSS_LOCATION", "+48.8584+02.2945/"}}), std::nullopt},
      {"name in another case", tags_xml({{"_gnss_location", "+48.8584+002.2945/"}}), std::nullopt},
      {"binary value",
       tags_xml({{"_GNSS_LOCATION", "binary:2B34382E383538342B3030322E323934352F"}}), std::nullopt},
      {"first tag malformed, second good",
       tags_xml({{"_GNSS_LOCATION", "nowhere"}, {"_GNSS_LOCATION", "+48.8584+002.2945/"}}),
       std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const MatroskaInfo info = read(tagged(std::string(test.name) + ".mkv", test.tags));
    EXPECT_EQ(info.position, test.position);
    EXPECT_EQ(info.resolution, (Resolution{64, 48})) << "the tags must not hide the tracks";
  }
}

TEST_F(MatroskaTest, DisplayDimensionsSetTheWidthFromTheAspectRatio) {
  struct Case {
    const char* name;
    const char* arguments;
    Resolution resolution;
  };

  const Case cases[] = {
      {"anamorphic", "--set display-width=128 --set display-height=48", {128, 48}},
      {"bare ratio",
       "--set display-width=16 --set display-height=9 --set display-unit=3",
       {85, 48}},  // 48 × 16 / 9 = 85.33
      {"zero display height", "--set display-width=128 --set display-height=0", {64, 48}},
      {"zero display width", "--set display-width=0 --set display-height=48", {64, 48}},
      {"display width only", "--set display-width=100", {64, 48}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const MatroskaInfo info = read(edited("video.mkv", std::string(test.name) + ".mkv",
                                          std::string("--edit track:v1 ") + test.arguments));
    EXPECT_EQ(info.resolution, test.resolution);
  }
}

TEST_F(MatroskaTest, AnAudioOnlyFileHasNoFrameSize) {
  const MatroskaInfo info = read(*directory_ / "audio.mka");
  EXPECT_EQ(info.resolution, std::nullopt);
  EXPECT_EQ(info.duration, Duration(1s));
}

TEST_F(MatroskaTest, FilesThatAreNotMatroskaFail) {
  write_file(*directory_ / "text.mkv", "not a video at all, only some text");
  write_file(*directory_ / "empty.mkv", "");
  write_file(*directory_ / "header-only.mkv", read_file(*directory_ / "video.mkv").substr(0, 40));
  for (const char* name : {"missing.mkv", "text.mkv", "empty.mkv", "header-only.mkv"}) {
    SCOPED_TRACE(name);
    const Result<MatroskaInfo> info = read_matroska(*directory_ / name);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), ErrorKind::Mastroska);
    EXPECT_NE(info.error().source(), nullptr);
  }
}

TEST_F(MatroskaTest, AFileCutShortKeepsWhatItsHeaderSays) {
  // A copy that stopped before its first cluster: the segment claims far more than the file
  // holds, and runs to the end of the file instead.
  using namespace std::chrono;
  const std::string whole = read_file(
      edited("video.mkv", "cut-source.mkv", "--edit info --set date=2020-07-01T10:00:00Z"));
  const std::size_t cluster = whole.find("\x1F\x43\xB6\x75");
  ASSERT_NE(cluster, std::string::npos);
  const fs::path cut = *directory_ / "cut.mkv";
  write_file(cut, std::string_view(whole).substr(0, cluster));
  const MatroskaInfo info = read(cut);
  EXPECT_EQ(info.created, utc(2020y / July / 1, 10h));
  EXPECT_EQ(info.duration, Duration(1s));
  EXPECT_EQ(info.resolution, (Resolution{64, 48}));
}

// Durations are rounded to the nearest millisecond: the segment's duration, a float count of
// one-millisecond ticks, is set here to fractions on either side of a half.
TEST_F(MatroskaTest, DurationsRoundToTheNearestMillisecond) {
  using namespace std::chrono;
  const std::string whole = read_file(*directory_ / "video.mkv");
  const std::string element("\x44\x89\x88", 3);  // Duration, an 8-byte float
  const std::size_t at = whole.find(element);
  ASSERT_NE(at, std::string::npos);
  const std::pair<double, Duration> cases[] = {
      {4966.6666, 4967ms}, {4966.4999, 4966ms}, {0.5, 1ms}, {1000.0, 1000ms}};
  for (const auto& [ticks, expected] : cases) {
    SCOPED_TRACE(ticks);
    std::string changed = whole;
    const auto bits = std::bit_cast<std::uint64_t>(ticks);
    for (int i = 0; i < 8; ++i) {
      changed[at + 3 + static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    }
    const fs::path path = *directory_ / "rounded.mkv";
    write_file(path, changed);
    EXPECT_EQ(read(path).duration, expected);
  }
}

TEST_F(MatroskaTest, DamagedFilesNeitherCrashNorHang) {
  // Truncations at every 97 bytes, then single-byte corruptions through the whole file; the
  // reader may succeed or fail, under the sanitizers, but must come back.
  const std::string original =
      read_file(tagged("damaged-source.mkv", tags_xml({{"_GNSS_LOCATION", "+48.8+002.2/"}})));
  const fs::path path = *directory_ / "damaged.mkv";
  for (std::size_t length = 0; length < original.size(); length += 97) {
    write_file(path, std::string_view(original).substr(0, length));
    (void)read_matroska(path);
  }
  std::mt19937 random(20240501);
  std::uniform_int_distribution<std::size_t> offset(0, original.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = original;
    // The headers are dense with sizes and identifiers, so half the damage goes there.
    const std::size_t where = round % 2 == 0 ? offset(random) % 400 : offset(random);
    damaged[where] = static_cast<char>(byte(random));
    write_file(path, damaged);
    (void)read_matroska(path);
  }
}

}  // namespace
}  // namespace plimo
