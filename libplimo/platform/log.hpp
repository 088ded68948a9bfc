#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace spdlog::sinks {
class sink;
}

// Log records of the library and the program go through one logger per target (the module
// that writes them). Every logger writes to one shared sink list, which is empty until the
// program installs its terminal sink, so the library itself never prints.
namespace plimo::log {

// The logger of a target such as "libplimo::database", created on first use.
[[nodiscard]] spdlog::logger& get(std::string_view target);

// Sends the records of every logger, present and future, to this sink.
void install_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// The lowest level that is written, for every logger, present and future.
void set_level(spdlog::level::level_enum level);

// A text for a log line with its control characters (C0, DEL, C1) and the invisible bidirectional
// controls (U+061C, U+200E-F, U+202A-E, U+2066-9) written as escapes ("\x1b", "\u{202e}"), so a
// file name can neither send escape sequences to the terminal nor reorder what it shows.
[[nodiscard]] std::string escaped(std::string_view text);

[[nodiscard]] inline spdlog::logger& database() { return get("libplimo::database"); }

[[nodiscard]] inline spdlog::logger& utility() { return get("libplimo::utility"); }

[[nodiscard]] inline spdlog::logger& file() { return get("libplimo::file"); }

}  // namespace plimo::log
