/*
 * Checks a GPX reader and a timestamp parser by comparing their results with values worked out by
 * hand. The builders nest as text: points go into a segment, segments into a track, and the track
 * into a document, which a test writes to a temporary directory and reads back by path. Tables of
 * rows cover tracks that can be read, files that must fail and files large enough to strain
 * memory. The timestamp tests skip files and hand strings straight to the parser.
 */
#include "media/tags/gpx.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "printers.hpp"
#include "support/support.hpp"

namespace plimo {

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using tags::GpxInfo;
using tags::parse_rfc3339;
using tags::read_gpx;
using tags::read_gpx_track;
using test::TempDir;
using test::write_file;

// Opens the root element without closing it. gpx() adds the end tag, and a test that uses the
// header directly must close the root itself or mean it to stay open.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";

// Coordinates are text, not numbers, so a row can pass something unreadable such as "east". The
// elevation comes first, so a time is never the first child of a point built here.
std::string point(std::string_view latitude, std::string_view longitude,
                  std::string_view time = {}) {
  std::string xml = "<trkpt lat=\"" + std::string(latitude) + "\" lon=\"" + std::string(longitude) +
                    "\"><ele>35.0</ele>";
  // An empty time leaves the element out altogether, which is how the untimed points are made.
  if (!time.empty()) xml += "<time>" + std::string(time) + "</time>";
  return xml + "</trkpt>\n";
}

// Takes points already rendered as XML, so a row can also pass a hand-written one. An empty list
// gives a segment without points, which several rows rely on.
std::string segment(std::initializer_list<std::string> points) {
  std::string xml = "<trkseg>\n";
  for (const std::string& p : points) xml += p;
  return xml + "</trkseg>\n";
}

// The name precedes the segments, so the reader has to pass over an element it does not report
// before it meets the first point.
std::string track(std::initializer_list<std::string> segments) {
  std::string xml = "<trk><name>Walk</name>\n";
  for (const std::string& s : segments) xml += s;
  return xml + "</trk>\n";
}

// The body goes in unchecked: waypoints, two tracks or a broken fragment are wrapped alike.
std::string gpx(std::string_view body) {
  return std::string(kHeader) + std::string(body) + "</gpx>\n";
}

// Gives a wall-clock time without a zone; the expected values are in UTC. The sum is counted in
// nanoseconds, so the date must lie within their range. Rows beyond it name DateTime::min() or
// DateTime::max() instead.
DateTime at(year_month_day date, nanoseconds time) { return local_days(date) + time; }

// One file that must be read successfully. An empty optional means that the reader reports the
// value as absent, not that it fails; failing files have a table of their own.
struct Case {
  std::string_view name;
  std::string content;
  // The first point of the first segment. It is empty if that segment has no points, even when a
  // later segment has some.
  std::optional<Point> position;
  // The time of that same first point. A later timed point does not stand in for an untimed first
  // one.
  std::optional<DateTime> start;
  // The span from the first point to the last point of the last segment, pauses between segments
  // included. It is empty if either end has no usable time, if the last segment is empty, if the
  // end precedes the start or if the span does not fit.
  std::optional<Duration> duration;
};

TEST(GpxTest, ReadsTheFirstTrack) {
  // Some rows pin down the order of the arithmetic. 10:00+10:00 is 00:00 UTC, so a last point at
  // 01:00Z gives 1h. From 0.0000001 s to 1.0005 s is 1000.4999 ms, which rounds to 1000; rounding
  // each time before subtracting could give 1001. Both times in 1011 clamp to the same start, so
  // subtracting the clamped values would give zero instead of an hour.
  const Case cases[] = {
      {"one timed segment",
       gpx(track({segment({point("45.5", "6.25", "2021-06-01T08:00:00Z"),
                           point("45.6", "6.3", "2021-06-01T08:30:00Z"),
                           point("45.7", "6.35", "2021-06-01T09:15:30.5Z")})})),
       Point{45.5, 6.25}, at(2021y / June / 1, 8h), 1h + 15min + 30s + 500ms},
      {"two segments span from first to last point",
       gpx(track({segment({point("1", "2", "2021-06-01T08:00:00Z"),
                           point("1.1", "2.1", "2021-06-01T08:10:00Z")}),
                  segment({point("1.2", "2.2", "2021-06-01T09:00:00Z"),
                           point("1.3", "2.3", "2021-06-01T10:00:00Z")})})),
       Point{1, 2}, at(2021y / June / 1, 8h), 2h},
      {"time with an offset becomes UTC",
       gpx(track({segment({point("-33.9", "151.2", "2021-06-01T10:00:00+10:00"),
                           point("-33.8", "151.3", "2021-06-01T01:00:00Z")})})),
       Point{-33.9, 151.2}, at(2021y / June / 1, 0h), 1h},
      {"untimed first point gives the position only",
       gpx(track(
           {segment({point("48.1", "11.5"), point("48.2", "11.6", "2021-06-01T10:00:00Z")})})),
       Point{48.1, 11.5}, std::nullopt, std::nullopt},
      {"untimed last point gives no duration",
       gpx(track(
           {segment({point("48.1", "11.5", "2021-06-01T10:00:00Z"), point("48.2", "11.6")})})),
       Point{48.1, 11.5}, at(2021y / June / 1, 10h), std::nullopt},
      {"empty last segment gives no duration",
       gpx(track({segment({point("48.1", "11.5", "2021-06-01T10:00:00Z")}), segment({})})),
       Point{48.1, 11.5}, at(2021y / June / 1, 10h), std::nullopt},
      {"single point lasts nothing",
       gpx(track({segment({point("48.1", "11.5", "2021-06-01T10:00:00Z")})})), Point{48.1, 11.5},
       at(2021y / June / 1, 10h), 0s},
      {"last point before the first gives no duration",
       gpx(track({segment(
           {point("0", "0", "2021-06-01T10:00:00Z"), point("0", "0", "2021-06-01T09:00:00Z")})})),
       Point{0, 0}, at(2021y / June / 1, 10h), std::nullopt},
      {"only the first track counts",
       gpx(track({segment({point("10", "20", "2021-06-01T10:00:00Z")})}) +
           track({segment({point("30", "40", "2021-06-01T12:00:00Z")})})),
       Point{10, 20}, at(2021y / June / 1, 10h), 0s},
      {"waypoints and routes are ignored",
       gpx("<wpt lat=\"5\" lon=\"5\"><time>2020-01-01T00:00:00Z</time></wpt>\n" +
           track({segment({point("10", "20")})})),
       Point{10, 20}, std::nullopt, std::nullopt},
      {"routes and waypoints only",
       gpx("<wpt lat=\"5\" lon=\"5\"><time>2020-01-01T00:00:00Z</time></wpt>\n"
           "<rte><rtept lat=\"6\" lon=\"6\"><time>2020-01-01T00:00:00Z</time></rtept></rte>\n"),
       std::nullopt, std::nullopt, std::nullopt},
      {"track without segment", gpx("<trk><name>x</name></trk>"), std::nullopt, std::nullopt,
       std::nullopt},
      {"empty first segment", gpx(track({segment({}), segment({point("1", "1")})})), std::nullopt,
       std::nullopt, std::nullopt},
      {"prefixed namespace",
       "<?xml version=\"1.0\"?>\n<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:trk>"
       "<g:trkseg><g:trkpt lat=\"7\" lon=\"8\"><g:time>2021-06-01T10:00:00Z</g:time></g:trkpt>"
       "</g:trkseg></g:trk></g:gpx>",
       Point{7, 8}, at(2021y / June / 1, 10h), 0s},
      // Durations are rounded to the nearest millisecond.
      {"a duration between milliseconds",
       gpx(track({segment({point("1", "2", "2021-06-01T08:00:00Z"),
                           point("1", "2", "2021-06-01T08:00:04.9666667Z")})})),
       Point{1, 2}, at(2021y / June / 1, 8h), 4967ms},
      {"a duration just under half a millisecond past",
       gpx(track({segment({point("1", "2", "2021-06-01T08:00:00.0000001Z"),
                           point("1", "2", "2021-06-01T08:00:01.0005Z")})})),
       Point{1, 2}, at(2021y / June / 1, 8h) + 100ns, 1000ms},
      // Times before the range of nanoseconds are clamped to its start; the span between them
      // is counted from the times as written.
      {"an hour in 1011",
       gpx(track({segment(
           {point("1", "2", "1011-03-12T14:30:15Z"), point("1", "2", "1011-03-12T15:30:15Z")})})),
       Point{1, 2}, DateTime::min(), 1h},
      // Years before 100 are no times: a receiver without a fix writes them.
      {"first time in the year 0",
       gpx(track({segment(
           {point("1", "2", "0000-01-01T00:00:00Z"), point("1", "2", "0000-01-01T01:00:00Z")})})),
       Point{1, 2}, std::nullopt, std::nullopt},
      {"last time in the year 99",
       gpx(track({segment(
           {point("1", "2", "2021-06-01T10:00:00Z"), point("1", "2", "0099-12-31T23:59:59Z")})})),
       Point{1, 2}, at(2021y / June / 1, 10h), std::nullopt},
      // Only the first time element of a point counts, and only one that is the point's child.
      {"time elements in other places",
       gpx(track({segment({"<trkpt lat=\"1\" lon=\"2\"><extensions><time>2000-01-01T00:00:00Z"
                           "</time></extensions><time>\n  2021-06-01T10:00:00Z\n</time>"
                           "<time>1999-01-01T00:00:00Z</time></trkpt>\n"})})),
       Point{1, 2}, at(2021y / June / 1, 10h), 0s},
      {"a declared encoding other than UTF-8",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<gpx><trk><name>Caf\xe9</name>" +
           segment({point("45", "6", "2021-06-01T10:00:00Z")}) + "</trk></gpx>",
       Point{45, 6}, at(2021y / June / 1, 10h), 0s},
      // Found by fuzzing: the first time lies before the range of nanoseconds (clamped to its
      // start), so the span to the last does not fit.
      {"first time before 1677",
       gpx(track({segment(
           {point("1", "2", "1011-03-12T14:30:15Z"), point("1", "2", "2023-03-12T14:30:15Z")})})),
       Point{1, 2}, DateTime::min(), std::nullopt},
  };
  const TempDir directory;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The rows share one path, so each write must replace the content of the row before.
    const auto path = directory / "track.gpx";
    write_file(path, test.content);
    const Result<GpxInfo> info = read_gpx(path);
    // The checks below dereference the result, so a failed read has to end the test here. The rows
    // after it then do not run, whereas a wrong value lets the loop go on.
    ASSERT_TRUE(info.has_value()) << info.error().to_debug_string();
    EXPECT_EQ(info->position, test.position);
    EXPECT_EQ(info->start, test.start);
    EXPECT_EQ(info->duration, test.duration);
  }
}

