#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>

#include "platform/log.hpp"

namespace plimo::test {

// What every logger of the test program writes, a "level: message" line each, from the first
// call on; a test empties it before it runs.
inline std::ostringstream& log_lines() {
  static std::ostringstream lines;
  static const bool installed = [] {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%l: %v");
    log::install_sink(sink);
    return true;
  }();
  (void)installed;
  return lines;
}

}  // namespace plimo::test
