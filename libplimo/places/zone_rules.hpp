#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plimo {

// The offsets from UTC of one time zone over time, as the system's compiled zone file states
// them (TZif, RFC 8536): each change of offset with the instant it takes effect.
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
  // change it is the zone's first standard time; after the last one, the last offset stays
  // (the files list the changes of rules still in force up to 2037).
  [[nodiscard]] std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const;

 private:
  ZoneRules() = default;

  std::vector<std::int64_t> changes_;  // ascending instants, in seconds since 1970
  std::vector<std::int32_t> offsets_;  // the offset each change brings, in seconds
  std::int32_t initial_ = 0;           // the offset before the first change
};

}  // namespace plimo
