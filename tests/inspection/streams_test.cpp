// Containers that describe their streams only in their packets (FLV, MPEG transport and program
// streams) and ASF, read by our own readers: whole files made by ffmpeg, and byte tables.
#include <gtest/gtest.h>

#include <bit>

#include "core/byte_source.hpp"
#include "media/containers/asf.hpp"
#include "media/containers/container.hpp"
#include "media/containers/cr3.hpp"
#include "media/containers/flv.hpp"
#include "media/containers/mpeg_stream.hpp"
#include "media/containers/video_parameters.hpp"
#include "media/file_info.hpp"
#include "media/tags/exiv2.hpp"
#include "support/container_fixtures.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;
using containers::read_cr3_layout;
using containers::read_flv;
using containers::read_h265_sequence_parameters;
using containers::read_mpeg4_video_object_layer;
using containers::read_program_stream;
using containers::read_transport_stream;
using containers::read_vc1_sequence_header;
using containers::VideoParameters;
using tags::read_largest_preview;

DateTime at(year_month_day date, int hour = 0, int minute = 0, int second = 0) {
  return make_date_time(date, hours(hour), minutes(minute), seconds(second));
}

class StreamInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::has_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  }

  file::Datas info(const fs::path& path) {
    auto result = get_files_info(path);
    EXPECT_TRUE(result) << result.error().to_debug_string();
    return result ? *result : file::Datas{};
  }

  // A clip `length` seconds long (two by default) at 5 frames a second made by ffmpeg from `size`
  // test pictures, with these extra output arguments.
  fs::path make_clip(const std::string& name, const std::vector<std::string>& extra,
                     const std::string& size = "64x48", const std::string& length = "2") {
    const fs::path path = dir_ / name;
    std::vector<std::string> command = {"ffmpeg",    "-nostdin", "-hide_banner",
                                        "-loglevel", "error",    "-f",
                                        "lavfi",     "-i",       "testsrc=size=" + size + ":rate=5",
                                        "-t",        length,     "-pix_fmt",
                                        "yuv420p"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back(path.native());
    const auto made = test::run_process(command);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }

  test::TempDir dir_;
};

TEST_F(StreamInfoTest, ContainersThatDescribeTheirStreamsInTheirPackets) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string size;
    Resolution resolution;
    std::optional<DateTime> time;  // none: the file's own time
  };

  const std::vector<std::string> dated = {"-metadata", "creation_time=2020-07-01T10:00:00Z"};
  const auto with = [&dated](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), dated.begin(), dated.end());
    return arguments;
  };
  const Case cases[] = {
      {"sorenson.flv", with({"-c:v", "flv1"}), "64x48", {64, 48}, at(2020y / 7 / 1, 10)},
      {"avc.flv", {"-c:v", "libx264", "-bf", "0"}, "64x48", {64, 48}, std::nullopt},
      {"mpeg2.ts", {"-c:v", "mpeg2video"}, "64x48", {64, 48}, std::nullopt},
      {"avc.ts", {"-c:v", "libx264"}, "64x48", {64, 48}, std::nullopt},
      // AVCHD: a time code before each packet; 1440 samples a line shown 4:3 wide.
      {"avchd.m2ts",
       {"-c:v", "libx264", "-vf", "setsar=4/3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"},
       "144x108",
       {192, 108},
       std::nullopt},
      // Frames larger than a pack, as on a DVD, each with its own time stamp.
      {"mpeg2.mpg",
       {"-c:v", "mpeg2video", "-q:v", "1", "-vf", "noise=alls=80:allf=t"},
       "320x240",
       {320, 240},
       std::nullopt},
      {"wide.mpg",
       {"-c:v", "mpeg2video", "-q:v", "1", "-vf", "noise=alls=80:allf=t", "-aspect", "16:9"},
       "320x240",
       {427, 240},
       std::nullopt},
      {"hevc.ts",
       {"-c:v", "libx265", "-x265-params", "log-level=error"},
       "64x48",
       {64, 48},
       std::nullopt},
      {"wide hevc.m2ts",
       {"-c:v", "libx265", "-x265-params", "log-level=error", "-vf", "setsar=2/1", "-f", "mpegts",
        "-mpegts_m2ts_mode", "1"},
       "64x48",
       {128, 48},
       std::nullopt},
      {"hevc.mpg",
       {"-c:v", "libx265", "-x265-params", "log-level=error:qp=4", "-vf", "noise=alls=80:allf=t"},
       "320x240",
       {320, 240},
       std::nullopt},
      // MPEG-4 part 2 states no fixed rate here: the last frame lasts as long as the one before.
      {"mpeg4.ts", {"-c:v", "mpeg4"}, "64x48", {64, 48}, std::nullopt},
      {"wide mpeg4.ts", {"-c:v", "mpeg4", "-vf", "setsar=16/11"}, "64x48", {93, 48}, std::nullopt},
      {"mpeg4.mpg",
       {"-c:v", "mpeg4", "-q:v", "1", "-vf", "noise=alls=80:allf=t"},
       "320x240",
       {320, 240},
       std::nullopt},
      {"clip.wmv", with({"-c:v", "wmv2"}), "64x48", {64, 48}, at(2020y / 7 / 1, 10)},
      {"wide.wmv", {"-c:v", "wmv2", "-vf", "setsar=2/1"}, "64x48", {128, 48}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = floor<seconds>(system_clock::now()) - seconds(5);
    const file::Datas datas = info(make_clip(c.name, c.extra, c.size));
    EXPECT_EQ(datas.typ, Type::Video);
    EXPECT_EQ(datas.resolution, c.resolution);
    EXPECT_EQ(datas.duration, milliseconds(2000));
    if (c.time) {
      EXPECT_EQ(datas.time, *c.time);
    } else {
      EXPECT_GE(datas.time.time_since_epoch(), before.time_since_epoch());
    }
  }
}

