#include "places/zone_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace plimo {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

std::string big_endian(std::uint64_t value, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[size - 1 - i] = static_cast<char>(value >> (8 * i) & 0xFFU);
  }
  return bytes;
}

struct Change {
  std::int64_t at;
  std::uint8_t type;
};

struct Type {
  std::int32_t offset;
  bool daylight;
};

// One header and data block of a zone file, with times of `time_size` bytes.
std::string block(char version, std::size_t time_size, const std::vector<Change>& changes,
                  const std::vector<Type>& types, std::uint32_t leap_seconds = 0) {
  std::string out = "TZif"s + version + std::string(15, '\0');
  for (const std::uint64_t count :
       {std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{leap_seconds},
        std::uint64_t{changes.size()}, std::uint64_t{types.size()}, std::uint64_t{4}}) {
    out += big_endian(count, 4);
  }
  for (const Change& change : changes) {
    out += big_endian(static_cast<std::uint64_t>(change.at), time_size);
  }
  for (const Change& change : changes) out += static_cast<char>(change.type);
  for (const Type& type : types) {
    out += big_endian(static_cast<std::uint32_t>(type.offset), 4) +
           static_cast<char>(type.daylight ? 1 : 0) + '\0';
  }
  out += "ABC\0"s;
  out += std::string(leap_seconds * (time_size + 4), '\0');
  return out;
}

// A version 2 file: a 32-bit block that readers of 64-bit times pass over, then the 64-bit one,
// and the footer with its TZ string (an empty one states no rule).
std::string version_two(const std::vector<Change>& changes, const std::vector<Type>& types,
                        const std::string& footer = "") {
  return block('2', 4, {}, {{999, false}}) + block('2', 8, changes, types) + "\n" + footer + "\n";
}

constexpr std::int64_t kSummer2020 = 1585443600;  // 2020-03-29 01:00:00 UTC
constexpr std::int64_t kWinter2020 = 1603587600;  // 2020-10-25 01:00:00 UTC
constexpr std::int64_t kSummer2040 = 2224756800;  // 2040-07-01 12:00:00 UTC

TEST(ZoneRulesTest, OffsetsOfZoneFiles) {
  const std::vector<Type> paris = {{561, false}, {7200, true}, {3600, false}};
  const std::vector<Change> year = {{-2486592561, 2}, {kSummer2020, 1}, {kWinter2020, 2}};
  const std::vector<Change> year_32 = {{-2000000000, 2}, {kSummer2020, 1}, {kWinter2020, 2}};

  struct Case {
    const char* name;
    std::string file;
    std::int64_t instant;
    std::int32_t offset;
  };

  const Case cases[] = {
      {"64-bit block, before the first change", version_two(year, paris), -2486592562, 561},
      {"64-bit block, at the first change", version_two(year, paris), -2486592561, 3600},
      {"64-bit block, a second before summer time", version_two(year, paris), kSummer2020 - 1,
       3600},
      {"64-bit block, at summer time", version_two(year, paris), kSummer2020, 7200},
      {"64-bit block, after the last change", version_two(year, paris), kWinter2020 + 1'000'000'000,
       3600},
      {"version 1, 32-bit times", block('\0', 4, year_32, paris), kSummer2020 + 10, 7200},
      {"version 1, before its first change", block('\0', 4, year_32, paris), -2000000001, 561},
      // Before the first change: the first standard time, even when a daylight one comes first.
      {"daylight type first", version_two({{0, 0}}, {{7200, true}, {3600, false}}), -5, 3600},
      {"no changes", version_two({}, {{-7200, false}}), kSummer2020, -7200},
      // The footer's rule takes over after the last change, and for a file without changes.
      {"after the last change, by the footer",
       version_two(year, paris, "CET-1CEST,M3.5.0,M10.5.0/3"), kSummer2040, 7200},
      {"at the last change, by the change", version_two(year, paris, "XXX-3"), kWinter2020, 3600},
      {"no changes, by the footer", version_two({}, {{-7200, false}}, "<-02>2"), kSummer2020,
       -7200},
      {"no changes, summer time by the footer", version_two({}, {{0, false}}, "AAA0BBB,J1,J365"),
       kSummer2020, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rules = ZoneRules::parse(c.file);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->offset_at(sys_seconds(seconds(c.instant))), seconds(c.offset));
  }
}

