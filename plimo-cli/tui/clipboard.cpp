#include "tui/clipboard.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "terminal.hpp"

extern char** environ;

namespace plimo::cli::tui {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Runs a program without a shell, `input` on its standard input and its output thrown away,
// and waits for it.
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
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (spawned != 0) {
    close(fds[1]);
    return tl::unexpected(argv[0] + ": " + std::strerror(spawned));
  }

  // A program that stops reading must not kill us with SIGPIPE.
  struct sigaction ignore {};

  struct sigaction previous {};

  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  (void)term::write_fully(fds[1], input);
  sigaction(SIGPIPE, &previous, nullptr);
  close(fds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return tl::unexpected(argv[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  return tl::unexpected(argv[0] + " was ended by a signal");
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
  if (!commands_.empty()) return tl::unexpected(failures);
  if (auto written = term::write_fully(terminal_fd_, osc52(text)); !written) {
    return tl::unexpected(written.error().message);
  }
  return {};
}

tl::expected<void, std::string> open_path(std::string_view path) {
#ifdef __APPLE__
  return run_program({"open", std::string(path)}, {});
#else
  return run_program({"xdg-open", std::string(path)}, {});
#endif
}

}  // namespace plimo::cli::tui
