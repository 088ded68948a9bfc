#include "platform/executable.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "platform/handle.hpp"

#ifdef __linux__
#include <sys/prctl.h>
#endif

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

namespace {

constexpr int kInputDescriptor = 3;

// Between fork and exec the child runs only async-signal-safe calls: the parent has other
// threads, whose locks may be held at the moment of the fork.
[[noreturn]] void become_child(const char* program, char* const* argv, int null_device, int input,
                               pid_t parent) {
  ::setpgid(0, 0);
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the request took hold.
  if (::getppid() != parent) ::_exit(127);
#else
  (void)parent;
#endif
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(null_device, fd) < 0) ::_exit(127);
  }
  if (input >= 0) {
    if (input == kInputDescriptor) {
      ::fcntl(input, F_SETFD, 0);
    } else if (::dup2(input, kInputDescriptor) < 0) {
      ::_exit(127);
    }
  }
  // Descriptors another thread opened without close-on-exec stay with this process.
  const int first_closed = input >= 0 ? kInputDescriptor + 1 : kInputDescriptor;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first_closed, ~0u, 0) != 0)
#endif
  {
    for (int fd = first_closed; fd < 1024; ++fd) ::close(fd);
  }
  // Signals this program ignores or blocks are not the child's business.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(program, argv, environ);
  ::_exit(127);
}

// Waits until the child ends or the deadline passes; true when it ended (`status` set).
bool wait_until(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  const Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  if (pidfd.get() >= 0) {
    while (true) {
      const pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended == child) return true;
      if (ended < 0 && errno != EINTR) return true;  // nothing left to wait for
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd watched{pidfd.get(), POLLIN, 0};
      ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    }
  }
#endif
  // Without a process descriptor: look now and then, more seldom as the child runs longer.
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return true;
    if (ended < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

Result<ChildEnd> run_bounded(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments, const ChildLimits& limits) {
  const auto failed = [&program](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), program.native()));
  };
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return failed(errno);
  const pid_t parent = ::getpid();
  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  const pid_t child = ::fork();
  if (child < 0) return failed(errno);
  if (child == 0) {
    become_child(program.c_str(), argv.data(), null_device.get(), limits.input.value_or(-1),
                 parent);
  }
  // Set on both sides, so the group exists whichever runs first.
  ::setpgid(child, child);

  int status = 0;
  if (!wait_until(child, deadline, status)) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return ChildEnd{ChildEnd::Kind::TimedOut, SIGKILL};
  }
  if (WIFEXITED(status)) return ChildEnd{ChildEnd::Kind::Exited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return ChildEnd{ChildEnd::Kind::Signalled, WTERMSIG(status)};
  return ChildEnd{ChildEnd::Kind::Signalled, 0};
}

}  // namespace plimo