TEST(ZoneRulesTest, DamagedFilesAreNoZones) {
  const std::vector<Type> types = {{3600, false}};
  const std::string good = version_two({{0, 0}}, types);
  ASSERT_TRUE(ZoneRules::parse(good));

  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"another format", "TZjf" + good.substr(4)},
      {"cut in the header", good.substr(0, 30)},
      {"cut in the first block", good.substr(0, 50)},
      {"cut in the second block", good.substr(0, good.size() - 12)},
      {"a change to a type that does not exist", version_two({{0, 3}}, types)},
      {"changes out of order", version_two({{10, 0}, {5, 0}}, types)},
      {"no types", version_two({}, {})},
      {"leap seconds", block('2', 4, {}, types) + block('2', 8, {}, types, 2)},
  };

  for (const auto& c : cases) {
    EXPECT_FALSE(ZoneRules::parse(c.file)) << c.name;
  }
}

TEST(ZoneRulesTest, SystemZonesByName) {
  const auto paris = ZoneRules::load("Europe/Paris");
  ASSERT_TRUE(paris);
  EXPECT_EQ(paris->offset_at(sys_seconds(seconds(kSummer2020))), hours(2));
  EXPECT_EQ(paris->offset_at(sys_seconds(seconds(kWinter2020))), hours(1));
  // After 2037, the last change the system's files list.
  EXPECT_EQ(paris->offset_at(sys_seconds(seconds(kSummer2040))), hours(2));
  const auto kathmandu = ZoneRules::load("Asia/Kathmandu");
  ASSERT_TRUE(kathmandu);
  EXPECT_EQ(kathmandu->offset_at(sys_seconds(seconds(kSummer2020))), hours(5) + minutes(45));
  // Names that are no relative paths of plain components never reach the file system.
  for (const char* name : {"", "/etc/passwd", "../../../etc/passwd", "Europe/../../etc/passwd",
                           "Europe//Paris", "Europe/Paris/", "./Europe/Paris", "Nowhere/City"}) {
    EXPECT_FALSE(ZoneRules::load(name)) << name;
  }
}

// Zones of our own for the system's zone compiler: summer time by European rules, in the
// southern hemisphere, at negative local times, on a Thursday at 26:00 (what "the Friday on or
// after the 23rd at 2:00" becomes in a TZ string), by half an hour, and a fixed offset.
constexpr std::string_view kZoneSource =
    R"(Rule	Eu	1981	max	-	Mar	lastSun	1:00u	1:00	S
Rule	Eu	1981	max	-	Oct	lastSun	1:00u	0	-
Zone	Test/Europe	1:00	Eu	CE%sT
Rule	Au	2008	max	-	Apr	Sun>=1	3:00s	0	-
Rule	Au	2008	max	-	Oct	Sun>=1	2:00s	1:00	D
Zone	Test/South	10:00	-	AEST	2008 Jan 1
			10:00	Au	AE%sT
Zone	Test/Negative	-2:00	Eu	-02/-01
Rule	Zion	2013	max	-	Mar	Fri>=23	2:00	1:00	D
Rule	Zion	2013	max	-	Oct	lastSun	2:00	0	S
Zone	Test/Late	2:00	Zion	I%sT
Rule	Half	2008	max	-	Apr	Sun>=1	2:00	0	-
Rule	Half	2008	max	-	Oct	Sun>=1	2:00	0:30	-
Zone	Test/Half	10:30	Half	+1030/+11
Zone	Test/Fixed	5:30	-	IST
)";

constexpr std::int64_t utc(sys_days day, seconds time = {}) {
  return (day + time).time_since_epoch().count();
}

// The zone files the system's compiler makes of `kZoneSource`, with every change up to 2037
// ("fat") and with the fewest ("slim"), which leave the rest to the footer.
class CompiledZonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debian keeps the compiler in /usr/sbin, which a user's search path may not hold.
    std::string zic = "zic";
    if (!test::has_program(zic)) zic = "/usr/sbin/zic";
    if (!std::filesystem::exists(zic) && !test::has_program("zic")) {
      GTEST_SKIP() << "zic is needed";
    }
    test::write_file(directory_ / "zones", kZoneSource);
    for (const char* size : {"fat", "slim"}) {
      const auto made =
          test::run_process({"timeout", "60", zic, "-b", size, "-d", (directory_ / size).native(),
                             (directory_ / "zones").native()});
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }

  // The compiled file `name` ("slim/Test/Europe"), with its footer replaced by `footer` when one
  // is given.
  [[nodiscard]] std::string file(std::string_view name,
                                 const std::optional<std::string>& footer = {}) const {
    std::string bytes = test::read_file(directory_ / name);
    if (!footer) return bytes;
    const std::size_t start = bytes.rfind('\n', bytes.size() - 2);
    return bytes.substr(0, start + 1) + *footer + "\n";
  }

  test::TempDir directory_;
};

