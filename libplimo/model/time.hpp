#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace plimo {

// A wall-clock date and time without zone, to the nanosecond. Its source decides whether it is
// camera-local, zone-local or UTC. It counts nanoseconds since 1970-01-01 00:00:00 in a signed
// 64-bit integer, so it covers 1677-09-21 00:12:43.145224192 to 2262-04-11 23:47:16.854775807;
// producers clamp anything outside to these bounds (see clamp_date_time), which keeps every
// stored value a plain integer that loading reads back.
using DateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// A playing time, to the nanosecond.
using Duration = std::chrono::nanoseconds;

// The longest playing time taken as real: ten years. Readers drop longer ones as damage, and a
// stored one is a damaged row; this also keeps every duration in milliseconds far from the
// limits of nanoseconds.
inline constexpr std::chrono::milliseconds kLongestDuration{std::int64_t{10} * 366 * 86'400'000};

// A date and time given as seconds and nanoseconds on the zone-less scale, clamped to the
// representable range.
[[nodiscard]] constexpr DateTime clamp_date_time(std::int64_t seconds,
                                                 std::int64_t nanoseconds = 0) noexcept {
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / 1'000'000'000;
  if (seconds > kMaxSeconds) return DateTime::max();
  if (seconds < kMinSeconds) return DateTime::min();
  const std::int64_t base = seconds * 1'000'000'000;
  std::int64_t total = 0;
  if (__builtin_add_overflow(base, nanoseconds, &total)) {
    return nanoseconds > 0 ? DateTime::max() : DateTime::min();
  }
  return DateTime(std::chrono::nanoseconds(total));
}

// A calendar date and time of day, clamped to the representable range.
[[nodiscard]] constexpr DateTime make_date_time(std::chrono::year_month_day date,
                                                std::chrono::hours hour,
                                                std::chrono::minutes minute,
                                                std::chrono::seconds second,
                                                std::chrono::nanoseconds fraction = {}) noexcept {
  const auto days = std::chrono::local_days(date).time_since_epoch().count();
  const std::int64_t seconds = static_cast<std::int64_t>(days) * 86'400 + hour.count() * 3'600 +
                               minute.count() * 60 + second.count();
  return clamp_date_time(seconds, fraction.count());
}

// A duration rounded to the nearest millisecond, halves up. Every reader gives its durations so,
// and the catalogue stores them in milliseconds: a movie of 2980/600 s lasts 4967 ms.
[[nodiscard]] constexpr Duration round_to_milliseconds(Duration duration) noexcept {
  constexpr std::int64_t kNanoseconds = 1'000'000;
  std::int64_t whole = duration.count() / kNanoseconds;
  std::int64_t rest = duration.count() % kNanoseconds;
  if (rest < 0) {
    rest += kNanoseconds;
    --whole;
  }
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / kNanoseconds;
  if (rest >= kNanoseconds / 2 && whole < kLargest) ++whole;
  return std::chrono::milliseconds(whole);
}

// The stored form: nanoseconds since 1970-01-01 00:00:00 on the zone-less scale.
[[nodiscard]] constexpr std::int64_t to_nanoseconds(DateTime time) noexcept {
  return time.time_since_epoch().count();
}

[[nodiscard]] constexpr DateTime from_nanoseconds(std::int64_t value) noexcept {
  return DateTime(std::chrono::nanoseconds(value));
}

}  // namespace plimo
