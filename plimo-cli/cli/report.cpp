#include "cli/report.hpp"

#include <fmt/format.h>

#include "platform/log.hpp"

namespace plimo::cli {

Failure Failure::from(const Error& error) {
  Failure failure{std::string(error.message()), {}};
  // A name from a user or from disk may hold a line break: within a cause it is escaped like
  // any control character, so it cannot pass for a line of the report.
  for (const ErrorCause* cause = error.source(); cause != nullptr; cause = cause->source.get()) {
    failure.causes.push_back(log::escaped(cause->message));
  }
  return failure;
}

std::string format_report(const Failure& failure) {
  std::string text = "Error: " + failure.message + "\n";
  if (failure.causes.empty()) return text;
  text += "\nCaused by:\n";
  const bool numbered = failure.causes.size() >= 2;
  for (std::size_t i = 0; i < failure.causes.size(); ++i) {
    // A cause that spans several lines keeps every line under the first one's indentation.
    const std::string prefix = numbered ? fmt::format("{:>5}: ", i) : std::string(4, ' ');
    const std::string indent(prefix.size(), ' ');
    const std::string& cause = failure.causes[i];
    std::size_t start = 0;
    bool first = true;
    while (start <= cause.size()) {
      const std::size_t end = cause.find('\n', start);
      const std::string_view line =
          std::string_view(cause).substr(start, end == std::string::npos ? end : end - start);
      text += (first ? prefix : indent) + log::escaped(line) + "\n";
      first = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return text;
}

}  // namespace plimo::cli
