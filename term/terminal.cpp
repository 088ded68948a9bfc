/*
 * Switches a terminal to raw, full-screen use and gives it back on normal exit, on the listed
 * signals and on std::terminate. TerminalGuard::enter() fills the shared `saved` record, changes
 * the mode, installs the handlers and only then writes the screen sequences; everything that
 * undoes this works from `saved`. Ordinary code goes back through restore(), which reports
 * failures and replays held standard error, and handlers go through restore_now(), which reports
 * nothing. Both test and clear saved.active, so whichever comes first does the work. The functions
 * before the unnamed namespace use none of this state.
 */
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "input.hpp"

namespace term {

// Takes the error number as an argument because the string work here could change errno before it
// is read.
Error system_error(std::string_view what, int error_number) {
  std::string message(what);
  message += ": ";
  message += std::strerror(error_number);
  return Error{std::move(message)};
}

bool is_terminal(int fd) noexcept { return isatty(fd) == 1; }

bool colour_allowed(int fd) noexcept {
  if (!is_terminal(fd)) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  // An unset TERM does not rule colour out; only the exact value "dumb" does.
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void write_all(int fd, std::string_view text) noexcept { (void)write_fully(fd, text); }

// A write may take only part of the text, so the loop drops what was taken and goes on with the
// rest. Only EINTR is retried; EAGAIN from a non-blocking descriptor counts as a failure, with
// part of the text perhaps already written. Empty text succeeds without a write.
Status write_fully(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(system_error("Cannot write to the terminal", errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

int width(int fd, int fallback) noexcept {
  winsize size{};
  // The call can succeed and still report zero columns, which is no use for layout, so that takes
  // the fallback too.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return fallback;
}

// Unlike width(), this passes zero sizes through as they are; only a failed ioctl is an error.
Result<WindowSize> window_size(int fd) noexcept {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return tl::unexpected(system_error("Cannot read the terminal size", errno));
  }
  return WindowSize{size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel};
}

namespace {

constexpr std::string_view kEnter =
    "\x1b[?1049h"  // alternate screen
    "\x1b[?2004h"  // bracketed paste, so pasted text cannot pose as keys
    "\x1b[?25l"    // hide the cursor
    "\x1b[H\x1b[2J";
constexpr std::string_view kPushKeyboard = "\x1b[>3u";  // disambiguate keys, report kinds
constexpr std::string_view kPopKeyboard = "\x1b[<u";
constexpr std::string_view kQueryKeyboard = "\x1b[?u\x1b[c";
constexpr std::string_view kLeave =
    "\x1b[?2004l"
    "\x1b[0m"
    "\x1b[?1049l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Position i here goes with saved.terminating[i], and likewise kFatalSignals with saved.fatal[i];
// the handlers look the earlier action up by that index.
constexpr std::array kTerminatingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// SIGTRAP too: GLib (under chafa) ends the process with a breakpoint on a failed allocation.
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// What the signal path needs, prepared before any handler is installed: it only calls
// tcsetattr and write, which are async-signal-safe.
struct Saved {
  // Nonzero while there is a terminal to give back. Handlers read and clear it, hence the
  // signal-safe type.
  volatile std::sig_atomic_t active = 0;
  int input_fd = -1;
  int output_fd = -1;
  termios original{};
  // A fixed array, so a handler needs no allocation. The longest sequence stored is 30 bytes: 4 to
  // pop the keyboard mode, 20 in kLeave and 6 to show the cursor.
  std::array<char, 64> leave{};
  std::size_t leave_length = 0;
  struct sigaction terminating[kTerminatingSignals.size()]{};
  struct sigaction fatal[kFatalSignals.size()]{};
  std::terminate_handler previous_terminate = nullptr;
  int held_stderr = -1;      // where standard error goes while held
  int original_stderr = -1;  // a copy of the real standard error
};

Saved saved;

// The handlers' counterpart of write_fully(): it builds no error message, which would allocate,
// and simply stops on failure.
void raw_write(int fd, const char* data, std::size_t length) noexcept {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Gives the terminal back from any context; only the first call acts.
void restore_now() noexcept {
  if (saved.active == 0) return;
  saved.active = 0;
  // TCSAFLUSH discards input not yet read, so keys meant for the full-screen program do not end up
  // in the shell.
  tcsetattr(saved.input_fd, TCSAFLUSH, &saved.original);
  raw_write(saved.output_fd, saved.leave.data(), saved.leave_length);
  if (saved.original_stderr >= 0) dup2(saved.original_stderr, STDERR_FILENO);
}

// Puts standard error back and writes out what was held.
void release_stderr() noexcept {
  if (saved.original_stderr < 0) return;
  // Standard error must point back at the terminal before the replay, or the bytes read from the
  // held file would be written into it again.
  dup2(saved.original_stderr, STDERR_FILENO);
  // The duplicated descriptors share one file offset, which the held writes left at the end, so
  // reading has to start over from zero.
  if (lseek(saved.held_stderr, 0, SEEK_SET) == 0) {
    std::array<char, 4096> bytes{};
    ssize_t got = 0;
    while ((got = ::read(saved.held_stderr, bytes.data(), bytes.size())) > 0) {
      raw_write(STDERR_FILENO, bytes.data(), static_cast<std::size_t>(got));
    }
  }
  ::close(saved.held_stderr);
  ::close(saved.original_stderr);
  saved.held_stderr = saved.original_stderr = -1;
}

// Sends standard error into a memory file. If either descriptor cannot be made, standard error
// stays as it was and release_stderr() finds nothing to do.
void hold_stderr() noexcept {
  const int held = memfd_create("plimo-stderr", MFD_CLOEXEC);
  if (held < 0) return;
  const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (original < 0) {
    ::close(held);
    return;
  }
  // Both are recorded before the dup2, so a signal arriving just after it can already point
  // standard error back.
  saved.held_stderr = held;
  saved.original_stderr = original;
  dup2(held, STDERR_FILENO);
}

void on_terminating_signal(int signal) {
  restore_now();
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    if (kTerminatingSignals[i] == signal) sigaction(signal, &saved.terminating[i], nullptr);
  }
  // The signal is blocked while its handler runs, so this one stays pending and meets the earlier
  // action, put back above, once the handler returns.
  std::raise(signal);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  restore_now();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] != signal) continue;
    const struct sigaction& previous = saved.fatal[i];
    sigaction(signal, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      // Called directly rather than by raising again, so the earlier handler sees the info and
      // context of the real fault.
      previous.sa_sigaction(signal, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
      return;
    }
  }
  std::raise(signal);
}

// If the earlier handler returns, abort() still ends the process. The SIGABRT passes through
// on_fatal_signal(), where restore_now() finds the terminal already given back.
void on_terminate() {
  restore_now();
  if (saved.previous_terminate != nullptr) saved.previous_terminate();
  std::abort();
}

void install_handlers() {
  struct sigaction action {};

  sigemptyset(&action.sa_mask);
  action.sa_handler = on_terminating_signal;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &action, &saved.terminating[i]);
  }

  struct sigaction fatal {};

  sigemptyset(&fatal.sa_mask);
  fatal.sa_sigaction = on_fatal_signal;
  fatal.sa_flags = SA_SIGINFO;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &fatal, &saved.fatal[i]);
  }
  saved.previous_terminate = std::set_terminate(on_terminate);
}