// The offset the C library gives at `instant` in the zone of the file `path`.
long c_library_offset(const std::filesystem::path& path, std::int64_t instant) {
  setenv("TZ", (":" + path.native()).c_str(), 1);
  tzset();
  const std::time_t time = instant;
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return -1;
  unsetenv("TZ");
  tzset();
  return local.tm_gmtoff;
}

TEST_F(CompiledZonesTest, SummerTimeAfterTheLastChange) {
  constexpr sys_days kNewYearsDay = 2040y / January / 1;
  constexpr sys_days kJanuary15 = 2040y / January / 15;
  constexpr sys_days kJuly1 = 2040y / July / 1;

  struct Case {
    const char* name;
    const char* file;  // compiled file, by size and zone name
    std::int64_t instant;
    std::int32_t offset;
    std::optional<std::string> footer = {};  // in place of the compiled one
    // The C library takes New Year's night for winter time in a zone on summer time all year:
    // it looks for the changes of the instant's year only, and that summer time starts at 5:00.
    bool c_library_agrees = true;
  };

  // Rules for the footer of a file whose one change is in 1981 (the C library reads no footer
  // in a file without changes).
  const std::string always = "EST5EDT,0/0,J365/25";
  const std::string winter = "IST-1GMT0,M10.5.0,M3.5.0/1";
  const std::string julian = "AAA0BBB,J60/0,J300/0";
  const std::string day_of_year = "AAA0BBB,59/0,300/0";
  const std::string far = "<-03>3<-02>,M3.2.0/-50,M11.1.0/150";
  const std::string seconds_offset = "<+0130>-1:30<+0245>-2:45:30,M3.5.0,M10.5.0";
  const char* const slim = "slim/Test/Europe";

  const Case cases[] = {
      {"summer 2040", "fat/Test/Europe", utc(kJuly1), 7200},
      {"winter 2040", "fat/Test/Europe", utc(kJanuary15), 3600},
      {"a second before summer time", "fat/Test/Europe", utc(2040y / March / 25, 1h) - 1, 3600},
      {"the start of summer time", "fat/Test/Europe", utc(2040y / March / 25, 1h), 7200},
      {"a second before its end", "fat/Test/Europe", utc(2040y / October / 28, 1h) - 1, 7200},
      {"the end of summer time", "fat/Test/Europe", utc(2040y / October / 28, 1h), 3600},
      {"summer 2399", "fat/Test/Europe", utc(2399y / July / 1), 7200},
      {"summer 2400, the next 400 years", "fat/Test/Europe", utc(2400y / July / 1), 7200},
      // The slim file stops at the first change, in 1981.
      {"slim, summer 2026", slim, utc(2026y / July / 1), 7200},
      {"slim, winter 2026", slim, utc(2026y / January / 15), 3600},
      {"slim, summer 2040", slim, utc(kJuly1), 7200},
      {"southern summer", "fat/Test/South", utc(kJanuary15), 39600},
      {"southern winter", "fat/Test/South", utc(kJuly1), 36000},
      {"southern, the end of summer time", "slim/Test/South", utc(2040y / March / 31, 17h), 36000},
      {"southern, a second before it", "slim/Test/South", utc(2040y / March / 31, 17h) - 1, 39600},
      {"southern, the start of summer time", "slim/Test/South", utc(2040y / October / 6, 16h),
       39600},
      // "M3.5.0/-1": 23:00 on the Saturday before the last Sunday of March.
      {"a negative time", "slim/Test/Negative", utc(2040y / March / 25, 1h), -3600},
      {"a second before a negative time", "slim/Test/Negative", utc(2040y / March / 25, 1h) - 1,
       -7200},
      // "M3.4.4/26": the Thursday of the fourth week at 26:00, the Friday after it at 2:00.
      {"a time past the day", "slim/Test/Late", utc(2040y / March / 23), 10800},
      {"a second before a time past the day", "slim/Test/Late", utc(2040y / March / 23) - 1, 7200},
      {"a time past the day, in a month from a Friday", "fat/Test/Late", utc(2041y / March / 29),
       10800},
      {"half an hour of summer time", "slim/Test/Half", utc(kJanuary15), 39600},
      {"half an hour of winter time", "slim/Test/Half", utc(kJuly1), 37800},
      // A fixed offset has no changes in a slim file: the footer gives every offset.
      {"a fixed offset", "slim/Test/Fixed", utc(kJuly1), 19800},
      {"a fixed offset long ago", "slim/Test/Fixed", utc(1900y / January / 1), 19800},
      {"summer time all year, on New Year's night", slim, utc(kNewYearsDay, 2h), -14400, always,
       false},
      {"summer time all year, in summer", slim, utc(kJuly1), -14400, always},
      {"summer time all year, on the last night", slim, utc(2040y / December / 31, 23h), -14400,
       always},
      {"summer time in winter, in summer", slim, utc(kJuly1), 3600, winter},
      {"summer time in winter, in winter", slim, utc(kJanuary15), 0, winter},
      // Days that never count 29 February (J60 is 1 March) and days that do (59 is 29 February
      // in a leap year).
      {"a Julian day, before it", slim, utc(2040y / February / 29, 12h), 0, julian},
      {"a Julian day in a leap year", slim, utc(2040y / March / 1), 3600, julian},
      {"a day of the year, before it", slim, utc(2040y / February / 28, 23h), 0, day_of_year},
      {"a day of the year in a leap year", slim, utc(2040y / February / 29), 3600, day_of_year},
      // -50 hours from the second Sunday of March, 150 hours from the first Sunday of November.
      {"times days away, a second before the start", slim, utc(2040y / March / 9, 1h) - 1, -10800,
       far},
      {"times days away, the start", slim, utc(2040y / March / 9, 1h), -7200, far},
      {"times days away, a second before the end", slim, utc(2040y / November / 10, 8h) - 1, -7200,
       far},
      {"times days away, the end", slim, utc(2040y / November / 10, 8h), -10800, far},
      {"a summer offset of its own, with seconds", slim, utc(kJuly1), 9930, seconds_offset},
  };

  test::TempDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = file(c.file, c.footer);
    const auto rules = ZoneRules::parse(bytes);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->offset_at(sys_seconds(seconds(c.instant))), seconds(c.offset));
    // The C library reads the same file to the same offset.
    test::write_file(scratch / "zone", bytes);
    if (c.c_library_agrees) {
      EXPECT_EQ(c_library_offset(scratch / "zone", c.instant), c.offset);
    }
  }
}