// The points lie one second apart and the duration depends on the last one, so a reader that lost
// the end of the file would report a shorter span.
TEST(GpxTest, ReadsFilesLongerThanTheReadBuffer) {
  // Ten thousand points, about half a megabyte: the last one lies far past the first 8 KiB.
  std::string points;
  for (int second = 0; second < 10'000; ++second) {
    // The index is turned into a time of day: 3725 gives 62 minutes and so 01:02:05, and the last
    // index, 9999, gives 02:46:39. RFC 3339 wants two digits in each field, hence the zeros put in
    // front by hand.
    const int minutes = second / 60;
    points += point("45", "6",
                    "2021-06-01T" + std::string(minutes / 60 < 10 ? "0" : "") +
                        std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") +
                        std::to_string(minutes % 60) + ":" + (second % 60 < 10 ? "0" : "") +
                        std::to_string(second % 60) + "Z");
  }
  const TempDir directory;
  write_file(directory / "long.gpx", gpx("<trk><trkseg>\n" + points + "</trkseg></trk>"));
  const Result<GpxInfo> info = read_gpx(directory / "long.gpx");
  ASSERT_TRUE(info.has_value()) << info.error().to_debug_string();
  EXPECT_EQ(info->duration, Duration(9'999s));
}

// The reader stops at the end of the first track and holds a few megabytes at most, whatever
// follows the track or comes before it.
TEST(GpxTest, ReadsTheFirstTrackInBoundedMemory) {
  // Leaves out the root's end tag, so that each file below can decide what follows the track.
  const std::string track_xml = track({segment(
      {point("45", "6", "2021-06-01T08:00:00Z"), point("45.1", "6.1", "2021-06-01T09:00:00Z")})});
  std::string empty_elements;
  // Four bytes each, so two million of them make the 8 MB of the row names.
  for (int i = 0; i < 2'000'000; ++i) empty_elements += "<a/>";
  const std::string header(kHeader);
  std::string nested;
  // These elements are never closed. The file is only about 3 MB, smaller than the ones that must
  // be readable, so it is the depth that counts here and not the size.
  for (int i = 0; i < 1'000'000; ++i) nested += "<a>";

  struct File {
    std::string_view name;
    std::string content;
  };

  // The malformed tail can pass only because nothing after the track's end tag is parsed. The long
  // text has the same 12 MB as the attribute refused further down: length alone is no reason to
  // fail.
  const File cases[] = {
      {"8 MB of empty elements after the track", header + track_xml + empty_elements + "</gpx>"},
      {"8 MB of empty elements before the track", header + empty_elements + track_xml + "</gpx>"},
      {"anything after the track", header + track_xml + "<unclosed><<<&&& not XML\xff"},
      {"a long text before the track",
       header + "<desc>" + std::string(12 << 20, 'x') + "</desc>" + track_xml + "</gpx>"},
  };
  const TempDir directory;
  for (const File& test : cases) {
    SCOPED_TRACE(test.name);
    write_file(directory / "big.gpx", test.content);
    const Result<GpxInfo> info = read_gpx(directory / "big.gpx");
    ASSERT_TRUE(info.has_value()) << info.error().to_debug_string();
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
    // separator between macro arguments.
    EXPECT_EQ(info->position, (Point{45, 6}));
    EXPECT_EQ(info->duration, Duration(1h));
    const auto points = read_gpx_track(directory / "big.gpx");
    ASSERT_TRUE(points.has_value()) << points.error().to_debug_string();
    // There are two layers to check before the double dereference: whether the file could be read,
    // and whether it held a track. The points come grouped by segment, here one segment of two
    // points.
    ASSERT_TRUE(points->has_value());
    EXPECT_EQ(**points, (std::vector<std::vector<Point>>{{Point{45, 6}, Point{45.1, 6.1}}}));
  }

  // What would need more memory fails alone: a million open elements, a start tag of 12 MB.
  const File refused[] = {
      {"a million nested elements", header + nested},
      {"a 12 MB attribute",
       header + "<trk a=\"" + std::string(12 << 20, 'x') + "\">" + track_xml + "</gpx>"},
  };
  for (const File& test : refused) {
    SCOPED_TRACE(test.name);
    write_file(directory / "big.gpx", test.content);
    const Result<GpxInfo> info = read_gpx(directory / "big.gpx");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), ErrorKind::Gpx);
    // Both files are also left without a needed end tag, so the error kind alone would not show
    // that the memory limit stopped the reader. The size in the message does.
    EXPECT_NE(info.error().to_debug_string().find("MiB"), std::string::npos)
        << info.error().to_debug_string();
  }
}

