#include "places/zone_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/bytes.hpp"
#include "platform/regular_file.hpp"

namespace plimo {
namespace {

// Where Debian, like most systems, keeps its compiled zone files.
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo";
// The largest zone file read; the largest the tz database compiles is a few KiB.
constexpr std::uint64_t kMaxZoneFile = 256 * 1024;
constexpr std::size_t kHeaderSize = 44;

std::int64_t signed_at(std::string_view bytes, std::size_t at, std::size_t size) {
  const std::uint64_t value = big_endian(bytes, at, size);
  const unsigned shift = static_cast<unsigned>(64 - 8 * size);
  return static_cast<std::int64_t>(value << shift) >> shift;
}

// The counts of a TZif header: UT/local indicators, standard/wall indicators, leap seconds,
// transitions, local time types, abbreviation characters.
struct Counts {
  std::uint64_t ut_indicators;
  std::uint64_t standard_indicators;
  std::uint64_t leap_seconds;
  std::uint64_t transitions;
  std::uint64_t types;
  std::uint64_t characters;

  // The length of the data block after the header, with times of `time_size` bytes.
  [[nodiscard]] std::uint64_t data_length(std::size_t time_size) const {
    return transitions * time_size + transitions + types * 6 + characters +
           leap_seconds * (time_size + 4) + standard_indicators + ut_indicators;
  }
};

std::optional<Counts> header_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() < kHeaderSize || bytes.size() - kHeaderSize < at ||
      bytes.substr(at, 4) != "TZif") {
    return std::nullopt;
  }
  const auto count = [&](std::size_t index) { return big_endian(bytes, at + 20 + 4 * index, 4); };
  return Counts{count(0), count(1), count(2), count(3), count(4), count(5)};
}

// The longest TZ string a footer is read with; those zic writes have a few dozen characters.
constexpr std::size_t kMaxFooter = 255;
constexpr std::int64_t kDay = 86400;
constexpr std::int32_t kHour = 3600;

// Reads a TZ string from its start to its end, each step taking what it knows and refusing
// anything else; every number is bounded in digits and value.
class TzReader {
 public:
  explicit TzReader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const { return at_ == text_.size(); }

  bool take(char wanted) {
    if (at_ == text_.size() || text_[at_] != wanted) return false;
    ++at_;
    return true;
  }

  // A zone abbreviation: three or more letters, or three or more letters, digits, "+" and "-"
  // between "<" and ">".
  bool name() {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto is_quoted = [&](char c) {
      return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-';
    };
    const bool quoted = take('<');
    const std::size_t start = at_;
    while (at_ < text_.size() && (quoted ? is_quoted(text_[at_]) : is_letter(text_[at_]))) ++at_;
    const std::size_t length = at_ - start;
    return length >= 3 && (!quoted || take('>'));
  }

  // A number of 1 to `digits` digits, no more than `most`.
  std::optional<std::int32_t> number(std::size_t digits, std::int32_t most) {
    const std::size_t start = at_;
    std::int32_t value = 0;
    while (at_ < text_.size() && at_ - start < digits && text_[at_] >= '0' && text_[at_] <= '9') {
      value = value * 10 + (text_[at_] - '0');
      ++at_;
    }
    if (at_ == start || value > most) return std::nullopt;
    return value;
  }

  // "[+-]hh[:mm[:ss]]" in seconds, hours no more than `most_hours`.
  std::optional<std::int32_t> duration(std::int32_t most_hours) {
    const bool negative = take('-');
    if (!negative) take('+');
    const auto hours = number(3, most_hours);
    if (!hours) return std::nullopt;
    std::int32_t seconds = *hours * kHour;
    for (const std::int32_t unit : {60, 1}) {
      if (!take(':')) break;
      const auto part = number(2, 59);
      if (!part) return std::nullopt;
      seconds += *part * unit;
    }
    return negative ? -seconds : seconds;
  }

