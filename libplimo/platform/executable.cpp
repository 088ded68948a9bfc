#include "platform/executable.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace plimo {

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  const char* search = std::getenv("PATH");
  if (search == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest(search);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string_view directory = rest.substr(0, colon);
    // An empty entry is the current directory; a program found there would depend on where the
    // user happens to stand, so it is skipped.
    if (!directory.empty() && directory.front() == '/') {
      std::string candidate(directory);
      candidate += '/';
      candidate += name;

      struct stat status {};

      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return std::filesystem::path(std::move(candidate));
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<int> run_silently(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
  const auto failed = [&program](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), program.native()));
  };
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int code = posix_spawn_file_actions_init(&actions); code != 0) return failed(code);
  int code = 0;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (code == 0) {
      code = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                              fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  pid_t child = 0;
  if (code == 0)
    code = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) return failed(code);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return failed(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace plimo
