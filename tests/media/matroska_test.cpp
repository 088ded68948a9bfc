/*
 * Checks read_matroska in two ways, against files made by real tools and against bytes composed
 * here. MatroskaTest makes its source videos once for the suite with ffmpeg, and its tests read
 * them directly, edit copies with mkvpropedit or patch their bytes; without those tools these
 * tests are skipped. The MatroskaBytesTest tests need no tools: small builders nest identifiers,
 * sizes and data into a file in memory, which can then be cut or given false sizes. Across both, a
 * damaged file is expected to yield what could be read before the damage, and to fail only when no
 * segment can be reached.
 */
#include "media/containers/matroska.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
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

// Asks the shell, whose exit status is 0 when it finds the command. The name goes in unquoted, so
// it must be a plain word.
bool has_program(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// The assertion leaves this helper only, so the calling test continues after a failed command. The
// command's own output is discarded; the failure shows just the command line.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Single quotes let the shell take names with spaces, such as "south west.mkv", as one word. The
// path itself must not hold a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A tags file with one global tag holding these simple tags, in order. A value that starts
// with "binary:" is written as binary data (hexadecimal), any other as a string.
std::string tags_xml(std::initializer_list<std::pair<std::string, std::string>> simple_tags) {
  // Names and values are inserted as they are, so they must not contain characters that XML
  // reserves, such as < or &.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags><Tag>";
  for (const auto& [name, value] : simple_tags) {
    xml += "<Simple><Name>" + name + "</Name>";
    if (value.starts_with("binary:")) {
      // substr(7) drops the prefix "binary:" and leaves the hexadecimal digits.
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
    // Returning early leaves directory_ null, which is the signal SetUp reads to skip the tests.
    if (!has_program("ffmpeg") || !has_program("mkvpropedit")) return;
    directory_ = std::make_unique<TempDir>();
    const std::string video = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=5 -t 1";
    run(video + " -c:v mpeg4 " + quoted(*directory_ / "video.mkv"));
    run(video + " -c:v libvpx " + quoted(*directory_ / "video.webm"));
    run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -c:a flac " +
        quoted(*directory_ / "audio.mka"));
  }

  // Deletes the directory object when the suite ends; a static member would otherwise keep it
  // until the program exits.
  static void TearDownTestSuite() { directory_.reset(); }

  // Skipping in SetUp keeps the test body from running, so the bodies can use directory_ without
  // testing it for null.
  void SetUp() override {
    if (directory_ == nullptr) GTEST_SKIP() << "ffmpeg or mkvpropedit is missing";
  }

  // A copy of a suite video, changed by mkvpropedit with these arguments.
  static fs::path edited(const std::string& source, const std::string& name,
                         const std::string& arguments) {
    // The source stays untouched for the other tests. An existing copy of the same name is
    // replaced, so the names need not be new.
    const fs::path path = *directory_ / name;
    fs::copy_file(*directory_ / source, path, fs::copy_options::overwrite_existing);
    run("mkvpropedit -q " + quoted(path) + " " + arguments);
    return path;
  }

  // A copy of the Matroska video with these global tags.
  static fs::path tagged(const std::string& name, const std::string& xml) {
    // The XML file lies beside the video under the same name plus .xml, so cases with different
    // names keep their own tags.
    const fs::path tags = *directory_ / (name + ".xml");
    write_file(tags, xml);
    return edited("video.mkv", name, "--tags global:" + quoted(tags));
  }

  static MatroskaInfo read(const fs::path& path) {
    Result<MatroskaInfo> info = read_matroska(path);
    // This function returns a value, so it cannot use a fatal assertion. The error text is formed
    // only when the check fails, and the caller then gets an empty MatroskaInfo, whose comparisons
    // fail in turn.
    EXPECT_TRUE(info.has_value()) << info.error().to_debug_string();
    return info.value_or(MatroskaInfo{});
  }

  // Shared by the whole suite; null means that the tools are missing and no videos were made.
  static inline std::unique_ptr<TempDir> directory_;
};

// Position and creation date must stay unset, and not default to zero values, when the file names
// neither.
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
  // The date is given two hours ahead of UTC, so 10:00 must be read back as 08:00.
  const MatroskaInfo info =
      read(edited("video.mkv", "dated.mkv", "--edit info --set date=2020-07-01T10:00:00+02:00"));
  ASSERT_TRUE(info.created.has_value());
  EXPECT_EQ(*info.created, utc(2020y / July / 1, 8h));
  EXPECT_EQ(info.position, std::nullopt);

  const MatroskaInfo webm =
      read(edited("video.webm", "dated.webm", "--edit info --set date=1999-12-31T23:59:59Z"));
  EXPECT_EQ(webm.created, utc(1999y / December / 31, 23h + 59min + 59s));
}