// MPEG time stamps count 90 kHz ticks in 33 bits, and wrap round after 95443.7 s. A minute of
// video whose stamps wrap 2.3 s in (the muxer starts 1.4 s after the offset it is given) lasts
// as long as one whose stamps start low, within a frame.
TEST_F(StreamInfoTest, TransportStreamWhoseTimeStampsWrapEarlyOn) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };

  const Case cases[] = {
      {"plain.ts", {"-c:v", "mpeg2video"}},
      {"wrapped.ts", {"-c:v", "mpeg2video", "-output_ts_offset", "95440"}},
      {"wrapped avc.ts", {"-c:v", "libx264", "-output_ts_offset", "95440"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const file::Datas datas = info(make_clip(c.name, c.extra, "64x48", "60"));
    ASSERT_TRUE(datas.duration);
    EXPECT_LE(abs(*datas.duration - seconds(60)), milliseconds(200));
  }
}

// Moves the start of the video past the first `length` bytes: before the first packet of `pid`
// in a transport stream of packets `stride` bytes apart (whose last 188 hold the packet), null
// packets; before the first video packet of a program stream, padding packets.
std::string video_later(std::string stream, std::size_t stride, unsigned pid, std::size_t length) {
  const std::size_t prefix = stride - 188;
  for (std::size_t at = 0; at + stride <= stream.size(); at += stride) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[at + i]); };
    if (((byte(prefix + 1) & 0x1FU) << 8U | byte(prefix + 2)) != pid) continue;
    const std::string null =
        std::string(prefix, '\0') + "\x47\x1F\xFF\x10"s + std::string(184, '\xFF');
    std::string nulls;
    while (nulls.size() < length) nulls += null;
    return stream.insert(at, nulls);
  }
  ADD_FAILURE() << "no packet of the stream";
  return stream;
}

std::string video_later(std::string program, std::size_t length) {
  const std::size_t at = program.find("\x00\x00\x01\xE0"s);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no video packet";
    return program;
  }
  const std::string padding = "\x00\x00\x01\xBE"s + test::be(40000, 2) + std::string(40000, '\xFF');
  std::string paddings;
  while (paddings.size() < length) paddings += padding;
  return program.insert(at, paddings);
}