// Bad structure and bad coordinates must be told apart from bad timestamps by the error kind. A
// time that is present but unreadable fails the whole read, unlike a missing one, which only
// leaves values empty.
TEST(GpxTest, FailuresTellWhatWentWrong) {
  struct Failure {
    std::string_view name;
    std::string content;
    ErrorKind kind;
  };

  // The row with entities would expand to only about a hundred characters, and a track without
  // segments is accepted elsewhere, so it is the declarations themselves that must be refused. In
  // the last row the date is the fault: June has no 31st day.
  const Failure failures[] = {
      {"malformed xml", std::string(kHeader) + "<trk><trkseg></trk>", ErrorKind::Gpx},
      {"not xml at all", "latitude 45, longitude 6", ErrorKind::Gpx},
      {"empty file", "", ErrorKind::Gpx},
      {"another root element", "<?xml version=\"1.0\"?><kml><trk/></kml>", ErrorKind::Gpx},
      {"latitude out of range", gpx(track({segment({point("95", "6")})})), ErrorKind::Gpx},
      {"longitude not a number", gpx(track({segment({point("45", "east")})})), ErrorKind::Gpx},
      {"missing longitude",
       gpx("<trk><trkseg><trkpt "
           "lat=\"45\"><time>2021-06-01T08:00:00Z</time></trkpt></trkseg></trk>"),
       ErrorKind::Gpx},
      {"bad time on the first point",
       gpx(track({segment({point("45", "6", "yesterday at noon")})})), ErrorKind::DateTimeParse},
      {"time without zone", gpx(track({segment({point("45", "6", "2021-06-01T08:00:00")})})),
       ErrorKind::DateTimeParse},
      {"declared entities",
       "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><gpx><trk><name>&b;</name></trk></gpx>",
       ErrorKind::Gpx},
      {"a text too long for a time",
       gpx(track(
           {segment({point("45", "6", "2021-06-01T08:00:00" + std::string(200, '0') + "Z")})})),
       ErrorKind::DateTimeParse},
      {"bad time on the last point",
       gpx(track({segment(
           {point("45", "6", "2021-06-01T08:00:00Z"), point("45", "6", "2021-06-31T08:00:00Z")})})),
       ErrorKind::DateTimeParse},
  };
  const TempDir directory;
  for (const Failure& test : failures) {
    SCOPED_TRACE(test.name);
    write_file(directory / "bad.gpx", test.content);
    const Result<GpxInfo> info = read_gpx(directory / "bad.gpx");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), test.kind) << info.error().to_debug_string();
    // Besides its kind, each of these errors must carry the underlying cause.
    EXPECT_NE(info.error().source(), nullptr);
  }

  // A file that is not there is an input error, whereas the empty file above exists and fails as
  // bad GPX.
  const Result<GpxInfo> missing = read_gpx(directory / "missing.gpx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(Rfc3339Test, ParsesToUtcWallClock) {
  struct Valid {
    std::string_view text;
    DateTime expected;
  };

  // Offsets are subtracted and may change the date: 01:30:15+05:45 is 19:45:15 on the day before,
  // and 22:30:15-03:30 is 02:00:15 on the day after. A tenth fractional digit is cut off, not
  // rounded, so .1234567899 stays at 123456789 ns. Second 60 rolls over into the next minute, here
  // into a new year, and a date past the range is clamped to its end.
  const Valid valid[] = {
      {"2023-05-12T14:30:15Z", at(2023y / May / 12, 14h + 30min + 15s)},
      {"2023-05-12t14:30:15z", at(2023y / May / 12, 14h + 30min + 15s)},
      {"2023-05-12 14:30:15Z", at(2023y / May / 12, 14h + 30min + 15s)},
      {"2023-05-12T14:30:15.5Z", at(2023y / May / 12, 14h + 30min + 15s + 500ms)},
      {"2023-05-12T14:30:15.123456789Z", at(2023y / May / 12, 14h + 30min + 15s + 123456789ns)},
      {"2023-05-12T14:30:15.1234567899Z", at(2023y / May / 12, 14h + 30min + 15s + 123456789ns)},
      {"2023-05-12T14:30:15+02:00", at(2023y / May / 12, 12h + 30min + 15s)},
      {"2023-05-12T01:30:15+05:45", at(2023y / May / 11, 19h + 45min + 15s)},
      {"2023-05-12T22:30:15-03:30", at(2023y / May / 13, 2h + 15s)},
      {"2023-05-12T14:30:15-00:00", at(2023y / May / 12, 14h + 30min + 15s)},
      {"2024-02-29T00:00:00Z", at(2024y / February / 29, 0s)},
      {"2016-12-31T23:59:60Z", at(2017y / January / 1, 0s)},
      {"1969-12-31T23:59:59.75Z", at(1969y / December / 31, 23h + 59min + 59s + 750ms)},
      {"9999-12-31T23:59:59Z", DateTime::max()},
  };
  for (const Valid& test : valid) {
    SCOPED_TRACE(test.text);
    // The parser returns an optional, and an empty one equals no time, so a refused text fails
    // here without a separate check.
    EXPECT_EQ(parse_rfc3339(test.text), test.expected);
  }
}