  // A day of the rule with its optional "/time", 02:00 when none is given.
  std::optional<ZoneYearlyRule::Day> day() {
    using Form = ZoneYearlyRule::Day::Form;
    ZoneYearlyRule::Day day;
    if (take('J')) {
      const auto number_of_day = number(3, 365);
      if (!number_of_day || *number_of_day < 1) return std::nullopt;
      day.form = Form::Julian;
      day.number = static_cast<std::uint16_t>(*number_of_day);
    } else if (take('M')) {
      const auto month = number(2, 12);
      const auto week = take('.') ? number(1, 5) : std::nullopt;
      const auto weekday = take('.') ? number(1, 6) : std::nullopt;
      if (!month || *month < 1 || !week || *week < 1 || !weekday) return std::nullopt;
      day.form = Form::MonthWeekDay;
      day.month = static_cast<std::uint8_t>(*month);
      day.week = static_cast<std::uint8_t>(*week);
      day.weekday = static_cast<std::uint8_t>(*weekday);
    } else {
      const auto number_of_day = number(3, 365);
      if (!number_of_day) return std::nullopt;
      day.form = Form::DayOfYear;
      day.number = static_cast<std::uint16_t>(*number_of_day);
    }
    day.time = 2 * kHour;
    if (take('/')) {
      // RFC 8536 lets the time run from -167 to 167 hours, for days the POSIX forms cannot name
      // ("the Thursday before the last Friday, at 26:00").
      const auto time = duration(167);
      if (!time) return std::nullopt;
      day.time = *time;
    }
    return day;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The rule of a footer's TZ string: "std offset [dst [offset] ,start[/time],end[/time]]". POSIX
// offsets count hours west of UTC; the rule keeps them east. Summer time without its days is
// refused: POSIX leaves those days to each system.
std::optional<ZoneYearlyRule> parse_yearly_rule(std::string_view text) {
  if (text.size() > kMaxFooter) return std::nullopt;
  TzReader reader(text);
  ZoneYearlyRule rule;
  if (!reader.name()) return std::nullopt;
  const auto standard = reader.duration(24);
  if (!standard) return std::nullopt;
  rule.standard = -*standard;
  if (reader.at_end()) return rule;
  if (!reader.name()) return std::nullopt;
  rule.daylight = rule.standard + kHour;
  if (!reader.take(',')) {
    const auto daylight = reader.duration(24);
    if (!daylight) return std::nullopt;
    rule.daylight = -*daylight;
    if (!reader.take(',')) return std::nullopt;
  }
  const auto start = reader.day();
  if (!start || !reader.take(',')) return std::nullopt;
  const auto end = reader.day();
  if (!end || !reader.at_end()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The days from 1970-01-01 to the day of `year` the rule names.
std::int64_t day_of(const ZoneYearlyRule::Day& day, int year) {
  using namespace std::chrono;
  using Form = ZoneYearlyRule::Day::Form;
  const std::int64_t new_year =
      sys_days(std::chrono::year(year) / January / 1).time_since_epoch().count();
  switch (day.form) {
    case Form::Julian:
      // 29 February is never counted: day 60 is always 1 March.
      return new_year + day.number - 1 + (is_leap_year(year) && day.number >= 60 ? 1 : 0);
    case Form::DayOfYear:
      return new_year + day.number;
    case Form::MonthWeekDay: {
      const auto month_of_year = std::chrono::year(year) / month(day.month);
      const weekday wanted(day.weekday);
      const sys_days found = day.week == 5 ? sys_days(month_of_year / wanted[last])
                                           : sys_days(month_of_year / wanted[day.week]);
      return found.time_since_epoch().count();
    }
  }
  return new_year;
}

// The offset a yearly rule gives at `instant`. Each year has a start and an end of summer time,
// instants in UTC reached from the local times before them; summer time runs from start to end,
// or, when the end comes first (the southern hemisphere), outside the span from end to start. A
// year in which summer time would last a year or more, or not at all, has no changes and keeps
// summer time, as the "EST5EDT,0/0,J365/25" of a zone on summer time all year asks.
std::int32_t yearly_offset_at(const ZoneYearlyRule& rule, std::int64_t instant) {
  if (!rule.daylight) return rule.standard;
  // The rules repeat every 400 years, which are a whole number of weeks: the instant is moved
  // into the 400 years from 1970, where the calendar has no bounds to reach.
  constexpr std::int64_t kCycle = 146097 * kDay;
  const std::int64_t within = (instant % kCycle + kCycle) % kCycle;
  using namespace std::chrono;
  const int year =
      static_cast<int>(year_month_day(floor<days>(sys_seconds(seconds(within)))).year());

  // The changes of the year before, this year and the next: one year's end may fall in the next
  // year, and another year's start in the one before, when their times run past a day.
  struct Change {
    std::int64_t at;
    bool daylight;
  };

  std::array<Change, 6> changes{};
  std::size_t count = 0;
  for (int each = year - 1; each <= year + 1; ++each) {
    const std::int64_t start = day_of(rule.start, each) * kDay + rule.start.time - rule.standard;
    const std::int64_t end = day_of(rule.end, each) * kDay + rule.end.time - *rule.daylight;
    const std::int64_t length = (is_leap_year(each) ? 366 : 365) * kDay;
    if (end < start) {
      changes[count++] = {end, false};
      changes[count++] = {start, true};
    } else if (start < end && end - start < length) {
      changes[count++] = {start, true};
      changes[count++] = {end, false};
    }
  }
  // The last change at or before the instant; before the first one, the time that change ends.
  bool daylight = count == 0 || !changes[0].daylight;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < count; ++i) {
    if (changes[i].at <= within && changes[i].at >= latest) {
      latest = changes[i].at;
      daylight = changes[i].daylight;
    }
  }
  return daylight ? *rule.daylight : rule.standard;
}

}  // namespace

std::optional<ZoneRules> ZoneRules::load(std::string_view name) {
  // A name is a relative path of plain components: it must not lead out of the directory.
  if (name.empty() || name.front() == '/' || name.size() > 255) return std::nullopt;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  const auto content =
      read_regular_file(std::string(kZoneDirectory) + "/" + std::string(name), kMaxZoneFile);
  if (!content) return std::nullopt;
  return parse(std::string_view(content->data(), content->size()));
}

std::optional<ZoneRules> ZoneRules::parse(std::string_view bytes) {
  const auto first = header_at(bytes, 0);
  if (!first) return std::nullopt;
  // Version 1 files hold 32-bit times only; later ones repeat the data with 64-bit times after
  // the first block, and those are read.
  const bool version_one = bytes[4] == '\0';
  std::size_t at = kHeaderSize;
  Counts counts = *first;
  std::size_t time_size = 4;
  if (!version_one) {
    const std::uint64_t skipped = first->data_length(4);
    if (skipped > bytes.size() - at) return std::nullopt;
    const auto second = header_at(bytes, at + static_cast<std::size_t>(skipped));
    if (!second) return std::nullopt;
    counts = *second;
    at += static_cast<std::size_t>(skipped) + kHeaderSize;
    time_size = 8;
  }
  constexpr std::uint64_t kMaxCount = 1U << 16U;
  if (counts.leap_seconds != 0 || counts.types == 0 || counts.types > 256 ||
      counts.transitions > kMaxCount || counts.characters > kMaxCount ||
      counts.ut_indicators > kMaxCount || counts.standard_indicators > kMaxCount ||
      counts.data_length(time_size) > bytes.size() - at) {
    return std::nullopt;
  }
  const std::size_t transitions = static_cast<std::size_t>(counts.transitions);
  const std::size_t types_at = at + transitions * (time_size + 1);
  const auto type_offset = [&](std::size_t type) {
    return static_cast<std::int32_t>(signed_at(bytes, types_at + 6 * type, 4));
  };
  const auto type_is_dst = [&](std::size_t type) { return bytes[types_at + 6 * type + 4] != '\0'; };

  ZoneRules rules;
  // Before the first change: the first standard time among the types, or the first type.
  std::size_t initial = 0;
  for (std::size_t type = 0; type < counts.types; ++type) {
    if (!type_is_dst(type)) {
      initial = type;
      break;
    }
  }
  rules.initial_ = type_offset(initial);
  rules.changes_.reserve(transitions);
  rules.offsets_.reserve(transitions);
  for (std::size_t i = 0; i < transitions; ++i) {
    const std::int64_t instant = signed_at(bytes, at + i * time_size, time_size);
    const std::size_t type = byte_at(bytes, at + transitions * time_size + i);
    if (type >= counts.types) return std::nullopt;
    if (!rules.changes_.empty() && instant < rules.changes_.back()) return std::nullopt;
    rules.changes_.push_back(instant);
    rules.offsets_.push_back(type_offset(type));
  }
  // The footer of a version 2 or later file: a TZ string between two newlines right after the
  // data. A footer that is missing, empty or no rule leaves the last change's offset in force.
  if (!version_one) {
    const std::string_view rest =
        bytes.substr(at + static_cast<std::size_t>(counts.data_length(time_size)), kMaxFooter + 2);
    const std::size_t close = rest.find('\n', 1);
    if (!rest.empty() && rest.front() == '\n' && close != std::string_view::npos) {
      rules.rule_ = parse_yearly_rule(rest.substr(1, close - 1));
    }
  }
  return rules;
}

std::chrono::seconds ZoneRules::offset_at(std::chrono::sys_seconds instant) const {
  const std::int64_t at = instant.time_since_epoch().count();
  if (rule_ && (changes_.empty() || at > changes_.back())) {
    return std::chrono::seconds(yearly_offset_at(*rule_, at));
  }
  const auto after = std::upper_bound(changes_.begin(), changes_.end(), at);
  if (after == changes_.begin()) return std::chrono::seconds(initial_);
  return std::chrono::seconds(offsets_[static_cast<std::size_t>(after - changes_.begin() - 1)]);
}

}  // namespace plimo
