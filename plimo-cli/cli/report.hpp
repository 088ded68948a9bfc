#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace plimo::cli {

// The program's general error value: a message and the chain of underlying errors, outermost
// first.
struct Failure {
  std::string message;
  std::vector<std::string> causes;
  // Already told to the user through the log; only the exit status remains to be given.
  bool reported = false;

  [[nodiscard]] static Failure from(const Error& error);
};

// "Error: " and the message; then, when there are causes, a blank line, "Caused by:" and one
// line per cause indented by four blanks, numbered from 0 when there are two or more.
[[nodiscard]] std::string format_report(const Failure& failure);

}  // namespace plimo::cli
