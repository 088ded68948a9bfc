#pragma once

#include <string>
#include <tl/expected.hpp>

namespace term {

// What went wrong with the terminal, in words.
struct Error {
  std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = tl::expected<void, Error>;

// The error of a failed system call: "what: the system's words for errno".
[[nodiscard]] Error system_error(std::string_view what, int error_number);

}  // namespace term