void remove_handlers() {
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &saved.terminating[i], nullptr);
  }
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &saved.fatal[i], nullptr);
  }
  std::set_terminate(saved.previous_terminate);
}

// Asks whether the terminal speaks the kitty keyboard protocol: its flags come back before
// the answer to the device attributes request, which every terminal gives. A terminal that
// answers neither within the time is taken as legacy.
bool detect_keyboard_protocol(int input_fd, int output_fd) {
  if (!write_fully(output_fd, kQueryKeyboard)) return false;
  InputDecoder decoder;
  std::vector<Event> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (true) {
    // The wait shrinks towards one fixed deadline, so interruptions and unrelated input cannot
    // extend it: 120 ms in, poll waits at most 180 ms more.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poll_fd{input_fd, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::array<char, 256> bytes{};
    const ssize_t got = ::read(input_fd, bytes.data(), bytes.size());
    if (got <= 0) return false;
    decoder.feed(std::string_view(bytes.data(), static_cast<std::size_t>(got)), events);
    for (const Event& event : events) {
      if (std::holds_alternative<KeyboardFlagsEvent>(event)) return true;
      if (std::holds_alternative<DeviceAttributesEvent>(event)) return false;
    }
    events.clear();
  }
}

}  // namespace

Result<std::unique_ptr<TerminalGuard>> TerminalGuard::enter(int input_fd, int output_fd,
                                                            KeyboardProtocol protocol,
                                                            StandardError standard_error) {
  if (saved.active != 0) return tl::unexpected(Error{"The terminal is already in use"});
  termios original{};
  if (tcgetattr(input_fd, &original) != 0) {
    return tl::unexpected(system_error("Cannot read the terminal mode", errno));
  }
  saved.input_fd = input_fd;
  saved.output_fd = output_fd;
  saved.original = original;
  std::string leave(kLeave);
  leave += kShowCursor;
  std::memcpy(saved.leave.data(), leave.data(), leave.size());
  saved.leave_length = leave.size();

  termios raw = original;
  cfmakeraw(&raw);
  // A read waits without limit for the first byte and then returns with what is there.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Keys typed ahead stay: they are the user's first keys, or the terminal's answers.
  if (tcsetattr(input_fd, TCSADRAIN, &raw) != 0) {
    return tl::unexpected(system_error("Cannot switch the terminal to raw mode", errno));
  }
  // The failures above leave nothing to undo. From here on, an early return destroys the guard,
  // and its destructor gives the terminal back.
  std::unique_ptr<TerminalGuard> guard(new TerminalGuard());
  // Set before the handlers go in, as a handler that finds it zero skips the restore.
  saved.active = 1;
  install_handlers();
  if (auto ok = write_fully(output_fd, kEnter); !ok) return tl::unexpected(ok.error());
  if (standard_error == StandardError::Hold) hold_stderr();
  // Detection needs raw mode: the answers carry no newline, so in line mode read() would not
  // deliver them.
  const bool enhanced =
      protocol == KeyboardProtocol::Enhanced ||
      (protocol == KeyboardProtocol::Detect && detect_keyboard_protocol(input_fd, output_fd));
  if (enhanced) {
    if (auto ok = write_fully(output_fd, kPushKeyboard); !ok) return tl::unexpected(ok.error());
    guard->keyboard_enhanced_ = true;
    // The pop goes in front because the terminal keeps separate keyboard modes for the main and
    // alternate screens. It also keeps the cursor sequence last, which restore() relies on.
    leave.insert(0, kPopKeyboard);
    std::memcpy(saved.leave.data(), leave.data(), leave.size());
    saved.leave_length = leave.size();
  }
  return guard;
}

Status TerminalGuard::restore() noexcept {
  if (saved.active == 0) return {};
  saved.active = 0;
  remove_handlers();
  Status status;
  if (tcsetattr(saved.input_fd, TCSAFLUSH, &saved.original) != 0) {
    // Kept now because raw_write() may change errno before the message is built.
    const int error = errno;
    raw_write(saved.output_fd, saved.leave.data(), saved.leave_length);
    status = tl::unexpected(system_error("Cannot leave raw mode", error));
  } else {
    // Cuts the cursor sequence off the end to send it separately: of 26 stored bytes, 20 go first
    // and then 6.
    const std::string_view leave(saved.leave.data(), saved.leave_length - kShowCursor.size());
    status = write_fully(saved.output_fd, leave);
    if (status) status = write_fully(saved.output_fd, kShowCursor);
  }
  // Comes after the alternate screen is left, so the replayed text lands on the main screen and
  // stays visible.
  release_stderr();
  return status;
}

TerminalGuard::~TerminalGuard() { (void)restore(); }

}  // namespace term
