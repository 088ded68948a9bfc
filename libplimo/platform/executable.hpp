#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace plimo {

// The first regular, executable file called `name` in the directories of $PATH, or none.
[[nodiscard]] std::optional<std::filesystem::path> find_executable(std::string_view name);

// How a child may run: how long at most, and an open file it reads as its descriptor 3
// (`/dev/fd/3`), so that it opens exactly the file that was checked, whatever its name.
struct ChildLimits {
  std::chrono::milliseconds time_limit{60'000};
  std::optional<int> input;
};

// How a child ended: its exit status, the signal that ended it, or past its time limit (it was
// then killed, with everything in its process group, and reaped).
struct ChildEnd {
  enum class Kind : std::uint8_t { Exited, Signalled, TimedOut };
  Kind kind = Kind::Exited;
  int code = 0;  // exit status or signal number

  [[nodiscard]] bool succeeded() const noexcept { return kind == Kind::Exited && code == 0; }
};

// Runs a program without a shell, with standard input, output and error all on /dev/null (a
// prompt can never block and nothing reaches the terminal), in a process group of its own, and
// waits for it within its time limit. On Linux the child is killed when the thread that started
// it dies, so no child outlives the program, however the program ends. Fails with Io when it
// cannot be started or waited for.
[[nodiscard]] Result<ChildEnd> run_bounded(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           const ChildLimits& limits);

}  // namespace plimo