// A footer that is no rule leaves the offset of the last change after it, and costs the file
// none of its changes. The fat file's last change is the end of summer time in 2037.
TEST_F(CompiledZonesTest, FootersThatAreNoRulesKeepTheLastOffset) {
  const std::int64_t summer_2040 = utc(2040y / July / 1);
  const std::int64_t summer_2030 = utc(2030y / July / 1);
  const std::string compiled = file("fat/Test/Europe");
  const std::string data = compiled.substr(0, compiled.rfind('\n', compiled.size() - 2));

  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", data + "\n\n"},
      {"no footer", data},
      {"no closing newline", data + "\nCET-1CEST,M3.5.0,M10.5.0/3"},
      {"no opening newline", data + "CET-1CEST,M3.5.0,M10.5.0/3\n"},
      {"summer time without its days", data + "\nCET-1CEST\n"},
      {"summer time with an offset, without its days", data + "\nCET-1CEST-2\n"},
      {"one day only", data + "\nCET-1CEST,M3.5.0\n"},
      {"month 13", data + "\nCET-1CEST,M13.5.0,M10.5.0/3\n"},
      {"month 0", data + "\nCET-1CEST,M0.5.0,M10.5.0/3\n"},
      {"week 6", data + "\nCET-1CEST,M3.6.0,M10.5.0/3\n"},
      {"weekday 7", data + "\nCET-1CEST,M3.5.7,M10.5.0/3\n"},
      {"a month without its week", data + "\nCET-1CEST,M3,M10.5.0/3\n"},
      {"Julian day 0", data + "\nCET-1CEST,J0,J300\n"},
      {"Julian day 366", data + "\nCET-1CEST,J366,J300\n"},
      {"day 366", data + "\nCET-1CEST,366,300\n"},
      {"a time of 168 hours", data + "\nCET-1CEST,M3.5.0,M10.5.0/168\n"},
      {"60 minutes", data + "\nCET-1CEST,M3.5.0/1:60,M10.5.0/3\n"},
      {"an offset of 25 hours", data + "\nCET-25CEST,M3.5.0,M10.5.0/3\n"},
      {"no offset", data + "\nCET\n"},
      {"a name of two letters", data + "\nCE-1\n"},
      {"a name with a digit", data + "\nCE1T-1\n"},
      {"a quoted name not closed", data + "\n<+01-1\n"},
      {"a quoted name of two characters", data + "\n<+1>-1\n"},
      {"a quoted name with a space", data + "\n<+0 1>-1\n"},
      {"more after the rule", data + "\nCET-1CEST,M3.5.0,M10.5.0/3x\n"},
      {"digits without end", data + "\nCET-99999999999999999999\n"},
      {"a long name", data + "\n<" + std::string(300, 'A') + ">-1\n"},
      {"a second footer line", data + "\n\nCET-1CEST,M3.5.0,M10.5.0/3\n"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rules = ZoneRules::parse(c.file);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->offset_at(sys_seconds(seconds(summer_2040))), seconds(3600));
    EXPECT_EQ(rules->offset_at(sys_seconds(seconds(summer_2030))), seconds(7200));
  }
}