// AVCHD camcorders write their recording date in the user data of each H.264 access unit; the
// clip here gets such a block (with an escaped byte in another entry) before its first picture.
// The date, size and duration are read wherever the first picture lies within the first 256 KiB.
TEST_F(StreamInfoTest, CamcorderRecordingDateFromTheUserData) {
  const fs::path raw = make_clip("raw.h264", {"-c:v", "libx264", "-bf", "0", "-f", "h264"});
  std::string stream = test::read_file(raw);
  const std::size_t picture = stream.find("\x00\x00\x01\x65"s);
  ASSERT_NE(picture, std::string::npos);
  const std::string sei =
      "\x00\x00\x00\x01\x06\x05\x24"s
      "\x17\xEE\x8C\x60\xF8\x4D\x11\xD9\x8C\xD6\x08\x00\x20\x0C\x9A\x66MDPM\x03"s
      "\x13\x00\x00\x03\x01\x02"s   // a time code 00 00 01 02, escaped
      "\x18\x02\x20\x08\x12"s       // time zone, 2008, December
      "\x19\x31\x23\x16\x24\x80"s;  // the 31st, 23:16:24
  stream.insert(picture > 0 && stream[picture - 1] == '\0' ? picture - 1 : picture, sei);
  const fs::path edited = dir_ / "edited.h264";
  test::write_file(edited, stream);
  const auto clip = [&](const std::string& name, const std::vector<std::string>& format) {
    const fs::path path = dir_ / name;
    std::vector<std::string> command = {"ffmpeg",     "-nostdin", "-loglevel", "error",
                                        "-framerate", "5",        "-i",        edited.native(),
                                        "-c",         "copy",     "-f"};
    command.insert(command.end(), format.begin(), format.end());
    command.push_back(path.native());
    const auto made = test::run_process(command);
    EXPECT_EQ(made.status, 0) << made.err;
    return test::read_file(path);
  };
  const std::string m2ts = clip("clip.m2ts", {"mpegts", "-mpegts_m2ts_mode", "1"});
  const std::string ts = clip("clip.ts", {"mpegts"});

  struct Case {
    const char* name;
    std::string bytes;
  };

  const Case cases[] = {
      {"00001.mts", m2ts},
      {"00002.mts", video_later(m2ts, 192, 0x100, 120 * 1024)},
      {"00003.ts", video_later(ts, 188, 0x100, 200 * 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    test::write_file(path, c.bytes);
    const file::Datas datas = info(path);
    EXPECT_EQ(datas.time, at(2008y / 12 / 31, 23, 16, 24));
    EXPECT_EQ(datas.resolution, (Resolution{64, 48}));
    EXPECT_EQ(datas.duration, milliseconds(2000));
  }
}

// A program stream whose video starts past the head, after audio or padding.
TEST_F(StreamInfoTest, ProgramStreamWhoseVideoStartsPastTheHead) {
  const std::string program = test::read_file(make_clip(
      "clip.mpg", {"-c:v", "mpeg2video", "-q:v", "1", "-vf", "noise=alls=80:allf=t"}, "320x240"));
  for (const std::size_t length : {std::size_t{0}, std::size_t{100 * 1024}}) {
    SCOPED_TRACE(length);
    const fs::path path = dir_ / "later.mpg";
    test::write_file(path, video_later(program, length));
    const file::Datas datas = info(path);
    EXPECT_EQ(datas.resolution, (Resolution{320, 240}));
    EXPECT_EQ(datas.duration, milliseconds(2000));
  }
}

// A file cut after its header object: libavformat refuses it, the header still gives its values.
TEST_F(StreamInfoTest, AnAsfHeaderAloneGivesItsValues) {
  const std::string whole = test::read_file(
      make_clip("whole.wmv", {"-c:v", "wmv2", "-metadata", "creation_time=2021-03-04T05:06:07Z"}));
  ASSERT_GT(whole.size(), 30U);
  std::uint64_t header = 0;
  for (std::size_t i = 8; i-- > 0;)
    header = header << 8U | static_cast<unsigned char>(whole[16 + i]);
  ASSERT_LT(header, whole.size());
  const fs::path cut = dir_ / "cut.wmv";
  test::write_file(cut, whole.substr(0, header));
  const file::Datas datas = info(cut);
  EXPECT_EQ(datas.typ, Type::Video);
  EXPECT_EQ(datas.time, at(2021y / 3 / 4, 5, 6, 7));
  EXPECT_EQ(datas.resolution, (Resolution{64, 48}));
  EXPECT_EQ(datas.duration, milliseconds(2000));
}

// Transport stream packets: a program association table, a program map naming an H.264 stream
// on PID 0x100, and packets of that stream with the time stamps given.
std::string packet(unsigned pid, bool start, std::string payload) {
  std::string bytes = {'\x47', static_cast<char>((start ? 0x40U : 0U) | pid >> 8U),
                       static_cast<char>(pid & 0xFFU), '\x10'};
  payload.resize(184, '\xFF');
  return bytes + payload;
}

// A time stamp as a PES header codes it, after the 4 bits `prefix`.
std::string stamp_bytes(unsigned prefix, std::uint64_t stamp) {
  std::string bytes;
  bytes.push_back(static_cast<char>(prefix << 4U | 1U | ((stamp >> 30U) & 7U) << 1U));
  bytes.push_back(static_cast<char>((stamp >> 22U) & 0xFFU));
  bytes.push_back(static_cast<char>(((stamp >> 15U) & 0x7FU) << 1U | 1U));
  bytes.push_back(static_cast<char>((stamp >> 7U) & 0xFFU));
  bytes.push_back(static_cast<char>((stamp & 0x7FU) << 1U | 1U));
  return bytes;
}

// A packet of the H.264 stream starting a picture shown at `stamp`, and decoded at `decoded`
// when that differs (pictures stored out of the order they are shown).
std::string time_stamped(std::uint64_t stamp, std::optional<std::uint64_t> decoded = {}) {
  const std::string pes = decoded ? "\x00\x00\x01\xE0\x00\x00\x80\xC0\x0A"s +
                                        stamp_bytes(3, stamp) + stamp_bytes(1, *decoded)
                                  : "\x00\x00\x01\xE0\x00\x00\x80\x80\x05"s + stamp_bytes(2, stamp);
  return packet(0x100, true, pes + "\x00\x00\x00\x01\x09\xF0"s);
}

std::string program_tables() {
  const std::string association =
      "\x00\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01\xF0\x00"s
      "\x00\x00\x00\x00"s;
  const std::string map =
      "\x00\x02\xB0\x12\x00\x01\xC1\x00\x00\xE1\x00\xF0\x00"s
      "\x1B\xE1\x00\xF0\x00\x00\x00\x00\x00"s;
  return packet(0, true, association) + packet(0x1000, true, map);
}

TEST(TransportStreamTest, DurationFromTheFirstAndLastTimeStamps) {
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 33U;

  struct Case {
    const char* name;
    std::uint64_t first;
    // The last time stamps in the order of the file, each followed by `spacing` more packets of
    // its picture.
    std::vector<std::uint64_t> last;
    std::size_t spacing;
    std::size_t filler;  // packets of another stream after them
    std::optional<Duration> duration;
    std::size_t middle = 2000;  // packets of another stream between the first and the last
    // Pictures stored out of the order they are shown: the first is decoded a frame before.
    bool reordered = false;
    std::vector<std::uint64_t> head = {};  // time stamps right after the first one
  };

  const Case cases[] = {
      {"plain", 126'000, {306'000}, 0, 10, milliseconds(2000)},
      {"across the wrap", kWrap - 90'000, {90'000}, 0, 10, milliseconds(2000)},
      {"rounded to the millisecond", 0, {45'046}, 0, 10, milliseconds(501)},
      // The last time stamp lies past the first reads of the tail, in the last megabyte.
      {"far end", 0, {900'000}, 0, 1500, milliseconds(10'000)},
      {"one picture", 5000, {5000}, 0, 0, std::nullopt},
      // Pictures stored in the order they are decoded: the last one shown lies before two shown
      // earlier, and the last bytes of the file hold only the time stamps of those two. The last
      // picture lasts as long as the one before it (3600 ticks).
      {"last shown before the end",
       126'000,
       {306'000, 298'800, 302'400},
       200,
       10,
       milliseconds(2040),
       2000,
       true},
      // B-pictures in a pyramid: the last one shown lies five pictures before the end.
      {"last shown five pictures before the end",
       126'000,
       {306'000, 298'800, 295'200, 297'000, 300'600, 302'400},
       100,
       10,
       milliseconds(2040),
       2000,
       true},
      // Pictures so large that the file's last 64 KiB hold one time stamp.
      {"large last pictures", 126'000, {298'800, 302'400, 306'000}, 300, 10, milliseconds(2040)},
      // The packet of the last time stamp straddles the border between the first two pieces of
      // the end that are read (32 KiB from the end), and the file is too long for its first time
      // stamp to count among the last: two time stamps, each counted once.
      {"a packet across the border of two reads",
       126'000,
       {302'400, 306'000},
       164,
       5,
       milliseconds(2000),
       6000},
      // The stamps of the head are ordered around the first one, the nearer way round: they
      // wrap 2.3 s into a minute, or one before the first lies across the wrap.
      {"a wrap in the head",
       kWrap - 207'000,
       {5'193'000},
       0,
       10,
       milliseconds(60'000),
       2000,
       false,
       {kWrap - 18'000, 0, 18'000}},
      {"an earlier picture in the head",
       126'000,
       {306'000},
       0,
       10,
       milliseconds(2040),
       2000,
       false,
       {122'400}},
      {"an earlier picture across the wrap",
       1800,
       {178'200},
       0,
       10,
       milliseconds(2000),
       2000,
       false,
       {kWrap - 1800, 5400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = c.reordered ? std::optional<std::uint64_t>(c.first - 3600) : std::nullopt;
    std::string bytes = program_tables() + time_stamped(c.first, decoded);
    for (const std::uint64_t stamp : c.head) bytes += time_stamped(stamp);
    for (std::size_t i = 0; i < c.middle; ++i) {
      bytes += packet(0x101, i == 0, std::string(184, 'x'));
    }
    for (const std::uint64_t stamp : c.last) {
      bytes += time_stamped(stamp);
      for (std::size_t i = 0; i < c.spacing; ++i) {
        bytes += packet(0x100, false, std::string(184, 'p'));
      }
    }
    for (std::size_t i = 0; i < c.filler; ++i) bytes += packet(0x100, false, std::string(184, 'y'));
    for (std::size_t i = 0; i < c.filler; ++i) bytes += packet(0x101, false, std::string(184, 'z'));
    const auto read = read_transport_stream(memory_source(bytes));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->duration, c.duration);
  }
  // Packets without time stamps give nothing; bytes without packets are no transport stream.
  const auto empty = read_transport_stream(memory_source(std::string(4000, '\x47')));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->duration || empty->resolution);
  EXPECT_FALSE(read_transport_stream(memory_source(std::string(4000, 'G' + 1))));
  EXPECT_FALSE(read_transport_stream(memory_source("")));
}

// FLV tags: a type, the data's size, the time in milliseconds (24 bits, then 8 more), a stream
// id, the data, then the size of the whole tag.
std::string flv_tag(unsigned type, std::uint64_t milliseconds, const std::string& data) {
  const std::string tag = test::be(type, 1) + test::be(data.size(), 3) +
                          test::be(milliseconds & 0xFFFFFFU, 3) + test::be(milliseconds >> 24U, 1) +
                          test::be(0, 3) + data;
  return tag + test::be(tag.size(), 4);
}

std::string amf_number(std::string_view name, std::uint64_t bits) {
  return test::be(name.size(), 2) + std::string(name) + '\0' + test::be(bits, 8);
}

TEST(FlvTest, SizeAndDurationFromTheTagsOrTheirMetaData) {
  const std::string header = "FLV\x01\x01"s + test::be(9, 4) + test::be(0, 4);
  // A Sorenson H.263 key frame of the common size 176x144 (code 3).
  const std::string h263 = "\x12\x00\x00\x80\x01\x80\x00\x00\x00\x00"s;
  const std::string vp6 = "\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00"s;
  // A VP6 tag: its flags, the bytes before the frame, the frame's first bytes, then its rows and
  // columns of blocks, stored and shown.
  const auto vp6_key = [](const std::string& flags, const std::string& before,
                          const std::string& frame) {
    return flags + before + frame + "\x0F\x14\x0F\x14"s + std::string(8, '\x55');
  };
  const std::string later_vp6 = flv_tag(9, 1960, "\x24\x00\x80"s);
  const std::string meta = "\x02\x00\x0AonMetaData\x08"s + test::be(3, 4) +
                           amf_number("duration", 0x4004000000000000) +  // 2.5
                           amf_number("width", 0x4074000000000000) +     // 320
                           amf_number("height", 0x406E000000000000) +    // 240
                           "\x00\x00\x09"s;
  // Audio tags after the metadata so that the first video tag's data starts 2 bytes before the
  // end of the head a file is opened with (64 KiB).
  const std::string before_head_end = [&] {
    const std::size_t before = header.size() + flv_tag(18, 0, meta).size();
    return header + flv_tag(18, 0, meta) + flv_tag(8, 0, std::string(65534 - 26 - before, 'a'));
  }();

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Resolution> resolution;
    std::optional<Duration> duration;
  };

  const Case cases[] = {
      {"metadata", header + flv_tag(18, 0, meta) + flv_tag(9, 0, vp6) + flv_tag(9, 40, vp6),
       Resolution{320, 240}, milliseconds(2500)},
      {"the stream's size before the metadata's",
       header + flv_tag(18, 0, meta) + flv_tag(9, 0, h263), Resolution{176, 144},
       milliseconds(2500)},
      {"the last tag's time", header + flv_tag(9, 0, h263) + flv_tag(9, 1960, h263),
       Resolution{176, 144}, milliseconds(1960)},
      {"a time past 24 bits", header + flv_tag(9, 0, h263) + flv_tag(9, 0x1000000, h263),
       Resolution{176, 144}, milliseconds(0x1000000)},
      {"a damaged trailer", header + flv_tag(9, 0, h263) + flv_tag(9, 1960, h263) + "\x7F"s,
       Resolution{176, 144}, std::nullopt},
      {"a metadata array cut short", header + flv_tag(18, 0, meta.substr(0, 30)), std::nullopt,
       std::nullopt},
      // VP6 key frames: 15 rows and 20 columns of blocks, less what the first byte cuts off.
      {"vp6", header + flv_tag(9, 0, vp6_key("\x14"s, "\x00"s, "\x00\x46"s)) + later_vp6,
       Resolution{320, 240}, milliseconds(1960)},
      {"vp6 cut to its picture",
       header + flv_tag(9, 0, vp6_key("\x14"s, "\x48"s, "\x00\x46"s)) + later_vp6,
       Resolution{316, 232}, milliseconds(1960)},
      {"vp6 with its coefficients apart",
       header + flv_tag(9, 0, vp6_key("\x14"s, "\x00"s, "\x01\x46\x00\x10"s)) + later_vp6,
       Resolution{320, 240}, milliseconds(1960)},
      {"vp6 with alpha",
       header + flv_tag(9, 0, vp6_key("\x15"s, "\x00\x00\x00\x10"s, "\x00\x46"s)) + later_vp6,
       Resolution{320, 240}, milliseconds(1960)},
      // A frame between key frames states no size: the metadata's is taken.
      {"vp6 between key frames",
       header + flv_tag(18, 0, meta) + flv_tag(9, 0, vp6_key("\x24"s, "\x00"s, "\x80\x46"s)),
       Resolution{320, 240}, milliseconds(2500)},
      // What lies past the head is read when the head does not hold it whole.
      {"a video tag past the head",
       header + flv_tag(8, 0, std::string(100'000, 'a')) + flv_tag(9, 0, h263) +
           flv_tag(9, 1960, h263),
       Resolution{176, 144}, milliseconds(1960)},
      {"a key frame cut by the head's end",
       before_head_end + flv_tag(9, 0, vp6_key("\x14"s, "\x48"s, "\x00\x46"s)) + later_vp6,
       Resolution{316, 232}, milliseconds(2500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_flv(memory_source(c.bytes));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->resolution, c.resolution);
    EXPECT_EQ(read->duration, c.duration);
  }
  EXPECT_FALSE(read_flv(memory_source("FLV")));
}

// ------------------------------------------------------------------------ stream parameters

// Bits written most significant first, as (value, width) pairs, padded with ones to a byte.
std::string bits(std::initializer_list<std::pair<std::uint64_t, unsigned>> fields) {
  std::string bytes;
  unsigned used = 8;
  const auto put = [&](unsigned bit) {
    if (used == 8) {
      bytes.push_back('\0');
      used = 0;
    }
    bytes.back() =
        static_cast<char>(static_cast<unsigned char>(bytes.back()) | (bit << (7 - used)));
    ++used;
  };
  for (const auto& [value, width] : fields) {
    for (unsigned i = width; i-- > 0;) put(static_cast<unsigned>(value >> i) & 1U);
  }
  while (used != 8) put(1);
  return bytes;
}

// Sequence headers of codings that ffmpeg here cannot make (VC-1), or whose fields its encoders
// leave at one value (MPEG-4 part 2's fixed rate and pixel ratio), as bit tables.
TEST(VideoParametersTest, SequenceHeadersOfOtherCodings) {
  // VC-1 advanced profile: profile, level, chroma, rate hints, post-processing, the coded size
  // in pairs of pixels less one, six flags, then the display extension.
  const auto vc1 = [](std::uint64_t profile, bool display, std::uint64_t aspect_code) {
    if (!display) {
      return bits({{profile, 2},
                   {3, 3},
                   {1, 2},
                   {0, 3},
                   {0, 5},
                   {0, 1},
                   {719, 12},
                   {539, 12},
                   {0, 6},
                   {0, 1}});
    }
    // Shown 1920x1080, a sample ratio by code (or none), 25 frames a second by numbers.
    return bits({{profile, 2},
                 {3, 3},
                 {1, 2},
                 {0, 3},
                 {0, 5},
                 {0, 1},
                 {719, 12},
                 {539, 12},
                 {0, 6},
                 {1, 1},
                 {1919, 14},
                 {1079, 14},
                 {aspect_code != 0 ? 1U : 0U, 1},
                 {aspect_code, aspect_code != 0 ? 4U : 0U},
                 {1, 1},
                 {0, 1},
                 {2, 8},
                 {1, 4}});
  };
  // MPEG-4 part 2 video object layer: random access, object type, no layer identifier, a pixel
  // ratio code, no control parameters, rectangular, the time resolution, a fixed rate or not,
  // then the size between markers.
  const auto vol = [](std::uint64_t ratio, std::uint64_t shape, bool fixed) {
    return bits({{0, 1},
                 {1, 8},
                 {0, 1},
                 {ratio, 4},
                 {0, 1},
                 {shape, 2},
                 {1, 1},
                 {25, 16},
                 {1, 1},
                 {fixed ? 1U : 0U, 1},
                 {1, fixed ? 5U : 0U},
                 {1, 1},
                 {352, 13},
                 {1, 1},
                 {288, 13},
                 {1, 1}});
  };

  struct Case {
    const char* name;
    std::optional<VideoParameters> read;
    std::optional<Resolution> resolution;
    std::optional<double> frame_rate;
  };

  const Case cases[] = {
      {"vc-1 coded size", read_vc1_sequence_header(vc1(3, false, 0)), Resolution{1440, 1080},
       std::nullopt},
      {"vc-1 shown wider", read_vc1_sequence_header(vc1(3, true, 0)), Resolution{1920, 1080}, 25.0},
      {"vc-1 square samples", read_vc1_sequence_header(vc1(3, true, 1)), Resolution{1440, 1080},
       25.0},
      {"vc-1 simple profile", read_vc1_sequence_header(vc1(0, false, 0)), std::nullopt,
       std::nullopt},
      {"vc-1 cut short", read_vc1_sequence_header(vc1(3, false, 0).substr(0, 3)), std::nullopt,
       std::nullopt},
      {"mpeg-4 fixed rate", read_mpeg4_video_object_layer(vol(1, 0, true)), Resolution{352, 288},
       25.0},
      {"mpeg-4 wide samples", read_mpeg4_video_object_layer(vol(4, 0, false)), Resolution{512, 288},
       std::nullopt},
      {"mpeg-4 shaped", read_mpeg4_video_object_layer(vol(1, 1, false)), std::nullopt,
       std::nullopt},
      {"mpeg-4 cut short", read_mpeg4_video_object_layer(vol(1, 0, false).substr(0, 6)),
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.read.has_value(), c.resolution.has_value());
    if (!c.read) continue;
    EXPECT_EQ(c.read->resolution, c.resolution);
    EXPECT_EQ(c.read->frame_rate, c.frame_rate);
  }

  // A program stream's packets do not name the coding: VC-1 is told by its units, a sequence
  // header that an entry point follows.
  const std::string pack = "\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8"s;
  const std::string pes = "\x81\x80\x05\x21\x00\x01\x00\x01\x00\x00\x01\x0F"s + vc1(3, true, 0) +
                          "\x00\x00\x01\x0E"s + std::string(8, '\x55') + "\x00\x00\x01\x0D"s +
                          std::string(16, '\xAA');
  const std::string program =
      pack + "\x00\x00\x01\xE0"s + test::be(pes.size(), 2) + pes + "\x00\x00\x01\xB9"s;
  const auto read = read_program_stream(memory_source(program));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->resolution, (Resolution{1920, 1080}));
  // Without the entry point the same header is not taken for VC-1.
  std::string unmarked = program;
  unmarked.replace(unmarked.find("\x00\x00\x01\x0E"s), 4, "\x00\x00\x01\x0D"s);
  const auto unknown = read_program_stream(memory_source(unmarked));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->resolution);
}

// A PES packet of a program stream's video, with a time stamp or without.
std::string program_packet(std::optional<std::uint64_t> stamp, std::size_t length) {
  std::string header = "\x81\x00\x00"s;
  if (stamp) {
    header = "\x81\x80\x05"s;
    header.push_back(static_cast<char>(0x21U | ((*stamp >> 30U) & 7U) << 1U));
    header.push_back(static_cast<char>((*stamp >> 22U) & 0xFFU));
    header.push_back(static_cast<char>(((*stamp >> 15U) & 0x7FU) << 1U | 1U));
    header.push_back(static_cast<char>((*stamp >> 7U) & 0xFFU));
    header.push_back(static_cast<char>((*stamp & 0x7FU) << 1U | 1U));
  }
  const std::string payload = header + std::string(length, 'x');
  return "\x00\x00\x01\xE0"s + test::be(payload.size(), 2) + payload;
}

// Streams with a pack header only now and then (as MPEG-1 system streams are written): the end
// of the stream is read from the PES packets after the last pack header, or after damage.
TEST(ProgramStreamTest, TimeStampsOfPacketsBetweenPackHeaders) {
  const std::string pack = "\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8"s;
  std::string middle;
  for (int i = 0; i < 600; ++i) middle += program_packet(std::nullopt, 2000);
  const std::string start = pack + program_packet(90'000, 100) + middle;
  const std::string damage = "\x00\x00\x01\xB3"s + std::string(50, 'g');

  struct Case {
    const char* name;
    std::string bytes;
  };

  const Case cases[] = {
      {"one pack header", start + program_packet(270'000, 100) + program_packet(std::nullopt, 100)},
      {"damage before the last packet",
       start + damage + program_packet(270'000, 100) + program_packet(std::nullopt, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_program_stream(memory_source(c.bytes));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->duration, milliseconds(2000));
  }
}

// An H.265 sequence parameter set cut after its size keeps the size; one cut inside it is none.
TEST(VideoParametersTest, H265ParameterSetsCutShort) {
  // No sub-layers, a general profile of 96 bits, set 0, 4:2:0, 1920x1088 with 8 rows cropped.
  const auto golomb = [](std::uint64_t value) -> std::pair<std::uint64_t, unsigned> {
    const auto width = static_cast<unsigned>(std::bit_width(value + 1));
    return {value + 1, 2 * width - 1};
  };
  const std::string start = bits({{0, 4},
                                  {0, 3},
                                  {1, 1},
                                  {0, 32},
                                  {0, 32},
                                  {0, 32},
                                  golomb(0),
                                  golomb(1),
                                  golomb(1920),
                                  golomb(1088),
                                  {1, 1},
                                  golomb(0),
                                  golomb(0),
                                  golomb(0),
                                  golomb(4)});
  const auto whole = read_h265_sequence_parameters(start);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->resolution, (Resolution{1920, 1080}));
  EXPECT_FALSE(whole->frame_rate);
  EXPECT_FALSE(read_h265_sequence_parameters(start.substr(0, 14)));
}

// ------------------------------------------------------------------------------------- CR3

TEST(Cr3Test, SizeFromTheRawTrackAndPreviewsFromTheirBoxes) {
  test::TempDir dir;
  const auto jpeg = [&dir](int width, int height) {
    const fs::path path = dir / "picture.jpg";
    test::write_jpeg(path, width, height);
    return test::read_file(path);
  };
  const std::string thumbnail = jpeg(16, 12);
  const std::string preview = jpeg(32, 24);

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> largest;
  };

  const Case cases[] = {
      {"both.cr3", test::cr3_with_pictures(thumbnail, preview, preview.size()), preview},
      {"thumbnail only.cr3", test::cr3_with_pictures(thumbnail, "", 0), thumbnail},
      {"neither.cr3", test::cr3_with_pictures("", "", 0), std::nullopt},
      // A length past its box is cut where the box ends.
      {"overlong.cr3", test::cr3_with_pictures("", preview, 1U << 30U), preview},
      // A length of zero is no picture.
      {"empty.cr3", test::cr3_with_pictures(thumbnail, preview, 0), thumbnail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    test::write_file(path, c.bytes);
    const auto datas = get_files_info(path);
    ASSERT_TRUE(datas) << datas.error().to_debug_string();
    EXPECT_EQ(datas->typ, Type::Image);
    EXPECT_EQ(datas->resolution, (Resolution{6000, 4000}));
    EXPECT_EQ(datas->time, at(2019y / 8 / 9, 10, 11, 12));
    const auto largest = read_largest_preview(path);
    ASSERT_TRUE(largest) << largest.error().to_debug_string();
    ASSERT_EQ(largest->has_value(), c.largest.has_value());
    if (c.largest) {
      EXPECT_EQ(std::string((*largest)->begin(), (*largest)->end()), *c.largest);
    }
  }
  const std::string layout_of = test::cr3_with_pictures(thumbnail, preview, preview.size());
  const auto layout = read_cr3_layout(memory_source(layout_of));
  ASSERT_TRUE(layout);
  ASSERT_TRUE(layout->preview && layout->thumbnail);
  EXPECT_EQ(layout->preview->size, (Resolution{1620, 1080}));
  EXPECT_EQ(layout->thumbnail->size, (Resolution{160, 120}));
  EXPECT_FALSE(read_cr3_layout(memory_source(thumbnail)));
}

TEST(Cr3Test, APreviewBoxShorterThanItsOwnTypeHoldsNoPreview) {
  // The preview's "uuid" box, declared shorter than its header and 16-byte type, would have a
  // length that wraps round, and the "PRVW" box after it would be taken for its content.
  const std::string preview_uuid =
      "\xEA\xF4\x2B\x5E\x1C\x98\x4B\x88\xB9\xFB\xB7\xDC\x40\x6E\x4D\x16"s;
  const std::string jpeg = "\xFF\xD8\xFF\xE0"s + std::string(60, 'j');
  const std::string content = std::string(8, '\0') + test::be(8 + 16 + jpeg.size(), 4) + "PRVW" +
                              test::be(0, 6) + test::be(1620, 2) + test::be(1080, 2) +
                              test::be(1, 2) + test::be(jpeg.size(), 4) + jpeg;
  const std::uint64_t whole = 8 + preview_uuid.size() + content.size();
  for (const std::uint64_t declared :
       {std::uint64_t{8}, std::uint64_t{16}, std::uint64_t{23}, whole}) {
    SCOPED_TRACE(declared);
    const std::string bytes = test::file_type("crx ", "crx isom") + test::be(declared, 4) + "uuid" +
                              preview_uuid + content;
    const auto layout = read_cr3_layout(memory_source(bytes));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->preview.has_value(), declared == whole);
  }
}

}  // namespace
}  // namespace plimo