// Nearly each text is one step away from a valid one: second 61 where 60 is accepted, an offset
// without its colon, a day the month lacks. The trailing space must be refused as well, so the
// line breaks around a time in a GPX file have to be removed before the text gets here.
TEST(Rfc3339Test, RejectsWhatIsNotRfc3339) {
  constexpr std::string_view kInvalid[] = {
      "",
      "2023-05-12",
      "2023-05-12T14:30:15",
      "2023-05-12T14:30Z",
      "2023-05-12T14:30:15+0200",
      "2023-05-12T14:30:15+02",
      "2023-05-12T14:30:15.Z",
      "2023-05-12T14:30:15ZZ",
      "2023-05-12T14:30:15Z ",
      "2023-5-12T14:30:15Z",
      "2023/05/12T14:30:15Z",
      "2023-05-12_14:30:15Z",
      "2023-02-29T14:30:15Z",
      "2023-04-31T14:30:15Z",
      "2023-13-01T14:30:15Z",
      "2023-00-01T14:30:15Z",
      "2023-05-12T24:00:00Z",
      "2023-05-12T14:60:15Z",
      "2023-05-12T14:30:61Z",
      "2023-05-12T14:30:15+24:00",
      "2023-05-12T14:30:15+02:60",
      "+2023-05-12T14:30:15Z",
      "2023-05-12T14:30:1\xD9\xA1Z",
  };
  for (const std::string_view text : kInvalid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339(text), std::nullopt);
  }
}

}  // namespace
}  // namespace plimo
