#include "media/dates.hpp"

#include <re2/re2.h>

#include <charconv>
#include <map>
#include <mutex>
#include <string>

#include "places/timezone.hpp"
#include "places/zone_rules.hpp"
#include "platform/digits.hpp"

namespace plimo {
namespace {

const RE2& date_time_pattern() {
  static const RE2 pattern(R"(^(\d{4}).?(\d{2}).?(\d{2}) ?(\d{2}).?(\d{2}).?(\d{2}))");
  return pattern;
}

const RE2& date_pattern() {
  static const RE2 pattern(R"(^(\d{4}).?(\d{2}).?(\d{2}))");
  return pattern;
}

int to_int(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// A calendar date, none when it does not exist. Years before 100 are no dates either: a clock
// that was never set, or a two-digit year written with four digits, gives them, and no picture
// was taken then.
std::optional<std::chrono::year_month_day> valid_date(int year, int month, int day) {
  constexpr int kEarliestYear = 100;
  if (year < kEarliestYear) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// The length of the white-space character (Unicode's White_Space property) that `text` starts
// with, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0U) == 0x80U; };
  char32_t code = 0;
  std::size_t length = 0;
  if (first == 0xC2 && text.size() >= 2 && continuation(1)) {
    code = byte(1);
    length = 2;
  } else if (first >= 0xE1 && first <= 0xE3 && text.size() >= 3 && continuation(1) &&
             continuation(2)) {
    code = ((first & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
    length = 3;
  } else {
    return 0;
  }
  const bool space = code == 0x85 || code == 0xA0 || code == 0x1680 ||
                     (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
                     code == 0x202F || code == 0x205F || code == 0x3000;
  return space ? length : 0;
}

// Leading white space, then any run of '-', then white space again.
std::string trim_name(std::string_view name) {
  const auto skip_space = [&name] {
    while (const std::size_t length = leading_space_length(name)) name.remove_prefix(length);
  };
  skip_space();
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  skip_space();
  return std::string(name);
}

// The rules of a zone, read on first use from the system's file of that zone alone; none when
// the system has no such zone. They stay for the process.
const ZoneRules* zone_rules(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<ZoneRules>, std::less<>> zones;
  const std::lock_guard lock(mutex);
  auto found = zones.find(name);
  if (found == zones.end()) found = zones.emplace(std::string(name), ZoneRules::load(name)).first;
  return found->second ? &*found->second : nullptr;
}

}  // namespace

std::optional<DateTime> parse_exif_date_time(std::string_view text) {
  // Fields: year, month, day, hour, minute, second, with their separators.
  int values[6] = {};
  const char separators[6] = {':', ':', ' ', ':', ':', '\0'};
  std::size_t at = 0;
  for (int field = 0; field < 6; ++field) {
    const std::size_t start = at;
    const std::size_t most = field == 0 ? 4 : 2;
    while (at < text.size() && at - start < most && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start || (field == 0 && at - start != 4)) return std::nullopt;
    values[field] = to_int(text.substr(start, at - start));
    if (separators[field] == '\0') break;
    if (separators[field] == ' ') {
      if (at >= text.size() || text[at] != ' ') return std::nullopt;
      while (at < text.size() && text[at] == ' ') ++at;
    } else {
      if (at >= text.size() || text[at] != separators[field]) return std::nullopt;
      ++at;
    }
  }
  if (at != text.size()) return std::nullopt;
  const auto date = valid_date(values[0], values[1], values[2]);
  if (!date || values[3] > 23 || values[4] > 59 || values[5] > 59) return std::nullopt;
  return make_date_time(*date, std::chrono::hours(values[3]), std::chrono::minutes(values[4]),
                        std::chrono::seconds(values[5]));
}

std::optional<DateTime> parse_iso_date_time(std::string_view text) {
  // YYYY-MM-DD, then optionally "T" or " " and hh:mm, then optionally :ss and a fraction; a
  // zone after that is passed over: the wall-clock time as written is the date.
  const auto number = [&text](std::size_t at, std::size_t length) {
    return ascii_digits(text, at, length);
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto date = valid_date(*year, *month, *day);
  if (!date) return std::nullopt;
  if (text.size() == 10) return make_date_time(*date, {}, {}, {});
  const auto hour = number(11, 2);
  const auto minute = number(14, 2);
  if ((text[10] != 'T' && text[10] != ' ') || !hour || !minute || text[13] != ':' || *hour > 23 ||
      *minute > 59) {
    return std::nullopt;
  }
  std::size_t at = 16;
  int second = 0;
  if (at < text.size() && text[at] == ':') {
    const auto seconds = number(17, 2);
    if (!seconds || *seconds > 59) return std::nullopt;
    second = *seconds;
    at = 19;
    if (at < text.size() && text[at] == '.') {
      ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
  }
  const std::string_view zone = text.substr(at);
  const bool zone_ok = zone.empty() || zone == "Z" ||
                       ((zone[0] == '+' || zone[0] == '-') &&
                        (zone.size() == 6 || zone.size() == 5 || zone.size() == 3));
  if (!zone_ok) return std::nullopt;
  return make_date_time(*date, std::chrono::hours(*hour), std::chrono::minutes(*minute),
                        std::chrono::seconds(second));
}

NameDate date_from_name(std::string_view stem) {
  NameDate result{std::nullopt, std::string(stem)};
  const re2::StringPiece input(stem.data(), stem.size());
  re2::StringPiece groups[7];
  std::size_t matched = 0;
  if (date_time_pattern().Match(input, 0, input.size(), RE2::ANCHOR_START, groups, 7)) {
    const auto date = valid_date(to_int(groups[1]), to_int(groups[2]), to_int(groups[3]));
    const int hour = to_int(groups[4]);
    const int minute = to_int(groups[5]);
    const int second = to_int(groups[6]);
    if (!date || hour > 23 || minute > 59 || second > 59) return result;
    result.time = make_date_time(*date, std::chrono::hours(hour), std::chrono::minutes(minute),
                                 std::chrono::seconds(second));
    matched = groups[0].size();
  } else if (date_pattern().Match(input, 0, input.size(), RE2::ANCHOR_START, groups, 4)) {
    const auto date = valid_date(to_int(groups[1]), to_int(groups[2]), to_int(groups[3]));
    if (!date) return result;
    result.time = make_date_time(*date, {}, {}, {});
    matched = groups[0].size();
  } else {
    return result;
  }
  result.name = trim_name(stem.substr(matched));
  return result;
}

DateTime local_time_at(Point position, std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  const DateTime utc(instant.time_since_epoch());
  const auto zone_name = TZ_FINDER->zone_at(position.y, position.x);
  // A zone the system does not know keeps UTC.
  const ZoneRules* rules = zone_name ? zone_rules(*zone_name) : nullptr;
  if (rules == nullptr) return utc;
  const auto offset = rules->offset_at(std::chrono::time_point_cast<std::chrono::seconds>(instant));
  const auto offset_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(offset);
  std::int64_t total = 0;
  if (__builtin_add_overflow(to_nanoseconds(utc), offset_ns.count(), &total)) return utc;
  return from_nanoseconds(total);
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_creation_time(
    std::string_view text) {
  const std::optional<DateTime> time = parse_iso_date_time(text);
  if (!time) return std::nullopt;
  // The first instants of the Mac and Unix epochs are what a camera without a clock writes.
  using namespace std::chrono;
  constexpr DateTime kMac = make_date_time(1904y / January / 1, 0h, 0min, 0s);
  constexpr DateTime kUnix = make_date_time(1970y / January / 1, 0h, 0min, 0s);
  if (*time == kMac || *time == kUnix) return std::nullopt;
  return sys_time<nanoseconds>(time->time_since_epoch());
}

Result<DateTime> file_system_time(const struct statx& status) {
  const auto earlier = [](const statx_timestamp& left, const statx_timestamp& right) {
    return left.tv_sec < right.tv_sec ||
           (left.tv_sec == right.tv_sec && left.tv_nsec < right.tv_nsec);
  };
  statx_timestamp stamp = status.stx_mtime;
  if ((status.stx_mask & STATX_BTIME) != 0 && earlier(status.stx_btime, stamp)) {
    stamp = status.stx_btime;
  }
  // Times before 1970 (scanned prints, restored archives) are negative and kept as they are.
  return clamp_date_time(stamp.tv_sec, stamp.tv_nsec);
}

}  // namespace plimo
