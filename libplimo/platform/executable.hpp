#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/error.hpp"

namespace plimo {

// The first regular, executable file called `name` in the directories of $PATH, or none.
[[nodiscard]] std::optional<std::filesystem::path> find_executable(std::string_view name);

// Runs a program without a shell, with standard input, output and error all on /dev/null (a
// prompt can never block and nothing reaches the terminal), and waits for it. Gives its exit
// status, or -1 when a signal ended it. Fails with Io when it cannot be started or waited for.
[[nodiscard]] Result<int> run_silently(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments);

}  // namespace plimo