// Every zone of our own and of the system gives, from 2037 on and up to years far away, the
// offsets the C library reads in the same files.
TEST_F(CompiledZonesTest, OffsetsAgreeWithTheCLibraryAfter2037) {
  std::vector<std::filesystem::path> files;
  for (const char* size : {"fat", "slim"}) {
    for (const auto& entry : std::filesystem::directory_iterator(directory_ / size / "Test")) {
      files.push_back(entry.path());
    }
  }
  const std::filesystem::path system = "/usr/share/zoneinfo";
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(system, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The "right/" zones count leap seconds, which the reader refuses; "posix/" repeats the rest.
    const auto name = it->path().filename();
    if (it->is_directory() && (name == "right" || name == "posix")) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() &&
               ZoneRules::load(it->path().lexically_relative(system).native())) {
      files.push_back(it->path());
    }
  }
  ASSERT_GT(files.size(), 400U);

  // Every month of two years, and instants centuries away. One zone of each footer with summer
  // time (after 2037 the footer alone gives the offsets) also every 1 hour 59 minutes through a
  // year, which meets every change within two hours of it.
  std::vector<std::int64_t> instants;
  for (const sys_days day : {sys_days(2100y / July / 1), sys_days(2399y / December / 31),
                             sys_days(2400y / March / 1), sys_days(9999y / July / 1)}) {
    instants.push_back(utc(day, 12h));
  }
  for (const std::int64_t far : {std::int64_t{1} << 40, std::int64_t{1} << 44}) {
    instants.push_back(far);
  }
  for (std::int64_t at = utc(2037y / December / 1); at < utc(2040y / January / 1);
       at += std::int64_t{31} * 86400) {
    instants.push_back(at);
  }
  std::vector<std::int64_t> dense;
  for (std::int64_t at = utc(2037y / December / 1); at < utc(2039y / January / 1); at += 7140) {
    dense.push_back(at);
  }

  std::set<std::string> footers;
  for (const auto& path : files) {
    const std::string bytes = test::read_file(path);
    const auto rules = ZoneRules::parse(bytes);
    ASSERT_TRUE(rules) << path;
    const std::string footer = bytes.substr(bytes.rfind('\n', bytes.size() - 2));
    const bool summer_time = footer.find(',') != std::string::npos;
    const bool first_of_its_footer = footers.insert(footer).second;
    setenv("TZ", (":" + path.native()).c_str(), 1);
    tzset();
    int differences = 0;
    for (const auto* list : {&instants, &dense}) {
      if (list == &dense && !(summer_time && first_of_its_footer)) continue;
      for (const std::int64_t instant : *list) {
        const std::time_t time = instant;
        std::tm local{};
        ASSERT_NE(localtime_r(&time, &local), nullptr);
        const auto offset = rules->offset_at(sys_seconds(seconds(instant))).count();
        if (offset != local.tm_gmtoff && ++differences <= 3) {
          ADD_FAILURE() << path << " at " << instant << ": " << offset << " against "
                        << local.tm_gmtoff;
        }
      }
    }
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace plimo
