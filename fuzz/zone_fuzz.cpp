// The reader of compiled zone files (TZif), which turns a video's UTC date into local time, and
// the look-up of an offset in what it read, before, among and after the changes, where the
// footer's yearly rule gives it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "places/zone_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto rules = plimo::ZoneRules::parse(bytes);
  if (!rules) return 0;
  // Instants before, among and after the changes, some of them in the years the footer's rule
  // covers, up to the ends of the range.
  for (const std::int64_t instant :
       {INT64_MIN, INT64_MIN / 2, std::int64_t{-2'000'000'000}, std::int64_t{0},
        std::int64_t{1'700'000'000}, std::int64_t{2'224'756'800}, std::int64_t{4'102'444'800},
        INT64_MAX / 2, INT64_MAX}) {
    (void)rules->offset_at(std::chrono::sys_seconds(std::chrono::seconds(instant)));
  }
  return 0;
}
