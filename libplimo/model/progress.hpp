#pragma once

#include <cstdint>
#include <functional>

namespace plimo {

// The stages of the long catalogue operations. Only RemoveFiles and AddFiles are counted.
enum class ProgressStage : std::uint8_t {
  ScanFiles = 0,
  RemoveFiles = 1,
  RemoveEmptyFolders = 2,
  AddFiles = 3,
  Commit = 4,
};

// What a long operation tells its caller: a stage starts with a count of units to come (0 for
// an uncounted stage), one unit is done, or the stage ended.
struct ProgressEvent {
  enum class Kind : std::uint8_t { Start, Increment, Finish };

  Kind kind = Kind::Increment;
  ProgressStage stage = ProgressStage::ScanFiles;
  std::uint64_t total = 0;

  [[nodiscard]] static constexpr ProgressEvent start(ProgressStage stage, std::uint64_t total) {
    return {Kind::Start, stage, total};
  }

  [[nodiscard]] static constexpr ProgressEvent increment() { return {Kind::Increment, {}, 0}; }

  [[nodiscard]] static constexpr ProgressEvent finish() { return {Kind::Finish, {}, 0}; }

  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

using ProgressCallback = std::function<void(const ProgressEvent&)>;

}  // namespace plimo
