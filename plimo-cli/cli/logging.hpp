#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plimo::cli {

class ProgressDisplay;

// What one log line shows.
struct LogLine {
  std::tm local_time{};
  spdlog::level::level_enum level = spdlog::level::info;
  std::string_view thread;
  std::string_view target;
  std::string_view file;  // source location, shown on trace lines
  int line = 0;
  std::string_view message;
};

enum class Colour { Never, Always };

// "HH:MM:SS [INFO] message"; debug and trace lines add the thread and the target, trace lines
// the source location. On a colour terminal the level name is coloured.
[[nodiscard]] std::string format_log_line(const LogLine& line, Colour colour);

// The level written for a count of `verbose` flags: info, debug, then trace.
[[nodiscard]] spdlog::level::level_enum level_for_verbosity(std::uint8_t verbose) noexcept;

// Sends every log record to `fd` (standard error, or the terminal behind it) at the given
// level, with the progress display suspended while a line is written.
void install_terminal_logger(std::shared_ptr<ProgressDisplay> display,
                             spdlog::level::level_enum level, int fd = 2);

}  // namespace plimo::cli
