#include "cli/report.hpp"

#include <fmt/format.h>

namespace plimo::cli {

Failure Failure::from(const Error& error) {
  Failure failure{std::string(error.message()), {}};
  for (const ErrorCause* cause = error.source(); cause != nullptr; cause = cause->source.get()) {
    failure.causes.push_back(cause->message);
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
      text += (first ? prefix : indent) + std::string(line) + "\n";
      first = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return text;
}

}  // namespace plimo::cli