// A position is taken only from a text value in a tag named exactly _GNSS_LOCATION, with both
// signs, two digits of latitude, three of longitude and a closing slash. The first tag of that
// name settles the matter: if it is malformed, a good one after it is not used.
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
    // The case name becomes the file name, spaces included, which the quoting of the command line
    // allows.
    const MatroskaInfo info = read(tagged(std::string(test.name) + ".mkv", test.tags));
    EXPECT_EQ(info.position, test.position);
    EXPECT_EQ(info.resolution, (Resolution{64, 48})) << "the tags must not hide the tracks";
  }
}

// The height stays at the 48 stored rows and the width is height * display width / display height,
// cut down to a whole number: 48 * 128 / 48 = 128. If either display value is zero or the height
// is not given, the stored 64x48 stands.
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
    // track:v1 selects the first video track, so the edit does not depend on the track's number in
    // the file.
    const MatroskaInfo info = read(edited("video.mkv", std::string(test.name) + ".mkv",
                                          std::string("--edit track:v1 ") + test.arguments));
    EXPECT_EQ(info.resolution, test.resolution);
  }
}

// No frame size must be an empty optional and not 0x0, while the duration is still reported.
TEST_F(MatroskaTest, AnAudioOnlyFileHasNoFrameSize) {
  const MatroskaInfo info = read(*directory_ / "audio.mka");
  EXPECT_EQ(info.resolution, std::nullopt);
  EXPECT_EQ(info.duration, Duration(1s));
}

