#include "tui/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/log.hpp"
#include "terminal.hpp"

extern char** environ;

namespace plimo::cli::tui {
namespace {

using Clock = std::chrono::steady_clock;

// A clipboard program gets this long to take the text and exit (xclip and wl-copy leave a
// child of their own behind to serve it).
constexpr std::chrono::milliseconds kClipboardTimeLimit{2000};

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

std::string failure(const std::string& program, int error_number) {
  return program + ": " + std::strerror(error_number);
}

// The arguments of a command as execvp wants them; they point into `argv`.
std::vector<char*> arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// Writes all of `input` to a non-blocking pipe before the deadline; false when the reader went
// away or the time ran out.
bool feed(int fd, std::string_view input, Clock::time_point deadline) {
  while (!input.empty()) {
    const ssize_t written = ::write(fd, input.data(), input.size());
    if (written > 0) {
      input.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLOUT, 0};
    (void)poll(&ready, 1, static_cast<int>(left.count()));
  }
  return true;
}

// Waits for a child until the deadline, then kills it; its status, or none when it was killed.
std::optional<int> reap(pid_t child, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

// Runs a program without a shell, `input` on its standard input and its output thrown away,
// and waits for it, at most the clipboard's time limit.
tl::expected<void, std::string> run_program(const std::vector<std::string>& argv,
                                            std::string_view input) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child gets its own session, so it cannot read from or write to our terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args = arguments(argv);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (spawned != 0) {
    close(fds[1]);
    return tl::unexpected(failure(argv[0], spawned));
  }

  // A program that stops reading must not kill us with SIGPIPE, nor keep us waiting.
  struct sigaction ignore {};

  struct sigaction previous {};

  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const auto deadline = Clock::now() + kClipboardTimeLimit;
  (void)fcntl(fds[1], F_SETFL, O_NONBLOCK);
  (void)feed(fds[1], input, deadline);
  sigaction(SIGPIPE, &previous, nullptr);
  close(fds[1]);
  const std::optional<int> status = reap(child, deadline);
  if (!status) return tl::unexpected(argv[0] + " did not finish in time");
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (WIFEXITED(*status)) {
    return tl::unexpected(argv[0] + " exited with status " + std::to_string(WEXITSTATUS(*status)));
  }
  return tl::unexpected(argv[0] + " was ended by a signal");
}

// Starts a program detached from us: in a session of its own, its standard streams on
// /dev/null, and as a grandchild, which the system reaps once its parent, a short-lived child
// of ours, has gone. Only whether it could be started is waited for.
tl::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  // Everything the child needs is made before the fork: it only spawns and reports.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args = arguments(argv);
  const auto release = [&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  };

  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) {
    release();
    return tl::unexpected(failure(argv[0], errno));
  }
  const pid_t middle = fork();
  if (middle == 0) {
    pid_t opener = 0;
    const int spawned = posix_spawnp(&opener, args[0], &actions, &attributes, args.data(), environ);
    (void)!::write(report[1], &spawned, sizeof spawned);
    _exit(0);
  }
  const int fork_error = errno;
  release();
  close(report[1]);
  if (middle < 0) {
    close(report[0]);
    return tl::unexpected(failure(argv[0], fork_error));
  }
  int spawned = -1;
  ssize_t got = 0;
  while ((got = ::read(report[0], &spawned, sizeof spawned)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof spawned)) {
    return tl::unexpected(argv[0] + ": could not be started");
  }
  if (spawned != 0) return tl::unexpected(failure(argv[0], spawned));
  return {};
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string osc52(std::string_view text) {
  std::string out = "\x1b]52;c;";
  std::size_t at = 0;
  const auto byte = [&text](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
  };
  for (; at + 3 <= text.size(); at += 3) {
    const unsigned value = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
    for (const int shift : {18, 12, 6, 0}) out += kBase64[(value >> shift) & 0x3F];
  }
  if (const std::size_t left = text.size() - at; left > 0) {
    const unsigned value = (byte(at) << 16) | (left == 2 ? byte(at + 1) << 8 : 0u);
    out += kBase64[(value >> 18) & 0x3F];
    out += kBase64[(value >> 12) & 0x3F];
    out += left == 2 ? kBase64[(value >> 6) & 0x3F] : '=';
    out += '=';
  }
  out += '\a';
  return out;
}

Clipboard::Clipboard(int terminal_fd) : terminal_fd_(terminal_fd) {
  if (set("WAYLAND_DISPLAY")) commands_.push_back({"wl-copy", "--type", "text/plain"});
  if (set("DISPLAY")) {
    commands_.push_back({"xclip", "-selection", "clipboard", "-in"});
    commands_.push_back({"xsel", "--clipboard", "--input"});
  }
}

tl::expected<void, std::string> Clipboard::set_text(std::string_view text) const {
  std::string failures;
  for (const auto& command : commands_) {
    auto done = run_program(command, text);
    if (done) return done;
    if (!failures.empty()) failures += "; ";
    failures += done.error();
  }
  if (!commands_.empty()) {
    log::get("plimo_cli")
        .debug("No clipboard program took the text ({}); it goes to the terminal (OSC 52)",
               log::escaped(failures));
  }
  if (auto written = term::write_fully(terminal_fd_, osc52(text)); !written) {
    if (failures.empty()) return tl::unexpected(written.error().message);
    return tl::unexpected(failures + "; " + written.error().message);
  }
  return {};
}

tl::expected<void, std::string> open_path(std::string_view path) {
#ifdef __APPLE__
  return start_detached({"open", std::string(path)});
#else
  return start_detached({"xdg-open", std::string(path)});
#endif
}

}  // namespace plimo::cli::tui
