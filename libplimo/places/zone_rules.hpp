#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plimo {

// The yearly rule of a zone file's footer, a POSIX TZ string with the extensions of RFC 8536
// ("CET-1CEST,M3.5.0,M10.5.0/3"): standard time, and summer time between two days of each year
// when there is one. Offsets are in seconds east of UTC.
struct ZoneYearlyRule {
  // The day of a year on which summer time begins or ends, and the local time of that day (in
  // the time that ends) at which it does: "Jn" (a day of 1..365, 29 February never counted),
  // "n" (a day of 0..365 counted from 0, 29 February counted), or "Mm.w.d" (weekday d, 0 being
  // Sunday, of week w of month m, week 5 being the last).
  struct Day {
    enum class Form : std::uint8_t { Julian, DayOfYear, MonthWeekDay };
    Form form = Form::MonthWeekDay;
    std::uint16_t number = 0;  // the day of the Julian and day-of-year forms
    std::uint8_t month = 0;
    std::uint8_t week = 0;
    std::uint8_t weekday = 0;
    std::int32_t time = 0;  // seconds after the local midnight, from -167 to 167 hours
  };

  std::int32_t standard = 0;
  std::optional<std::int32_t> daylight;
  Day start;
  Day end;
};

// The offsets from UTC of one time zone over time, as the system's compiled zone file states
// them (TZif, RFC 8536): each change of offset with the instant it takes effect, and the yearly
// rule of the file's footer (a POSIX TZ string such as "CET-1CEST,M3.5.0,M10.5.0/3") for every
// instant after the last change.
class ZoneRules {
 public:
  // The rules of the zone `name` ("Europe/Paris"), read from its file alone under the system's
  // zone directory; none when the name is no relative path of plain components, or when the file
  // cannot be read or is no zone file.
  [[nodiscard]] static std::optional<ZoneRules> load(std::string_view name);

  // The rules a zone file's bytes state; none when they are no zone file, are cut short, or hold
  // leap seconds (the "right/" zones, which no position is in).
  [[nodiscard]] static std::optional<ZoneRules> parse(std::string_view bytes);

  // The offset in force at `instant`: that of the last change at or before it. Before the first
  // change it is the zone's first standard time. After the last change (the files list the
  // changes up to 2037 at most, and "slim" ones stop where the yearly rule takes over) the
  // footer's rule gives it, as it does for a file without changes; a file without a footer, or
  // with one that is no rule, keeps the last change's offset.
  [[nodiscard]] std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const;

 private:
  ZoneRules() = default;

  std::vector<std::int64_t> changes_;   // ascending instants, in seconds since 1970
  std::vector<std::int32_t> offsets_;   // the offset each change brings, in seconds
  std::int32_t initial_ = 0;            // the offset before the first change
  std::optional<ZoneYearlyRule> rule_;  // the footer's rule, for instants after the last change
};

}  // namespace plimo
