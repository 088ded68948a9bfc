#include "places/zone_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/regular_file.hpp"

namespace plimo {
namespace {

// Where Debian, like most systems, keeps its compiled zone files.
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo";
// The largest zone file read; the largest the tz database compiles is a few KiB.
constexpr std::uint64_t kMaxZoneFile = 256 * 1024;
constexpr std::size_t kHeaderSize = 44;

std::uint64_t unsigned_at(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = value << 8U | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::int64_t signed_at(std::string_view bytes, std::size_t at, std::size_t size) {
  const std::uint64_t value = unsigned_at(bytes, at, size);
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
  const auto count = [&](std::size_t index) { return unsigned_at(bytes, at + 20 + 4 * index, 4); };
  return Counts{count(0), count(1), count(2), count(3), count(4), count(5)};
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
    const std::size_t type = static_cast<unsigned char>(bytes[at + transitions * time_size + i]);
    if (type >= counts.types) return std::nullopt;
    if (!rules.changes_.empty() && instant < rules.changes_.back()) return std::nullopt;
    rules.changes_.push_back(instant);
    rules.offsets_.push_back(type_offset(type));
  }
  return rules;
}

std::chrono::seconds ZoneRules::offset_at(std::chrono::sys_seconds instant) const {
  const auto after =
      std::upper_bound(changes_.begin(), changes_.end(), instant.time_since_epoch().count());
  if (after == changes_.begin()) return std::chrono::seconds(initial_);
  return std::chrono::seconds(offsets_[static_cast<std::size_t>(after - changes_.begin() - 1)]);
}

}  // namespace plimo
