#include "places/zone_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A version 2 file: a 32-bit block that readers of 64-bit times pass over, then the 64-bit one.
std::string version_two(const std::vector<Change>& changes, const std::vector<Type>& types) {
  return block('2', 4, {}, {{999, false}}) + block('2', 8, changes, types) + "\nABC0\n";
}

constexpr std::int64_t kSummer2020 = 1585443600;  // 2020-03-29 01:00:00 UTC
constexpr std::int64_t kWinter2020 = 1603587600;  // 2020-10-25 01:00:00 UTC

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
  const auto kathmandu = ZoneRules::load("Asia/Kathmandu");
  ASSERT_TRUE(kathmandu);
  EXPECT_EQ(kathmandu->offset_at(sys_seconds(seconds(kSummer2020))), hours(5) + minutes(45));
  // Names that are no relative paths of plain components never reach the file system.
  for (const char* name : {"", "/etc/passwd", "../../../etc/passwd", "Europe/../../etc/passwd",
                           "Europe//Paris", "Europe/Paris/", "./Europe/Paris", "Nowhere/City"}) {
    EXPECT_FALSE(ZoneRules::load(name)) << name;
  }
}

}  // namespace
}  // namespace plimo