// Four ways to have nothing to read: no file, foreign text, no bytes, and the first 40 bytes of a
// real video. All give the same kind, with a source that tells the cause.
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
  // Searches for the four identifier bytes of a cluster, the same value as kCluster below. Info
  // and tracks must lie before it for the expectations to hold.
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
  // 0x44 0x89 is the identifier and 0x88 the size: the high bit marks a one-byte size and the rest
  // says 8. The length 3 puts the value at at + 3.
  const std::string element("\x44\x89\x88", 3);  // Duration, an 8-byte float
  const std::size_t at = whole.find(element);
  ASSERT_NE(at, std::string::npos);
  // 4966.4999 falls below the half and rounds down, and 0.5 lies exactly on it and gives 1 ms, so
  // a half goes up.
  const std::pair<double, Duration> cases[] = {
      {4966.6666, 4967ms}, {4966.4999, 4966ms}, {0.5, 1ms}, {1000.0, 1000ms}};
  for (const auto& [ticks, expected] : cases) {
    SCOPED_TRACE(ticks);
    // Starts from the unchanged file in each round. The new value takes the same eight bytes, so
    // the sizes around it stay correct.
    std::string changed = whole;
    const auto bits = std::bit_cast<std::uint64_t>(ticks);
    for (int i = 0; i < 8; ++i) {
      // Matroska stores numbers high byte first, so i = 0 takes the top eight bits with a shift of
      // 56, and i = 7 the lowest with a shift of 0.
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
  // Starts at length 0, so the empty file is included. The results are dropped on purpose: both
  // success and failure are allowed.
  for (std::size_t length = 0; length < original.size(); length += 97) {
    write_file(path, std::string_view(original).substr(0, length));
    (void)read_matroska(path);
  }
  // A fixed seed repeats the same damage from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240501);
  std::uniform_int_distribution<std::size_t> offset(0, original.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    // A fresh copy keeps the rounds independent, with at most one byte changed in each; the random
    // byte can equal the one it replaces.
    std::string damaged = original;
    // The headers are dense with sizes and identifiers, so half the damage goes there.
    const std::size_t where = round % 2 == 0 ? offset(random) % 400 : offset(random);
    damaged[where] = static_cast<char>(byte(random));
    write_file(path, damaged);
    (void)read_matroska(path);
  }
}

// Files written byte by byte, for the damage the editors do not make.

// An element size as its shortest variable-length integer; all value bits set would mean
// "unknown", so such a value takes one byte more.
std::string size_bytes(std::uint64_t value) {
  // With n bytes there are 7 * n value bits, and the value with all of them set is reserved. So
  // 126 still fits one byte, while 127 takes two.
  std::size_t length = 1;
  while (length < 8 && value >= (std::uint64_t{1} << (7 * length)) - 1) ++length;
  std::string bytes(length, '\0');
  // Sets the marker bit just above the value bits: 100 becomes 0x80 | 0x64 = 0xE4, and 1000 takes
  // two bytes, 0x4000 | 0x3E8 = 0x43E8. Eight bytes hold at most 2^56 - 2; a larger value must not
  // be passed.
  write_big_endian(bytes, 0, length, value | std::uint64_t{1} << (7 * length));
  return bytes;
}

// An identifier as written, its length marker included in the value.
std::string id_bytes(std::uint32_t id) {
  // Unlike a size, an identifier gets no marker added, so its length follows from its value: 0xAE
  // takes one byte, 0x4489 two and 0x2AD7B1 three.
  const std::size_t length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  std::string bytes(length, '\0');
  write_big_endian(bytes, 0, length, id);
  return bytes;
}

// Identifier, size, data, with a true size. Nesting calls builds a tree from the inside out, since
// a parent can state its size only once its children are bytes.
std::string element(std::uint32_t id, std::string_view data) {
  return id_bytes(id) + size_bytes(data.size()) + std::string(data);
}

// An element whose header states `size` (as raw bytes) whatever its data holds.
std::string element_sized(std::uint32_t id, std::string_view size, std::string_view data) {
  return id_bytes(id) + std::string(size) + std::string(data);
}

// The first byte 0x01 announces an eight-byte size and leaves 56 value bits. All of them set means
// that the size is unknown.
constexpr std::string_view kUnknownSize = "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
// 2^56 - 2, the largest size a header can state.
constexpr std::string_view kHugeSize = "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE";

// The length is the caller's choice, not the shortest one, because readers must accept padded
// numbers and floats are known by their size. The value must fit: 1'000'000 needs three bytes.
std::string number(std::uint32_t id, std::uint64_t value, std::size_t length) {
  std::string bytes(length, '\0');
  write_big_endian(bytes, 0, length, value);
  return element(id, bytes);
}

std::string float8(std::uint32_t id, double value) {
  return number(id, std::bit_cast<std::uint64_t>(value), 8);
}

std::string float4(std::uint32_t id, float value) {
  return number(id, std::bit_cast<std::uint32_t>(value), 4);
}

// Matroska counts dates in signed nanoseconds from the start of 2001. The cast keeps the two's
// complement bits, so dates before 2001 can be written too.
std::string date(std::int64_t nanoseconds_since_2001) {
  return number(0x4461, static_cast<std::uint64_t>(nanoseconds_since_2001), 8);
}

// Identifiers with their length markers included, the form that id_bytes expects.
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTags = 0x1254C367;
constexpr std::uint32_t kTag = 0x7373;
constexpr std::uint32_t kSimpleTag = 0x67C8;
constexpr std::uint32_t kVoid = 0xEC;

// The string constants from here on are built at start-up in the order they are written, so one
// that uses another must come after it.
const std::string kHeader = element(0x1A45DFA3, element(0x4282, "matroska"));

using SysNanoseconds = std::chrono::sys_time<std::chrono::nanoseconds>;
constexpr SysNanoseconds k2001{std::chrono::sys_days(std::chrono::year(2001) / 1 / 1)};
const SysNanoseconds kCreated{utc(std::chrono::year(2020) / 7 / 1, std::chrono::hours(10))};

// Type 1 is video and 2 is audio. An empty video argument leaves the video settings out altogether
// instead of writing an empty element.
std::string track(std::uint64_t type, std::string_view video) {
  return element(kTrackEntry, number(0xD7, 1, 1) + number(0x83, type, 1) +
                                  (video.empty() ? "" : element(0xE0, video)));
}

const std::string kPixels = number(0xB0, 640, 2) + number(0xBA, 480, 2);
// A scale of 1'000'000 nanoseconds per tick times 1000.0 ticks gives a duration of one second. The
// date is kCreated as a distance from 2001.
const std::string kInfoElement =
    element(kInfo, number(kTimestampScale, 1'000'000, 3) + float8(kDuration, 1000.0) +
                       date((kCreated - k2001).count()));
const std::string kTracksElement = element(kTracks, track(1, kPixels));
const std::string kLocation =
    element(0x45A3, "_GNSS_LOCATION") + element(0x4487, "+48.8584+002.2945/");
const std::string kTagsElement = element(kTags, element(kTag, element(kSimpleTag, kLocation)));
// A cluster timestamp and a block of 100 filler bytes, which stand for media data that must be
// stepped over.
const std::string kClusterData = number(0xE7, 0, 1) + element(0xA3, std::string(100, 'x'));
const std::string kClusterElement = element(kCluster, kClusterData);

// The header and a segment with a true size. The cases that need a false or unknown segment size
// put kHeader and element_sized together themselves.
std::string segment(std::string_view children) { return kHeader + element(kSegment, children); }

// Simple tags nested `depth` deep.
std::string nested_simple_tags(int depth) {
  // Wraps from the inside out, starting with an empty string. Depth 0 gives no element at all.
  std::string nested;
  for (int level = 0; level < depth; ++level) nested = element(kSimpleTag, nested);
  return nested;
}

// The bytes up to the middle of `part`, which they hold.
std::string cut_in(const std::string& file, const std::string& part) {
  // The part must occur in the file: it ends half way through the part, so the part's header
  // claims more than is left.
  return file.substr(0, file.find(part) + part.size() / 2);
}

// Each case must be read without an error, whatever its damage, and the fields that could not be
// reached must stay unset.
TEST(MatroskaBytesTest, TheWalkSurvivesDamageAndOddSizes) {
  using namespace std::chrono;
  // The tags come after the cluster, so finding the position shows that the walk stepped over the
  // cluster by its size.
  const std::string whole = segment(kInfoElement + kTracksElement + kClusterElement + kTagsElement);
  const MatroskaInfo all{Duration(1s), Resolution{640, 480}, Point{48.8584, 2.2945}, kCreated};
  const MatroskaInfo no_tags{Duration(1s), Resolution{640, 480}, std::nullopt, kCreated};

  // expected lists duration, resolution, position and creation date in that order; an empty {}
  // means that nothing was found.
  struct Case {
    const char* name;
    std::string bytes;
    MatroskaInfo expected;
  };

  // Sizes decide how far the walk gets. A segment that claims too much or an unknown amount runs
  // to the end of the data, but a cluster that does so leaves nothing after it to read. In the
  // oversized child case the Void claims 1000 bytes and holds 10, yet the date after it is still
  // found. The 4-byte duration is 2.5 ticks of 1'000'000'000 nanoseconds, or 2500 ms. The date
  // -978'307'200 seconds reaches back from 2001 to 1970, while the largest one would overflow when
  // 2001 is added, so it stays unset.
  const Case cases[] = {
      {"whole", whole, all},
      {"cut inside the tracks",
       cut_in(whole, kTracksElement),
       {Duration(1s), std::nullopt, std::nullopt, kCreated}},
      {"cut inside the tags", cut_in(whole, kTagsElement), no_tags},
      {"a child larger than its master is damage, passed over to the next element",
       segment(element(kInfo, float8(kDuration, 1000.0) +
                                  element_sized(kVoid, size_bytes(1000), std::string(10, '\0')) +
                                  date(0)) +
               kTracksElement + kTagsElement),
       {Duration(1s), Resolution{640, 480}, Point{48.8584, 2.2945}, k2001}},
      {"a segment that states the largest size",
       kHeader + element_sized(kSegment, kHugeSize,
                               kInfoElement + kTracksElement + kClusterElement + kTagsElement),
       all},
      {"a cluster that states the largest size hides what follows",
       segment(kInfoElement + kTracksElement + element_sized(kCluster, kHugeSize, kClusterData) +
               kTagsElement),
       no_tags},
      {"a segment of unknown size",
       kHeader + element_sized(kSegment, kUnknownSize,
                               kInfoElement + kTracksElement + kClusterElement + kTagsElement),
       all},
      {"a cluster of unknown size ends the walk",
       kHeader +
           element_sized(kSegment, kUnknownSize,
                         kInfoElement + kTracksElement +
                             element_sized(kCluster, kUnknownSize, kClusterData) + kTagsElement),
       no_tags},
      {"tracks of unknown size end the walk",
       segment(kInfoElement + element_sized(kTracks, kUnknownSize, track(1, kPixels)) +
               kTagsElement),
       {Duration(1s), std::nullopt, std::nullopt, kCreated}},
      {"deeply nested simple tags",
       segment(element(kTags,
                       element(kTag, element(kSimpleTag, nested_simple_tags(1000) + kLocation)))),
       {std::nullopt, std::nullopt, Point{48.8584, 2.2945}, std::nullopt}},
      {"a date of zero is the start of 2001",
       segment(element(kInfo, date(0))),
       {std::nullopt, std::nullopt, std::nullopt, k2001}},
      {"a negative date is before 2001",
       segment(element(kInfo, date(-978'307'200'000'000'000))),
       {std::nullopt, std::nullopt, std::nullopt, SysNanoseconds()}},
      {"a date past what nanoseconds hold",
       segment(element(kInfo, date(std::numeric_limits<std::int64_t>::max()))),
       {}},
      {"a 4-byte float duration, in ticks of a second",
       segment(element(kInfo, number(kTimestampScale, 1'000'000'000, 4) + float4(kDuration, 2.5F))),
       {Duration(2500ms), std::nullopt, std::nullopt, std::nullopt}},
      {"a duration of another size is passed over",
       segment(element(kInfo, number(kDuration, 0x3F80, 2) + date(0))),
       {std::nullopt, std::nullopt, std::nullopt, k2001}},
      {"the first video track decides",
       segment(element(kTracks, track(2, "") + track(1, kPixels) +
                                    track(1, number(0xB0, 32, 1) + number(0xBA, 16, 1)))),
       {std::nullopt, Resolution{640, 480}, std::nullopt, std::nullopt}},
      {"another element where the segment belongs",
       kHeader + element(0x1549A967, kInfoElement),
       {}},
      {"void and unknown elements are passed over",
       segment(element(kVoid, std::string(5, '\0')) + element(0x4DBB, "seek") + kInfoElement +
               element(kVoid, "") + kTracksElement),
       {Duration(1s), Resolution{640, 480}, std::nullopt, kCreated}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // When this variable names a directory, the bytes of each case are also written there under
    // the case's name, so that another program can read them.
    if (std::getenv("ORACLE_DUMP"))
      write_file(fs::path(std::getenv("ORACLE_DUMP")) / test.name, test.bytes);
    // Reads from memory, so these cases need neither files nor external tools.
    const Result<MatroskaInfo> info = read_matroska(memory_source(test.bytes));
    ASSERT_TRUE(info.has_value()) << info.error().to_debug_string();
    EXPECT_EQ(info->duration, test.expected.duration);
    EXPECT_EQ(info->resolution, test.expected.resolution);
    EXPECT_EQ(info->position, test.expected.position);
    EXPECT_EQ(info->created, test.expected.created);
  }
}

TEST(MatroskaBytesTest, FilesWithoutAReadableSegmentFailWithTheReason) {
  using namespace std::string_literals;

  // reason is compared as a whole with the source's message, so a change of wording there must be
  // made here too.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };

  // Three stages can fail: the first bytes are not an EBML identifier, the header's size cannot be
  // used, or no segment follows. The malformed size starts with a zero byte and so has no length
  // marker; the s suffix keeps the zero bytes of that literal. The last case holds only three of
  // the segment identifier's four bytes.
  const Case cases[] = {
      {"empty", "", "not an EBML file"},
      {"text", "not a video at all", "not an EBML file"},
      {"a header larger than the file",
       element_sized(0x1A45DFA3, size_bytes(100), element(0x4282, "matroska")),
       "no readable EBML header"},
      {"a header of unknown size",
       element_sized(0x1A45DFA3, kUnknownSize, element(0x4282, "matroska")) + element(kSegment, ""),
       "no readable EBML header"},
      {"a header with a malformed size", "\x1A\x45\xDF\xA3\x00\x00\x00\x00\x00\x00\x00\x00\x00"s,
       "no readable EBML header"},
      {"the header alone", kHeader, "no Matroska segment"},
      {"a segment header cut short", kHeader + "\x18\x53\x80", "no Matroska segment"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Result<MatroskaInfo> info = read_matroska(memory_source(test.bytes));
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), ErrorKind::Mastroska);
    // Fatal, because the next line reads through this pointer.
    ASSERT_NE(info.error().source(), nullptr);
    EXPECT_EQ(info.error().source()->message, test.reason);
  }
}

}  // namespace
}  // namespace plimo
